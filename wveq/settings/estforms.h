// The estimation sub-dialogs as records: latent variable regression (the random coefficients or,
// with an unrestricted level-1 variance, the occasions), the constraint groups of the fixed
// effects, the predictors of the level-1 variance (heterogeneous sigma-squared with its
// iteration fields, and the log-linear variance model), the plausible-value outcomes, the
// level-1 deletion variables and the weights. The window layer moves the values of a form to and
// from its controls and calls these routines for its actions; each close routine marks the model
// unsaved when it leaves the settings changed.
#pragma once
#include <array>
#include <string>
#include <vector>

#include "wveq/settings/twolists.h"

namespace wveq {

inline constexpr const char* kMsgTauTooBig = "This tau is too big. You will have to do this manually";
inline constexpr const char* kMsgNoTau = "There is no tau in this model";
inline constexpr const char* kMsgTooManyTimes = "There are too many timepoints. You will have to do this manually";
inline constexpr const char* kMsgOnlyIndicators =
    "In the unrestricted case, you can only use LVR when the only variables in the level-1 model are indicators.";
inline constexpr const char* kMsgAlreadyPlaus = "This variable is already a plausible value!";
inline constexpr const char* kMsgInitialFirst = "You must choose the initial variable first!";
inline constexpr const char* kMsgInitialStays = "This level-1 variable must be one of the plausible values";

constexpr int kLvrRows = 15;
constexpr int kMaxConstrainFields = 1500;

// A coefficient as the dialogs label it: a name ("X", "X/W", "For Category 2", ...), the preset
// symbol item of its letter (0 none) and the letter's subscript.
struct CoefLabel {
  std::string name;
  int letter = 0;
  std::string sub;
};

// ---- Latent variable regression (2507): 15 rows of "Ignore", "Outcome", "Predictor".
struct LvrForm {
  bool unrestricted = false;
  int n = 0;                    // rows that stand for a coefficient (or an occasion)
  std::array<int, kLvrRows> roles{};  // 0 Ignore, 1 Outcome, 2 Predictor, rows 0 .. min(n, 15) - 1
  std::vector<CoefLabel> labels;      // beside the enabled rows, in order
  int lvrbefore = 0;
  std::array<int, 64> rolesbefore{};
};
// Button 425: the variant of the family and variance model. False after its message (the dialog
// does not open).
bool openlvrform(LvrForm& f);
// OK (the rows' roles stored) or Cancel; lvr recomputed from the roles either way.
void closelvrform(const LvrForm& f, bool ok);

// The double-click dialogs apply their moves at once; their close marks the model unsaved when
// the marks, the counters or the list differ from what they were when the dialog opened.
struct SubDialogSnapshot {
  std::vector<int> varpred, delmark, plausmark;
  std::vector<int> plausvals;
  int heterol1var = 0, nplausvals = 0, numit = 0, macroit = 0, fishertype = 0, mlf = 0;
  double stopval = 0, stopmacro = 0;
  bool operator==(const SubDialogSnapshot&) const = default;
};
SubDialogSnapshot takesnapshot();
void markifchanged(const SubDialogSnapshot& before);

// ---- Constrain gammas (2506): a line per coefficient, an edit field per fixed effect.
struct ConstrainLine {
  int indent = 0;  // 0 the category heading, 1 .. 3 by level
  bool bold = false;
  CoefLabel label;  // name shown as "%s, " / "%s slope, " already
  int field = -1;   // the fixed effect g of a field line, else -1
};
struct ConstrainForm {
  std::vector<ConstrainLine> lines;
  std::vector<std::string> fields;  // text of field g
  int before = 0;                   // nconstraints when the dialog opened
};
void openconstrainform(ConstrainForm& f);
// OK reads every field as atoi does (SaveState 1); either way an all-zero array is released and a
// changed number of constraints drops the hypotheses.
void closeconstrainform(const ConstrainForm& f, bool ok);

// ---- Predictors of the level-1 variance: heterogeneous sigma-squared (2504, with iteration
// fields) or the log-linear variance model (2528).
struct VarPredForm {
  bool hetsigma = false;
  TwoLists lists;  // 166 "Possible choices", 171 the predictors
  std::string macroit, microit, stopmacro, stopmicro;  // 191, 192, 193, 194
  SubDialogSnapshot before;
};
void openvarpredform(VarPredForm& f, bool hetsigma);
void varpredmove(VarPredForm& f, bool fromright, const std::string& name);
// Heterogeneous sigma-squared: OK stores the iteration fields and, with predictors, fishertype 1
// and mlf 1 (the caller redraws the model). Log-linear: mlf 1 with predictors, OK or Cancel.
void closevarpredform(const VarPredForm& f, bool ok);

// ---- Plausible values (2526).
struct PlausForm {
  std::vector<int> combo;  // 379: 0 "None", then the level-1 variables in the model
  int initial = 0;         // the variable selected in 379 (0 "None")
  TwoLists lists;          // 166 and 171 "Plausible values"
  SubDialogSnapshot before;
};
void openplausform(PlausForm& f);
// The combo box's choice: var 0 "None", else a level-1 index.
void plauschoose(PlausForm& f, int var);
void plausmove(PlausForm& f, bool fromright, const std::string& name);
// OK and Cancel.
void closeplausform(const PlausForm& f);

// ---- Level-1 deletion (2566).
struct DeletionForm {
  TwoLists lists;  // 166 and 171 "Delete case if these are missing"
  SubDialogSnapshot before;
};
void opendeletionform(DeletionForm& f);
void deletionmove(DeletionForm& f, bool fromright, const std::string& name);
// OK and Cancel.
void closedeletionform(const DeletionForm& f);

// ---- Weighting (2562 VEQ2, 2564 VEQ3, 2632 ZUK2, 2643 ZUK3 with the cluster-weight design).
struct WeightForm {
  int templ = 0;
  // The drop-down lists: 182 known variance, 177 level 1, 178 level 2 / rows, 384 level 3,
  // 385 clusters; each the name shown ("(none)" or a variable); absent ones empty.
  bool hasknown = false, has3 = false, hasclus = false;
  std::string known, w1, w2, w3, w4;
  std::string caption2;  // 433 "Level-2 Weight" / "Row-level Weight"
};
inline constexpr const char* kNoWeight = "(none)";
// The template of the family; 0 when it has none (the dialog does not open).
int weighttemplate();
bool openweightform(WeightForm& f);
void applyweightform(const WeightForm& f);

}  // namespace wveq
