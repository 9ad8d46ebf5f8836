/*
 * Builds three dialogs whose controls are found again by object name rather than through stored
 * pointers. The About and MDM INFORMATION dialogs are made by plain functions that fill them once
 * and hand them back without running them. PreferencesDialog goes both ways: its constructor turns
 * gui into a form and sets the controls, and accept() rebuilds a form from the controls, applies
 * it to gui and saves. Colours bypass that form and reach gui as soon as one is picked.
 */
#include "wveq/app/dialogs.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QColorDialog>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "common/base/version.h"
#include "wveq/app/dlgparts.h"
#include "wveq/app/settings.h"
#include "wveq/model/guisettings.h"
#include "wveq/model/mdmheader.h"
#include "wveq/model/paths.h"

namespace wveq {

namespace {

// PreferencesDialog::accept finds its controls through this same function, so the names set at
// build time and the names looked up cannot drift apart. For example, 453 gives "ctl_453".
QString ctl(int id) { return QStringLiteral("ctl_%1").arg(id); }

// Hands back the pointer with its own type, so a control can be created, named and stored in one
// expression.
template <class W>
W* named(W* w, int id) {
  w->setObjectName(ctl(id));
  return w;
}

// The text goes in before fittext runs, because fittext measures the text the field already holds
// to set its width and tip.
QLineEdit* shown(const QString& text, int id) {
  auto* e = dlg::readonlyfield(named(new QLineEdit(text), id));
  dlg::fittext(e);
  return e;
}

// Without cancel the box has no Cancel button, so asking for it would give null; hence the second
// test before naming it. The box has no parent here and gets one when the caller adds it to a
// layout.
QDialogButtonBox* okbox(QDialog* d, bool cancel) {
  auto* box = new QDialogButtonBox(cancel ? QDialogButtonBox::Ok | QDialogButtonBox::Cancel : QDialogButtonBox::Ok);
  box->button(QDialogButtonBox::Ok)->setObjectName(ctl(135));
  if (cancel) box->button(QDialogButtonBox::Cancel)->setObjectName(ctl(2));
  QObject::connect(box, &QDialogButtonBox::accepted, d, &QDialog::accept);
  QObject::connect(box, &QDialogButtonBox::rejected, d, &QDialog::reject);
  return box;
}

}  // namespace

// The dialog is returned unshown and belongs to parent; with a null parent the caller has to
// delete it.
QDialog* makeaboutdialog(QWidget* parent) {
  auto* d = new QDialog(parent);
  d->setObjectName(QStringLiteral("dlg_2505"));
  d->setWindowTitle(QStringLiteral("About Wveq"));
  auto* lay = new QVBoxLayout(d);
  auto* name = new QLabel(QStringLiteral("VEQ for Windows"));
  QFont f = name->font();
  f.setBold(true);
  f.setPointSize(f.pointSize() + 4);
  name->setFont(f);
  lay->addWidget(name);
  lay->addWidget(new QLabel(QStringLiteral("Version ") + QString::fromLatin1(veq::kVersionText)));
  lay->addWidget(new QLabel(QStringLiteral("ZUK2, ZUK3 and VEQZUK solve their sparse systems with CSparse,\n"
                                           "Copyright (c) Timothy A. Davis, used under the GNU LGPL.")));
  lay->addWidget(okbox(d, true));
  applycolours(d);
  return d;
}

// A type without a program gives an empty title. The VEQ4 case must come before the general one,
// which would put the type's name in front.
QString mdminfotitle(int type) {
  if (programof(type) == veq::ProgramId::none) return {};
  // VEQ4's dialog names no program.
  if (type == kVeq4) return QStringLiteral("MDM INFORMATION");
  return QStringLiteral("%1 MDM INFORMATION").arg(QLatin1String(typespec(type).name));
}

// Takes its values from the globals mtype, mdm and paths at the moment of the call, so a dialog
// already built does not follow later changes to them. The model type decides which group boxes
// appear.
QDialog* makemdminfodialog(QWidget* parent) {
  // Indexed by model type, and not in rising order: type 3 gives dlg_2647 but type 7 gives
  // dlg_2646. A type outside 0 to 8 falls back to slot 0, so the lookup stays inside the table.
  static constexpr int kDialog[9] = {0, 2644, 2645, 2647, 2648, 2649, 2650, 2646, 2651};
  const int t = mtype.modeltype;
  auto* d = new QDialog(parent);
  d->setObjectName(QStringLiteral("dlg_%1").arg(kDialog[t >= 0 && t <= 8 ? t : 0]));
  d->setWindowTitle(mdminfotitle(t));
  auto* lay = new QVBoxLayout(d);
  auto* top = new QGridLayout;
  top->addWidget(new QLabel(QStringLiteral("Version of MDM:")), 0, 0);
  top->addWidget(shown(QString::asprintf("%4.2f", static_cast<double>(mdm.version)), 120), 0, 1);
  lay->addLayout(top);
  if (typespec(t).spatial) {
    auto* box = new QGroupBox(QStringLiteral("Type of MDM"));
    auto* bl = new QGridLayout(box);
    auto* normal = named(new QRadioButton(QStringLiteral("Normal")), 160);
    auto* vknown = named(new QRadioButton(QStringLiteral("V-known")), 162);
    normal->setChecked(true);
    normal->setEnabled(false);
    vknown->setEnabled(false);
    bl->addWidget(normal, 0, 0);
    bl->addWidget(vknown, 0, 1);
    auto* spatial = named(new QCheckBox(QStringLiteral("Has spatial correlation matrix")), 286);
    spatial->setChecked(mdm.spatialflag != 0);
    spatial->setEnabled(false);
    bl->addWidget(spatial, 1, 0);
    // This field carries control id 381, which is also the file id of level slot 2 in kFiles
    // below. The level loop therefore leaves that field out for spatial types, so the name ctl_381
    // occurs once.
    if (mdm.spatialflag) bl->addWidget(shown(QString::fromStdString(paths.rawpaths[2]), 381), 1, 1);
    lay->addWidget(box);
  }
  // Per level slot: the caption, variables, records or units, the raw file.
  static constexpr int kVars[4] = {169, 174, 382, 272};
  static constexpr int kRecs[4] = {166, 171, 379, 269};
  static constexpr int kFiles[4] = {168, 173, 381, 271};
  auto* grid = new QGridLayout;
  grid->addWidget(new QLabel(QStringLiteral("Number of variables")), 0, 1);
  grid->addWidget(new QLabel(QStringLiteral("Number of records")), 0, 2);
  grid->addWidget(new QLabel(QStringLiteral("Input data")), 0, 3);
  const auto captions = levelcaptions(t);
  // The id tables have four entries, so nlevels must not exceed 4. Row 0 holds the headings, which
  // puts level slot l in row l + 1.
  for (int l = 0; l < mtype.nlevels; ++l) {
    const LevelVarList& s = mdm.levels[static_cast<size_t>(l)];
    grid->addWidget(new QLabel(QString::fromStdString(captions[static_cast<size_t>(l)])), l + 1, 0);
    grid->addWidget(shown(QString::number(s.nvar), kVars[l]), l + 1, 1);
    grid->addWidget(shown(QString::number(s.nunits), kRecs[l]), l + 1, 2);
    // For a spatial type the path in rawpaths[2] belongs to the spatial matrix shown above, not to
    // a level, so slot 2 gets no file field.
    if (!(typespec(t).spatial && l == 2)) grid->addWidget(shown(QString::fromStdString(paths.rawpaths[static_cast<size_t>(l)]), kFiles[l]), l + 1, 3);
  }
  lay->addLayout(grid);
  auto* miss = new QGroupBox(QStringLiteral("Missing data?"));
  auto* ml = new QGridLayout(miss);
  auto* none = named(new QRadioButton(QStringLiteral("None")), 179);
  ml->addWidget(none, 0, 0);
  // Hierarchical types tell apart when cases are dropped, the others only whether data are
  // missing. A missingflag of 1 with deletenow 0 selects "at analysis time"; with missingflag 0
  // deletenow is not looked at. Control 180 means "when mdm was made" in one branch and "Yes" in
  // the other.
  if (mtype.ishier) {
    auto* made = named(new QRadioButton(QStringLiteral("when mdm was made")), 180);
    auto* analysis = named(new QRadioButton(QStringLiteral("at analysis time")), 181);
    ml->addWidget(made, 0, 1);
    ml->addWidget(analysis, 0, 2);
    (mdm.missingflag == 0 ? none : mdm.deletenow ? made : analysis)->setChecked(true);
    made->setEnabled(false);
    analysis->setEnabled(false);
  } else {
    auto* yes = named(new QRadioButton(QStringLiteral("Yes")), 180);
    ml->addWidget(yes, 0, 1);
    (mdm.missingflag ? yes : none)->setChecked(true);
    yes->setEnabled(false);
  }
  none->setEnabled(false);
  lay->addWidget(miss);
  // Only types with clusters have this box. A nonzero designflag selects the first button, zero
  // the second.
  if (hasclusters(t)) {
    auto* design = new QGroupBox(QStringLiteral("Design"));
    auto* dl = new QVBoxLayout(design);
    auto* within = named(new QRadioButton(QStringLiteral("(row by column) within clusters")), 184);
    auto* bycol = named(new QRadioButton(QStringLiteral("row by (column within clusters)")), 185);
    (mdm.designflag ? within : bycol)->setChecked(true);
    within->setEnabled(false);
    bycol->setEnabled(false);
    dl->addWidget(within);
    dl->addWidget(bycol);
    lay->addWidget(design);
  }
  // OK and Cancel both just close the dialog: every field is read-only or disabled, and nothing is
  // read back.
  lay->addWidget(okbox(d, true));
  applycolours(d);
  return d;
}

// The controls start from a form made from gui and are not kept as members. A control added here
// needs its id in accept() as well, or its setting is lost on OK.
PreferencesDialog::PreferencesDialog(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("dlg_2527"));
  setWindowTitle(QStringLiteral("Preferences"));
  const PreferencesForm f = preferencesform(gui);
  auto* lay = new QVBoxLayout(this);
  // Builds one exclusive group and checks the button whose id equals checked. If no id matches,
  // none is checked, which is how a viewradio of 0 appears.
  auto radios = [&](const QString& title, std::initializer_list<std::pair<int, const char*>> items, int checked) {
    auto* box = new QGroupBox(title);
    auto* bl = new QVBoxLayout(box);
    auto* group = new QButtonGroup(box);
    for (const auto& [id, text] : items) {
      auto* r = named(new QRadioButton(QString::fromLatin1(text)), id);
      group->addButton(r, id);
      r->setChecked(id == checked);
      bl->addWidget(r);
    }
    lay->addWidget(box);
    return box;
  };
  radios(QStringLiteral("Type of non-ASCII data"),
         {{1401, "SAS"}, {1402, "SPSS"}, {1403, "Stata"}, {1404, "SYSTAT"}, {1405, "other non-ASCII"}}, f.datradio);
  radios(QStringLiteral("Graphs"), {{452, "Regular graphs"}, {453, "Colors for B/W printing"}}, f.graphradio);
  radios(QStringLiteral("Output"), {{506, "plain text output"}, {507, "HTML output"}}, f.outputradio);
  radios(QStringLiteral("HTML viewer"), {{504, "view HTML in default browser"}, {505, "view HTML in Word"}}, f.viewradio);
  auto check = [&](int id, const char* text, bool on) {
    auto* c = named(new QCheckBox(QString::fromLatin1(text)), id);
    c->setChecked(on);
    lay->addWidget(c);
  };
  check(476, "Use level subscripts", f.uselevsubs);
  check(477, "Show Mixed Model", f.showmixed);
  check(154, "Create Graph Files", f.makegraphs);
  // The pointer to member lets one lambda serve both colours. It is captured by value because the
  // click comes long after this constructor has returned.
  auto colour = [&](int id, const char* text, uint32_t GuiSettings::*member) {
    auto* b = named(new QPushButton(QString::fromLatin1(text)), id);
    connect(b, &QPushButton::clicked, this, [this, member] {
      const QColor c = QColorDialog::getColor(colourof(gui.*member), this);
      // Closing the colour chooser without a choice returns an invalid colour; gui and the changed
      // flag then stay as they were.
      if (!c.isValid()) return;
      gui.*member = colourvalue(c);
      // gui already holds the new colour by the time of OK, so comparing form and gui could not
      // reveal the change. This flag carries the news to applypreferences.
      colourschanged_ = true;
      applycolours(this);
      update();
    });
    lay->addWidget(b);
  };
  colour(146, "Choose foreground color", &GuiSettings::fgcolor);
  colour(147, "Choose background color", &GuiSettings::bgcolor);
  // There is no Cancel button because reject() does nothing; OK is the way out.
  lay->addWidget(okbox(this, false));
  applycolours(this);
}

void PreferencesDialog::accept() {
  // A control that is not found counts as unchecked instead of being dereferenced.
  auto ischecked = [this](int id) {
    auto* b = findChild<QAbstractButton*>(ctl(id));
    return b && b->isChecked();
  };
  PreferencesForm f;
  // Stays 0 when none of the five data types is checked.
  f.datradio = 0;
  for (int id : {1401, 1402, 1403, 1404, 1405})
    if (ischecked(id)) f.datradio = id;
  // The graph and output choices always end up with a value, 452 and 507 being the fallbacks. The
  // viewer choice can be neither, and is then 0.
  f.graphradio = ischecked(453) ? 453 : 452;
  f.outputradio = ischecked(506) ? 506 : 507;
  f.viewradio = ischecked(504) ? 504 : ischecked(505) ? 505 : 0;
  f.uselevsubs = ischecked(476);
  f.showmixed = ischecked(477);
  f.makegraphs = ischecked(154);
  // gui has to be up to date before the save, since savesettings is given no form. redraw_ is set
  // before the dialog closes, so the owner can ask redrawn() afterwards.
  redraw_ = applypreferences(gui, f, colourschanged_);
  auto s = opensettings();
  savesettings(*s);
  QDialog::accept();
}

}  // namespace wveq
