/*
 * Builds the sub-dialogs opened by a button id, plus the row-by-column pair, and runs them
 * modally. opensubdialog checks that the dialog is allowed, fills a form struct on its stack and
 * hands it by reference to a dialog class, which must not outlive it. List moves change the form
 * at once through the logic functions, and the lists are then refilled from it; text fields are
 * read back when the dialog is accepted, before a closing or applying function gets the form. The
 * dialogs that override done handle OK, Cancel and Esc in that one place.
 */
#include "wveq/app/subdialogs.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <functional>

#include "wveq/app/eqpainter.h"
#include "wveq/app/filedialog.h"
#include "wveq/app/mainwindow.h"
#include "wveq/app/settings.h"
#include "wveq/model/family.h"
#include "wveq/model/runsettings.h"
#include "wveq/model/termpool.h"
#include "wveq/settings/estforms.h"
#include "wveq/settings/imputeforms.h"
#include "wveq/settings/residforms.h"

namespace wveq {

namespace {

QString ctl(int id) { return QStringLiteral("ctl_%1").arg(id); }
QString qs(const std::string& s) { return QString::fromStdString(s); }

// Gives the pointer back with its own type, so a widget can be created, named and stored in one
// expression.
template <class W>
W* named(W* w, int id) {
  w->setObjectName(ctl(id));
  return w;
}

void setup(QDialog* d, int templ, const std::string& title) {
  d->setObjectName(QStringLiteral("dlg_%1").arg(templ));
  d->setWindowTitle(qs(title));
}

// OK (id ok) and, when asked for, Cancel (2).
QDialogButtonBox* buttons(QDialog* d, bool cancel, int ok = 135) {
  auto* box = new QDialogButtonBox(cancel ? QDialogButtonBox::Ok | QDialogButtonBox::Cancel : QDialogButtonBox::Ok);
  box->button(QDialogButtonBox::Ok)->setObjectName(ctl(ok));
  if (cancel) box->button(QDialogButtonBox::Cancel)->setObjectName(ctl(2));
  QObject::connect(box, &QDialogButtonBox::accepted, d, &QDialog::accept);
  QObject::connect(box, &QDialogButtonBox::rejected, d, &QDialog::reject);
  return box;
}

// A coefficient label as rich text: the name, the Greek letter of its preset item and the
// subscript in small italics.
QString richlabel(const CoefLabel& c) {
  QString s = qs(c.name).toHtmlEscaped();
  // Letter and subscript go together: a label without a letter, or an empty term pool, yields the
  // bare name.
  if (c.letter && !tree.pool.empty()) {
    const ModelTerm& p = tree.preset(c.letter);
    s += shown(p.font, p.text ? p.text : "");
    s += QStringLiteral("<sub><i>%1</i></sub>").arg(qs(c.sub).toHtmlEscaped());
  }
  return s;
}

QLabel* richtext(const QString& html) {
  auto* l = new QLabel(html);
  l->setTextFormat(Qt::RichText);
  return l;
}

// The two lists of a double-click dialog with their captions; a double-click calls moved with the
// name and whether it came from the right-hand list, and the caller refills both.
struct ListPair {
  QListWidget* left = nullptr;
  QListWidget* right = nullptr;

