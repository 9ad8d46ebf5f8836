// The smaller modal dialogs that the settings dialogs open by their buttons: the residual-file
// dialogs of the basic settings, and the estimation sub-dialogs (constraints of the fixed effects,
// plausible values, latent variable regression, heterogeneous sigma-squared, imputation files,
// level-1 deletion, weighting) of the estimation settings; and the row-by-column interaction
// dialogs of the labels window. Their rules live in wveq/settings/residforms.h, estforms.h and
// imputeforms.h; the dialogs only move values between their controls (object names
// ctl_<control id>, the dialog dlg_<template>) and those records.
#pragma once

class QWidget;

namespace wveq {

// Opens the dialog that the settings dialog's button `button` (its control id) stands for, over
// parent: 141, 134, 389, 497 the residual files (nothing without a model: the basic settings
// dialog shows its message first); 425 latent variable regression (the variant of the variance model);
// 128 constraints; 426 heterogeneous sigma-squared; 391 and 423 the log-linear variance
// predictors; 370 plausible values (linear hierarchical models); 428 imputation files; 276
// level-1 deletion; 275 weighting (the family's template; none for a family without one). True
// when the dialog was closed with OK (the settings may have changed).
bool opensubdialog(QWidget* parent, int button);

// The labels window's commands 490 "Add row/column interaction" (2623) and 493 "Delete row/column
// interaction" (2654) on the selected row variable. True when the model changed.
bool openrowcoldialog(QWidget* parent, int command);

}  // namespace wveq
