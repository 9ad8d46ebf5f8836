// The run state of VEQZUK that every part of the program reads: the run's files, the level
// counts and the MDM header in memory, the four model term tables, the per-variable arrays, the
// residual-file lists, the contrasts of the hypothesis tests, the run options, the keyword
// counters and the labels of the listing.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "common/io/names.h"

namespace veqzuk {

// The files of a run.
struct RunFiles {
  std::string mdmname;
  FILE* mdmfile = nullptr;
  std::string cmdname;       // the command file read (empty: none)
  std::string cmdecho;       // its name as the listing shows it
  std::string datasource;    // the MDM file name as the listing shows it
  std::string templatename;  // -r with a creation template
  int buildjob = 0;
  int templatejob = 0;
};

// Levels (the factor sources of a term): level 1, level 2, rows, columns.
enum Level : int { kL1 = 0, kL2 = 1, kRow = 2, kCol = 3 };
inline constexpr int kLevels = 4;

// Per level the number of variables (intercept not counted) and of records or units:
// n1, n2, nrowvar, ncolvar and N1, N2, Nr, Nc.
struct LevelCounts {
  int nvar[kLevels] = {0, 0, 0, 0};
  int nrec[kLevels] = {0, 0, 0, 0};
};

// What the MDM header reader keeps for the rest of the run.
struct MdmHeader {
  double version = 0;
  float fversion = 0;
  int missingflag = 0;
  int deletenow = 0;  // level-1 records with missing data were left out when the file was made
  int rawtype = 0;    // sign removed
  int numericids = 0;
  int maxunitsize = 0;
  std::vector<veq::VarName13> names[kLevels];  // slot 0 the level's intercept
  int pathlen = 0;
  std::string rawfilenames[kLevels];
  long dataoffset = 0;  // where the grand means begin
};

// One term of the model: a product of up to four factors, each a variable of one level.
struct TermRecord {
  int32_t fixed = 0;     // 1: no random effect
  int32_t nfactors = 0;  // 0: the placeholder of an empty level-2 equation
  int32_t product = 0;   // 1: a row-by-column product
  int32_t source[4] = {0, 0, 0, 0};
  int32_t varindex[4] = {0, 0, 0, 0};
  int32_t l2link = -1;   // fixed table: the level-2 record of the coefficient (its THETA of INTRCPT2)
  int32_t collink = -1;  // fixed table: the linked column-table record
  int32_t rowlink = -1;  // fixed table: the linked row-table record
  int32_t coefnum = -1;  // fixed table: the level-1 coefficient's number, set by the model summary
  unsigned char inuse = 0;
};

inline constexpr int kFixedSlots = 300;
inline constexpr int kTermSlots = 500;
inline constexpr int kMaxHypotheses = 24;

extern TermRecord FixedTermTable[kFixedSlots];
extern TermRecord Level2TermTable[kTermSlots];
extern TermRecord RowTermTable[kTermSlots];
extern TermRecord ColTermTable[kTermSlots];

// The per-variable arrays of the model and the level-1 coefficients.
struct ModelIndexArrays {
  std::vector<int> l1sel;             // slot 0 1 with INTRCPT1; the outcome -1; predictors 1
  std::vector<int> center[kLevels];   // 2 = grand-mean centred
  // Per level-1 coefficient (in the order of the level-1 equation): its level-1 variable, the
  // level-2 variables of its level-2 equation in order (0 INTRCPT2), and its level-2 record
  // (-1 when the command file gave no level2: line for it).
  std::vector<int> coefvar;
  std::vector<std::vector<int>> l2map;
  std::vector<int> coefl2;
  std::vector<int> l1delete;          // variable k at k-1: 2 when it is a deletion variable
  int outcomevar = 0;
  int nointercept = 0;
};

// Members of the residual files, one slot per variable (its number when a member, else 0).
struct ResidualVarLists {
  std::vector<int> resfil1[kLevels];
  std::vector<int> resfil2, resrow, rescol;
};

// The contrasts of the hypothesis tests: each row with its hypothesis (1..24) and F values.
struct ContrastMatrix {
  std::vector<std::vector<double>> rows;
  std::vector<int> hyp;
  int count[kMaxHypotheses + 1] = {};
};

// The settings of a run with the values every run starts from.
struct RunOptions {
  int numit = 0;
  int continuepolicy = 2;  // at the iteration limit: 2 ask, 1 continue, 0 stop
  int macroit = 0;
  double stopval = 0.000001;
  double stopmacro = 0.0001;
  int accel = 25;
  int nonlintype = 0;  // 0 linear, 1 Bernoulli, 2 Poisson
  int nlcntvar = 0;
  int l1weightvar = 0;  // the dialogue's level-1 design weight (0 none)
  double fixsigma2 = 0.0;
  int fixtaucode = 3, fixomegacode = 3, fixdeltacode = 3;
  int diagtau = 0, diagomega = 0, diagdelta = 0;
  int fulloutput = 1;
  double deviance = 0.0;
  int df = 0;
  std::string title;
  std::string startvalsname;
  int debuglevel = 0;
  int resfiltype = 6;
  int resfil1 = 0, resfil2 = 0, resrow = 0, rescol = 0;
  std::string resfil1name, resfil2name, resrowname, rescolname;
};

// Lines of each keyword the command file held; the dialogue asks only what has a count of 0.
struct KeywordCounters {
  int level1 = 0, level2 = 0, rowcol = 0, numit = 0, nonlin = 0, l1deletion = 0;
  int resfil1 = 0, resfil2 = 0, resrow = 0, rescol = 0, title = 0, output = 0;
  int hypoth = 0, fixsigma2 = 0, ncontrast = 0;
};

// Orders of Tau, Omega and Delta and the number of fixed effects.
struct RandomCounts {
  int q2 = 0, qr = 0, qc = 0, nfixed = 0;
};

// Row labels of the fixed effects (one entry per fixed effect) and of the random effects.
struct FixedEffectLabels {
  std::vector<std::string> heading, subheading, row, symbol;
};
struct RandomEffectLabels {
  std::vector<std::string> tau[2], omega[3], delta[3];      // factor names with their blanks
  std::vector<std::string> tausub, omegasub, deltasub;      // subscripts of the model summary
};

// Flags of the run that the driver decides.
struct RunFlags {
  int pqlflag = 0;
  int pqlstart = 0;
  int macrocount = 0;
  int hypothflag = 0;
};

extern RunFiles runfiles;
extern LevelCounts counts;
extern MdmHeader mdm;
extern RunOptions options;
extern KeywordCounters seen;
extern ModelIndexArrays model;
extern ResidualVarLists reslists;
extern ContrastMatrix contrasts;
extern RandomCounts randcounts;
extern FixedEffectLabels fixedlabels;
extern RandomEffectLabels randomlabels;
extern RunFlags flags;

// The name lists of the four levels (below 0: all) for the counts known now: count+1 slots, slot
// 0 the level's intercept, the others blank.
void initintercepts(int level);
// Every record of the four tables free.
void cleartermtables();
// Options, counters, arrays, lists, contrasts, counts, labels and flags of a fresh analysis.
void resetmodelstate();
// First free record of a table of size slots, marked in use; a full table ends the run
// ("Model is too big for the program!", code 100).
int termslot(TermRecord* table, int slots);
// Records in use at the start of a table.
int termsinuse(const TermRecord* table, int slots);
// q2, qr, qc and the number of fixed effects.
void countmodelterms();
// A name of list lev: leading blanks removed, cut at the first blank ("" outside the list).
std::string listname(int lev, int k);
// Slot k of list lev as stored (12 characters).
std::string slotname(int lev, int k);

}  // namespace veqzuk
