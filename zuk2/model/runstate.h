// The run state of ZUK2 that every part of the program reads: the run's files, the level
// counts and MDM header in memory, the run settings, the per-keyword line counts, the variable
// lists and the three model term tables of the cross-classified model.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "common/io/names.h"

namespace zuk2 {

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
  // The engine's level-1 data file (in a non-linear run its working data), which the result files
  // read after the fit. In a multinomial or ordinal run that file holds no record counts: the
  // engine leaves the count of each row unit in l1datacounts.
  std::string l1dataname;
  std::vector<int> l1datacounts;
};

// n1, nrow, ncol variables (intercepts not counted) and N1, Nrow, Ncol records and units.
struct LevelCounts {
  int n1 = 0, nrow = 0, ncol = 0;
  int N1 = 0, Nrow = 0, Ncol = 0;
};

// Unit IDs of the row or the column table: doubles or 13-byte slots.
struct UnitIds {
  std::vector<double> nums;
  std::vector<veq::VarName13> names;
};

// What the MDM header reader keeps for the rest of the run.
struct MdmHeader {
  float version = 0;
  int missingflag = 0;
  int deletenow = 0;
  int rawtype = 0;  // sign removed
  int numericids = 0;
  int maxunitsize = 0;
  // Level-1, row and column name lists, slot 0 the intercept ("INTRCPT1", "ICPTROW", "ICPTCOL").
  std::vector<veq::VarName13> names[3];
  std::string rawfilenames[3];
  std::vector<double> l1means, rowmeans, colmeans;
  UnitIds rowids, colids;
  std::vector<double> rowdata;  // Nrow x nrow, unit after unit
  std::vector<double> coldata;  // Ncol x ncol
  long dataoffset = 0;          // where the row-unit blocks begin
};

// One term record of a model term table (72 bytes: seventeen int32 fields and the in-use byte).
struct TermRecord {
  int32_t notrandom = 0;
  int32_t nfactors = 0;
  int32_t product = 0;
  int32_t coefsrc = 0, predsrc = 0, pred2src = 0;
  int32_t coef = 0, pred = 0, pred2 = 0;
  int32_t coefseq = 0;
  int32_t spare[2] = {0, 0};
  int32_t rowlink = -1, collink = -1, fixlink = -1;
  int32_t category = 0;
  int32_t threshold = 0;
  unsigned char inuse = 0;
};
static_assert(sizeof(TermRecord) == 72);

inline constexpr int kFixedTerms = 1500;
inline constexpr int kRowTerms = 500;
inline constexpr int kColTerms = 500;
// Hypotheses that hold contrast rows.
inline constexpr int kMaxHypotheses = 24;

extern TermRecord FixedTermTable[kFixedTerms];
extern TermRecord RowTermTable[kRowTerms];
extern TermRecord ColTermTable[kColTerms];

// The run settings, with the defaults the command-file reader sets.
struct RunSettings {
  int numit = 0;
  int macroit = 0;
  int contflag = 2;
  double stopval = 1e-6;
  double stopmacro = 0.0001;
  int accel = 5;
  int dofisher = 0;
  double fixsigma2 = 0.0;
  int fixtaurows = 3, fixtaucols = 3;
  double deviance = -1e36;
  int df = 0;
  std::string title;
  std::string graphname;
  std::string startvalsname;
  int deflection = 1;
  int diagtaurows = 0, diagtaucols = 0;
  int fulloutput = 1;
  int l1weightvar = 0, rowweightvar = 0;
  int firstcoleff = 0;
  int resfiltype = 6;
  int resfil1 = 0, resrow = 0, rescol = 0;
  std::string resfil1name, resrowname, rescolname;
  int debuglevel = 0;
  int nointercept = 0;
  int outcome = 0;
  int nonlintype = 0, ordinal = 0, ncat = 0;
  int countvar = 0, hascountvar = 0;
  // Distribution flags: Bernoulli, binomial, Poisson with constant and with variable exposure.
  int bernoulli = 0, binomial = 0, poissonconst = 0, poissonvar = 0;
  // Driver flags.
  int pqlrun = 0, catrun = 0, nlruncount = 0;
  // Contrast rows, nfixed values each, hypothesis after hypothesis; rows per hypothesis 1..24.
  std::vector<std::vector<double>> contrasts;
  std::vector<int> contrasthyp;  // the hypothesis of each row
  int hyprows[kMaxHypotheses + 1] = {};
};

