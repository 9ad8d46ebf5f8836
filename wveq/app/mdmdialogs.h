// The Make-MDM dialogs: "Select MDM type", the ASCII dialog with its labels and missing-data
// dialogs, and the statistics-package dialog with its page-wise variable choice. Every rule lives
// in mdmbuild/mdmforms.h; these classes only move values between their controls (object names
// ctl_<control id>) and those records.
#pragma once
#include <QDialog>
#include <functional>
#include <string>
#include <vector>

#include "wveq/mdmbuild/buildspec.h"
#include "wveq/mdmbuild/mdmforms.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QScrollBar;

namespace wveq {

// What the dialogs start or ask outside themselves; tests replace them.
struct MdmDialogHooks {
  // The console build; by default a QProcess with the argument list, waited for with the window
  // kept painted.
  ConsoleRun run;
  // Shows a text file (the statistics file of a build): by default a viewer window.
  std::function<void(QWidget* owner, const std::string& path)> showtext;
  // Edits a text file and returns when the user is done (the template): by default an editor.
  std::function<void(QWidget* owner, const std::string& path)> edittext;
  // A file chosen for a kind (302 templates, 303 ASCII data, 2000-2003 statistics files, 2004
  // Stat/Transfer files with *stkeyword set) and a level slot; "" when cancelled.
  std::function<std::string(QWidget* owner, int kind, int slot, bool save, std::string* stkeyword)> choosefile;
  // The not-saved question of "Done": true for "That's OK".
  std::function<bool(QWidget* owner)> notsaved;
};
MdmDialogHooks& mdmdialoghooks();
// Back to the default hooks.
void resetmdmdialoghooks();

// Commands 160 (ASCII input), 161 (statistics-package input) and 179 (from a template): the
// model reset, the family chosen, the dialog of the family run. When it closes with a new MDM
// file named, command 106 with 1 is posted to the main window (menustate). The caller runs its
// not-saved check first.
void makenewmdm(QWidget* owner, int command);

class SelectMdmTypeDialog : public QDialog {
 public:
  explicit SelectMdmTypeDialog(QWidget* parent);
  void accept() override;
  void reject() override;
};

class AsciiMdmDialog : public QDialog {
 public:
  explicit AsciiMdmDialog(QWidget* parent);
  MdmForm toform() const;
  void fromform(const MdmForm& f);
  void reject() override;  // "Done" and the close box

 private:
  void press(int id);
  QLineEdit* tmpl_ = nullptr;
  QLineEdit* mdmname_ = nullptr;
  QLineEdit* files_[4] = {};
  QLineEdit* nvars_[4] = {};
  QLineEdit* formats_[4] = {};
  QButtonGroup* structure_ = nullptr;
};

class LabelsDialog : public QDialog {
 public:
  LabelsDialog(QWidget* parent, int slot, int resource);
  void accept() override;

 private:
  int slot_;
  std::vector<QLineEdit*> names_, missing_;
  std::vector<QCheckBox*> indicators_;
};

class MissingDataDialog : public QDialog {
 public:
  explicit MissingDataDialog(QWidget* parent);
  void accept() override;

 private:
  QRadioButton* yes_;
  QRadioButton* no_;
  QRadioButton* making_;
  QRadioButton* analysis_;
  QRadioButton* same_;
  QRadioButton* different_;
};

class StatMdmDialog : public QDialog {
 public:
  explicit StatMdmDialog(QWidget* parent);
  MdmForm toform() const;
  void fromform(const MdmForm& f);
  void reject() override;

 private:
  void press(int id);
  void enableslots(bool on);
  QLineEdit* tmpl_ = nullptr;
  QLineEdit* mdmname_ = nullptr;
  QComboBox* kind_ = nullptr;
  QLineEdit* files_[4] = {};
  QPushButton* browse_[4] = {};
  QPushButton* choose_[4] = {};
  QRadioButton* missno_ = nullptr;
  QRadioButton* missyes_ = nullptr;
  QRadioButton* making_ = nullptr;
  QRadioButton* analysis_ = nullptr;
  QCheckBox* spatial_ = nullptr;
  QButtonGroup* structure_ = nullptr;
  int nslots_ = 2;
};

class ChooseVarsDialog : public QDialog {
 public:
  ChooseVarsDialog(QWidget* parent, int slot);
  void accept() override;
  void reject() override;
  void turnpage(int page);
  int page() const { return page_.page; }

 private:
  void fill();
  void take();
  ChoicePage page_;
  QLabel* names_[kChoicePage] = {};
  QCheckBox* boxes_[kChoicePage][5] = {};
  QScrollBar* scroll_ = nullptr;
  QLabel* pagetext_ = nullptr;
  bool filling_ = false;
};

}  // namespace wveq
