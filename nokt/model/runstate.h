// The run state of NOKT that every part of the program reads: the files of the run, what the MDM
// header holds, the model specification and what the command file gave.
#pragma once
#include <cstdio>
#include <string>
#include <vector>

#include "common/io/names.h"
#include "common/multivariate/mvmodel.h"
#include "common/report/fitsummary.h"
#include "common/stats/contrastrows.h"

namespace nokt {

using veq::multivar::kNewCmdName;

// The files of a run.
using RunFiles = veq::multivar::RunFiles;
extern RunFiles runfiles;

// What the header of the MDM file holds (n1, n2 level-1 and level-2 variables; N1 records, N2
// persons; T occasions), with the persons' IDs and data that follow it.
struct MdmHeader : veq::multivar::OccasionHeader {
  std::string rawfilenames[2];
  std::vector<double> numids;               // N2 numeric IDs
  std::vector<veq::VarName13> charids;      // N2 character IDs
  std::vector<double> level2data;           // N2 rows of n2 values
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
struct KeywordCounters : veq::multivar::ModelCounters {
  int level2 = 0;        // level-2 lines (of the model and outside it)
  int lvr = 0;
  int hypotheses = 0;    // hypotheses answered
  int zfile = 0;
  int suppress = 0;      // UNRESTRICTED:N
};

// The model specification of an analysis: the shared level-1 and level-2 model and what NOKT adds.
struct MultivarModelSpec : veq::multivar::Level2Model {
  std::vector<int> l2used;         // n2+1: used in some level-2 equation
  std::vector<int> lvrroles;       // 0 ignore, 1 outcome, 2 predictor
  int lvrgiven = 0;
  std::string zfilename;           // ZFILE: the occasion design file read
  int zcols = 0;                   // its columns c
  std::vector<double> zmatrix;     // T x c, column-major (leading dimension T)
  int fixtaucode = 0;
  KeywordCounters kc;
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
