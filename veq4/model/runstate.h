// The run state of VEQ4 that every subsystem reads: the run's files, the MDM header held in
// memory, the settings of the command file, the model's term tables and per-variable arrays, the
// notation and the labels of the reports.
#pragma once
#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "common/io/names.h"

namespace veq4 {

constexpr int kLevels = 4;
// Records of one term table.
constexpr int kTermRecords = 500;
// Hypotheses of the general linear tests.
constexpr int kMaxHypotheses = 24;

// The files of a run.
struct RunFiles {
  std::string mdmname;
  FILE* mdmfile = nullptr;
  std::string cmdname;
  std::string cmdecho;     // the command-file name as given, shown in the listing
  std::string datasource;  // the MDM name shown in the listing and in newcmd.veq
  std::string templatename;
  int templatejob = 0;
  int buildjob = 0;        // the raw-data answer
};

// n[l] variables (without the intercept) and N[l] records (level 1) or units of level l+1.
struct LevelCounts {
  int n[kLevels] = {};
  long N[kLevels] = {};
};

// What the MDM header reader keeps for the rest of the run.
struct MdmHeader {
  double version = 0.0;
  float fversion = 0.0f;
  int missingflag = 0;
  int deletenow = 0;
  int mdmtype = 0;
  int rawdatatype = 0;  // the kind, sign removed
  int numericids = 0;
  int maxunitsize = 0;
  std::vector<veq::VarName13> names[kLevels];  // slot 0 the level's intercept
  std::string rawfilenames[kLevels];
};

// One record of a term table. Level tables: one per equation; the fixed table: one per fixed
// effect (four factors) or a placeholder that only carries links (no factors).
struct TermRecord {
  int fixed = 0;               // level tables: 1 without a random effect
  int nfactors = 0;            // level-2 table 1, level-3 2, level-4 3; fixed table 4, placeholder 0
  int levels[4] = {0, 1, 2, 3};
  int vars[4] = {0, 0, 0, 0};  // slot of the factor's variable in its level's name list
  int coef[3] = {0, 0, 0};     // p, q, s as the listing numbers them
  int l2link = -1;             // fixed table: its level-2 equation; level-3 and level-4 tables: parent
  int l3link = -1;             // fixed table: its level-3 equation; level-4 table: parent
  int l4link = -1;             // fixed table: the level-4 equation holding the term
  int interceptlink = -1;      // level tables: the fixed record of the equation's intercept chain
  int origin = 0;              // fixed table: the highest level whose variable is not the intercept
  bool inuse = false;
};

struct TermTable {
  std::array<TermRecord, kTermRecords> rec;
  // Records in use (they form an unbroken run from record 0).
  int used() const;
};

// The four term tables.
struct TermTables {
  TermTable fixed, l2, l3, l4;
};

// The residual-file groups: file f (0..3) has a group for each level l = f..3; mark[v] is set
// for variable slot v of the group's level.
struct ResidGroups {
  std::vector<int> mark[kLevels][kLevels];
  // The group's variables in ascending slot order (slots 1 and up).
  std::vector<int> list(int file, int level) const;
};

// The per-variable model arrays and the model's own counts.
struct ModelArrays {
  std::vector<int> inmodel;        // level 1: -1 outcome, 1 intercept or predictor, 0 else
  std::vector<int> cent[kLevels];  // 0, or 2-5: centred around the level-2/3/4 or grand mean
  std::vector<int> deletion;       // entry v-1 is 2 when LEVEL1DELETION: names level-1 variable v
  ResidGroups resid;
  int outcome = 0;                 // slot of the outcome in the level-1 list
  int nointercept = 0;
  int nrandom[3] = {};             // random level-1, level-2, level-3 coefficients
  int ngammas = 0;                 // fixed effects
};

// The run's settings (the command file's keywords) and the counts of its lines.
struct RunOptions {
  int accel = 5;
  int numit = 0;
  int itpolicy = 2;
  int macroit = 0;
  double stopval = 1e-6;
  double stopmacro = 0.0001;
  int fixtau[3] = {3, 3, 3};  // FIXTAUPI:, FIXTAUBETA:, FIXTAUGAMMA:
  double fixsigma2 = 0.0;     // 0: sigma squared is estimated
  double deviance = -1e36;
  int devdf = 0;
  int dofisher = 0;
  std::string title;
  int fulloutput = 1;
  std::string outname;
  int diag[3] = {};           // DIAGONALIZETAUPI:, ...BETA:, ...GAMMA:
  int weight[kLevels] = {};   // weight variables (validated, then cleared by the driver)
  int nltype = 0;             // 0 linear, 1 Bernoulli, 2 Poisson
  std::string startvals;
  std::string graphname;
  int resfil[kLevels] = {};
  std::string resfilname[kLevels];
  int resfiltype = 6;
  int debug = 0;
  // Contrast rows of the hypotheses, hypothesis 1's rows first; hyprows[k] rows of hypothesis k+1.
  std::vector<std::vector<double>> contrasts;
  int hyprows[kMaxHypotheses] = {};
  int popavit = 0;
  // Lines seen.
  int nlevel[kLevels] = {};  // LEVEL1: .. LEVEL4: equations read
  int nfixsigma2 = 0, ntitle = 0, noutput = 0, ngraph = 0, ngamma = 0, nresfil[kLevels] = {}, nhypoth = 0;
  int linecount = 0;
};

// Flags of the driver read by several subsystems.
struct RunFlags {
  int pqlrun = 0;
  int nonlinear = 0;
};

// The symbols of the printed equations and tables.
struct NotationSymbols {
  std::string coef[kLevels];   // P, B, G, D
  std::string resid[kLevels];  // e, r, u, v
  std::string sigma2name;
  std::string tauname[3];      // tau(pi), tau(beta), tau(gamma)
  std::string subscripts;      // "ijkl"
};

// Labels of the fixed effects (four label slots and two compact symbols each) and of the rows of
// the three covariance matrices (one, two and three slots per random coefficient).
struct ReportLabels {
  struct Gamma {
    std::string label[4];
    std::string symbol[2];
  };
  std::vector<Gamma> gammas;
  std::vector<std::vector<std::string>> taupi, taubeta, taugamma;
};

extern RunFiles runfiles;
extern LevelCounts counts;
extern MdmHeader mdm;
extern TermTables terms;
extern ModelArrays model;
extern RunOptions settings;
extern RunFlags runflags;
extern NotationSymbols notation;
extern ReportLabels labels;

// Every record of the run state back to its start.
void resetrunstate();
// The model arrays sized by the header's counts, zero-filled.
void allocmodelarrays();
// The term tables emptied.
void cleartermtables();
// Index of the first free record of table, now taken; with all records in use the run ends
// with "Model is too big for the program!" and code 100.
int termslot(TermTable& table);

}  // namespace veq4