  void make(QGridLayout* g, int row, int leftid, int rightid, const QString& lefttext, const QString& righttext) {
    left = named(new QListWidget, leftid);
    right = named(new QListWidget, rightid);
    for (QListWidget* l : {left, right}) {
      l->setMinimumSize(140, 120);
      l->setSelectionMode(QAbstractItemView::SingleSelection);
    }
    g->addWidget(new QLabel(lefttext), row, 0, Qt::AlignBottom);
    g->addWidget(new QLabel(righttext), row, 1, Qt::AlignBottom);
    g->addWidget(left, row + 1, 0);
    g->addWidget(right, row + 1, 1);
  }
  // The form's lists hold indexes that name() turns into text. Both widgets are emptied first, so
  // every call is a full rebuild and the selection is lost.
  void fill(const TwoLists& l) {
    left->clear();
    right->clear();
    for (int i : l.left) left->addItem(qs(l.name(i)));
    for (int i : l.right) right->addItem(qs(l.name(i)));
  }
  // Each connection keeps its own copy of moved and ends with owner. The item's text is copied to
  // a string before the call, because moved refills the lists and so deletes the item that was
  // clicked.
  void ondoubleclick(QObject* owner, const std::function<void(const std::string&, bool)>& moved) {
    QObject::connect(left, &QListWidget::itemDoubleClicked, owner, [moved](QListWidgetItem* it) { moved(it->text().toStdString(), false); });
    QObject::connect(right, &QListWidget::itemDoubleClicked, owner, [moved](QListWidgetItem* it) { moved(it->text().toStdString(), true); });
  }
};

// The main window under a dialog, for the redraw after a change of the level-1 variance.
MainWindow* mainof(QWidget* w) {
  // The nearest main window up the parent chain wins; the top-level windows are searched only when
  // the chain has none, for instance with a null parent.
  for (; w; w = w->parentWidget())
    if (auto* m = dynamic_cast<MainWindow*>(w)) return m;
  for (QWidget* t : QApplication::topLevelWidgets())
    if (auto* m = dynamic_cast<MainWindow*>(t)) return m;
  return nullptr;
}

// ------------------------------------------------------------------ residual files

class ResidDialog : public QDialog {
 public:
  // Shows one list pair for each entry of f.pairs. The moves reach the form as they happen; the
  // tick box, the name and the type wait for accept.
  ResidDialog(QWidget* parent, ResidForm& f) : QDialog(parent), f_(f) {
    setup(this, f.templ, f.title);
    auto* lay = new QVBoxLayout(this);
    make_ = named(new QCheckBox(QStringLiteral("Create Residual File")), 141);
    make_->setChecked(f.make);
    lay->addWidget(make_);
    pairs_.resize(f.pairs.size());
    // Three or four levels of lists stand two by two, so that the dialog fits a screen of 768 lines.
    auto* groups = new QGridLayout;
    const bool twobytwo = f.pairs.size() > 2;
    lay->addLayout(groups);
    for (size_t p = 0; p < f.pairs.size(); ++p) {
      auto* g = new QGridLayout;
      // A lone pair has the fixed ids 166 and 171; several pairs count up from 195 in twos, so the
      // pair with index 2 gets 199 and 200.
      if (!f.several) {
        pairs_[p].make(g, 0, 166, 171, QStringLiteral("Possible choices"), QStringLiteral("Variables in\nresidual file"));
        lay->addLayout(g);
      } else {
        auto* box = new QGroupBox(qs(f.pairs[p].group));
        box->setLayout(g);
        const int id = 195 + 2 * static_cast<int>(p);
        pairs_[p].make(g, 0, id, id + 1, QStringLiteral("Possible choices"), QStringLiteral("Variables in\nresidual file"));
        const int at = static_cast<int>(p);
        // With three or four pairs, index 3 goes to row 1, column 1; two pairs stand one below the
        // other in column 0.
        groups->addWidget(box, twobytwo ? at / 2 : at, twobytwo ? at % 2 : 0);
      }
      pairs_[p].fill(f.pairs[p].lists);
      const int pair = static_cast<int>(p);
      pairs_[p].ondoubleclick(this, [this, pair](const std::string& name, bool fromright) {
        residmove(f_, pair, fromright, name);
        pairs_[static_cast<size_t>(pair)].fill(f_.pairs[static_cast<size_t>(pair)].lists);
      });
    }
    lay->addWidget(new QLabel(QStringLiteral("Double-click to move variables between columns")));
    auto* types = new QGroupBox(QStringLiteral("Residual File Type"));
    auto* tv = new QVBoxLayout(types);
    auto* tl = new QHBoxLayout;
    tv->addLayout(tl);
    for (const ResidTypeRadio& r : kResidTypes) {
      auto* b = named(new QRadioButton(QString::fromLatin1(r.text)), r.id);
      b->setAutoExclusive(true);
      b->setChecked(r.code == f.type);
      radios_.push_back(b);
      tl->addWidget(b);
    }
    auto* note = new QLabel(QString::fromLatin1(kResidTypeNote));
    note->setObjectName(QStringLiteral("residtypenote"));
    note->setWordWrap(true);
    tv->addWidget(note);
    lay->addWidget(types);
    auto* nl = new QHBoxLayout;
    nl->addWidget(new QLabel(QStringLiteral("Residual File Name")));
    name_ = named(new QLineEdit(qs(f.name)), 268);
    name_->setMinimumWidth(260);
    nl->addWidget(name_);
    lay->addLayout(nl);
    // The name follows the type as it is ticked.
    shown_ = f.type;
    for (size_t i = 0; i < radios_.size(); ++i) {
      // radios_ was filled in the order of kResidTypes, so one index serves both.
      const int code = kResidTypes[i].code;
      QObject::connect(radios_[i], &QRadioButton::toggled, this, [this, code](bool on) {
        // A change of type toggles two radios, the old one off and the new one on; only the second
        // may rename.
        if (!on) return;
        // Needs the old type as well as the new one, so shown_ is updated only after this call.
        name_->setText(qs(residnamefor(name_->text().toStdString(), shown_, code)));
        shown_ = code;
      });
    }
    lay->addWidget(buttons(this, true));
    applycolours(this);
  }
  void accept() override {
    f_.make = make_->isChecked();
    f_.name = name_->text().toStdString();
    // Stays 0 when no radio is ticked, as happens when the form came with a type that matches none
    // of them.
    f_.type = 0;
    for (size_t i = 0; i < radios_.size(); ++i)
      if (radios_[i]->isChecked()) f_.type = kResidTypes[i].code;
    // Runs after all the widgets are read, since the form is all it is given.
    applyresidform(f_);
    QDialog::accept();
  }
  void reject() override {
    cancelresidform(f_);
    QDialog::reject();
  }

