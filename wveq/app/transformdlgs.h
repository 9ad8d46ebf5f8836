// The definition dialogs of the buttons "1"-"5" (interaction 2642/2553, power 2554, square root
// 2555, natural log 2556, categorical variable 2557) and "Select Range/Titles/Color" (2552). Each
// moves values between its controls (object names ctl_<control id>) and its form of the logic
// layer, whose rules decide everything.
#pragma once
#include <QDialog>

#include "wveq/graphs/transformform.h"

class QComboBox;
class QLineEdit;
class QListWidget;
class QRadioButton;

namespace wveq {

class TransformDialog : public QDialog {
 public:
  TransformDialog(QWidget* parent, int templ, int slot);
  void accept() override;
  const TransformForm& form() const { return form_; }

 private:
  void showsources();
  TransformForm form_;
  QComboBox* result_ = nullptr;
  QComboBox* source_ = nullptr;  // 196, or 197 for the interaction
  QComboBox* xfocus_ = nullptr;  // interaction: 196
  QLineEdit* exponent_ = nullptr;
};

class CategoricalDialog : public QDialog {
 public:
  CategoricalDialog(QWidget* parent, int slot);
  void accept() override;
  // Level-1 equation graphs: the dialog closes as soon as it opens.
  bool closeatonce() const { return form_.closeatonce; }

 private:
  void showlists();
  CategoricalForm form_;
  QComboBox* first_ = nullptr;
  QLineEdit* refname_ = nullptr;
  QLineEdit* catname_ = nullptr;
  QListWidget* choices_ = nullptr;
  QListWidget* members_ = nullptr;
};

class RangeDialog : public QDialog {
 public:
  explicit RangeDialog(QWidget* parent);
  void accept() override;

 private:
  QRadioButton* bw_ = nullptr;
  QLineEdit* fields_[7] = {};
};

// Opens the definition dialog of template templ for the button's slot (modal).
void opendefinitiondialog(int templ, int slot, QWidget* parent);
// Opens "Select Range/Titles/Color" (modal).
void openrangedialog(QWidget* parent);

}  // namespace wveq
