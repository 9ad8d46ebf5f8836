// The run state of NOKT that every part of the program reads: the files of the run, what the MDM
// header holds, the model specification and what the command file gave.
#pragma once
#include <cstdio>
#include <string>
#include <vector>

#include "common/io/names.h"
#include "common/report/fitsummary.h"
#include "common/stats/contrastrows.h"

namespace nokt {

inline constexpr const char* kNewCmdName = "newcmd.nkt";

// The files of a run.
struct RunFiles {
  std::string mdmname;
  FILE* mdmfile = nullptr;
  std::string cmdname;       // the command file read (empty: none)
  std::string cmdecho;       // its name as shown in the listing (follows a re-entry)
  std::string templatename;  // -r with a creation template
  int buildjob = 0;
  int templatejob = 0;
};
extern RunFiles runfiles;

// What the header of the MDM file holds (n1, n2 level-1 and level-2 variables; N1 records, N2
// persons; T occasions). Name lists have slot 0 the intercept.
struct MdmHeader {
  double version = 0;
  int n1 = 0, n2 = 0;
  long N1 = 0, N2 = 0;
  int rawdatatype = 0;
  int numericids = 0;
  int ntime = 0;
  std::vector<short> occflags;              // n1+1: 1 = subject-invariant (slot 0 the intercept)
  std::vector<double> occmeans;             // T rows of n1+1 values, row t at t*(n1+1)
  std::vector<veq::VarName13> l1names;      // n1+1
  std::vector<veq::VarName13> l2names;      // n2+1
  std::vector<veq::VarName13> occasionnames;  // T
  std::string rawfilenames[2];
  std::vector<double> grandmeans1;          // n1
  std::vector<double> grandmeans2;          // n2
  std::vector<double> numids;               // N2 numeric IDs
  std::vector<veq::VarName13> charids;      // N2 character IDs
  std::vector<double> level2data;           // N2 rows of n2 values
  long datastart = 0;                       // file position of the first unit block
};
extern MdmHeader mdm;

// Covariance structure of the level-1 residuals.
using veq::CovStructure;
using veq::kUnrestricted;
using veq::kHomogeneous;
using veq::kHeterogeneous;
using veq::kLogLinear;
using veq::kAutoregressive;

inline constexpr int kMaxHypotheses = veq::kMaxContrastHypotheses;

// The contrasts of the multivariate hypothesis tests.
using veq::ContrastMatrix;

// What the command file gave, so that the dialogue asks only what it left open.
struct KeywordCounters {
  int level1 = 0;        // LEVEL1: lines
  int level2 = 0;        // level-2 lines (of the model and outside it)
  int numit = 0;
  int output = 0;
  int title = 0;
  int intercept = 0;     // intercept decided (LEVEL1: or NOBASE:)
  int remodel = 0;       // R_E_MODEL:
  int lvr = 0;
  int hypotheses = 0;    // hypotheses answered
  int hypothno = 0;      // HYPOTH: lines beginning with N
  int zfile = 0;
  int graph = 0;
  int contrasts = 0;     // GAMMA lines
  int suppress = 0;      // UNRESTRICTED:N
};

// The model specification of an analysis. Coefficient g (0..ncoef-1) is the g-th selected level-1
// variable in variable order (the intercept first when present).
struct MultivarModelSpec {
  int covstructure = kUnrestricted;
  int skipunrestricted = 0;        // the unrestricted fit is suppressed (structured models only)
  int outcome = 0;
  std::vector<int> l1select;       // n1+1: -1 outcome, 1 in the level-1 equation
  int nointercept = 0;
  std::vector<int> l1center;       // n1+1 per variable: 1 group mean, 2 grand mean
  std::vector<int> coefcenter;     // per coefficient (then zeros): the same codes in coefficient order
  int ncoef = 0;
  std::vector<int> l2map;          // (n1+1) rows of (n2+1): level-2 variables of coefficient g; -99 none
  std::vector<int> l2center;       // n2+1: 2 grand mean
  std::vector<int> l2used;         // n2+1: used in some level-2 equation
  std::vector<int> fixedcoef;      // per coefficient: 1 = no random effect
  std::vector<int> nl2terms;       // per coefficient: number of level-2 terms
  int nfixed = 0;                  // F
  std::vector<int> timevar;        // n1+1: in the set C of the log-linear model
  int ntimevars = 0;
  std::vector<int> lvrroles;       // 0 ignore, 1 outcome, 2 predictor
  int lvrgiven = 0;
  std::string zfilename;           // ZFILE: the occasion design file read
  int zcols = 0;                   // its columns c
  std::vector<double> zmatrix;     // T x c, column-major (leading dimension T)
  int numit = 0;
  int continuepolicy = 2;          // at the iteration limit: 2 ask, 1 go on, 0 stop
  double stopval = 0.000001;
  int accel = 5;
  int fixtaucode = 0;
  double deviance = 0;
  int df = 0;
  std::string title;
  std::string outputname;
  int fulloutput = 1;
  int debuglevel = 0;
  int printvcv = 0;                // 1 Y, 2 A
  std::string graphname;
  ContrastMatrix contrasts;
  KeywordCounters kc;

  int& l2at(int g, int k) { return l2map[static_cast<size_t>(g) * static_cast<size_t>(l2width) + static_cast<size_t>(k)]; }
  int l2at(int g, int k) const { return l2map[static_cast<size_t>(g) * static_cast<size_t>(l2width) + static_cast<size_t>(k)]; }
  int l2width = 1;                 // n2+1
};
extern MultivarModelSpec mspec;

// The labels of the fixed effects, one per effect in coefficient order.
struct FixedEffectLabel {
  std::string coeflabel;   // "INTRCPT1, P0" and its kin, as the fixed-effects table shows it
  std::string predlabel;   // "INTRCPT2, B00"
  std::string coefname;    // the coefficient's name on its first effect, blank elsewhere
  std::string l2name;
  std::string symbol;      // "%1.1d%1.1d": coefficient, term
};
extern std::vector<FixedEffectLabel> fixedlabels;
// The label of each coefficient ("INTRCPT1, P0", "TIME slope, P1"), the coeflabel of its effects.
extern std::vector<std::string> coeflabels;

// The level-1 variables of the equation in order: the coefficients (level-1 slots).
std::vector<int> coefvariables();
// Sizes the per-variable arrays of mspec after the header (n1, n2 of mdm) and resets them.
void allocmodelarrays();
// The left-justified name of slot k of a list.
std::string l1name(int k);
std::string l2name(int k);

}  // namespace nokt