 private:
  ResidForm& f_;
  QCheckBox* make_;
  std::vector<ListPair> pairs_;
  std::vector<QRadioButton*> radios_;
  QLineEdit* name_;
  int shown_ = 0;  // the type whose extension the name shows
};

// ------------------------------------------------------------------ latent variable regression

class LvrDialog : public QDialog {
 public:
  // Always lays out kLvrRows rows; those from f.n on are disabled and unticked, and carry no
  // label.
  LvrDialog(QWidget* parent, LvrForm& f) : QDialog(parent), f_(f) {
    setup(this, 2507, "Latent Variable Regression");
    auto* lay = new QVBoxLayout(this);
    auto* g = new QGridLayout;
    static constexpr const char* kRoles[3] = {"Ignore", "Outcome", "Predictor"};
    for (int k = 0; k < kLvrRows; ++k) {
      auto* group = new QButtonGroup(this);
      const bool on = k < f.n;
      for (int r = 0; r < 3; ++r) {
        // Three ids to a row: the Predictor radio of row 2 is 1450 + 6 + 2 = 1458.
        auto* b = named(new QRadioButton(QString::fromLatin1(kRoles[r])), 1450 + 3 * k + r);
        b->setEnabled(on);
        b->setChecked(on && f.roles[static_cast<size_t>(k)] == r);
        // The id within the group is the role itself, 0 to 2, so checkedId gives back the value
        // stored in roles.
        group->addButton(b, r);
        g->addWidget(b, k, r);
      }
      groups_.push_back(group);
      if (on && k < static_cast<int>(f.labels.size())) g->addWidget(richtext(richlabel(f.labels[static_cast<size_t>(k)])), k, 3);
    }
    g->setColumnMinimumWidth(3, 140);
    lay->addLayout(g);
    lay->addWidget(buttons(this, true));
    applycolours(this);
  }
  // accept and reject both end in done, so this one place closes the form whichever way the user
  // leaves.
  void done(int r) override {
    // checkedId is -1 for a row with nothing ticked, which is stored as 0, Ignore.
    if (r == QDialog::Accepted)
      for (int k = 0; k < f_.n && k < kLvrRows; ++k) f_.roles[static_cast<size_t>(k)] = std::max(groups_[static_cast<size_t>(k)]->checkedId(), 0);
    closelvrform(f_, r == QDialog::Accepted);
    QDialog::done(r);
  }

