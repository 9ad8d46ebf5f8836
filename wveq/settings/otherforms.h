// The four dialogs of the "Other Settings" menu as forms: iteration control (479), estimation
// settings (480), hypothesis testing (481) and output settings (482), one template per ModelType.
// Each reads the run settings when it opens and stores them on OK; the estimation dialog's buttons
// open the estimation sub-dialogs, the hypothesis dialog's numbered buttons the general linear
// hypothesis grid.
#pragma once
#include "wveq/settings/settingsform.h"

namespace wveq {

inline constexpr const char* kMsgPositiveIterations = "Number of iterations must be a positive integer";
inline constexpr const char* kMsgQuadPoints = "Number of quadrature points must be more than 1";
inline constexpr const char* kMsgDevianceAndDf = "The deviance statistic and number of parameters\nmust be specified together";
inline constexpr const char* kTestNotUsed = "test not used";
// The first hypothesis button; the buttons are kFirstHypButton .. + hypothesisbuttons() - 1.
constexpr int kFirstHypButton = 1401;

Form iterationform();
bool iterationok(Form& f);

Form estimationform();
// A click: returns the id of the sub-dialog to open (the button's id), 0 for none.
int estimationclick(Form& f, int id);
// After the sub-dialog of button id closed: the controls it affects shown again.
void estimationafter(Form& f, int id);
bool estimationok(Form& f);

// How many hypothesis buttons the family's template has: 48 for VEQ2, VEQ3 and VEQ4, else 24.
int hypothesisbuttons();
Form hypothesisform();
// A hypothesis button k (1401 ..): the slot becomes current (with a zeroed matrix when it has
// none) and its id is returned, for the general linear hypothesis dialog to open.
int hypothesisclick(Form& f, int id);
// After the grid closed: the buttons enabled again as on opening.
void hypothesisafter(Form& f, int id);
bool hypothesisok(Form& f);

Form outputform();
bool outputok(Form& f);

}  // namespace wveq
