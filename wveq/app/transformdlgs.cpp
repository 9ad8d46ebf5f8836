/*
 * Shows the graph definition dialogs as views over form records that the logic layer fills and
 * judges. Each constructor fetches its form first, builds the controls, copies the form into them
 * and connects signals last, so the filling runs no handler. In the two dialogs that keep a form,
 * a changed selection is written to the form, passed to its rule function and followed by a redraw
 * of the dependent lists. On OK the controls are copied back, and these two close only when the
 * rule function returns 1, while the range dialog closes in any case.
 */
#include "wveq/app/transformdlgs.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QRadioButton>
#include <QVBoxLayout>

#include "wveq/app/dlgparts.h"
#include "wveq/app/settings.h"

namespace wveq {

using dlg::named;

namespace {

// The label starts without a parent; the layout it is added to gives it one once that layout
// belongs to the dialog, which then deletes it.
QLabel* label(const char* text) { return new QLabel(QString::fromLatin1(text)); }

std::vector<std::string> liststrings(const QListWidget* w) {
  std::vector<std::string> out;
  for (int i = 0; i < w->count(); ++i) out.push_back(w->item(i)->text().toStdString());
  return out;
}

}  // namespace

// The form is opened in the initialiser list because its title and kind decide below which
// controls are built.
TransformDialog::TransformDialog(QWidget* parent, int templ, int slot) : QDialog(parent), form_(opentransform(templ, slot)) {
  setObjectName(QStringLiteral("dlg_%1").arg(templ));
  setWindowTitle(QString::fromStdString(form_.title));
  applycolours(this);
  auto* lay = new QVBoxLayout(this);
  auto* row = new QHBoxLayout;
  result_ = named(new QComboBox, 195);
  result_->setMinimumContentsLength(12);
  row->addWidget(result_);
  const int kind = form_.kind;
  // The id 197 depends on the kind: the second factor of an interaction, the exponent of a power.
  // xfocus_ and exponent_ stay null for the kinds that lack them, and the other methods test for
  // that.
  if (kind == kTransInteraction) {
    row->addWidget(label("="));
    xfocus_ = named(new QComboBox, 196);
    xfocus_->setEnabled(false);
    row->addWidget(xfocus_);
    row->addWidget(label("*"));
    source_ = named(new QComboBox, 197);
  } else {
    row->addWidget(label(kind == kTransSqrt ? "=  the sqaure root of " : kind == kTransLog ? "=  the natural log of " : "="));
    source_ = named(new QComboBox, 196);
  }
  source_->setMinimumContentsLength(10);
  row->addWidget(source_);
  if (kind == kTransPower) {
    row->addWidget(label("to the power of"));
    exponent_ = named(new QLineEdit, 197);
    exponent_->setMaximumWidth(60);
    row->addWidget(exponent_);
  }
  lay->addLayout(row);
  dlg::okcancel(this, lay, 1);
  dlg::fill(result_, form_.results, form_.resultsel);
  if (exponent_) exponent_->setText(QString::fromStdString(form_.exponent));
  showsources();
  // The form must hold the new selection before transformselchange gets it; showsources then
  // displays what the form holds after that call.
  connect(result_, &QComboBox::currentIndexChanged, this, [this](int i) {
    form_.resultsel = i;
    transformselchange(form_);
    showsources();
  });
}

void TransformDialog::showsources() {
  // Refilling the box changes its current index, so its signals are held back until the function
  // ends.
  const QSignalBlocker block(source_);
  dlg::fill(source_, form_.sources, form_.sourcesel);
  // An empty name gives an empty list, not a list with one blank entry.
  if (xfocus_) dlg::fill(xfocus_, form_.xname.empty() ? std::vector<std::string>{} : std::vector<std::string>{form_.xname}, 0);
}

// The form takes the controls' state even when transformok refuses it; the dialog then stays open
// with the input as typed. An index is -1 when its box has no selection.
void TransformDialog::accept() {
  form_.resultsel = result_->currentIndex();
  form_.sourcesel = source_->currentIndex();
  if (exponent_) form_.exponent = exponent_->text().toStdString();
  if (transformok(form_) == 1) QDialog::accept();
}

CategoricalDialog::CategoricalDialog(QWidget* parent, int slot) : QDialog(parent), form_(opencategorical(slot)) {
  setObjectName(QStringLiteral("dlg_2557"));
  setWindowTitle(QStringLiteral("Define categorical variable"));
  applycolours(this);
  auto* lay = new QVBoxLayout(this);
  auto* grid = new QGridLayout;
  grid->addWidget(label("Choose first category member from foci"), 0, 0);
  first_ = named(new QComboBox, 197);
  grid->addWidget(first_, 0, 1);
  grid->addWidget(label("Name reference category"), 1, 0);
  refname_ = named(new QLineEdit, 120);
  grid->addWidget(refname_, 1, 1);
  grid->addWidget(label("Category name"), 2, 0);
  catname_ = named(new QLineEdit, 198);
  grid->addWidget(catname_, 2, 1);
  lay->addLayout(grid);
  auto* lists = new QGridLayout;
  lists->addWidget(label("Possible choices"), 0, 0);
  lists->addWidget(label("Category members"), 0, 1);
  choices_ = named(new QListWidget, 195);
  members_ = named(new QListWidget, 196);
  lists->addWidget(choices_, 1, 0);
  lists->addWidget(members_, 1, 1);
  lay->addLayout(lists);
  lay->addWidget(label("Double-click to move variables between columns"));
  dlg::okcancel(this, lay, 135);
  refname_->setText(QString::fromStdString(form_.refname));
  catname_->setText(QString::fromStdString(form_.catname));
  dlg::fill(first_, form_.firsts, form_.firstsel);
  showlists();
  connect(first_, &QComboBox::currentIndexChanged, this, [this](int i) {
    form_.firstsel = i;
    categoricalchoose(form_);
    showlists();
  });
  // Builds the double-click handler for either list; tomembers also tells in which list the
  // clicked row is looked up. The row must be taken before showlists, because clearing a list
  // deletes the item that it points to.
  auto mover = [this](bool tomembers) {
    return [this, tomembers](QListWidgetItem* it) {
      categoricalmove(form_, tomembers, (tomembers ? choices_ : members_)->row(it));
      showlists();
    };
  };
  connect(choices_, &QListWidget::itemDoubleClicked, this, mover(true));
  connect(members_, &QListWidget::itemDoubleClicked, this, mover(false));
}

void CategoricalDialog::showlists() {
  choices_->clear();
  members_->clear();
  for (const std::string& s : form_.choices) choices_->addItem(QString::fromStdString(s));
  for (const std::string& s : form_.members) members_->addItem(QString::fromStdString(s));
}

void CategoricalDialog::accept() {
  form_.refname = refname_->text().toStdString();
  form_.catname = catname_->text().toStdString();
  // The lists are read back from the widgets from top to bottom, which keeps their order.
  form_.members = liststrings(members_);
  form_.choices = liststrings(choices_);
  if (categoricalok(form_) == 1) QDialog::accept();
}

RangeDialog::RangeDialog(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("dlg_2552"));
  setWindowTitle(QStringLiteral("Select Range/Titles/Color"));
  applycolours(this);
  const RangeForm f = openrange();
  auto* lay = new QVBoxLayout(this);
  auto* colour = new QGroupBox(QStringLiteral("Screen color"));
  auto* crow = new QHBoxLayout(colour);
  QRadioButton* col = named(new QRadioButton(QStringLiteral("Color")), 184);
  bw_ = named(new QRadioButton(QStringLiteral("B/W")), 185);
  crow->addWidget(col);
  crow->addWidget(bw_);
  (f.bw ? bw_ : col)->setChecked(true);
  lay->addWidget(colour);
  auto* ranges = new QGroupBox(QStringLiteral("Ranges"));
  auto* grid = new QGridLayout(ranges);
  // value is a reference into the form f, so f has to outlive the table.
  struct Field {
    int id;
    const char* text;
    const std::string& value;
  };
  // The order has to match the array of targets in accept, since fields_ is addressed by position
  // alone: the first four are the ranges, the other three the texts.
  const Field fields[7] = {{454, "Minimum X", f.xmin},     {455, "Maximum X", f.xmax},     {456, "Minimum Y", f.ymin},
                           {457, "Maximum Y", f.ymax},     {432, "X-axis legend", f.xlegend}, {433, "Y-axis legend", f.ylegend},
                           {120, "Graph title", f.title}};
  auto* texts = new QGridLayout;
  for (int k = 0; k < 7; ++k) {
    fields_[k] = named(new QLineEdit(QString::fromStdString(fields[k].value)), fields[k].id);
    if (k < 4) {
      // Two label and field pairs share a row: k = 3 gives row 1 with the label in column 2 and
      // the field in column 3.
      grid->addWidget(label(fields[k].text), k / 2, (k % 2) * 2);
      grid->addWidget(fields_[k], k / 2, (k % 2) * 2 + 1);
    } else {
      texts->addWidget(label(fields[k].text), k - 4, 0);
      texts->addWidget(fields_[k], k - 4, 1);
    }
  }
  lay->addWidget(ranges);
  lay->addLayout(texts);
  dlg::okcancel(this, lay, 135);
  resize(sizeHint().width() + 120, sizeHint().height());
}

void RangeDialog::accept() {
  // A fresh form is filled from the controls, so a member that no control sets keeps its default.
  RangeForm f;
  f.bw = bw_->isChecked();
  std::string* to[7] = {&f.xmin, &f.xmax, &f.ymin, &f.ymax, &f.xlegend, &f.ylegend, &f.title};
  for (int k = 0; k < 7; ++k) *to[k] = fields_[k]->text().toStdString();
  rangeok(f);
  QDialog::accept();
}

void opendefinitiondialog(int templ, int slot, QWidget* parent) {
  if (templ == 2557) {
    CategoricalDialog d(parent, slot);
    // The constructor has already opened the form when this is tested, so a dialog that closes at
    // once is destroyed without having been shown.
    if (!d.closeatonce()) d.exec();
    return;
  }
  if (templ == 2552) {
    openrangedialog(parent);
    return;
  }
  TransformDialog d(parent, templ, slot);
  d.exec();
}

void openrangedialog(QWidget* parent) {
  RangeDialog d(parent);
  d.exec();
}

}  // namespace wveq
