/*
 * Lets the user choose focuses, ranges and groupings for equation graphs, in one of two layouts
 * picked by the form's kind. Data runs in a loop: a control's handler stores its selection in
 * form_, calls a rule function on the form, and where other controls may be affected showform()
 * copies the whole form back. Because that copying itself fires change signals, filling_ tells the
 * handlers to ignore them. Typed text is collected separately by readfields(), and accept() closes
 * the dialog only when the form passes its check.
 */
#include "wveq/app/eqgraphdlg.h"

#include <QComboBox>
#include <QCursor>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "wveq/app/datagraphdlgs.h"
#include "wveq/app/transformdlgs.h"
#include "wveq/graphs/graphspec.h"

namespace wveq {

namespace {

QString ctl(int id) { return QStringLiteral("ctl_%1").arg(id); }

// Returns the same pointer and type, so it can wrap the new expression of any control.
template <class W>
W* named(W* w, int id) {
  w->setObjectName(ctl(id));
  return w;
}

// Clearing, adding and selecting can each emit currentIndexChanged, so callers set filling_ first.
// A selection outside the list falls back to the first entry: 5 in a list of three becomes 0. An
// empty list ends with nothing selected.
void fill(QComboBox* box, const std::vector<std::string>& items, int sel) {
  box->clear();
  for (const std::string& s : items) box->addItem(QString::fromStdString(s));
  box->setCurrentIndex(sel >= 0 && sel < box->count() ? sel : 0);
}

// Rows are the X focus and the two Z focuses, columns are levels 1 to 4, in step with focus_ and
// form_.boxsel.
constexpr int kFocusIds[3][4] = {{167, 172, 380, 270}, {195, 196, 197, 198}, {199, 200, 201, 202}};
constexpr const char* kLevelCaptions[4] = {"Level-1", "Level-2", "Level-3", "Level-4"};

}  // namespace

// form_ is filled before the body runs, because the builders read its kind and number of levels to
// decide which controls to create. showform() comes last, as it needs those controls.
EqGraphDialog::EqGraphDialog(QWidget* parent) : QDialog(parent), form_(openeqgraph()) {
  // The default opener; setdefinitionopener() replaces it.
  opener_ = [this](int templ, int slot) { opendefinitiondialog(templ, slot, this); };
  setObjectName(QStringLiteral("dlg_%1").arg(form_.templ));
  setWindowTitle(QString::fromStdString(form_.title));
  if (form_.kind == 1) buildmodel();
  else buildlevel1();
  showform();
}

// Makes one group box per focus. The first gets the x-axis range, the other two a list of z values
// with six fields to type in.
void EqGraphDialog::buildmodel() {
  auto* lay = new QVBoxLayout(this);
  const char* titles[3] = {"X focus", "Z focus(1)", "Z focus(2)"};
  // There are at least three level columns. The fourth exists only from four levels up; otherwise
  // its focus_ entries stay null, and showform() skips them.
  const int levels = form_.nlevels >= 4 ? 4 : 3;
  for (int fc = 0; fc < 3; ++fc) {
    auto* g = new QGroupBox(QString::fromLatin1(titles[fc]));
    auto* grid = new QGridLayout(g);
    for (int l = 0; l < levels; ++l) {
      grid->addWidget(new QLabel(QString::fromLatin1(kLevelCaptions[l])), 0, l);
      QComboBox* box = named(new QComboBox, kFocusIds[fc][l]);
      focus_[static_cast<size_t>(fc)][static_cast<size_t>(l)] = box;
      grid->addWidget(box, 1, l);
      // The loop variables are captured by value so that each box keeps its own position. The
      // selection is stored before eqselchange() looks at the form, and the full redraw shows
      // whatever that rule changed in other boxes.
      connect(box, &QComboBox::currentIndexChanged, this, [this, fc, l](int i) {
        if (filling_) return;
        form_.boxsel[static_cast<size_t>(fc)][static_cast<size_t>(l)] = i;
        eqselchange(form_, fc, l);
        showform();
      });
    }
    if (fc == 0) {
      grid->addWidget(new QLabel(QStringLiteral("Range of x-axis")), 2, 0);
      xrange_ = named(new QComboBox, 170);
      grid->addWidget(xrange_, 2, 1, 1, 2);
      connect(xrange_, &QComboBox::currentIndexChanged, this, [this](int i) {
        if (filling_) return;
        form_.xrangesel = i;
        // The list position is added to the first range code, so the entries must stand in the
        // same order as the codes: the third entry, i = 2, stores kX10to90 + 2. Nothing is stored
        // without an X variable or when it is dichotomous.
        if (graphspec.xvar >= 0 && !graphspec.xdichot) graphspec.xrange = kX10to90 + i;
      });
    } else {
      const int which = fc - 1;
      grid->addWidget(new QLabel(QStringLiteral("Range of z-axis")), 2, 0);
      QComboBox* vals = named(new QComboBox, which == 0 ? 175 : 383);
      zvalues_[static_cast<size_t>(which)] = vals;
      grid->addWidget(vals, 2, 1, 1, 2);
      connect(vals, &QComboBox::currentIndexChanged, this, [this, which](int i) {
        if (filling_ || i < 0) return;
        form_.zsel[static_cast<size_t>(which)] = i;
        // Typed numbers live only in the edit fields until now. Without this step the redraw below
        // would overwrite them with the form's older text.
        readfields();
        eqzvalueschange(form_, which);
        showform();
      });
      auto* row = new QHBoxLayout;
      row->addWidget(new QLabel(QStringLiteral("Choose up to 6")));
      for (int k = 0; k < 6; ++k) {
        // The fields of the first Z focus have ids 225 to 230, those of the second 231 to 236; the
        // fourth field of the second is 231 + 3 = 234.
        QLineEdit* e = named(new QLineEdit, (which == 0 ? 225 : 231) + k);
        zfields_[static_cast<size_t>(which)][static_cast<size_t>(k)] = e;
        row->addWidget(e);
      }
      grid->addLayout(row, 3, 0, 1, levels);
    }
    lay->addWidget(g);
  }
  addbuttons(lay);
}

// The level-1 layout. Each handler passes its own control id to l1selchange() so that the rule
// knows what changed. Only the two Z-focus variable lists redraw the whole form afterwards.
void EqGraphDialog::buildlevel1() {
  auto* lay = new QVBoxLayout(this);
  auto* grid = new QGridLayout;
  grid->addWidget(new QLabel(QStringLiteral("X focus  Level-1")), 0, 0);
  focus_[0][0] = named(new QComboBox, 167);
  grid->addWidget(focus_[0][0], 0, 1);
  connect(focus_[0][0], &QComboBox::currentIndexChanged, this, [this](int i) {
    if (filling_) return;
    form_.boxsel[0][0] = i;
    l1selchange(form_, 167);
  });
  grid->addWidget(new QLabel(QStringLiteral("Number of groups")), 1, 0);
  xrange_ = named(new QComboBox, 170);
  grid->addWidget(xrange_, 1, 1);
  connect(xrange_, &QComboBox::currentIndexChanged, this, [this](int i) {
    if (filling_) return;
    form_.xrangesel = i;
    l1selchange(form_, 170);
    // Tested after l1selchange() has run, against the shared graphspec. The probability matters
    // only for a random sample of groups.
    prob_->setEnabled(graphspec.xrange == kRandomSample);
  });
  grid->addWidget(new QLabel(QStringLiteral("Probability (0 to 1)")), 2, 0);
  prob_ = named(new QLineEdit, 177);
  grid->addWidget(prob_, 2, 1);
  grid->addWidget(new QLabel(QStringLiteral("Z-focus  Level-2")), 3, 0);
  l2_ = named(new QComboBox, 380);
  grid->addWidget(l2_, 3, 1);
  connect(l2_, &QComboBox::currentIndexChanged, this, [this](int i) {
    if (filling_) return;
    form_.l2sel = i;
    l1selchange(form_, 380);
    showform();
  });
  // With two levels l3_, group2_ and group3_ stay null, so code that uses them has to test for
  // that first.
  if (form_.nlevels >= 3) {
    grid->addWidget(new QLabel(QStringLiteral("Z-focus  Level-3")), 4, 0);
    l3_ = named(new QComboBox, 270);
    grid->addWidget(l3_, 4, 1);
    connect(l3_, &QComboBox::currentIndexChanged, this, [this](int i) {
      if (filling_) return;
      form_.l3sel = i;
      l1selchange(form_, 270);
      showform();
    });
  }
  zgroups_ = named(new QComboBox, 383);
  grid->addWidget(zgroups_, 5, 1);
  connect(zgroups_, &QComboBox::currentIndexChanged, this, [this](int i) {
    if (filling_ || i < 0) return;
    form_.zgroupsel = i;
    l1selchange(form_, 383);
  });
  lay->addLayout(grid);
  // These buttons have no handler; readfields() picks up the choice on OK.
  if (form_.nlevels >= 3) {
    auto* g = new QGroupBox(QStringLiteral("Grouping"));
    auto* row = new QHBoxLayout(g);
    group2_ = named(new QRadioButton(QStringLiteral("Group at level-2")), 184);
    group3_ = named(new QRadioButton(QStringLiteral("Group at level-3")), 185);
    row->addWidget(group2_);
    row->addWidget(group3_);
    lay->addWidget(g);
  }
  addbuttons(lay);
}

// Shared by both layouts. It fills buttons_, which showform() uses without a null test, so both
// builders must call it.
void EqGraphDialog::addbuttons(QVBoxLayout* lay) {
  auto* defs = new QGroupBox(QStringLiteral("Categories/transforms/interactions"));
  auto* row = new QHBoxLayout(defs);
  for (int k = 0; k < 5; ++k) {
    QPushButton* b = named(new QPushButton(QString::number(k + 1)), 1401 + k);
    buttons_[static_cast<size_t>(k)] = b;
    row->addWidget(b);
    connect(b, &QPushButton::clicked, this, [this, k] { definition(k); });
  }
  lay->addWidget(defs);
  auto* more = new QHBoxLayout;
  QPushButton* range = named(new QPushButton(QStringLiteral("Range/Titles/Color")), 157);
  QPushButton* other = named(new QPushButton(QStringLiteral("Other settings")), 118);
  connect(range, &QPushButton::clicked, this, [this] { openrangedialog(this); });
  connect(other, &QPushButton::clicked, this, [this] { openothersettingsdialog(this); });
  more->addWidget(range);
  more->addWidget(other);
  lay->addLayout(more);
  auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  box->button(QDialogButtonBox::Ok)->setObjectName(ctl(135));
  box->button(QDialogButtonBox::Cancel)->setObjectName(ctl(2));
  // accept is virtual, so OK reaches EqGraphDialog::accept() and its check although the base class
  // is named here.
  connect(box, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
  lay->addWidget(box);
}

// Rewrites every control from form_, with filling_ set throughout so that the handlers do not
// treat the changes as the user's and call showform() again.
void EqGraphDialog::showform() {
  filling_ = true;
  if (form_.kind == 1) {
    for (int fc = 0; fc < 3; ++fc)
      for (int l = 0; l < 4; ++l) {
        QComboBox* box = focus_[static_cast<size_t>(fc)][static_cast<size_t>(l)];
        if (!box) continue;
        fill(box, form_.boxes[static_cast<size_t>(fc)][static_cast<size_t>(l)], form_.boxsel[static_cast<size_t>(fc)][static_cast<size_t>(l)]);
        box->setEnabled(form_.levelenabled[static_cast<size_t>(l)]);
      }
    fill(xrange_, form_.xranges, form_.xrangesel);
    xrange_->setEnabled(form_.xrangeenabled);
    for (int which = 0; which < 2; ++which) {
      const PercentChoices& p = form_.zchoices[static_cast<size_t>(which)];
      std::vector<std::string> texts;
      for (int c : p.codes) texts.push_back(graphcodetext(c));
      fill(zvalues_[static_cast<size_t>(which)], texts, form_.zsel[static_cast<size_t>(which)]);
      // Only the first typedfields fields can be used. With a count of 2, fields 0 and 1 show the
      // form's text while the other four are emptied and disabled, so readfields() later reads
      // empty strings from them.
      for (int k = 0; k < 6; ++k) {
        QLineEdit* e = zfields_[static_cast<size_t>(which)][static_cast<size_t>(k)];
        e->setEnabled(k < p.typedfields);
        e->setText(k < p.typedfields ? QString::fromStdString(form_.zfields[static_cast<size_t>(which)][static_cast<size_t>(k)]) : QString());
      }
    }
  } else {
    fill(focus_[0][0], form_.boxes[0][0], form_.boxsel[0][0]);
    fill(xrange_, form_.xranges, form_.xrangesel);
    prob_->setText(QString::fromStdString(form_.prob));
    // xrangesel is a list position, not a code. The list starts at kFirstTen, so the random sample
    // sits at the difference of the two codes.
    prob_->setEnabled(form_.xrangesel == kRandomSample - kFirstTen);
    fill(l2_, form_.l2names, form_.l2sel);
    if (l3_) fill(l3_, form_.l3names, form_.l3sel);
    fill(zgroups_, form_.zgroupcodes, form_.zgroupsel);
    zgroups_->setEnabled(form_.zgroupenabled);
    if (group2_) {
      group2_->setChecked(form_.grouping == 0);
      group3_->setChecked(form_.grouping == 1);
    }
  }
  // Has to come before the loop below, which reads the bold flags from the form.
  refreshbuttons(form_);
  for (int k = 0; k < 5; ++k) {
    QFont f = buttons_[static_cast<size_t>(k)]->font();
    f.setBold(form_.bold[static_cast<size_t>(k)]);
    buttons_[static_cast<size_t>(k)]->setFont(f);
  }
  filling_ = false;
}

// Copies the text exactly as typed, without parsing or checking it; the form's check on OK has to
// deal with bad or empty entries.
void EqGraphDialog::readfields() {
  if (form_.kind == 1) {
    for (int which = 0; which < 2; ++which)
      for (int k = 0; k < 6; ++k)
        form_.zfields[static_cast<size_t>(which)][static_cast<size_t>(k)] = zfields_[static_cast<size_t>(which)][static_cast<size_t>(k)]->text().toStdString();
  } else {
    form_.prob = prob_->text().toStdString();
    // Without the grouping buttons the form keeps the grouping it already had.
    if (group3_) form_.grouping = group3_->isChecked() ? 1 : 0;
  }
}

// transformbutton() answers with a template number to open, or -1 to let the user choose from a
// menu first. A result of 0 opens nothing.
void EqGraphDialog::definition(int slot) {
  int templ = transformbutton(form_, slot);
  if (templ == -1) {
    QMenu menu(this);
    menu.setObjectName(QStringLiteral("GraphPolyMenu"));
    struct Item {
      int id;
      const char* text;
    };
    static constexpr Item kItems[] = {{462, "define categorical variable"}, {458, "interaction"}, {459, "power of x/z"},
                                      {460, "square root"}, {461, "natural log"}};
    for (const Item& it : kItems) {
      QAction* a = menu.addAction(QString::fromLatin1(it.text));
      a->setData(it.id);
      a->setObjectName(QStringLiteral("cmd_%1").arg(it.id));
      // Only the categorical variable entry can be greyed; the other four stay available.
      if (it.id == 462) a->setEnabled(!popupgreyed());
    }
    QAction* chosen = menu.exec(QCursor::pos());
    // Closing the menu without a choice gives a null action, which becomes 0.
    templ = chosen ? popupchoice(form_, chosen->data().toInt()) : 0;
  }
  if (templ > 0 && opener_) opener_(templ, slot);
  // Redraws even when nothing was opened, so that changes to the lists or to the bold button
  // numbers show at once.
  showform();
}

// The fields are read first so that the check sees what was typed last. Any result other than 1
// keeps the dialog open and redraws it from the form as the check left it.
void EqGraphDialog::accept() {
  readfields();
  if (eqgraphok(form_) == 1) {
    QDialog::accept();
    return;
  }
  showform();
}

}  // namespace wveq
