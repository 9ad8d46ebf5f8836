// The settings dialogs: basic settings (156), iteration (479), estimation (480), hypothesis
// testing (481) and output (482), each a FormDialog over the form of its logic, and the general
// linear hypothesis grid. The dialogs only move values between their widgets and the forms.
#pragma once
#include <QDialog>
#include <functional>

#include "wveq/settings/glhform.h"
#include "wveq/settings/settingsform.h"

class QGridLayout;
class QLineEdit;
class QRadioButton;
class QScrollArea;
class QScrollBar;

namespace wveq {

// What a settings dialog does with its form: a click (returns the id of a dialog to open now, 0
// none), after that dialog closed, OK (true: close) and Cancel.
struct FormRules {
  std::function<int(Form&, int)> click;
  std::function<void(Form&, int)> after;
  std::function<bool(Form&)> ok;
  std::function<void()> cancel;
};

// Opens the dialog a button stands for (a sub-dialog by its button id, or a hypothesis's grid);
// tests install their own.
using SubDialogOpener = std::function<void(QWidget* parent, int id)>;
void setsubdialogopener(SubDialogOpener opener);  // empty: the default

class FormDialog : public QDialog {
 public:
  FormDialog(QWidget* parent, Form form, FormRules rules);
  Form& form() { return form_; }
  // The form's values into the widgets, and back.
  void push();
  void pull();
  void accept() override;
  void reject() override;

 private:
  void clicked(int id);
  Form form_;
  FormRules rules_;
};

// The general linear hypothesis dialog (2521) on runsettings.glhcurrent.
class GlhDialog : public QDialog {
 public:
  explicit GlhDialog(QWidget* parent);
  GlhForm& form() { return form_; }
  QScrollBar* pagebar() const { return pages_; }
  QLineEdit* cell(int row, int col) const;
  void push();
  void pull();
  void accept() override;
  void reject() override;

 private:
  GlhForm form_;
  QVector<QLineEdit*> cells_;
  QVector<QRadioButton*> radios_;
  QScrollBar* pages_ = nullptr;
  QScrollArea* area_ = nullptr;
};

// The dialog of a command (156, 479-482) for the current ModelType, not yet shown; null when the
// family has none or no MDM file is open.
QDialog* makesettingsdialog(QWidget* parent, int command);
// Runs it modally; true when it was closed with OK.
bool runsettingsdialog(QWidget* parent, int command);

}  // namespace wveq