 private:
  LvrForm& f_;
  std::vector<QButtonGroup*> groups_;
};

// ------------------------------------------------------------------ constrain gammas

class ConstrainDialog : public QDialog {
 public:
  ConstrainDialog(QWidget* parent, ConstrainForm& f) : QDialog(parent), f_(f) {
    setup(this, 2506, "Constrain Gammas");
    auto* lay = new QVBoxLayout(this);
    auto* area = new QScrollArea;
    auto* inner = new QWidget;
    auto* g = new QGridLayout(inner);
    g->setVerticalSpacing(2);
    int row = 0;
    for (const ConstrainLine& l : f.lines) {
      // Rich text collapses ordinary spaces, so the indent uses no-break spaces, four to a step:
      // indent 2 puts 8 in front.
      QLabel* text = richtext(QStringLiteral("%1%2").arg(QString(4 * l.indent, QChar(0xA0)), richlabel(l.label)));
      if (l.bold) {
        QFont b = text->font();
        b.setBold(true);
        text->setFont(b);
      }
      g->addWidget(text, row, 0);
      // A negative field marks a line that is text only.
      if (l.field >= 0) {
        auto* e = named(new QLineEdit(qs(f.fields[static_cast<size_t>(l.field)])), 1500 + l.field);
        e->setMaxLength(40);
        e->setFixedWidth(48);
        // The field index is kept beside its edit box, because text-only lines and the order of
        // the lines make the grid row no guide to it.
        fields_.push_back({l.field, e});
        g->addWidget(e, row, 1);
      }
      ++row;
    }
    // The spare row below the last line takes up extra height, so the lines stay together at the
    // top.
    g->setRowStretch(row, 1);
    area->setWidget(inner);
    area->setWidgetResizable(true);
    area->setMinimumSize(320, 300);
    lay->addWidget(area);
    lay->addWidget(buttons(this, true));
    applycolours(this);
  }
  void done(int r) override {
    // On Cancel the typed text is not copied, and closeconstrainform is told so by its second
    // argument.
    if (r == QDialog::Accepted)
      for (const auto& [g, e] : fields_) f_.fields[static_cast<size_t>(g)] = e->text().toStdString();
    closeconstrainform(f_, r == QDialog::Accepted);
    QDialog::done(r);
  }

