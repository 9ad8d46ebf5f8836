// The dialogs of this layer: About (2505), MDM INFORMATION (command 109) and Preferences (2527).
// Each only moves values between its controls and the records of the logic layer; every control
// has the object name ctl_<control id>.
#pragma once
#include <QDialog>

namespace wveq {

QDialog* makeaboutdialog(QWidget* parent);
// The dialog of the current ModelType ("VEQ2 MDM INFORMATION", ...), filled from the header.
QDialog* makemdminfodialog(QWidget* parent);
// The title of that dialog for a type.
QString mdminfotitle(int type);

// Preferences: opens with the GuiSettings; OK applies them (the rules of applypreferences), saves
// them, and redraws the owner when needed. Cancel and the close box are ignored.
class PreferencesDialog : public QDialog {
 public:
  explicit PreferencesDialog(QWidget* parent);
  void accept() override;
  void reject() override {}
  bool redrawn() const { return redraw_; }

 private:
  bool colourschanged_ = false;
  bool redraw_ = false;
};

}  // namespace wveq
