// The equation graphing dialog (templates 2532 and 2631 for model graphs, 2577 and 2593 for
// level-1 equation graphs by group). It moves values between its controls (object names
// ctl_<control id>) and the form of the logic layer, whose rules decide everything.
#pragma once
#include <QDialog>
#include <array>
#include <functional>

#include "wveq/graphs/eqgraphform.h"

class QComboBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QVBoxLayout;

namespace wveq {

class EqGraphDialog : public QDialog {
 public:
  explicit EqGraphDialog(QWidget* parent);
  void accept() override;
  const EqGraphForm& form() const { return form_; }
  // What a definition button or popup item asks to open (a template number); the window layer of
  // the definition dialogs installs it. Without one the request is ignored.
  void setdefinitionopener(std::function<void(int templ, int slot)> f) { opener_ = std::move(f); }

 private:
  void buildmodel();
  void buildlevel1();
  // The definition buttons, the two sub-dialog buttons, OK and Cancel.
  void addbuttons(QVBoxLayout* lay);
  void showform();
  void readfields();
  void definition(int slot);
  EqGraphForm form_;
  bool filling_ = false;
  std::array<std::array<QComboBox*, 4>, 3> focus_{};
  QComboBox* xrange_ = nullptr;
  std::array<QComboBox*, 2> zvalues_{};
  std::array<std::array<QLineEdit*, 6>, 2> zfields_{};
  QLineEdit* prob_ = nullptr;
  QComboBox* l2_ = nullptr;
  QComboBox* l3_ = nullptr;
  QComboBox* zgroups_ = nullptr;
  QRadioButton* group2_ = nullptr;
  QRadioButton* group3_ = nullptr;
  std::array<QPushButton*, 5> buttons_{};
  std::function<void(int, int)> opener_;
};

}  // namespace wveq
