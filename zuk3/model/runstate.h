// The run state of ZUK3 that every part of the program reads: the run's files, the level counts
// and the MDM header in memory, the run options, the per-keyword line counters, the variable
// selections, the hypothesis rows, the four model term tables and the report labels.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "common/io/names.h"

namespace zuk3 {

// The files of a run.
struct RunFiles {
  std::string mdmname;
  FILE* mdmfile = nullptr;
  std::string cmdname;       // the command file read (empty: none)
  std::string cmdecho;       // its name as given on the command line, shown in the listing
  std::string datasource;    // the MDM file name as the listing shows it
  std::string templatename;  // -r with a creation template
  int buildjob = 0;
  int templatejob = 0;
};

// Levels of a ZUK3 model: level 1, rows, columns, clusters.
enum Level : int { kL1 = 0, kRow = 1, kCol = 2, kClus = 3 };
inline constexpr int kLevels = 4;

// Per level the number of variables (intercept not counted) and of records or units.
struct LevelCounts {
  int nvar[kLevels] = {0, 0, 0, 0};  // n1, nrow, ncol, nclus
  int nrec[kLevels] = {0, 0, 0, 0};  // N1, Nrow, Ncol, Nclus
};

// What the MDM header reader keeps for the rest of the run.
struct MdmHeader {
  double version = 0;
  int missingflag = 0;
  int deletenow = 0;
  int rawtype = 0;  // sign removed
  int numericids = 0;
  int maxunitsize = 0;
  int designflag = 0;  // 1: every row lies in columns of one cluster
  // Name lists of the four levels, slot 0 the intercept.
  std::vector<veq::VarName13> names[kLevels];
  int pathlen = 0;
  std::string rawfilenames[kLevels];
  long meansoffset = 0;  // where the grand means begin
};

// One record of a model term table.
struct TermRecord {
  int32_t notrandom = 0;
  int32_t nfactors = 0;
  int32_t rowbycol = 0;
  int32_t factorlevel[4] = {0, 0, 0, 0};
  int32_t factorvar[4] = {0, 0, 0, 0};
  int32_t coefno = 0;
  int32_t termno = 0;
  int32_t rowlink = -1;
  int32_t collink = -1;
  int32_t cluslink = -1;
  int32_t owner = -1;
  int32_t thetano = -1;
  unsigned char inuse = 0;
};

inline constexpr int kTermSlots = 500;
inline constexpr int kMaxHypotheses = 24;

extern TermRecord FixedTermTable[kTermSlots];
extern TermRecord RowTermTable[kTermSlots];
extern TermRecord ColTermTable[kTermSlots];
extern TermRecord ClusTermTable[kTermSlots];

// The run options with the values the command-file reader resets them to.
struct RunOptions {
  int accel = 25;
  int numit = 0;
  int macroit = 0;
  int iterpolicy = 2;
  double stopval = 1e-6;
  double stopmacro = 0.0001;
  int nonlinkind = 0;  // 0 linear, 1 Bernoulli or binomial, 2 Poisson
  int countvar = 0;    // level-1 number of trials (kind 1) or exposure (kind 2) variable, 0 none
  double fixsigma2 = 0.0;
  int ForceFull = 0;
  int ZStructure = 1;
  std::string startvalsname;
  int dofisher = 0;
  int computechisquares = 1;
  int firstcluseff = 0;
  double deviance = -1e36;
  int df = 0;
  std::string title;
  int fulloutput = 1;
  int diagonalizetau = 0, diagonalizedelta1 = 0, diagonalizedelta2 = 0;
  int l1weightvar = 0, rowweightvar = 0, clusweightvar = 0;
  int fixtaucode = 3, fixdelta1code = 3, fixdelta2code = 3;
  std::string graphgammasname;
  int outcomevar = 0;
  int nointercept = 0;
  int resfil1 = 0, resrow = 0, rescol = 0, resclus = 0;
  std::string resfil1name, resrowname, rescolname, resclusname;
  int resfiltype = 6;
  int debug = 0;
};

// Lines of each keyword that the reader took; the dialogue asks only what has a count of 0.
struct LineCounters {
  int level1 = 0, rowcol = 0, clus = 0, numit = 0, nonlin = 0, l1deletion = 0, output = 0, title = 0;
  int deflection = 0, l1weight = 0, rowweight = 0, clusweight = 0;
  int resfil1 = 0, resrow = 0, rescol = 0, resclus = 0, graphgammas = 0, hypoth = 0;
  int nhypothlines = 0;  // GAMMA/MGLHTEST lines whose value is not N
};

// Per-variable selections, one entry per slot of a level's list (slot 0 the intercept).
struct LevelSelections {
  std::vector<int> l1role;             // -1 outcome, 1 in the model, 0 not used
  std::vector<int> center[kLevels];    // 2 = grand-mean centred
  std::vector<int> resl1[kLevels];     // the level-1 residual file's selection per level
  std::vector<int> resown[kLevels];    // the row, column and cluster files' own selections
  std::vector<int> l1delete;           // 2 = takes part in the deletion of records
  std::vector<int> firstcluseff;       // row-variable indices, -1 for none
};

// Contrast rows of the multivariate hypotheses: each row keeps its own hypothesis number.
struct HypothesisRows {
  std::vector<std::vector<double>> rows;
  std::vector<int> hyp;
  int count[kMaxHypotheses + 1] = {};
};

// Random terms per table (the orders of Tau, Delta1, Delta2) and fixed effects.
struct RandomCounts {
  int qrow = 0, qcol = 0, qclus = 0;
  int nfirstclus = 0;
  int nfixed = 0;
};

// The label tables of the report.
struct ParamLabels {
  std::vector<std::string> row[3];   // per random row term: coefficient, variable, symbol
  std::vector<std::string> col[2];   // per random column term
  std::vector<std::string> clus[3];  // per random cluster term (and FIRSTCLUSEFF entries)
  std::vector<std::string> fixed[3]; // per fixed effect: coefficient, term, parameter
  std::vector<std::string> fixedsymbol;
  std::string outcomename;
};

// Flags of the run that the driver decides.
struct RunFlags {
  int EngineChoice = 1;  // 1 row by (column within clusters), 3 (row by column) within clusters
  int pqlflag = 0;
  int pqlstart = 0;
  int macrocount = 0;
  int hypothflag = 0;
  int weighting = 0;
};

extern RunFiles runfiles;
extern LevelCounts counts;
extern MdmHeader mdm;
extern RunOptions options;
extern LineCounters seen;
extern LevelSelections sel;
extern HypothesisRows hypoth;
extern RandomCounts randcounts;
extern ParamLabels labels;
extern RunFlags flags;

// The name lists of the four levels (below 0: all) for the counts known now: count+1 slots, slot
// 0 the level's intercept, the others blank.
void initintercepts(int level);
// Every record of the four tables free: not in use, no factors, links -1.
void cleartermtables();
// The selections sized for the counts, all zero (the FIRSTCLUSEFF list -1).
void allocselections();
// Options, counters, selections, hypotheses, counts, labels and flags of a fresh analysis.
void resetmodelstate();
// First free record of table, marked in use; a full table ends the run with code 100.
int termslot(TermRecord* table);
// Records in use at the start of a table.
int termsinuse(const TermRecord* table);
// The number of fixed effects and of random terms per table.
void countmodelterms();
// A name of list lev: leading blanks removed, cut at the first blank ("" outside the list).
std::string listname(int lev, int k);
// The same, cut to at most 8 characters.
std::string shortname(int lev, int k);
// Slot k of list lev as stored (12 characters).
std::string slotname(int lev, int k);
// The fixed record of coefficient k's THETA (kept, or without a fixed effect after its cluster
// line), -1 when the coefficient has none.
int thetarecord(int coefvar);

}  // namespace zuk3
