// What the post-processing derives from the model index arrays: counts, names and codes of the
// coefficients, level-2 terms and gammas, the gamma constraint matrix, the random effects, the
// packed residual-file lists and the three term tables of the model section.
#pragma once
#include <string>
#include <vector>

#include "common/report/modelhelpers.h"
#include "common/io/names.h"

namespace veq3 {

inline constexpr int kCoefTerms = 500;
inline constexpr int kLevel2Terms = 500;
inline constexpr int kFixedTerms = 1500;

// One coefficient, level-2 term or gamma as a product of variables of levels 1, 2 and 3.
struct TermRecord {
  int fixedre = 0;
  int nfactors = 0;
  int factorlevel[3] = {0, 0, 0};
  int factorvar[3] = {0, 0, 0};
  int coefno = 0;
  int termno = 0;
  int coeflink = -1;
  int level2link = -1;
  int fixedlink = -1;
  unsigned char inuse = 0;
};

struct ModelTermTables {
  TermRecord coef[kCoefTerms];
  TermRecord level2[kLevel2Terms];
  TermRecord fixed[kFixedTerms];
};

// One gamma: where it sits in the model.
struct GammaPlace {
  int set = 0;
  int coef = 0;    // coefficient ordinal within its set
  int term = 0;    // level-2 term ordinal within the coefficient's equation
  int l2term = 0;  // level-2 coefficient ordinal within the set
  int l3pos = 0;   // position within the level-2 term's level-3 equation
  int l1var = 0, l2var = 0, l3var = 0;
};

struct ModelDerived {
  int ncoef1all = 0;                          // selected level-1 slots over every set
  std::vector<int> coefcent;                  // S x P: centring code per coefficient, compacted
  std::vector<veq::VarName13> coefnames;      // per coefficient (every set)
  std::vector<int> coefset;                   // per coefficient: its equation set
  std::vector<veq::VarName13> l2termcoef;     // per level-2 term: its coefficient's name
  std::vector<veq::VarName13> l2termvar;      // per level-2 term: its level-2 variable's name
  std::vector<int> nl2terms;                  // per coefficient
  int ncoef2all = 0;                          // level-2 terms over every set
  std::vector<std::string> l2codes;           // per level-2 term with a random effect: "cd"
  std::vector<int> nl3terms;                  // per level-2 term
  std::vector<std::string> gammacodes;        // per gamma: "cdt"
  std::vector<GammaPlace> gammas;             // per gamma
  std::vector<std::string> gammalabels[3];    // per gamma: level-1, level-2, level-3 label
  std::vector<double> constraintmat;          // G x G, leading dimension G
  int ndropped = 0;                           // gammas removed by constraints
  int ngammaspec = 0;                         // gammas of the model as specified
  std::vector<veq::VarName13> taupinames;     // random level-1 coefficients
  std::vector<int> taupiset;                  // their equation sets
  std::vector<veq::VarName13> taubetacoef, taubetavar;  // random level-2 terms
  // Packed residual-file lists: level-1, -2, -3 variables of the level-1 file, level-2 and
  // level-3 variables of the level-2 file, level-3 variables of the level-3 file.
  std::vector<int> res1l1, res1l2, res1l3, res2l2, res2l3, res3l3;
  std::vector<std::string> catlabels;         // category labels of a category run
  std::vector<double> contrastspec;           // hypothesis rows with one value per gamma as
                                              // specified (before constraints drop any)
};

extern ModelTermTables termtables;
extern ModelDerived derived;
// The outcome's name as the driver saved it for the listing and the command file it writes.
extern std::string savedoutcome;

// Every record free, no factors, links -1.
void cleartermtables();
// Fills the three tables from the first equation set; a full table: "Model is too big for the
// program!" and code 100.
void buildtermtable();
// Constraint matrix from the constraint codes: identity, each later member of a set dropped
// onto the set's first gamma, dropped rows removed. Sets derived.ndropped.
void constraintmatrix();
// For every entry of rows[0..nrows*rowlen) that is neither kUnused nor 0: cent[entry] = -entry.
void markcentered(int nrows, const int* rows, int* cent, int rowlen);
// Removes entry b (0-based) of a list of n name slots: later entries move up, the last slot
// becomes blankname (one copy in common/).
using veq::dropname;
// The same on gamma label list kind 1, 2 or 3 (level-1, level-2, level-3 labels); any other
// kind leaves the lists as they are.
void droplabel(int n, int b, int kind);
// Counts, names, codes, random effects and packed residual lists; the constraint matrix when
// constraint sets were given (code 17 when no fixed effect is left).
void postprocess();
// After the model section: dropped gammas leave the labels and hypothesis rows, and
// ngamma becomes the number of kept gammas.
void finishmodel();

}  // namespace veq3