 private:
  ConstrainForm& f_;
  std::vector<std::pair<int, QLineEdit*>> fields_;
};

// ------------------------------------------------------------------ level-1 variance predictors

class VarPredDialog : public QDialog {
 public:
  VarPredDialog(QWidget* parent, VarPredForm& f) : QDialog(parent), f_(f) {
    // hetsigma decides the template, the right-hand caption and whether the iteration fields
    // exist.
    if (f.hetsigma)
      setup(this, 2504, "Heterogeneous sigma^2: Predictors of level-1 variance");
    else
      setup(this, 2528, "Choose variables predictors of level-1 variance");
    auto* lay = new QVBoxLayout(this);
    auto* g = new QGridLayout;
    lists_.make(g, 0, 166, 171, QStringLiteral("Possible choices"),
                f.hetsigma ? QStringLiteral("Predictors of level-1 variance") : QStringLiteral("Predictors "));
    lists_.fill(f.lists);
    lists_.ondoubleclick(this, [this](const std::string& name, bool fromright) {
      varpredmove(f_, fromright, name);
      lists_.fill(f_.lists);
    });
    lay->addLayout(g);
    lay->addWidget(new QLabel(QStringLiteral("Double-click to move variables in and out of Predictors column")));
    if (f.hetsigma) {
      auto* box = new QGroupBox(QStringLiteral("Iteration Control"));
      auto* bl = new QGridLayout(box);
      auto field = [&](int id, const std::string& v) {
        auto* e = named(new QLineEdit(qs(v)), id);
        e->setMaxLength(64);
        return e;
      };
      // These four pointers stay null without hetsigma, so done tests the same flag before reading
      // them.
      macro_ = field(191, f.macroit);
      micro_ = field(192, f.microit);
      stopmacro_ = field(193, f.stopmacro);
      stopmicro_ = field(194, f.stopmicro);
      bl->addWidget(new QLabel(QStringLiteral("Macro Iterations")), 0, 0);
      bl->addWidget(macro_, 0, 1);
      bl->addWidget(new QLabel(QStringLiteral("Micro Iterations")), 0, 2);
      bl->addWidget(micro_, 0, 3);
      bl->addWidget(new QLabel(QStringLiteral("Stopping Criterion")), 1, 0);
      bl->addWidget(stopmacro_, 1, 1);
      bl->addWidget(new QLabel(QStringLiteral("Stopping Criterion")), 1, 2);
      bl->addWidget(stopmicro_, 1, 3);
      lay->addWidget(box);
    }
    // There is no Cancel button, but Esc still ends in done with Rejected.
    lay->addWidget(buttons(this, false));
    applycolours(this);
  }
  void done(int r) override {
    const bool ok = r == QDialog::Accepted;
    if (ok && f_.hetsigma) {
      f_.macroit = macro_->text().toStdString();
      f_.microit = micro_->text().toStdString();
      f_.stopmacro = stopmacro_->text().toStdString();
      f_.stopmicro = stopmicro_->text().toStdString();
    }
    // The form is closed before the redraw, so that the window is drawn from the state this call
    // leaves.
    closevarpredform(f_, ok);
    if (ok && f_.hetsigma)
      if (MainWindow* m = mainof(parentWidget())) m->redraw();
    QDialog::done(r);
  }

 private:
  VarPredForm& f_;
  ListPair lists_;
  QLineEdit *macro_ = nullptr, *micro_ = nullptr, *stopmacro_ = nullptr, *stopmicro_ = nullptr;
};

// ------------------------------------------------------------------ plausible values

class PlausDialog : public QDialog {
 public:
  PlausDialog(QWidget* parent, PlausForm& f) : QDialog(parent), f_(f) {
    setup(this, 2526, "Select Plausible Value Outcome Variables");
    auto* lay = new QVBoxLayout(this);
    lay->addWidget(new QLabel(QStringLiteral("Choose first variable from level 1 equation")));
    combo_ = named(new QComboBox, 379);
    // Each entry carries its variable number as item data, so the position in the list need not
    // match it; 0 is the entry None.
    for (int v : f.combo) combo_->addItem(v == 0 ? QStringLiteral("None") : qs(f.lists.name(v)), v);
    // findData gives -1 for a number not in the list, which becomes the first entry. The change
    // handler is connected further down, so this does not trigger it.
    combo_->setCurrentIndex(std::max(combo_->findData(f.initial), 0));
    lay->addWidget(combo_);
    auto* g = new QGridLayout;
    lists_.make(g, 0, 166, 171, QStringLiteral("Possible choices"), QStringLiteral("Plausible values"));
    lists_.fill(f.lists);
    lists_.ondoubleclick(this, [this](const std::string& name, bool fromright) {
      plausmove(f_, fromright, name);
      lists_.fill(f_.lists);
    });
    lay->addLayout(g);
    lay->addWidget(new QLabel(QStringLiteral("Double-click to move variables between columns")));
    connect(combo_, &QComboBox::currentIndexChanged, this, [this](int i) {
      // The index is -1 when the box has no current entry. filling_ is set while the handler
      // itself moves the selection, which would otherwise call it again.
      if (i < 0 || filling_) return;
      plauschoose(f_, combo_->itemData(i).toInt());
      lists_.fill(f_.lists);
      filling_ = true;
      // The box follows the form's initial, so it also shows the outcome if plauschoose does not
      // keep the pick.
      combo_->setCurrentIndex(std::max(combo_->findData(f_.initial), 0));
      filling_ = false;
    });
    lay->addWidget(buttons(this, true));
    applycolours(this);
  }
  void done(int r) override {
    // Takes no result flag: the moves and the choice went into the form as they were made.
    closeplausform(f_);
    QDialog::done(r);
  }

