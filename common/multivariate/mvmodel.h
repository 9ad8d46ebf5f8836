// The model records that the two repeated-measures programs share: the MDM header fields of the
// occasions within persons, the level-1 and level-2 model (outcome, coefficients, their level-2
// equations, the level-1 covariance structure, the run's settings) and the counters of what the
// command file gave. Each program derives its own records from these and adds its levels.
#pragma once
#include <cstdio>
#include <string>
#include <vector>

#include "common/io/names.h"
#include "common/report/fitsummary.h"
#include "common/stats/contrastrows.h"

namespace veq::multivar {

// The files of a run ("newcmd.nkt" is the rerun command file of both programs).
inline constexpr const char* kNewCmdName = "newcmd.nkt";
struct RunFiles {
  std::string mdmname;
  FILE* mdmfile = nullptr;
  std::string cmdname;       // the command file read (empty: none)
  std::string cmdecho;       // its name as shown in the listing (follows a re-entry)
  std::string templatename;  // -r with a creation template
  int buildjob = 0;
  int templatejob = 0;
};

// What the header of a multivariate MDM file holds about occasions, level-1 and level-2
// variables (n1, n2 variables; N1 records, N2 persons; T occasions). Name lists have slot 0 the
// intercept.
struct OccasionHeader {
  double version = 0;
  int n1 = 0, n2 = 0;
  long N1 = 0, N2 = 0;
  int rawdatatype = 0;
  int numericids = 0;
  int ntime = 0;
  std::vector<short> occflags;                // n1+1: 1 = subject-invariant (slot 0 the intercept)
  std::vector<double> occmeans;               // T rows of n1+1 values, row t at t*(n1+1)
  std::vector<veq::VarName13> l1names;        // n1+1
  std::vector<veq::VarName13> l2names;        // n2+1
  std::vector<veq::VarName13> occasionnames;  // T
  std::vector<double> grandmeans1;            // n1
  std::vector<double> grandmeans2;            // n2
  long datastart = 0;                         // file position of the first unit block
};

// What the command file gave of the settings both programs read, so that the dialogue asks only
// what it left open.
struct ModelCounters {
  int level1 = 0;     // LEVEL1: lines
  int intercept = 0;  // the level-1 intercept decided
  int numit = 0;
  int output = 0;
  int title = 0;
  int remodel = 0;    // R_E_MODEL:
  int hypothno = 0;   // HYPOTH: lines beginning with N
  int contrasts = 0;  // GAMMA lines
  int graph = 0;      // GRAPHGAMMAS:
};

// The level-1 equation over the occasions of each person and one level-2 equation per level-1
// coefficient. Coefficient g (0..ncoef-1) is the g-th selected level-1 variable in variable order
// (the intercept first when present).
struct Level2Model {
  int covstructure = veq::kUnrestricted;
  int skipunrestricted = 0;        // the unrestricted fit is suppressed (structured models only)
  int outcome = 0;
  std::vector<int> l1select;       // n1+1: -1 outcome, 1 in the level-1 equation
  std::vector<int> timevar;        // n1+1: in the set C of the log-linear model
  int ntimevars = 0;
  int nointercept1 = 0;            // the level-1 equation has no intercept
  std::vector<int> l1center;       // n1+1 per variable: 1 group mean, 2 grand mean
  std::vector<int> coefcenter;     // the same codes in coefficient order, then zeros
  int ncoef = 0;
  int l2width = 1;                 // n2+1
  std::vector<int> l2map;          // (n1+1) rows of n2+1: level-2 variables of coefficient g; -99 none
  std::vector<int> nl2terms;       // per coefficient: number of level-2 terms
  std::vector<int> fixedcoef;      // per coefficient: 1 = no random effect at level 2
  std::vector<std::string> heterofixed;  // the level-1 variables whose RANDOM was dropped because
                                         // they differ between persons at an occasion
  std::vector<int> l2center;       // n2+1: 1 group mean, 2 grand mean
  int nfixed = 0;                  // F
  int numit = 0;
  int continuepolicy = 2;          // at the iteration limit: 2 ask, 1 go on, 0 stop
  double stopval = 0.000001;
  int accel = 5;
  double deviance = 0.0;
  int df = 0;
  std::string title;
  std::string outputname;
  int fulloutput = 1;
  int debuglevel = 0;
  int printvcv = 0;                // 1 Y, 2 A
  std::string graphname;
  veq::ContrastMatrix contrasts;

  int& l2at(int g, int k) { return l2map[static_cast<size_t>(g) * static_cast<size_t>(l2width) + static_cast<size_t>(k)]; }
  int l2at(int g, int k) const { return l2map[static_cast<size_t>(g) * static_cast<size_t>(l2width) + static_cast<size_t>(k)]; }
};

// The last five (iteration, log-likelihood) pairs of the model being fitted, newest first.
struct IterHistory {
  int it[5] = {0, 0, 0, 0, 0};
  double loglik[5] = {0, 0, 0, 0, 0};
};

// Sizes the per-variable arrays of m for n1 level-1 and n2 level-2 variables, all reset.
void sizelevel2model(Level2Model& m, int n1, int n2);
// The level-1 variables of the equation in order: the coefficients (level-1 slots).
std::vector<int> coefvariables(const Level2Model& m);
// The centring codes of the level-1 variables in coefficient order (then zeros).
void coefcentering(Level2Model& m, const std::vector<int>& coefs);

}  // namespace veq::multivar
