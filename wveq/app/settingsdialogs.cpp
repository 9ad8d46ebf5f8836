/*
 * Shows a settings form as Qt widgets and passes clicks, OK and Cancel to the rule functions that
 * hold the logic. The form, not the widgets, is the master copy: pull copies the widgets into it,
 * a rule changes it, push shows the result, and the handlers keep that order so typed input
 * survives. Widgets are found again by object name, ctl_ plus the control's id. makesettingsdialog
 * pairs a command with its form and rules; a click rule may name a further dialog, which
 * opendialog shows through an installed opener or the built-in choice.
 */
#include "wveq/app/settingsdialogs.h"

#include <algorithm>

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMap>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include "wveq/app/settings.h"
#include "wveq/app/subdialogs.h"
#include "wveq/model/commands.h"
#include "wveq/model/countmodel.h"
#include "wveq/model/mdmheader.h"
#include "wveq/settings/basicform.h"
#include "wveq/settings/otherforms.h"

namespace wveq {

namespace {

QString ctlname(int id) { return QStringLiteral("ctl_%1").arg(id); }
QString qs(const std::string& s) { return QString::fromStdString(s); }

// An empty function here means the built-in choice in opendialog.
SubDialogOpener& opener() {
  static SubDialogOpener o;
  return o;
}

void opendialog(QWidget* parent, int id) {
  if (opener()) {
    opener()(parent, id);
    return;
  }
  // The 48 ids from kFirstHypButton upward all open the same grid dialog; the id is not passed on,
  // so which hypothesis it shows must be set before this call.
  if (id >= kFirstHypButton && id < kFirstHypButton + 48) {
    GlhDialog d(parent);
    d.exec();
    return;
  }
  opensubdialog(parent, id);
}

QDialogButtonBox* buttons(QDialog* d, bool cancel) {
  auto* box = new QDialogButtonBox(cancel ? QDialogButtonBox::Ok | QDialogButtonBox::Cancel : QDialogButtonBox::Ok);
  box->button(QDialogButtonBox::Ok)->setObjectName(ctlname(135));
  if (cancel) box->button(QDialogButtonBox::Cancel)->setObjectName(ctlname(2));
  QObject::connect(box, &QDialogButtonBox::accepted, d, &QDialog::accept);
  QObject::connect(box, &QDialogButtonBox::rejected, d, &QDialog::reject);
  return box;
}

void smallitalic(QWidget* w, bool on) {
  QFont f = w->font();
  f.setItalic(on);
  w->setFont(f);
}

}  // namespace

void setsubdialogopener(SubDialogOpener o) { opener() = std::move(o); }

// ---- FormDialog -------------------------------------------------------------------------------

FormDialog::FormDialog(QWidget* parent, Form form, FormRules rules) : QDialog(parent), form_(std::move(form)), rules_(std::move(rules)) {
  setObjectName(QStringLiteral("dlg_%1").arg(form_.templ));
  setWindowTitle(qs(form_.title));
  auto* lay = new QVBoxLayout(this);
  struct Place {
    QGridLayout* grid;
    int cols;
    int n;
    QButtonGroup* radios;
  };
  QMap<QString, Place> places;
  // Finds a group's grid or makes it on first use, so groups appear in the order in which their
  // first control stands in the form. The empty name gets a bare grid without a frame, and a group
  // not listed in groupcols gets one column.
  auto place = [&](const std::string& g) -> Place& {
    const QString key = qs(g);
    auto it = places.find(key);
    if (it != places.end()) return it.value();
    auto* grid = new QGridLayout;
    if (g.empty()) {
      lay->addLayout(grid);
    } else {
      auto* box = new QGroupBox(key, this);
      box->setLayout(grid);
      lay->addWidget(box);
    }
    int cols = 1;
    for (const auto& [name, c] : form_.groupcols)
      if (name == g) cols = c;
    auto* bg = new QButtonGroup(this);
    return places.insert(key, Place{grid, cols, 0, bg}).value();
  };
  for (const Ctl& c : form_.ctls) {
    Place& p = place(c.group);
    QWidget* cell = nullptr;
    const int id = c.id;
    switch (c.kind) {
      case ctlcheck: {
        auto* w = new QCheckBox(qs(c.label));
        connect(w, &QCheckBox::clicked, this, [this, id] { clicked(id); });
        cell = w;
        break;
      }
      case ctlradio: {
        auto* w = new QRadioButton(qs(c.label));
        p.radios->addButton(w);
        connect(w, &QRadioButton::clicked, this, [this, id] { clicked(id); });
        cell = w;
        break;
      }
      case ctlbutton: {
        auto* w = new QPushButton(qs(c.label));
        // In a QDialog push buttons are auto-default, so Enter in a text field could press one of
        // them instead of OK.
        w->setAutoDefault(false);
        // The numbered buttons of the hypotheses stay small.
        if (c.label.size() <= 2) w->setFixedWidth(std::max(36, w->fontMetrics().horizontalAdvance(qs(c.label)) + 20));
        connect(w, &QPushButton::clicked, this, [this, id] { clicked(id); });
        cell = w;
        break;
      }
      case ctledit:
      case ctllist: {
        auto* row = new QWidget;
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(0, 0, 0, 0);
        h->addWidget(new QLabel(qs(c.label)));
        QWidget* w = c.kind == ctledit ? static_cast<QWidget*>(new QLineEdit) : static_cast<QWidget*>(new QComboBox);
        if (c.kind == ctledit) w->setMinimumWidth(c.id == 119 || c.id == 120 || c.id == 154 ? 320 : 120);
        w->setObjectName(ctlname(id));
        h->addWidget(w, 1);
        // Cells fill row by row: with 3 columns, the control with n = 5 goes to row 1, column 2.
        p.grid->addWidget(row, p.n / p.cols, p.n % p.cols);
        ++p.n;
        // The input already has its name and its captioned row is in the grid, so the common code
        // below must not run.
        continue;
      }
      case ctltext: cell = new QLabel(qs(c.label)); break;
    }
    if (c.kind != ctltext) cell->setObjectName(ctlname(id));
    p.grid->addWidget(cell, p.n / p.cols, p.n % p.cols);
    ++p.n;
  }
  lay->addWidget(buttons(this, static_cast<bool>(rules_.cancel)));
  applycolours(this);
  // Needs the finished layout: findChild sees a widget only once the layouts have made it a
  // descendant of the dialog.
  push();
}

// Setting widgets from code does not emit clicked, the signal the handlers listen to, so push
// never calls back into the rules.
void FormDialog::push() {
  QSet<QButtonGroup*> cleared;
  for (const Ctl& c : form_.ctls) {
    if (c.kind == ctltext) continue;
    QWidget* w = findChild<QWidget*>(ctlname(c.id));
    if (!w) continue;
    w->setEnabled(c.enabled);
    if (auto* b = qobject_cast<QRadioButton*>(w)) {
      // An exclusive group refuses to untick its ticked button, so exclusivity is lifted for a
      // moment; that is how a form can show a group with no choice made.
      if (!c.checked && b->isChecked() && b->group()) {
        b->group()->setExclusive(false);
        b->setChecked(false);
        b->group()->setExclusive(true);
      } else {
        b->setChecked(c.checked);
      }
    } else if (auto* k = qobject_cast<QCheckBox*>(w)) {
      k->setChecked(c.checked);
    } else if (auto* e = qobject_cast<QLineEdit*>(w)) {
      // setText moves the cursor to the end and drops the undo history, so unchanged text is left
      // alone.
      if (e->text() != qs(c.text)) e->setText(qs(c.text));
    } else if (auto* l = qobject_cast<QComboBox*>(w)) {
      l->clear();
      for (const std::string& s : c.items) l->addItem(qs(s));
      l->setCurrentIndex(c.sel);
    } else if (auto* p = qobject_cast<QPushButton*>(w)) {
      smallitalic(p, c.smallitalic);
    }
  }
}

// A control whose widget is not found keeps its old values, since qobject_cast of null gives null.
// Push buttons are not checkable and carry nothing back.
void FormDialog::pull() {
  for (Ctl& c : form_.ctls) {
    if (c.kind == ctltext) continue;
    QWidget* w = findChild<QWidget*>(ctlname(c.id));
    if (auto* b = qobject_cast<QAbstractButton*>(w); b && b->isCheckable()) c.checked = b->isChecked();
    if (auto* e = qobject_cast<QLineEdit*>(w)) c.text = e->text().toStdString();
    if (auto* l = qobject_cast<QComboBox*>(w)) c.sel = l->currentIndex();
  }
}

// The first pull lets the rule see what was typed before the click, and the push shows its changes
// before any further dialog covers them. The click rule returns the id of that dialog, 0 for none;
// once it closes, the after rule can bring the form up to date.
void FormDialog::clicked(int id) {
  pull();
  const int open = rules_.click ? rules_.click(form_, id) : 0;
  push();
  if (!open) return;
  opendialog(this, open);
  pull();
  if (rules_.after) rules_.after(form_, open);
  push();
}

void FormDialog::accept() {
  pull();
  // A refusing rule keeps the dialog open, and the push shows whatever it changed in the form.
  if (rules_.ok && !rules_.ok(form_)) {
    push();
    return;
  }
  QDialog::accept();
}

void FormDialog::reject() {
  // Esc and the window's close button arrive here as well, so the cancel rule runs for them too.
  if (rules_.cancel) rules_.cancel();
  QDialog::reject();
}

// ---- GlhDialog --------------------------------------------------------------------------------

GlhDialog::GlhDialog(QWidget* parent) : QDialog(parent), form_(glhform()) {
  setObjectName(QStringLiteral("dlg_2521"));
  setWindowTitle(qs(form_.title));
  auto* lay = new QVBoxLayout(this);
  auto* top = new QHBoxLayout;
  top->addWidget(new QLabel(QStringLiteral("Contrast:")));
  auto* group = new QButtonGroup(this);
  for (int j = 0; j < kGlhColumns; ++j) {
    auto* r = new QRadioButton;
    r->setObjectName(ctlname(kGlhFirstRadio + j));
    group->addButton(r);
    connect(r, &QRadioButton::clicked, this, [this, j] {
      // The pull comes first because push rewrites every cell and typed text would be lost.
      pull();
      glhradio(form_, j);
      push();
    });
    radios_.push_back(r);
    top->addWidget(r);
  }
  lay->addLayout(top);
  pages_ = new QScrollBar(Qt::Horizontal, this);
  pages_->setObjectName(ctlname(373));
  pages_->setRange(0, form_.ngammas / kGlhColumns);
  pages_->setPageStep(1);
  connect(pages_, &QScrollBar::valueChanged, this, [this](int v) {
    if (v == form_.page) return;
    pull();
    glhpageto(form_, v);
    push();
  });
  lay->addWidget(pages_);
  area_ = new QScrollArea(this);
  area_->verticalScrollBar()->setObjectName(ctlname(156));
  auto* inner = new QWidget;
  auto* grid = new QGridLayout(inner);
  grid->setVerticalSpacing(2);
  // Row after row in one vector. push and pull use each cell without a null check, so every row of
  // the form needs a line whose row field names it.
  cells_.resize(static_cast<int>(form_.cells.size()) * kGlhColumns);
  int line = 0;
  for (const GlhLine& l : form_.lines) {
    QString html;
    if (l.heading) {
      html = QStringLiteral("<b>%1</b>").arg(qs(l.name).toHtmlEscaped());
    } else {
      html = qs(l.name).toHtmlEscaped() + QStringLiteral("<i>%1</i><sub><i>%2</i></sub>").arg(qs(l.letter), qs(l.sub).toHtmlEscaped());
    }
    auto* label = new QLabel(html);
    label->setTextFormat(Qt::RichText);
    grid->addWidget(label, line, 0);
    if (l.row >= 0)
      for (int j = 0; j < kGlhColumns; ++j) {
        auto* e = new QLineEdit;
        e->setObjectName(ctlname(1500 + kGlhColumns * l.row + j));
        e->setFixedWidth(80);
        QFont f = e->font();
        f.setPointSize(std::max(6, f.pointSize() - 1));
        e->setFont(f);
        grid->addWidget(e, line, 1 + j);
        cells_[l.row * kGlhColumns + j] = e;
      }
    ++line;
  }
  grid->setRowStretch(line, 1);
  area_->setWidget(inner);
  area_->setWidgetResizable(true);
  area_->setMinimumWidth(inner->sizeHint().width() + 30);
  area_->setMinimumHeight(std::min(inner->sizeHint().height() + 6, 420));
  lay->addWidget(area_, 1);
  lay->addWidget(buttons(this, true));
  applycolours(this);
  push();
}

QLineEdit* GlhDialog::cell(int row, int col) const {
  // Only the combined index is checked: a col of kGlhColumns would land in the first cell of the
  // next row.
  const int i = row * kGlhColumns + col;
  return i >= 0 && i < cells_.size() ? cells_[i] : nullptr;
}

void GlhDialog::push() {
  for (int j = 0; j < kGlhColumns; ++j) {
    radios_[j]->setText(qs(form_.radiolabels[static_cast<size_t>(j)]));
    radios_[j]->setEnabled(form_.radioenabled[static_cast<size_t>(j)]);
    radios_[j]->setChecked(j == form_.ticked);
  }
  // Without the block, setValue could call the page handler in the middle of this push.
  const QSignalBlocker block(pages_);
  pages_->setValue(form_.page);
  const int col = glhenabledcolumn(form_);
  for (int i = 0; i < static_cast<int>(form_.cells.size()); ++i)
    for (int j = 0; j < kGlhColumns; ++j) {
      QLineEdit* e = cell(i, j);
      e->setText(qs(form_.cells[static_cast<size_t>(i)][static_cast<size_t>(j)]));
      e->setEnabled(j == col);
    }
}

void GlhDialog::pull() {
  for (int i = 0; i < static_cast<int>(form_.cells.size()); ++i)
    for (int j = 0; j < kGlhColumns; ++j) form_.cells[static_cast<size_t>(i)][static_cast<size_t>(j)] = cell(i, j)->text().toStdString();
}

void GlhDialog::accept() {
  pull();
  glhok(form_);
  QDialog::accept();
}

void GlhDialog::reject() {
  glhcancel(form_);
  QDialog::reject();
}

// ---- The commands -----------------------------------------------------------------------------

QDialog* makesettingsdialog(QWidget* parent, int command) {
  if (!mdm.loaded || mtype.modeltype == kNoType) return nullptr;
  // Refreshed before the form is built, so whatever reads modelcounts from here on sees the
  // current model.
  modelcounts = countmodel();
  FormRules r;
  Form f;
  switch (command) {
    case cmdbasic: {
      // Taken before the form is built and before any click rule runs; the lambda keeps its own
      // copy, since this function has returned by the time Cancel is pressed.
      const BasicSnapshot snap = basicsnapshot();
      f = basicform();
      r.click = basicclick;
      r.ok = basicok;
      r.cancel = [snap] { basiccancel(snap); };
      break;
    }
    case cmditeration:
      // A rule left empty is skipped, and without a cancel rule the dialog has no Cancel button.
      f = iterationform();
      r.ok = iterationok;
      break;
    case cmdestimation:
      f = estimationform();
      r.click = estimationclick;
      r.after = estimationafter;
      r.ok = estimationok;
      break;
    case cmdhypothesis:
      f = hypothesisform();
      r.click = hypothesisclick;
      r.after = hypothesisafter;
      r.ok = hypothesisok;
      break;
    case cmdoutputsettings:
      f = outputform();
      r.ok = outputok;
      break;
    default: return nullptr;
  }
  return new FormDialog(parent, std::move(f), std::move(r));
}

bool runsettingsdialog(QWidget* parent, int command) {
  QDialog* d = makesettingsdialog(parent, command);
  if (!d) return false;
  const bool ok = d->exec() == QDialog::Accepted;
  delete d;
  return ok;
}

}  // namespace wveq