 private:
  PlausForm& f_;
  QComboBox* combo_;
  ListPair lists_;
  bool filling_ = false;
};

// ------------------------------------------------------------------ level-1 deletion

class DeletionDialog : public QDialog {
 public:
  DeletionDialog(QWidget* parent, DeletionForm& f) : QDialog(parent), f_(f) {
    setup(this, 2566, "Level-1 Deletion Selection");
    auto* lay = new QVBoxLayout(this);
    auto* g = new QGridLayout;
    lists_.make(g, 0, 166, 171, QStringLiteral("Possible choices"), QStringLiteral("Delete case if these\nare missing"));
    lists_.fill(f.lists);
    lists_.ondoubleclick(this, [this](const std::string& name, bool fromright) {
      deletionmove(f_, fromright, name);
      lists_.fill(f_.lists);
    });
    lay->addLayout(g);
    lay->addWidget(new QLabel(QStringLiteral("Double-click to move variables between columns")));
    lay->addWidget(new QLabel(QStringLiteral("Note: any level-1 variables in the model will also\nbe used as a basis for deletion.")));
    lay->addWidget(buttons(this, false));
    applycolours(this);
  }
  void done(int r) override {
    // Called the same way for OK and Esc, as the moves are already in the form.
    closedeletionform(f_);
    QDialog::done(r);
  }

 private:
  DeletionForm& f_;
  ListPair lists_;
};

// ------------------------------------------------------------------ weighting

class WeightDialog : public QDialog {
 public:
  WeightDialog(QWidget* parent, WeightForm& f) : QDialog(parent), f_(f) {
    setup(this, f.templ, "Specify Weighting");
    auto* lay = new QVBoxLayout(this);
    auto* g = new QGridLayout;
    int row = 0;
    // Adds one captioned box on the next grid row. The entries come from fillweightcombo for the
    // level, where 0 is level 1, and a name not among them selects the first entry.
    auto combo = [&](int caption, const QString& text, int id, int level, const std::string& shownname) {
      g->addWidget(named(new QLabel(text), caption), row, 0);
      auto* c = named(new QComboBox, id);
      fillweightcombo(level, c, 0);
      c->setCurrentIndex(std::max(c->findText(qs(shownname)), 0));
      c->setMinimumWidth(140);
      g->addWidget(c, row++, 1);
      return c;
    };
    w1_ = combo(432, QStringLiteral("Level-1 Weight"), 177, 0, f.w1);
    w2_ = combo(433, qs(f.caption2), 178, 1, f.w2);
    // Boxes the form does not ask for stay null, and accept stores an empty name for them.
    if (f.has3) w3_ = combo(434, QStringLiteral("Level-3 Weight"), 384, 2, f.w3);
    if (f.hasclus) w4_ = combo(435, QStringLiteral("Cluster-level Weight"), 385, 3, f.w4);
    // The known variance is picked from the same level index as the level-1 weight, 0.
    if (f.hasknown) known_ = combo(0, QStringLiteral("Known variance (sets sigma^2 to 1.0)"), 182, 0, f.known);
    lay->addLayout(g);
    // Only template 2643 has a Cancel button; in the others Esc still leaves without applying
    // anything, since reject is not overridden.
    lay->addWidget(buttons(this, f.templ == 2643));
    applycolours(this);
  }
  void accept() override {
    auto text = [](QComboBox* c) { return c ? c->currentText().toStdString() : std::string(); };
    f_.w1 = text(w1_);
    f_.w2 = text(w2_);
    f_.w3 = text(w3_);
    f_.w4 = text(w4_);
    f_.known = text(known_);
    applyweightform(f_);
    QDialog::accept();
  }

