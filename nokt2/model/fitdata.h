// What a NOKT2 fit is told: the model (occasions, the level-1 coefficients with their level-2
// equations and the level-3 equation of every level-2 term, the covariance structure and the
// iteration settings) and every person's and group's data in memory. The driver fills both from
// the MDM file and the model specification; the estimation reads nothing else. Variable numbers
// are slots of the name lists: slot 0 is the intercept (INTRCPT1, INTRCPT2, INTRCPT3), slots
// 1..n the variables of the level.
#pragma once
#include <string>
#include <vector>

#include "common/multivariate/fitsettings.h"
#include "common/report/fitsummary.h"

namespace nokt2 {

using veq::CovStructure;
using veq::kAutoregressive;
using veq::kHeterogeneous;
using veq::kHomogeneous;
using veq::kLogLinear;
using veq::kUnrestricted;

// One level-2 term (a beta) of a level-1 coefficient's equation.
struct Level2Term {
  int slot = 0;             // its level-2 variable (0: INTRCPT2)
  bool random = true;       // false: no random effect over groups (fixed at level 3)
  std::vector<int> level3;  // the level-3 variable of each of its gammas, in order (0: INTRCPT3);
                            // empty: the term has no fixed effect
};

// One level-1 coefficient (a pi) of the model, in model order (the intercept first when there
// is one).
struct Level1Coef {
  int slot = 0;                   // its level-1 variable (0: the intercept)
  int centring = 0;               // 0 none, 1 group (person) mean, 2 grand mean
  bool random = true;             // false: its variance over persons is fixed to zero
  std::vector<Level2Term> terms;  // its level-2 equation, in order
};

// The labels of a random beta (a row of tau(beta)): the level-1 coefficient's name, the level-2
// term's name and the subscript written after the symbol B ("00", "10", ...).
struct BetaLabel {
  std::string name1, name2, subscript;
};

struct FitModel : veq::multivar::FitSettings {
  int nvar3 = 0;  // n3 level-3 variables
  std::vector<std::string> level3names;    // n3 + 1, slot 0 "INTRCPT3"
  std::vector<double> level3means;  // n3 grand means
  std::vector<int> level3centring;  // n3 + 1: non-zero: grand-mean centred
  std::vector<Level1Coef> coefs;
  int fishertype = 2;        // FISHERTYPE: 0 no Fisher step, 1 outer-product information, 2 expected
  int fixtau2code = 0;       // FIXTAU2: the correction of an unacceptable tau(pi) / Delta
  int fixtau3code = 0;       // FIXTAU3: the correction of an unacceptable tau(beta)
  // The labels of the fixed-effects table, one per fixed effect: the heading (its level-1
  // coefficient), the sub-heading (its level-2 term) and the row label (its level-3 predictor);
  // a heading or sub-heading is blank where it repeats the previous effect's.
  std::vector<std::string> feheadings, fesubheadings, felabels;
  // One per random beta, in beta order (the rows of tau(beta)).
  std::vector<BetaLabel> betalabels;
};

// Every person's and group's data, persons in MDM order, as the unit blocks hold them; then what
// the start-up of the fit builds from them.
struct UnitStore {
  long npersons = 0;                 // N2
  long ngroups = 0;                  // N3, the groups of the level-3 ID list
  std::vector<int> nrec;             // n_j, 1 <= n_j <= T
  std::vector<long> groupof;         // per person the index (0..N3-1) of its group in the ID list
  std::vector<double> unitmeans;     // N2 rows of n1 person means of the level-1 variables
  // The records of all persons one after another: per record its T indicator values and its n1
  // level-1 values (the outcome among them).
  std::vector<double> indicvalues;
  std::vector<double> level1values;
  std::vector<double> level2values;  // N2 rows of n2 values
  std::vector<double> level3values;  // N3 rows of n3 values

  // Built by the start-up. Persons are taken group by group (the order of the ID list, persons
  // of a group in MDM order): order holds the person indices in that order, groupstart the
  // first position in order of each group (N3 + 1 entries). Per person j, in fixed-size blocks:
  // the n_j outcome values (T slots), X_j' (F x T, column-major, one column per record), Z_j'
  // (q x T: the designs of the random betas) and A_j' (T x T, one column per record).
  std::vector<long> order;
  std::vector<long> groupstart;
  std::vector<double> outcome;
  std::vector<double> design;
  std::vector<double> zdesign;
  std::vector<double> indicators;
  // GRAPHGAMMAS: per record the level-1 predictor values (the coefficients without the
  // intercept, centred as in the model), and per person its level-2 values as centred.
  std::vector<double> graphlevel1;
  std::vector<double> graphlevel2;
};

}  // namespace nokt2
