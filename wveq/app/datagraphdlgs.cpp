/*
 * Builds two modal dialogs in code, one for a data graph whose controls depend on the form's
 * dialog kind, one for other graph settings. Each takes a form struct when it is constructed,
 * shows it in widgets, and on OK reads the widgets back and hands the form to a function that
 * applies it. In the data graph dialog, showform and readform carry values between form and
 * widgets. A change that affects other controls runs readform, a function that updates the form,
 * then showform. The filling_ flag keeps the combo box handlers quiet while showform writes.
 */
#include "wveq/app/datagraphdlgs.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QVBoxLayout>

#include "wveq/app/dlgparts.h"
#include "wveq/app/settings.h"
#include "wveq/app/transformdlgs.h"

namespace wveq {

using dlg::named;

namespace {

// The radio buttons of a group in a box of their own, in a row; the button ids are the controls'.
QButtonGroup* radiobox(QWidget* owner, QVBoxLayout* lay, const char* title, const std::vector<std::pair<int, QString>>& items) {
  // The box has no parent until addWidget below puts it in the owner's layout, which takes it
  // over. The group belongs to the owner, so it lives as long as the dialog.
  auto* box = new QGroupBox(QString::fromLatin1(title));
  auto* row = new QHBoxLayout(box);
  auto* group = new QButtonGroup(owner);
  for (const auto& [id, text] : items) {
    QRadioButton* b = named(new QRadioButton(text), id);
    row->addWidget(b);
    // The group gets the same id as the control, so checkedId() returns the control number and
    // callers can subtract a base from it.
    group->addButton(b, id);
  }
  lay->addWidget(box);
  return group;
}

// A null group or an id without a button is ignored, leaving the current choice as it was.
void check(QButtonGroup* g, int id) {
  if (g && g->button(id)) g->button(id)->setChecked(true);
}

}  // namespace

OtherSettingsDialog::OtherSettingsDialog(QWidget* parent) : QDialog(parent), form_(openothersettings()) {
  setObjectName(QStringLiteral("dlg_2558"));
  setWindowTitle(QStringLiteral("Other Graph Settings"));
  applycolours(this);
  auto* lay = new QVBoxLayout(this);
  smooth_ = radiobox(this, lay, "For continuous X", {{112, QStringLiteral("Rough")}, {113, QStringLiteral("Smooth")}});
  hold_ = radiobox(this, lay, "Predictors not in the graph",
                   {{115, QStringLiteral("hold constant at mean")}, {116, QStringLiteral("hold constant at zero")}});
  auto* box = new QGroupBox(QStringLiteral("Use fixed effects from:"));
  auto* col = new QVBoxLayout(box);
  source_ = new QButtonGroup(this);
  for (int k = 0; k < 4; ++k) {
    // Sources 0 to 3 map to ids 225 to 228, so source 2 is button 227.
    QRadioButton* b = named(new QRadioButton(QString::fromStdString(form_.labels[static_cast<size_t>(k)])), 225 + k);
    b->setEnabled(form_.enabled[static_cast<size_t>(k)]);
    col->addWidget(b);
    source_->addButton(b, 225 + k);
  }
  lay->addWidget(box);
  dlg::okcancel(this, lay, 1);
  check(smooth_, form_.smooth ? 113 : 112);
  check(hold_, form_.holdzero ? 116 : 115);
  check(source_, 225 + form_.source);
}

void OtherSettingsDialog::accept() {
  form_.smooth = smooth_->checkedId() == 113;
  form_.holdzero = hold_->checkedId() == 116;
  const int id = source_->checkedId();
  // Button 227 gives source 2. Button 225, or no checked button (id -1), gives 0.
  form_.source = id >= 226 && id <= 228 ? id - 225 : 0;
  othersettingsok(form_);
  QDialog::accept();
}

QButtonGroup* DataGraphDialog::radios(QVBoxLayout* lay, const char* title, const std::vector<std::pair<int, const char*>>& items) {
  std::vector<std::pair<int, QString>> v;
  for (const auto& [id, text] : items) v.emplace_back(id, QString::fromLatin1(text));
  return radiobox(this, lay, title, v);
}

// The dialog kind decides which controls are made, and the Level-3 box also needs three levels.
// showform and readform therefore test the pointers of the optional controls before using them.
DataGraphDialog::DataGraphDialog(QWidget* parent) : QDialog(parent), form_(opendatagraph()) {
  setObjectName(QStringLiteral("dlg_%1").arg(form_.templ));
  setWindowTitle(QString::fromStdString(form_.title));
  applycolours(this);
  const int d = form_.dialog;
  const bool three = form_.nlevels >= 3;
  auto* lay = new QVBoxLayout(this);
  auto* grid = new QGridLayout;
  int r = 0;
  auto row = [&](const char* text, QWidget* w) {
    grid->addWidget(new QLabel(QString::fromLatin1(text)), r, 0);
    grid->addWidget(w, r++, 1);
  };
  x_ = named(new QComboBox, 167);
  row(d == kDialogXY ? "X-axis" : d == kDialogBox ? "Y-axis" : "Level-1 coefficient", x_);
  if (d == kDialogXY) {
    y_ = named(new QComboBox, 172);
    row("Y-axis", y_);
  }
  groups_ = named(new QComboBox, 170);
  row("Number of groups", groups_);
  prob_ = named(new QLineEdit, 177);
  row("Probability (0 to 1)", prob_);
  l2_ = named(new QComboBox, 380);
  row("Z-focus  Level-2", l2_);
  if (three) {
    l3_ = named(new QComboBox, 270);
    row("Z-focus  Level-3", l3_);
  }
  zvalues_ = named(new QComboBox, 383);
  row("Z-focus values", zvalues_);
  lay->addLayout(grid);
  if (d == kDialogXY) {
    plot_ = radios(lay, "Type of plot", {{225, "Scatter plot"}, {226, "Line/marker plot"}, {227, "Line plot"}});
    line_ = radios(lay, "Line", {{112, "Straight line"}, {113, "Cubic interpolation line"}});
    pages_ = radios(lay, "Pagination",
                    {{260, "All groups on same graph"}, {261, "1 graph/group, multiple/page"}, {262, "1 graph/group, 1/page"}});
    grouping_ = radios(lay, "Grouping", {{184, "Group at level-2"}, {185, "Group at level-3"}});
  } else if (d == kDialogBox) {
    // Ids 184 and 185 mean sorting here, but grouping in the XY dialog and residual type in the
    // remaining one, so an id has a meaning only within its own group.
    sort_ = radios(lay, "Sort by:", {{184, "original order"}, {185, "median"}});
    grouping_ = radios(lay, "Grouping", {{146, "Group at level-2"}, {147, "Group at level-3"}});
  } else {
    resid_ = radios(lay, "Type of residual", {{184, "EB coefficient"}, {185, "OLS coefficient"}});
    sort_ = radios(lay, "Sort by:", {{395, "original order"}, {396, "median"}});
    grouping_ = radios(lay, "Grouping", {{146, "Group at level-2"}, {147, "Group at level-3"}});
    QPushButton* range = named(new QPushButton(QStringLiteral("Range/Titles/Color")), 157);
    lay->addWidget(range);
    connect(range, &QPushButton::clicked, this, [this] { openrangedialog(this); });
  }
  dlg::okcancel(this, lay, d == kDialogCi ? 1 : 135);
  // The first fill comes before the connections below, so it sets off none of the handlers.
  showform();
  auto zchange = [this](int box) {
    return [this, box](int i) {
      if (filling_) return;
      // Saves the user's other edits first, since showform rewrites every control from the form
      // and would otherwise discard them.
      readform();
      (box == 380 ? form_.l2sel : form_.l3sel) = i;
      datazchange(form_, box);
      showform();
    };
  };
  connect(l2_, &QComboBox::currentIndexChanged, this, zchange(380));
  if (l3_) connect(l3_, &QComboBox::currentIndexChanged, this, zchange(270));
  connect(groups_, &QComboBox::currentIndexChanged, this, [this](int i) {
    // The list starts at kFirstTen, so the difference of the two constants is the index of the
    // random sample entry, the one choice for which the probability can be edited.
    if (!filling_) prob_->setEnabled(i == kRandomSample - kFirstTen);
  });
  if (pages_ && three)
    connect(pages_, &QButtonGroup::idClicked, this, [this](int id) {
      // idClicked comes only from a user's click, not from setChecked, so showform cannot re-enter
      // this handler and no filling_ test is needed.
      readform();
      form_.pagination = id - 260;
      datapagination(form_);
      showform();
    });
}

// Refilling the combo boxes can emit currentIndexChanged. Without filling_, a handler would call
// readform while some widgets still held old values and overwrite the form.
void DataGraphDialog::showform() {
  filling_ = true;
  const DataGraphForm& f = form_;
  dlg::fill(x_, f.xnames, f.xsel);
  x_->setEnabled(f.xyenabled);
  if (y_) {
    dlg::fill(y_, f.ynames, f.ysel);
    y_->setEnabled(f.xyenabled);
  }
  dlg::fill(groups_, f.groups, f.groupsel);
  prob_->setText(QString::fromStdString(f.prob));
  prob_->setEnabled(f.groupsel == kRandomSample - kFirstTen);
  dlg::fill(l2_, f.l2names, f.l2sel);
  if (l3_) dlg::fill(l3_, f.l3names, f.l3sel);
  dlg::fill(zvalues_, f.zcodes, f.zsel);
  zvalues_->setEnabled(f.zenabled);
  if (plot_) check(plot_, 225 + f.plot);
  if (line_) check(line_, 112 + f.line);
  if (pages_) check(pages_, 260 + f.pagination);
  // Chosen by position, because the sort buttons are 184 and 185 in one dialog kind and 395 and
  // 396 in another.
  if (sort_) check(sort_, sort_->id(sort_->buttons()[f.sort ? 1 : 0]));
  if (resid_) check(resid_, 184 + f.resid);
  // Grouping ids also differ by dialog kind (184 and 185, or 146 and 147), so the first button
  // stands for 0 and the second for 1.
  const QList<QAbstractButton*> g = grouping_->buttons();
  g[f.grouping ? 1 : 0]->setChecked(true);
  for (QAbstractButton* b : g) b->setEnabled(f.groupingenabled);
  filling_ = false;
}

// Copies the widgets into the form without checking them; the probability stays as typed text.
// Fields whose controls were not made keep their earlier values.
void DataGraphDialog::readform() {
  DataGraphForm& f = form_;
  f.xsel = x_->currentIndex();
  if (y_) f.ysel = y_->currentIndex();
  f.groupsel = groups_->currentIndex();
  f.prob = prob_->text().toStdString();
  f.l2sel = l2_->currentIndex();
  if (l3_) f.l3sel = l3_->currentIndex();
  // A combo box without a selection reports -1, which is stored here as 0; the other lists keep
  // the -1.
  f.zsel = zvalues_->currentIndex() < 0 ? 0 : zvalues_->currentIndex();
  if (plot_) f.plot = plot_->checkedId() - 225;
  if (line_) f.line = line_->checkedId() == 113 ? 1 : 0;
  if (pages_) f.pagination = pages_->checkedId() - 260;
  if (sort_) f.sort = sort_->buttons()[1]->isChecked() ? 1 : 0;
  if (resid_) f.resid = resid_->checkedId() == 185 ? 1 : 0;
  f.grouping = grouping_->buttons()[1]->isChecked() ? 1 : 0;
}

void DataGraphDialog::accept() {
  readform();
  outcome_ = datagraphok(form_);
  // On kDataStay the dialog remains open with the user's entries, so OK can be pressed again. The
  // outcome is stored either way.
  if (outcome_ != kDataStay) QDialog::accept();
}

// True needs both an accepted dialog and a graphspec.xlevel other than -1, so pressing OK alone is
// not enough. The outcome is written even after a cancel, and the pointer may be null.
bool opendatagraphdialog(QWidget* parent, DataOk* outcome) {
  DataGraphDialog d(parent);
  d.exec();
  if (outcome) *outcome = d.outcome();
  return d.result() == QDialog::Accepted && graphspec.xlevel != -1;
}

void openothersettingsdialog(QWidget* parent) {
  OtherSettingsDialog d(parent);
  d.exec();
}

}  // namespace wveq