 private:
  WeightForm& f_;
  QComboBox *w1_ = nullptr, *w2_ = nullptr, *w3_ = nullptr, *w4_ = nullptr, *known_ = nullptr;
};

// ------------------------------------------------------------------ imputation files

class MiDialog : public QDialog {
 public:
  MiDialog(QWidget* parent, MiForm& f) : QDialog(parent), f_(f) {
    setup(this, 2529, "Multiple Imputation MDM files");
    auto* lay = new QVBoxLayout(this);
    auto* g = new QGridLayout;
    for (int i = 0; i < kMaxMiFiles; ++i) {
      g->addWidget(new QLabel(QStringLiteral("File %1:").arg(i + 1)), i, 0);
      auto* e = named(new QLineEdit(qs(f.fields[static_cast<size_t>(i)])), mifield(i));
      e->setMaxLength(260);
      e->setMinimumWidth(320);
      fields_[static_cast<size_t>(i)] = e;
      g->addWidget(e, i, 1);
      auto* b = named(new QPushButton(i == 4 ? QStringLiteral("Broswe") : QStringLiteral("Browse")), mibrowse(i));
      connect(b, &QPushButton::clicked, this, [this, i] {
        // This overload does the browsing and is given the file dialog as a callback on the path;
        // the one-argument overload above gives the button's id.
        mibrowse(f_, i, [this](std::string& p) { return openfiledlg(this, false, 300, 0, p); });
        fields_[static_cast<size_t>(i)]->setText(qs(f_.fields[static_cast<size_t>(i)]));
      });
      g->addWidget(b, i, 2);
    }
    lay->addLayout(g);
    // The OK button has the id 1 here, not 135.
    lay->addWidget(buttons(this, true, 1));
    applycolours(this);
  }
  void done(int r) override {
    const bool ok = r == QDialog::Accepted;
    // The fields are copied only on OK; closemiform runs in both cases and gets the result.
    if (ok)
      for (int i = 0; i < kMaxMiFiles; ++i) f_.fields[static_cast<size_t>(i)] = fields_[static_cast<size_t>(i)]->text().toStdString();
    closemiform(f_, ok);
    QDialog::done(r);
  }

 private:
  MiForm& f_;
  std::array<QLineEdit*, kMaxMiFiles> fields_{};
};

// ------------------------------------------------------------------ row by column

class RowColDialog : public QDialog {
 public:
  // One class for two dialogs: with del the chosen column's interaction is deleted at the press of
  // a button, without it OK adds one.
  RowColDialog(QWidget* parent, RowColForm& f, bool del) : QDialog(parent), f_(f), del_(del) {
    if (del)
      setup(this, 2654, "Delete Row by Column Iteraction");
    else
      setup(this, 2623, "Specify Row by Column Iteraction");
    auto* lay = new QGridLayout(this);
    auto* row = named(new QLineEdit(qs(f.row)), 195);
    // The row variable is fixed and only shown.
    row->setEnabled(false);
    lay->addWidget(new QLabel(QStringLiteral("Row variable")), 0, 0);
    lay->addWidget(row, 0, 1);
    cols_ = named(new QComboBox, 196);
    cols_->setMinimumWidth(140);
    fill();
    lay->addWidget(new QLabel(QStringLiteral("Column variable")), 1, 0);
    lay->addWidget(cols_, 1, 1);
    if (del) {
      auto* b = named(new QPushButton(QStringLiteral("Delete Interaction")), 117);
      connect(b, &QPushButton::clicked, this, [this] {
        bool changed = false;
        // A true result closes the dialog; otherwise the box is refilled from what the form now
        // holds.
        const bool empty = deleterowcol(f_, cols_->currentText().toStdString(), changed);
        // Collected over all presses, so a later one that changes nothing does not hide an earlier
        // deletion.
        changed_ = changed_ || changed;
        if (empty) {
          QDialog::accept();
          return;
        }
        fill();
      });
      lay->addWidget(b, 2, 0);
    }
    lay->addWidget(buttons(this, false), 2, 1);
    applycolours(this);
  }
  void accept() override {
    // In the delete dialog OK only closes, since each deletion was made when its button was
    // pressed.
    if (!del_) changed_ = addrowcol(cols_->currentText().toStdString());
    QDialog::accept();
  }
  // The delete dialog has no Cancel: Esc does nothing.
  void reject() override {
    if (!del_) QDialog::reject();
  }
  bool changed() const { return changed_; }

