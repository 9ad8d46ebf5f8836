// The smaller modal dialogs that the settings dialogs open by their buttons: the residual-file
// dialogs of the basic settings, and the estimation sub-dialogs (constraints of the fixed effects,
// plausible values, latent variable regression, heterogeneous sigma-squared, imputation files,
// level-1 deletion, weighting) of the estimation settings.
#pragma once

class QWidget;

namespace wveq {

// Opens the dialog that the settings dialog's button `button` (its control id) stands for, over
// parent. True when the dialog was closed with OK (the settings may have changed).
bool opensubdialog(QWidget* parent, int button);

}  // namespace wveq
