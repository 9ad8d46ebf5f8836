// The basic settings dialog ("Basic Model Specifications"): the distribution of the outcome with
// its categories and count variable, over-dispersion, the output, title and graph file, the
// Z-structure of the cross-classified families and the level-1 variance of the multivariate ones,
// and the rebuilds of the model a new distribution causes (category equations, thresholds).
#pragma once
#include "wveq/settings/settingsform.h"

namespace wveq {

inline constexpr const char* kMsgNoModel = "You need to create a model first";
inline constexpr const char* kMsgNoCount = "Count variable must be specified";
inline constexpr const char* kMsgOutcomeBeforeOrdinal = "Please choose an outcome variable before choosing ordinal.";
inline constexpr const char* kMsgCat2 = "Number of categories must >= 2";
inline constexpr const char* kMsgCat3 = "Number of categories must >= 3";
inline constexpr const char* kMsgCatMin = "Number of categories must >= %d!";
inline constexpr const char* kMsgCatMax = "The maximum number of categories is %d";
inline constexpr const char* kMsgToLinear = "You have changed to a linear model.  Resetting sigma^2 to computed.";
constexpr int kMaxCategories = 20;

// The dialog of the current ModelType as it opens.
Form basicform();
// A click on control id (a radio, a check box or a button), after the form holds the widgets'
// state. Returns the id of the sub-dialog to open now (a residual-file button, 391 for the
// predictors of the level-1 variance), 0 for none. Settings the dialog stores at the click
// (numit, r_e_model) are stored here.
int basicclick(Form& f, int id);
// OK: true when the dialog closes; false after a message (the form may have been corrected).
bool basicok(Form& f);
// Cancel: what the clicks stored goes back to what it was when the dialog opened (snap).
struct BasicSnapshot {
  int numit, r_e_model, skipunrestricted, loglinvars;
};
BasicSnapshot basicsnapshot();
void basiccancel(const BasicSnapshot& snap);

}  // namespace wveq