 private:
  void fill() {
    cols_->clear();
    for (const std::string& c : f_.cols) cols_->addItem(qs(c));
  }
  RowColForm& f_;
  bool del_;
  bool changed_ = false;
  QComboBox* cols_;
};

// The dialog lives on the stack for the length of exec, inside the lifetime of the caller's form.
// The result is true only when it was closed with OK.
template <class Dialog, class Form>
bool run(QWidget* parent, Form& f) {
  Dialog d(parent, f);
  return d.exec() == QDialog::Accepted;
}

}  // namespace

// False covers an unknown id, a state that does not allow the dialog, and a dialog left without
// OK; callers cannot tell them apart.
bool opensubdialog(QWidget* parent, int button) {
  switch (button) {
    case 141:
    case 134:
    case 389:
    case 497: {
      ResidForm f;
      // When openresidform refuses, the && keeps the dialog from being built on the form.
      return openresidform(button, f) && run<ResidDialog>(parent, f);
    }
    case 425: {
      LvrForm f;
      return openlvrform(f) && run<LvrDialog>(parent, f);
    }
    case 128: {
      if (!tree.modelroot) return false;
      ConstrainForm f;
      openconstrainform(f);
      return run<ConstrainDialog>(parent, f);
    }
    case 426:
    case 391:
    case 423: {
      if (!tree.modelroot) return false;
      VarPredForm f;
      // All three buttons share one dialog; only 426 passes true, and the hetsigma the form then
      // holds picks the layout.
      openvarpredform(f, button == 426);
      return run<VarPredDialog>(parent, f);
    }
    case 370: {
      // Plausible values are outcomes of linear hierarchical models only.
      if (!tree.modelroot || !mtype.ishier || !outcomefamily().linear()) return false;
      PlausForm f;
      openplausform(f);
      return run<PlausDialog>(parent, f);
    }
    case 276: {
      // Needs an open MDM file but, unlike the constraints or the plausible values, no model tree.
      if (!mdm.loaded) return false;
      DeletionForm f;
      opendeletionform(f);
      return run<DeletionDialog>(parent, f);
    }
    case 275: {
      WeightForm f;
      return openweightform(f) && run<WeightDialog>(parent, f);
    }
    case 428: {
      if (!mdm.loaded) return false;
      MiForm f;
      openmiform(f);
      return run<MiDialog>(parent, f);
    }
    default: return false;
  }
}

bool openrowcoldialog(QWidget* parent, int command) {
  if (!labstate.selitem || !tree.modelroot) return false;
  RowColForm f;
  openrowcolform(f);
  RowColDialog d(parent, f, command == cmddelinteraction);
  d.exec();
  // changed is returned rather than the exec result, because a deletion counts however the dialog
  // was closed.
  return d.changed();
}

}  // namespace wveq
