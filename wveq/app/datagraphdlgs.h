// The data-graph dialogs ("Choose X and Y variables" 2588/2591/2596, "Choose Y for box plot"
// 2589/2592, "95% Confidence Intervals" 2590/2595) and "Other Graph Settings" (2558). Each moves
// values between its controls (object names ctl_<control id>) and its form of the logic layer.
#pragma once
#include <QDialog>
#include <vector>

#include "wveq/graphs/datagraphform.h"

class QButtonGroup;
class QComboBox;
class QLineEdit;
class QRadioButton;
class QVBoxLayout;

namespace wveq {

class OtherSettingsDialog : public QDialog {
 public:
  explicit OtherSettingsDialog(QWidget* parent);
  void accept() override;

 private:
  OtherSettingsForm form_;
  QButtonGroup* smooth_ = nullptr;
  QButtonGroup* hold_ = nullptr;
  QButtonGroup* source_ = nullptr;
};

class DataGraphDialog : public QDialog {
 public:
  explicit DataGraphDialog(QWidget* parent);
  void accept() override;
  const DataGraphForm& form() const { return form_; }
  // What OK left for the graph windows (kDataStay while the dialog was not accepted).
  DataOk outcome() const { return outcome_; }

 private:
  void showform();
  void readform();
  // A group box of radio buttons with the given ids and texts, exclusive; returns its group.
  QButtonGroup* radios(QVBoxLayout* lay, const char* title, const std::vector<std::pair<int, const char*>>& items);
  DataGraphForm form_;
  DataOk outcome_ = kDataStay;
  bool filling_ = false;
  QComboBox* x_ = nullptr;
  QComboBox* y_ = nullptr;
  QComboBox* groups_ = nullptr;
  QLineEdit* prob_ = nullptr;
  QComboBox* l2_ = nullptr;
  QComboBox* l3_ = nullptr;
  QComboBox* zvalues_ = nullptr;
  QButtonGroup* plot_ = nullptr;
  QButtonGroup* line_ = nullptr;
  QButtonGroup* pages_ = nullptr;
  QButtonGroup* sort_ = nullptr;
  QButtonGroup* resid_ = nullptr;
  QButtonGroup* grouping_ = nullptr;
};

// Opens the dialog of graphspec.graphkind (a data-graph kind) modally; true when it left an X
// focus (the graph windows open next). outcome, when given, receives what OK left.
bool opendatagraphdialog(QWidget* parent, DataOk* outcome = nullptr);
// Opens "Other Graph Settings" modally.
void openothersettingsdialog(QWidget* parent);

}  // namespace wveq