// Lines of each keyword that the reader accepted; the dialogue asks only what has a count of 0.
struct KeywordCounts {
  int level1 = 0, rowcol = 0, nonlin = 0, numit = 0, output = 0, title = 0, fixsigma2 = 0;
  int resfil1 = 0, resrow = 0, rescol = 0, gamma = 0, hypoth = 0, deflection = 0;
  int firstcoleff = 0, l1weight = 0, rowweight = 0, l1deletion = 0, graphgammas = 0;
  int macroit = 0, stopval = 0, stopmicro = 0;
  int numitkeyword = 0;  // NUMIT: lines alone (MICROIT: not counted)
};

// The per-variable lists of the model. The level-1 lists hold one block of l1slots per equation
// (ncat - 1 blocks in a multinomial run, else one).
struct VarLists {
  int l1slots = 0;  // n1 + 1, plus the thresholds in an ordinal run
  int blocks = 1;
  std::vector<int> l1select, l1center, l1resvars;
  std::vector<int> l1delete, coefgammas, l1centershow;
  std::vector<int> rowcenter, rowresvars, colcenter, colresvars, firstcolvars;
  std::vector<int> resrowvars, rescolvars;
  std::vector<int> rowsel, colsel;
  int& sel(int block, int k) { return l1select[static_cast<size_t>(block) * l1slots + k]; }
  int& center(int block, int k) { return l1center[static_cast<size_t>(block) * l1slots + k]; }
  int& res(int block, int k) { return l1resvars[static_cast<size_t>(block) * l1slots + k]; }
};

// Derived counts and the report labels of the model.
struct ModelLabels {
  int qrow = 0, qcol = 0;  // random records of the row and column tables
  int nfixed = 0;          // fixed effects: records in use with factors (placeholders not counted)
  int nfirstcol = 0;
  std::string outcomename;
  std::vector<std::string> catnames;             // category names of a categorical run
  std::vector<std::string> gammalabels[2];       // per fixed effect: coefficient, term
  std::vector<std::string> gammasymbols;         // per fixed effect: its symbol
  std::vector<std::string> taurowlabels[2];      // per random row record: coefficient, predictor
  std::vector<std::string> taucollabels[2];      // per random column record
  std::vector<std::string> rowrandsymbols;       // per random row record, in table order
  std::vector<std::string> colrandsymbols;       // per random column record
};

extern RunFiles runfiles;
extern LevelCounts counts;
extern MdmHeader mdm;
extern RunSettings settings;
extern KeywordCounts seen;
extern VarLists lists;
extern ModelLabels labels;

// The name list of level (0 level 1, 1 rows, 2 columns; below 0 all three) for the variable
// counts known now: one slot more than the count, slot 0 the level's intercept ("INTRCPT1",
// "ICPTROW", "ICPTCOL"), the others blank.
void initintercepts(int level);
// Every record free: in use 0, no factors, category and threshold 0, links -1.
void cleartermtables();
// The settings, counts, lists and labels of a fresh run (the header is left as it is).
void resetmodelstate();
// The variable lists for the counts of the header (and blocks level-1 blocks of l1slots), zeroed.
void allocvarlists(int l1slots, int blocks);
// Index of the first free record of table (capacity records), marked in use; a full table
// ends the run with "Model is too big for the program!".
int termslot(TermRecord* table, int capacity);
// Records in use at the start of a table.
int termsinuse(const TermRecord* table, int capacity);
// nfixed, qrow and qcol recounted from the tables.
void countmodelterms();
// Slot k of list src (0 level 1, 1 rows, 2 columns) as the listing prints it: leading blanks
// removed, cut at the first blank; "" outside the list.
std::string listname(int src, int k);
// The trimmed name cut to at most 8 characters.
std::string shortname(int src, int k);

}  // namespace zuk2
