/*
 * Runs the making of a new MDM file: makenewmdm settles the model type, by dialog or from a
 * template, and then opens the ASCII or the statistics-package dialog, whose boxes are built from
 * that type. The dialogs hold widgets and little else: toform copies the fields into an MdmForm,
 * model functions check and apply it, and fromform shows the result. Paths, build options and the
 * changed flag live in the shared paths, buildspec and mdmdialog, so the type in mtype must be set
 * before a build dialog is constructed. File choosers, viewers, the program runner and the
 * not-saved question go through replaceable hooks.
 */
#include "wveq/app/mdmdialogs.h"

#include "wveq/cmdfile/runprogram.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QFont>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QTextStream>
#include <QVBoxLayout>
#include <cstring>

#include "common/rawdata/stattransfer.h"
#include "wveq/cmdfile/runprogram.h"
#include "wveq/app/dlgparts.h"
#include "wveq/app/filedialog.h"
#include "wveq/app/outputfile.h"
#include "wveq/app/settings.h"
#include "wveq/mdmbuild/rawdict.h"
#include "wveq/mdmbuild/templatefile.h"
#include "wveq/model/commands.h"
#include "wveq/model/document.h"
#include "wveq/model/mdmheader.h"
#include "wveq/model/modeltype.h"
#include "wveq/model/paths.h"
#include "wveq/model/showmsg.h"

namespace wveq {

namespace {

// Both helpers take the std::string side as UTF-8, while the text files below are read and written
// in the local 8-bit encoding.
QString q(const std::string& s) { return QString::fromStdString(s); }
std::string s8(const QString& s) { return s.toStdString(); }

// Names a control ctl_<id>, so the ASCII dialog's constructor and the type dialog's accept can
// find a widget again by its number. Returning the widget with its own type lets the call wrap a
// new expression.
template <class W>
W* named(W* w, int id) {
  w->setObjectName(QStringLiteral("ctl_%1").arg(id));
  return w;
}

// The button does nothing yet; the caller connects its click and turns off auto-default.
QPushButton* button(const char* text, int id) { return named(new QPushButton(QString::fromLatin1(text)), id); }

// Control ids of the level slots: file, Browse, Labels / Choose Variables, count, format.
constexpr int kFileId[4] = {168, 173, 381, 271};
// The tables share the slot index: slot 1 has 173 for the file, 171 for Browse and 172 for Labels.
// The press methods recover the slot by comparing the pressed id with kBrowseId and kLabelsId, so
// an id must not occur twice in those two tables.
constexpr int kBrowseId[4] = {166, 171, 379, 269};
constexpr int kLabelsId[4] = {167, 172, 380, 270};
constexpr int kCountId[4] = {169, 174, 382, 272};
constexpr int kFormatId[4] = {170, 175, 383, 273};

// The group titles of the slots.
QString slottitle(int type, int slot, bool statdialog) {
  const veq::ProgramSpec& p = typespec(type);
  const char* name = slot >= 0 && slot < p.levels ? p.levelnames[slot] : nullptr;
  // A slot outside the type's levels has no name and takes the numbered title, as does a name that
  // itself starts with "Level-": slot 1 gives "Level-2 Specification".
  if (!name || std::strncmp(name, "Level-", 6) == 0) return QStringLiteral("Level-%1 Specification").arg(slot + 1);
  // The rows, columns and clusters: ZUK2's build dialogs write "Level" with a capital.
  const bool capital = type == kZuk2 && !statdialog;
  return QStringLiteral("%1-%2 Specification").arg(QLatin1String(name), capital ? QStringLiteral("Level") : QStringLiteral("level"));
}

// The order matters: a text's position becomes its button id in structuregroup and so the number
// held in MdmForm::structure. Moving an entry would change the meaning of stored numbers.
QStringList structurechoices(int type) {
  if (type == kVeq2)
    return {QStringLiteral("cross sectional (persons within groups)"), QStringLiteral("measures within groups"),
            QStringLiteral("longitudinal (occasions within persons)")};
  return {QStringLiteral("cross sectional"), QStringLiteral("cross-sectional with measurement model at level-1"),
          QStringLiteral("longitudinal"), QStringLiteral("longitudinal with measurement model at level-1")};
}

// Returns the box for the caller to place and hands the button group back through the reference,
// with owner as its parent. The texts follow mtype.modeltype at the moment of the call, three for
// kVeq2 and four otherwise.
QGroupBox* structuregroup(QButtonGroup*& group, QWidget* owner) {
  auto* box = new QGroupBox(QStringLiteral("Structure of Data - this affects the notation only!"));
  auto* lay = new QVBoxLayout(box);
  group = new QButtonGroup(owner);
  const QStringList texts = structurechoices(mtype.modeltype);
  for (int i = 0; i < texts.size(); ++i) {
    auto* r = named(new QRadioButton(texts[i]), 225 + i);
    group->addButton(r, i);
    lay->addWidget(r);
  }
  return box;
}

// Opens a viewer without waiting for it to close. The file is read once, so later changes to it do
// not show; a file that cannot be opened puts a message in the viewer instead.
void showtextwindow(QWidget* owner, const std::string& path) {
  QFile f(q(path));
  auto* v = new QPlainTextEdit(owner);
  // A widget with a parent is normally drawn inside it; this flag makes the viewer a window of its
  // own, while owner still destroys it if it is open when owner goes.
  v->setWindowFlag(Qt::Window);
  v->setAttribute(Qt::WA_DeleteOnClose);
  v->setObjectName(QStringLiteral("textviewer"));
  v->setReadOnly(true);
  v->setWindowTitle(q(path));
  v->setFont(QFont(QStringLiteral("DejaVu Sans Mono")));
  if (f.open(QIODevice::ReadOnly)) v->setPlainText(QString::fromLocal8Bit(f.readAll()));
  else v->setPlainText(QStringLiteral("Cannot open ") + q(path));
  v->resize(640, 480);
  v->show();
}

// Unlike the viewer this one is modal: it returns after Save or Cancel, so edittemplate can read
// the file again right after the call. Cancel leaves the file untouched.
void edittextfile(QWidget* owner, const std::string& path) {
  QDialog d(owner);
  d.setWindowTitle(q(path));
  auto* lay = new QVBoxLayout(&d);
  auto* e = new QPlainTextEdit;
  e->setFont(QFont(QStringLiteral("DejaVu Sans Mono")));
  QFile f(q(path));
  if (f.open(QIODevice::ReadOnly)) e->setPlainText(QString::fromLocal8Bit(f.readAll()));
  // Closed before the dialog runs, so the file is not held open while the user edits or while
  // writeoutput replaces its contents.
  f.close();
  lay->addWidget(e);
  auto* box = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel);
  QObject::connect(box, &QDialogButtonBox::accepted, &d, &QDialog::accept);
  QObject::connect(box, &QDialogButtonBox::rejected, &d, &QDialog::reject);
  lay->addWidget(box);
  d.resize(640, 480);
  if (d.exec() != QDialog::Accepted) return;
  // The template's lines end in CR LF, as the front end writes them.
  QString text = e->toPlainText();
  // Line ends are first brought down to LF and then all widened, so a CR LF already present does
  // not turn into CR CR LF: "a CR LF b LF" becomes "a LF b LF" and then "a CR LF b CR LF".
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
  // The last line gets its line end too; an empty text is saved as a single CR LF.
  if (!text.endsWith(QStringLiteral("\r\n"))) text += QStringLiteral("\r\n");
  const QByteArray bytes = text.toLocal8Bit();
  // The writer reports success only when the full byte count went out, so a short write counts as
  // a failure and brings up the message.
  if (!writeoutput(q(path), [&](QIODevice& out) { return out.write(bytes) == bytes.size(); }))
    showmsg("Cannot open mdm template file");
}

// The open-file dialog of a Stat/Transfer file: one filter per kind this build reads.
std::string choosestfile(QWidget* owner, int slot, std::string* keyword) {
  static const char* const kTitles[4] = {"Choose Level-1 File", "Choose Row-level File", "Choose Column-level File",
                                         "Choose Cluster-level File"};
  // The row, column and cluster titles are used where rowslot gives 1, and there the slot indexes
  // kTitles directly. Other types get the number, slot 1 reading "Choose Level-2 File".
  QString title = rowslot(mtype.modeltype) == 1 ? QLatin1String(kTitles[slot])
                                                              : QStringLiteral("Choose Level-%1 File").arg(slot + 1);
  QStringList filters;
  const auto& entries = readablesttypes();
  // The filters are built in the order of entries, which lets the position of the chosen filter
  // lead back to its table entry below.
  for (int e : entries) filters << q(stfilter(e));
  QFileDialog d(owner, title, q(paths.curdir.empty() ? std::string(".") : paths.curdir));
  d.setOption(QFileDialog::DontUseNativeDialog, true);
  d.setFileMode(QFileDialog::ExistingFile);
  d.setNameFilters(filters);
  if (d.exec() != QDialog::Accepted || d.selectedFiles().isEmpty()) {
    // Cancelling marks the file type as unset and leaves *keyword as it was; the empty result is
    // what tells the caller that no file was chosen.
    buildspec.sttypeid = -1;
    return {};
  }
  // indexOf gives -1 when the selected filter is not in the list, and the first entry is then
  // used. This needs at least one readable type, and keyword must not be null.
  const int which = static_cast<int>(filters.indexOf(d.selectedNameFilter()));
  const int entry = entries[static_cast<size_t>(which < 0 ? 0 : which)];
  *keyword = veq::StFileTypeTable[entry].keyword;
  return s8(d.selectedFiles().first());
}

// Kind 2004 goes to the Stat/Transfer chooser and needs a keyword to write to; the other kinds
// ignore keyword, so their callers may pass null. openfiledlg reports a chosen file with 0, and
// anything else becomes an empty path, read by callers as cancelled.
std::string choosebydialog(QWidget* owner, int kind, int slot, bool save, std::string* keyword) {
  if (kind == 2004) return choosestfile(owner, slot, keyword);
  std::string path;
  return openfiledlg(owner, save, kind, slot, path) == 0 ? path : std::string();
}

bool asknotsaved(QWidget* owner) {
  QMessageBox box(QMessageBox::Information, QString::fromLatin1(kMsgCaption),
                  QStringLiteral("This MDM specification has not been saved."), QMessageBox::NoButton, owner);
  QPushButton* ok = box.addButton(QStringLiteral("That's OK"), QMessageBox::AcceptRole);
  box.addButton(QMessageBox::Cancel);
  box.exec();
  // Only the "That's OK" button counts as agreement; Cancel and Escape both give false.
  return box.clickedButton() == ok;
}

MdmDialogHooks defaulthooks() {
  MdmDialogHooks h;
  // The front end's one process starter (the run window's while the window layer is up).
  h.run = [](const std::string& program, const std::vector<std::string>& args) {
    // The exit code is meaningful only for a program that ran, so one that did not start is
    // reported as -1 and not as a 0 that would look like success.
    const RunOutcome o = startprogram(program, args, true);
    return o.started ? o.exitcode : -1;
  };
  h.showtext = showtextwindow;
  h.edittext = edittextfile;
  h.choosefile = choosebydialog;
  h.notsaved = asknotsaved;
  return h;
}

// OK (135) and Cancel (2) of a dialog.
QDialogButtonBox* okcancel(QDialog* d) {
  // The connections name QDialog's slots, but these are virtual: a dialog that overrides accept or
  // reject has its own version run, and can stay open when its input is refused.
  auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  box->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("ctl_135"));
  box->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("ctl_2"));
  QObject::connect(box, &QDialogButtonBox::accepted, d, &QDialog::accept);
  QObject::connect(box, &QDialogButtonBox::rejected, d, &QDialog::reject);
  return box;
}

// The template and MDM name fields at the top of both Make-MDM dialogs.
void namefields(QBoxLayout* lay, QLineEdit*& tmpl, QLineEdit*& mdmname, const char* tmpllabel, const char* mdmlabel) {
  // The template field is read-only, so its text changes through fromform after a template is
  // opened or saved; the MDM name is typed freely. Both fields go back to the dialog through the
  // references.
  auto* top = new QGridLayout;
  top->addWidget(new QLabel(QLatin1String(tmpllabel)), 0, 0);
  tmpl = dlg::readonlyfield(named(new QLineEdit, 176));
  top->addWidget(tmpl, 0, 1);
  top->addWidget(new QLabel(QLatin1String(mdmlabel)), 1, 0);
  mdmname = named(new QLineEdit, 158);
  top->addWidget(mdmname, 1, 1);
  lay->addLayout(top);
}

// "Open mdmt file" and "Edit mdmt file" of both dialogs: the template read into form; false when
// nothing was read.
bool opentemplate(QWidget* owner, MdmForm& form) {
  // Cleared before the chooser opens, so a cancelled choice leaves no template path and "Edit mdmt
  // file" then does nothing. The form is changed only once a file has been chosen.
  paths.templatepath.clear();
  const std::string p = mdmdialoghooks().choosefile(owner, 302, 0, false, nullptr);
  if (p.empty()) return false;
  paths.templatepath = p;
  form.templatename = p;
  return loadmdmtemplate(form) == 1;
}

void edittemplate(QWidget* owner, MdmForm& form) {
  if (paths.templatepath.empty()) return;
  mdmdialoghooks().edittext(owner, paths.templatepath);
  // The hook does not tell whether the user saved, so the template is read back in either case.
  // Field changes not yet saved give way to the file's contents, which is why the changed flag is
  // cleared.
  mdmdialog.mdmchanged = 0;
  loadmdmtemplate(form);
}

// Adds one row of buttons that all report to press with their id. Each connection keeps its own
// copy of press, so the function passed in may be a temporary.
void addbuttons(QBoxLayout* lay, std::initializer_list<std::pair<const char*, int>> items, QDialog* d,
                const std::function<void(int)>& press) {
  auto* row = new QHBoxLayout;
  for (const auto& [text, id] : items) {
    QPushButton* b = button(text, id);
    // Without this, Enter in a text field of the dialog could press one of these buttons.
    b->setAutoDefault(false);
    // A structured binding cannot be captured by a lambda before C++20, so the id is copied into a
    // plain variable first.
    const int cid = id;
    QObject::connect(b, &QPushButton::clicked, d, [press, cid] { press(cid); });
    row->addWidget(b);
  }
  lay->addLayout(row);
}

}  // namespace

// The hooks are built on first use and returned by reference, so a test can replace a single one
// and the dialogs pick it up at the next press. resetmdmdialoghooks puts the whole set back.
MdmDialogHooks& mdmdialoghooks() {
  static MdmDialogHooks hooks = defaulthooks();
  return hooks;
}

void resetmdmdialoghooks() { mdmdialoghooks() = defaulthooks(); }

// ---- Select MDM type.

SelectMdmTypeDialog::SelectMdmTypeDialog(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("dlg_2510"));
  setWindowTitle(QStringLiteral("Select MDM type"));
  auto* lay = new QHBoxLayout;
  struct Group {
    const char* title;
    std::vector<std::pair<const char*, int>> types;
  };
  const Group groups[3] = {{"Nested Models", {{"VEQ2", kVeq2}, {"VEQ3", kVeq3}, {"VEQ4", kVeq4}}},
                           {"Multivariate Models", {{"NOKT", kNokt}, {"NOKT2", kNokt2}}},
                           {"Cross-classified Models", {{"ZUK2", kZuk2}, {"VEQ-ZUK", kVeqzuk}, {"ZUK3", kZuk3}}}};
  // Radio buttons exclude each other by themselves only within one parent. The types are spread
  // over three boxes, so one shared group keeps a single type checked across all of them.
  auto* group = new QButtonGroup(this);
  const int checked = mdmtypechecked();
  for (const Group& g : groups) {
    auto* box = new QGroupBox(QLatin1String(g.title));
    auto* bl = new QVBoxLayout(box);
    for (const auto& [text, t] : g.types) {
      // The object name comes from kTypeRadio[t], which accept uses to find the button of each
      // type again.
      auto* r = named(new QRadioButton(QLatin1String(text)), kTypeRadio[t]);
      r->setEnabled(mdmtypeenabled(t));
      r->setChecked(t == checked);
      group->addButton(r, t);
      bl->addWidget(r);
    }
    lay->addWidget(box);
  }
  auto* outer = new QVBoxLayout(this);
  outer->addLayout(lay);
  outer->addWidget(okcancel(this));
  applycolours(this);
}

// Ends the dialog with the result of applymdmtype and not with the usual Accepted, because
// makenewmdm reads a 0 from exec as a reason to stop. With no button checked, type 0 is passed on.
void SelectMdmTypeDialog::accept() {
  int checked = 0;
  for (int t = 1; t <= 8; ++t) {
    auto* r = findChild<QRadioButton*>(QStringLiteral("ctl_%1").arg(kTypeRadio[t]));
    if (r && r->isChecked()) checked = t;
  }
  done(applymdmtype(checked));
}

// Cancel also clears the model type, so no type from an earlier choice remains in effect.
void SelectMdmTypeDialog::reject() {
  mtype.modeltype = kNoType;
  done(0);
}

// ---- ASCII dialog.

AsciiMdmDialog::AsciiMdmDialog(QWidget* parent) : QDialog(parent) {
  // The type is read once here, but toform, fromform and press loop over mtype.nlevels again. The
  // type must therefore stay the same while the dialog is open, or they would reach for fields
  // that were not built.
  const int type = mtype.modeltype;
  setObjectName(QStringLiteral("dlg_%1").arg(asciidialogid(type)));
  setWindowTitle(q(asciititle(type)));
  auto* lay = new QVBoxLayout(this);
  namefields(lay, tmpl_, mdmname_, "MDM template file:", "MDM File Name (you will want to use a .mdm suffix)");
  auto* slotgrid = new QGridLayout;
  for (int s = 0; s < mtype.nlevels; ++s) {
    auto* box = new QGroupBox(slottitle(type, s, false));
    auto* g = new QGridLayout(box);
    files_[s] = named(new QLineEdit, kFileId[s]);
    g->addWidget(new QLabel(QStringLiteral("File name:")), 0, 0);
    g->addWidget(files_[s], 0, 1, 1, 3);
    QPushButton* browse = button("Browse", kBrowseId[s]);
    QPushButton* labels = button("Labels", kLabelsId[s]);
    g->addWidget(browse, 1, 0);
    g->addWidget(labels, 1, 1);
    g->addWidget(new QLabel(QStringLiteral("Number of Variables")), 1, 2);
    nvars_[s] = named(new QLineEdit, kCountId[s]);
    nvars_[s]->setMaximumWidth(60);
    g->addWidget(nvars_[s], 1, 3);
    g->addWidget(new QLabel(QStringLiteral("Data Format\n(FORTRAN-Style)")), 2, 0);
    formats_[s] = named(new QLineEdit, kFormatId[s]);
    g->addWidget(formats_[s], 2, 1, 1, 3);
    for (QPushButton* b : {browse, labels}) {
      b->setAutoDefault(false);
      const int id = b == browse ? kBrowseId[s] : kLabelsId[s];
      connect(b, &QPushButton::clicked, this, [this, id] { press(id); });
    }
    // Two boxes a row: slots 0 and 1 fill the first row, slots 2 and 3 the second.
    slotgrid->addWidget(box, s / 2, s % 2);
  }
  lay->addLayout(slotgrid);
  // Types that are not hierarchical have no structure choice, which is why toform and fromform
  // test structure_ before using it.
  if (mtype.ishier) lay->addWidget(structuregroup(structure_, this));
  addbuttons(lay, {{"Open mdmt file", 179}, {"Save mdmt file", 186}, {"Edit mdmt file", 152}, {"Missing Data", 262}},
             this, [this](int id) { press(id); });
  addbuttons(lay, {{"Make MDM", 157}, {"Check Stats", 139}, {"Done", 2}}, this, [this](int id) { press(id); });
  // The button is looked up by name because addbuttons returns nothing, so this must come after
  // the row that creates it.
  if (typespec(type).family == veq::ProgramFamily::multivariate) findChild<QPushButton*>(QStringLiteral("ctl_262"))->setEnabled(false);
  // Filled last, since fromform writes into the fields built above.
  MdmForm form;
  openasciidialog(form);
  fromform(form);
  applycolours(this);
}

MdmForm AsciiMdmDialog::toform() const {
  MdmForm f;
  f.templatename = s8(tmpl_->text());
  f.mdmname = s8(mdmname_->text());
  for (int s = 0; s < mtype.nlevels; ++s) {
    f.files[s] = s8(files_[s]->text());
    // Text that is not a number counts as 0, and fromform shows 0 as a blank field: " 12 " is read
    // as 12, "abc" as 0.
    f.nvars[s] = nvars_[s]->text().trimmed().toInt();
    f.formats[s] = s8(formats_[s]->text());
  }
  // checkedId is -1 while no button is checked; this is turned into the first structure, 0.
  if (structure_) f.structure = structure_->checkedId() < 0 ? 0 : structure_->checkedId();
  return f;
}

void AsciiMdmDialog::fromform(const MdmForm& f) {
  tmpl_->setText(q(f.templatename));
  mdmname_->setText(q(f.mdmname));
  for (int s = 0; s < mtype.nlevels; ++s) {
    files_[s]->setText(q(f.files[s]));
    nvars_[s]->setText(f.nvars[s] ? QString::number(f.nvars[s]) : QString());
    formats_[s]->setText(q(f.formats[s]));
  }
  // A structure number without a button, such as 3 for a type with three choices, leaves the
  // current choice alone.
  if (structure_ && structure_->button(f.structure)) structure_->button(f.structure)->setChecked(true);
}

// Escape and the window's close button take the same way as "Done", whose id is 2, so asciidone
// can keep the dialog open.
void AsciiMdmDialog::reject() { press(2); }

// Takes a snapshot of the fields, then handles the Browse and Labels ids of the slots, and last
// the fixed commands. Commands that may change the form end with fromform, as the form is a copy
// and the fields would otherwise keep their old text.
void AsciiMdmDialog::press(int id) {
  MdmDialogHooks& h = mdmdialoghooks();
  buildspec.rawtype = kKindAscii;
  MdmForm form = toform();
  for (int s = 0; s < mtype.nlevels; ++s) {
    if (id == kBrowseId[s]) {
      const std::string p = h.choosefile(this, 303, s, false, nullptr);
      // A cancelled choice returns before the path, the field and the changed flag are touched.
      if (p.empty()) return;
      paths.rawpaths[s] = p;
      files_[s]->setText(q(p));
      mdmdialog.mdmchanged = 1;
      return;
    }
    if (id == kLabelsId[s]) {
      // asciilabels returns the resource number under which the labels dialog is named; 0 means
      // the labels cannot be entered now and no dialog opens.
      const int res = asciilabels(form, s);
      if (res == 0) return;
      LabelsDialog d(this, s, res);
      d.exec();
      return;
    }
  }
  switch (id) {
    case 262: {
      MissingDataDialog d(this);
      d.exec();
      break;
    }
    case 179:
      opentemplate(this, form);
      fromform(form);
      break;
    case 186: {
      const std::string p = h.choosefile(this, 302, 0, true, nullptr);
      if (p.empty()) break;
      paths.templatepath = p;
      form.templatename = p;
      // The changed flag is cleared only after a successful write, so a failed save still counts
      // as unsaved.
      if (writemdmtemplate(form)) mdmdialog.mdmchanged = 0;
      fromform(form);
      break;
    }
    case 152:
      edittemplate(this, form);
      fromform(form);
      break;
    case 157:
      makemdm(form, h.run);
      fromform(form);
      update();
      break;
    case 139:
      h.showtext(this, checkstats());
      break;
    case 2:
      // asciidone decides whether the dialog may close. done is called directly because reject
      // would lead back to this method.
      if (asciidone()) done(0);
      break;
    default:
      break;
  }
}

// ---- Labels.

LabelsDialog::LabelsDialog(QWidget* parent, int slot, int resource) : QDialog(parent), slot_(slot) {
  setObjectName(QStringLiteral("dlg_%1").arg(resource));
  setWindowTitle(QStringLiteral("Enter Variable Labels"));
  const LabelsForm f = labelsform(slot);
  auto* inner = new QWidget;
  auto* g = new QGridLayout(inner);
  g->addWidget(new QLabel(QStringLiteral("Name")), 0, 1);
  // Missing values and indicators both use grid column 2, so the layout counts on labelsform
  // asking for at most one of them.
  if (f.showmissing) g->addWidget(new QLabel(QStringLiteral("Missing Value")), 0, 2);
  if (f.showindicators) g->addWidget(new QLabel(QStringLiteral("Indicator")), 0, 2);
  for (size_t i = 0; i < f.names.size(); ++i) {
    const int r = static_cast<int>(i) + 1;
    g->addWidget(new QLabel(QString::number(r)), r, 0);
    auto* e = new QLineEdit(q(f.names[i]));
    e->setMaxLength(11);
    // Numbered names stop after 24 rows to keep the columns apart: names run from 195 to 218 and
    // missing values from 225 to 248. Row index 24 becomes ctl_name24; continued numbering would
    // reach 225 at index 30 and clash with the first missing value.
    e->setObjectName(i < 24 ? QStringLiteral("ctl_%1").arg(195 + static_cast<int>(i)) : QStringLiteral("ctl_name%1").arg(i));
    names_.push_back(e);
    g->addWidget(e, r, 1);
    if (f.showmissing) {
      auto* m = new QLineEdit(q(f.missing[i]));
      m->setMaxLength(19);
      m->setEnabled(f.missingenabled[i]);
      m->setObjectName(i < 24 ? QStringLiteral("ctl_%1").arg(225 + static_cast<int>(i)) : QStringLiteral("ctl_miss%1").arg(i));
      missing_.push_back(m);
      g->addWidget(m, r, 2);
    }
    if (f.showindicators) {
      auto* c = new QCheckBox;
      c->setChecked(f.indicators[i]);
      c->setObjectName(i < 24 ? QStringLiteral("ctl_%1").arg(1401 + static_cast<int>(i)) : QStringLiteral("ctl_ind%1").arg(i));
      indicators_.push_back(c);
      g->addWidget(c, r, 2);
    }
  }
  // The headings stay over their fields: a short list keeps its rows at the top of the area
  // instead of spreading them over its height.
  g->setRowStretch(static_cast<int>(f.names.size()) + 1, 1);
  auto* area = new QScrollArea;
  area->setWidget(inner);
  area->setWidgetResizable(true);
  auto* lay = new QVBoxLayout(this);
  lay->addWidget(area);
  lay->addWidget(okcancel(this));
  if (!names_.empty()) names_[0]->setFocus();
  resize(360, 420);
  applycolours(this);
}

void LabelsDialog::accept() {
  // Starts from a fresh labelsform, so settings without a field here keep their current values. A
  // column that was not shown has an empty widget list, its loop does nothing, and its data stays
  // as it is. When applylabels refuses, the dialog stays open with the typed text.
  LabelsForm f = labelsform(slot_);
  for (size_t i = 0; i < names_.size() && i < f.names.size(); ++i) f.names[i] = s8(names_[i]->text().trimmed());
  for (size_t i = 0; i < missing_.size() && i < f.missing.size(); ++i) f.missing[i] = s8(missing_[i]->text().trimmed());
  for (size_t i = 0; i < indicators_.size() && i < f.indicators.size(); ++i) f.indicators[i] = indicators_[i]->isChecked();
  if (applylabels(slot_, f)) QDialog::accept();
}

// ---- Missing data.

MissingDataDialog::MissingDataDialog(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("dlg_2500"));
  setWindowTitle(QStringLiteral("Missing Data"));
  auto* lay = new QVBoxLayout(this);
  // Builds one box with two radio buttons in a group of their own, so a choice in one pair does
  // not uncheck another. The buttons come back through the references for accept to read.
  auto pair = [&](const char* title, const char* a, int ida, const char* b, int idb, QRadioButton*& ra, QRadioButton*& rb) {
    auto* box = new QGroupBox(QLatin1String(title));
    auto* bl = new QHBoxLayout(box);
    ra = named(new QRadioButton(QLatin1String(a)), ida);
    rb = named(new QRadioButton(QLatin1String(b)), idb);
    auto* g = new QButtonGroup(this);
    g->addButton(ra);
    g->addButton(rb);
    bl->addWidget(ra);
    bl->addWidget(rb);
    lay->addWidget(box);
  };
  pair("Missing Data?", "Yes", 184, "No", 185, yes_, no_);
  pair("Delete missing data when:", "making mdm", 180, "running analyses", 181, making_, analysis_);
  pair("", "Same", 260, "Different", 261, same_, different_);
  lay->addWidget(new QLabel(QStringLiteral("If the missing value is the same for all variables,\n"
                                           "click the Same button, otherwise click Different.\n"
                                           "The missing values then need to be entered on\n"
                                           "the level-1 Labels screen.")));
  const MissingForm f = missingform();
  yes_->setChecked(f.yes);
  no_->setChecked(f.no);
  making_->setChecked(f.making);
  analysis_->setChecked(f.analysis);
  same_->setChecked(f.same);
  different_->setChecked(f.different);
  lay->addWidget(okcancel(this));
  applycolours(this);
}

// The six buttons are read singly, so a pair with neither side chosen reaches applymissing as two
// false values. The dialog closes only if that call accepts the form.
void MissingDataDialog::accept() {
  MissingForm f;
  f.yes = yes_->isChecked();
  f.no = no_->isChecked();
  f.making = making_->isChecked();
  f.analysis = analysis_->isChecked();
  f.same = same_->isChecked();
  f.different = different_->isChecked();
  if (applymissing(f)) QDialog::accept();
}

// ---- Statistics-package dialog.

StatMdmDialog::StatMdmDialog(QWidget* parent) : QDialog(parent) {
  const int type = mtype.modeltype;
  nslots_ = mtype.nlevels;
  setObjectName(QStringLiteral("dlg_%1").arg(statdialogid(type)));
  setWindowTitle(q(stattitle(type)));
  auto* lay = new QVBoxLayout(this);
  namefields(lay, tmpl_, mdmname_, "MDM template file", "MDM File Name (use .mdm suffix)");
  auto* kindrow = new QHBoxLayout;
  kindrow->addWidget(new QLabel(QStringLiteral("Input File Type")));
  kind_ = named(new QComboBox, 372);
  for (const auto& e : kindentries()) kind_->addItem(q(e));
  kindrow->addWidget(kind_, 1);
  lay->addLayout(kindrow);
  auto* grid = new QGridLayout;
  const bool spatial = typespec(type).spatial;
  // A spatial type gets three boxes whatever its level count, because slot 2 holds the dependence
  // file there instead of a level.
  const int shown = spatial ? 3 : nslots_;
  for (int s = 0; s < shown; ++s) {
    QString title = spatial && s == 2 ? QStringLiteral("Spatial Dependence Specification") : slottitle(type, s, true);
    auto* box = new QGroupBox(title);
    auto* g = new QGridLayout(box);
    if (spatial && s == 2) {
      spatial_ = named(new QCheckBox(QStringLiteral("Include spatial dependence matrix")), 286);
      g->addWidget(spatial_, 0, 0, 1, 3);
      g->addWidget(new QLabel(QStringLiteral("Spatial Dep. File Name:")), 1, 0);
    } else {
      g->addWidget(new QLabel(QStringLiteral("File name:")), 1, 0);
    }
    // Read-only, unlike in the ASCII dialog: a path has to come through Browse or a template, and
    // Browse passes it to statbrowse before it is shown.
    files_[s] = dlg::readonlyfield(named(new QLineEdit, kFileId[s]));
    g->addWidget(files_[s], 1, 1, 1, 2);
    browse_[s] = button("Browse", kBrowseId[s]);
    choose_[s] = button("Choose Variables", kLabelsId[s]);
    g->addWidget(browse_[s], 2, 1);
    g->addWidget(choose_[s], 2, 2);
    for (QPushButton* b : {browse_[s], choose_[s]}) {
      b->setAutoDefault(false);
      const int id = b == browse_[s] ? kBrowseId[s] : kLabelsId[s];
      connect(b, &QPushButton::clicked, this, [this, id] { press(id); });
    }
    grid->addWidget(box, s / 2, s % 2);
  }
  lay->addLayout(grid);
  auto* miss = new QGroupBox(QStringLiteral("Missing Data?"));
  auto* ml = new QHBoxLayout(miss);
  missno_ = named(new QRadioButton(QStringLiteral("No")), 260);
  missyes_ = named(new QRadioButton(QStringLiteral("Yes")), 261);
  ml->addWidget(missno_);
  ml->addWidget(missyes_);
  auto* del = new QGroupBox(type == kZuk2 ? QStringLiteral("Delete level-1 missing data when:")
                                          : QStringLiteral("Delete missing level-1 data when:"));
  auto* dl = new QHBoxLayout(del);
  making_ = named(new QRadioButton(QStringLiteral("making mdm")), 180);
  analysis_ = named(new QRadioButton(QStringLiteral("running analyses")), 181);
  dl->addWidget(making_);
  dl->addWidget(analysis_);
  auto* row = new QHBoxLayout;
  row->addWidget(miss);
  row->addWidget(del);
  lay->addLayout(row);
  if (mtype.ishier) lay->addWidget(structuregroup(structure_, this));
  addbuttons(lay, {{"Open mdmt file", 179}, {"Save mdmt file", 186}, {"Edit mdmt file", 152}}, this,
             [this](int id) { press(id); });
  addbuttons(lay, {{"Make MDM", 157}, {"Check Stats", 139}, {"Done", 2}}, this, [this](int id) { press(id); });
  // The signal is clicked, which setChecked does not send, so fromform can set the buttons without
  // changing buildspec.
  connect(missno_, &QRadioButton::clicked, this, [this] {
    buildspec.deletenow = 1;
    buildspec.l1missing = 0;
    for (QRadioButton* r : {making_, analysis_}) {
      // An exclusive radio button that is checked ignores setChecked(false), so exclusiveness is
      // lifted while both deletion choices are cleared and then restored.
      r->setAutoExclusive(false);
      r->setChecked(false);
      r->setAutoExclusive(true);
      r->setEnabled(false);
    }
  });
  connect(missyes_, &QRadioButton::clicked, this, [this] {
    // A deletenow other than 0 or 1 is brought to 1, so exactly one deletion choice can be checked
    // below: 1 selects "making mdm", 0 "running analyses".
    if (buildspec.deletenow != 0 && buildspec.deletenow != 1) buildspec.deletenow = 1;
    buildspec.l1missing = 1;
    making_->setEnabled(true);
    analysis_->setEnabled(typespec(mtype.modeltype).analysisdeletion);
    (buildspec.deletenow ? making_ : analysis_)->setChecked(true);
  });
  connect(kind_, &QComboBox::activated, this, [this](int entry) {
    const int k = kindofentry(entry);
    // An entry that stands for no kind leaves the earlier file type in force.
    if (k > 0) buildspec.rawtype = k;
  });
  if (spatial_) {
    // Ticking the box enables Browse alone; "Choose Variables" follows once a file has been
    // picked. Unticking drops the file from both the field and paths, so an old dependence file is
    // not left behind. This signal also fires on setChecked, which is why fromform blocks it.
    connect(spatial_, &QCheckBox::toggled, this, [this](bool on) {
      buildspec.spatialfile = on ? 1 : 0;
      rawidflags[2].id[0] = on ? 1 : 0;
      browse_[2]->setEnabled(on);
      if (!on) {
        choose_[2]->setEnabled(false);
        files_[2]->clear();
        paths.rawpaths[2].clear();
      }
      mdmdialog.mdmchanged = 1;
    });
  }
  MdmForm form;
  openstatdialog(form);
  enableslots(!form.templatename.empty());
  fromform(form);
  // These two steps follow fromform because it sets the enabled state of the same buttons and
  // could otherwise undo them.
  if (typespec(type).family == veq::ProgramFamily::multivariate)
    for (QRadioButton* r : {missno_, missyes_, making_, analysis_}) r->setEnabled(false);
  if (!typespec(type).analysisdeletion) analysis_->setEnabled(false);
  applycolours(this);
}

// Variables can be chosen once a template or a file is known. Slots without a box have a null
// button and are skipped; a spatial slot 2 also needs its check box on, whatever the argument
// says.
void StatMdmDialog::enableslots(bool on) {
  for (int s = 0; s < 4; ++s)
    if (choose_[s]) choose_[s]->setEnabled(on);
  if (spatial_) {
    browse_[2]->setEnabled(buildspec.spatialfile == 1);
    choose_[2]->setEnabled(on && buildspec.spatialfile == 1);
  }
}

MdmForm StatMdmDialog::toform() const {
  MdmForm f;
  f.templatename = s8(tmpl_->text());
  f.mdmname = s8(mdmname_->text());
  for (int s = 0; s < 4; ++s)
    if (files_[s]) f.files[s] = s8(files_[s]->text());
  f.missingyes = missyes_->isChecked();
  f.delmaking = making_->isChecked();
  f.delanalysis = analysis_->isChecked();
  f.spatial = spatial_ && spatial_->isChecked();
  if (structure_) f.structure = structure_->checkedId() < 0 ? 0 : structure_->checkedId();
  return f;
}

void StatMdmDialog::fromform(const MdmForm& f) {
  tmpl_->setText(q(f.templatename));
  mdmname_->setText(q(f.mdmname));
  for (int s = 0; s < 4; ++s)
    if (files_[s]) files_[s]->setText(q(f.files[s]));
  // The file type is taken from buildspec and not from the form, since the combo box writes its
  // choice there.
  kind_->setCurrentIndex(entryofkind(buildspec.rawtype));
  if (!mtype.ismulti) {
    missyes_->setChecked(f.missingyes);
    missno_->setChecked(!f.missingyes);
    making_->setEnabled(f.missingyes);
    analysis_->setEnabled(f.missingyes && typespec(mtype.modeltype).analysisdeletion);
    making_->setChecked(f.delmaking);
    analysis_->setChecked(f.delanalysis);
  }
  if (spatial_) {
    // Without the block, a change of the box would run the toggled handler, which marks the
    // specification as changed and, on unticking, empties the slot's path.
    const QSignalBlocker block(spatial_);
    spatial_->setChecked(f.spatial);
  }
  if (structure_ && structure_->button(f.structure)) structure_->button(f.structure)->setChecked(true);
}

// Escape and closing go through "Done" here too, so the question about unsaved changes is not
// skipped.
void StatMdmDialog::reject() { press(2); }

void StatMdmDialog::press(int id) {
  MdmDialogHooks& h = mdmdialoghooks();
  MdmForm form = toform();
  for (int s = 0; s < 4; ++s) {
    if (browse_[s] && id == kBrowseId[s]) {
      std::string keyword;
      // The chooser's kind is 2000 plus the combo box entry, entry 1 giving 2001; kKindOther is
      // the exception and always gives 2004, the Stat/Transfer chooser that fills keyword.
      const int kind = buildspec.rawtype == kKindOther ? 2004 : 2000 + entryofkind(buildspec.rawtype);
      const std::string p = h.choosefile(this, kind, s, false, &keyword);
      if (p.empty()) return;
      // When statbrowse refuses the file, the fields keep what they showed and "Choose Variables"
      // is not enabled.
      if (!statbrowse(form, s, p, keyword)) return;
      fromform(form);
      choose_[s]->setEnabled(true);
      return;
    }
    if (choose_[s] && id == kLabelsId[s]) {
      ChooseVarsDialog d(this, s);
      d.exec();
      return;
    }
  }
  switch (id) {
    case 179: {
      if (opentemplate(this, form)) {
        enableslots(true);
        // Slots 0 and 1 have Browse enabled at all times. From slot 2 on it depends on the type: a
        // further level stays open, while a spatial file follows the setting the template has just
        // loaded.
        for (int s = 0; s < 4; ++s)
          if (browse_[s] && s >= 2) browse_[s]->setEnabled(!spatial_ || buildspec.spatialfile == 1);
      }
      fromform(form);
      break;
    }
    case 186: {
      // The deletion choice is checked before a file name is asked for, so a refused form does not
      // reach the save dialog.
      if (!checkdeletion(form)) break;
      const std::string p = h.choosefile(this, 302, 0, true, nullptr);
      if (p.empty()) break;
      paths.templatepath = p;
      form.templatename = p;
      savetemplate(form, true);
      fromform(form);
      break;
    }
    case 152:
      edittemplate(this, form);
      fromform(form);
      break;
    case 157:
      if (statmakemdm(form, h.run)) {
        fromform(form);
        update();
        // The statistics file opens at once after the build.
        h.showtext(this, statspath());
      } else {
        fromform(form);
      }
      break;
    case 139:
      h.showtext(this, statspath());
      break;
    case 2: {
      // The question is asked only when something changed. Its answer goes to statdone, which has
      // the last word on closing.
      const bool ok = mdmdialog.mdmchanged == 0 || h.notsaved(this);
      if (statdone(ok)) done(0);
      break;
    }
    default:
      break;
  }
}

// ---- Variable choice.

ChooseVarsDialog::ChooseVarsDialog(QWidget* parent, int slot) : QDialog(parent) {
  const int type = mtype.modeltype;
  // Indexed by the model type, which runs from 1 to 8; entry 0 is a filler.
  static constexpr int kIds[9] = {0, 2522, 2523, 2524, 2525, 2550, 2551, 2625, 2634};
  const bool spatial = typespec(type).spatial && slot == 2;
  setObjectName(QStringLiteral("dlg_%1").arg(spatial ? 2622 : kIds[type]));
  setWindowTitle(spatial ? QStringLiteral("Choose spatial dependence variables - VEQ2")
                         : QStringLiteral("Choose variables - %1").arg(QLatin1String(typespec(type).name)));
  // Loaded before the widgets are built, because the scroll bar's range needs the page count.
  page_ = choicepage(slot, 0);
  auto* g = new QGridLayout;
  // A row of data carries one ID for each level above the first: the first column is always shown,
  // the second from three levels on and the third from four.
  const bool idcols[3] = {true, mtype.nlevels >= 3, mtype.nlevels >= 4};
  const bool indcol = slot == 0 && typespec(type).family == veq::ProgramFamily::multivariate;
  // The ID columns by family: the units each ID names.
  const char* heads[5] = {"mdm", "ID", "L2id", "", "Indicator"};
  if (rowslot(type) == 1) {
    heads[1] = "rowid";
    heads[2] = "colid";
    heads[3] = "clusid";
  } else if (rowslot(type) == 2) {
    heads[1] = "L2id";
    heads[2] = "rowid";
    heads[3] = "colid";
  } else if (mtype.nlevels == 3) {
    // The second heading already reads "L2id", so three levels show "L3id" and "L2id".
    heads[1] = "L3id";
  } else if (mtype.nlevels == 4) {
    heads[1] = "L4id";
    heads[2] = "L3id";
    heads[3] = "L2id";
  }
  g->addWidget(new QLabel(QStringLiteral("Variable")), 0, 0);
  for (int c = 0; c < 5; ++c) {
    const bool on = c == 0 || (c >= 1 && c <= 3 && idcols[c - 1]) || (c == 4 && indcol);
    if (on) g->addWidget(new QLabel(QLatin1String(heads[c])), 0, c + 1);
  }
  for (int r = 0; r < kChoicePage; ++r) {
    names_[r] = named(new QLabel, 195 + r);
    g->addWidget(names_[r], r + 1, 0);
    // The first two columns interleave: row 0 has 300 and 299, row 1 has 302 and 301. The next two
    // start 50 apart, so their ids stay distinct for up to 25 rows: row 24 has 1347 and 1397,
    // below the indicators at 1401.
    const int ids[5] = {300 + 2 * r, 299 + 2 * r, 1299 + 2 * r, 1349 + 2 * r, 1401 + r};
    for (int c = 0; c < 5; ++c) {
      auto* b = named(new QCheckBox, ids[c]);
      boxes_[r][c] = b;
      const bool on = c == 0 || (c >= 1 && c <= 3 && idcols[c - 1]) || (c == 4 && indcol);
      // Boxes of unused columns are created and hidden, so fill and take can index all five
      // without testing for null.
      b->setVisible(on);
      g->addWidget(b, r + 1, c + 1);
      connect(b, &QCheckBox::toggled, this, [this, r, c](bool checked) {
        // fill sets the boxes through setChecked, which sends this signal as well. Without the
        // guard each box would be handled as a user's click and start fill again.
        if (filling_) return;
        // The click is worked out on page_, so the boxes are copied there first. clickchoice may
        // alter other marks, and fill then shows the outcome.
        take();
        clickchoice(page_, r, c, checked);
        fill();
      });
    }
  }
  auto* lay = new QVBoxLayout(this);
  lay->addLayout(g);
  auto* bottom = new QHBoxLayout;
  pagetext_ = new QLabel;
  pagetext_->setObjectName(QStringLiteral("pagetext"));
  scroll_ = named(new QScrollBar(Qt::Horizontal), 373);
  scroll_->setRange(0, page_.pagecount - 1);
  scroll_->setPageStep(1);  // the range counts pages: a handle of one page
  scroll_->setEnabled(page_.pagecount > 1);
  connect(scroll_, &QScrollBar::valueChanged, this, [this](int v) { turnpage(v); });
  bottom->addWidget(pagetext_);
  bottom->addWidget(scroll_, 1);
  lay->addLayout(bottom);
  lay->addWidget(okcancel(this));
  auto* all = new QShortcut(QKeySequence(QStringLiteral("Alt+A")), this);
  connect(all, &QShortcut::activated, this, [this] {
    chooseallnumeric(page_.slot);
    // chooseallnumeric is given only the slot, so page_ still holds the old marks and has to be
    // read again before it is shown.
    page_ = choicepage(page_.slot, page_.page);
    fill();
  });
  fill();
  applycolours(this);
}

// Shows page_ in the boxes. Rows beyond the end of a short page are blank, unchecked and disabled,
// and character variables appear in italics.
void ChooseVarsDialog::fill() {
  filling_ = true;
  QFont plain = font();
  QFont text = plain;
  text.setItalic(true);
  for (int r = 0; r < kChoicePage; ++r) {
    const bool has = static_cast<size_t>(r) < page_.rows.size();
    const ChoiceRow row = has ? page_.rows[static_cast<size_t>(r)] : ChoiceRow{};
    names_[r]->setText(q(row.name));
    names_[r]->setFont(row.character ? text : plain);
    // The order here must match the box columns and the order in take, or marks would move to
    // another column.
    const bool checks[5] = {row.mdm, row.id1, row.id2, row.id3, row.indicator};
    const bool enabled[5] = {row.mdmenabled, row.id1enabled, row.id2enabled, row.id3enabled, row.indenabled};
    for (int c = 0; c < 5; ++c) {
      boxes_[r][c]->setChecked(has && checks[c]);
      boxes_[r][c]->setEnabled(has && enabled[c]);
    }
  }
  pagetext_->setText(q(page_.pagetext()));
  filling_ = false;
}

// Copies the boxes back into page_ for the rows it has. Hidden boxes are copied too and return
// what fill last put there.
void ChooseVarsDialog::take() {
  for (size_t r = 0; r < page_.rows.size(); ++r) {
    ChoiceRow& row = page_.rows[r];
    row.mdm = boxes_[r][0]->isChecked();
    row.id1 = boxes_[r][1]->isChecked();
    row.id2 = boxes_[r][2]->isChecked();
    row.id3 = boxes_[r][3]->isChecked();
    row.indicator = boxes_[r][4]->isChecked();
  }
}

// The marks of the page being left must be taken and stored before page_ is replaced, or they
// would be lost.
void ChooseVarsDialog::turnpage(int page) {
  take();
  storechoicepage(page_);
  page_ = choicepage(page_.slot, page);
  // choicepage may settle on another page than the one asked for. The scroll bar is then moved to
  // match, with its signal blocked so that this method is not entered again.
  if (scroll_->value() != page_.page) {
    const QSignalBlocker block(scroll_);
    scroll_->setValue(page_.page);
  }
  fill();
}

// Only the visible page is taken here, as turnpage has already stored the pages left before it.
void ChooseVarsDialog::accept() {
  take();
  if (applychoice(page_)) QDialog::accept();
}

void ChooseVarsDialog::reject() {
  // Pages left through turnpage are already stored, so closing the window would not drop their
  // marks; cancelchoice is called for the slot first.
  cancelchoice(page_.slot);
  QDialog::reject();
}

// ---- The commands.

void makenewmdm(QWidget* owner, int command) {
  // "Done" gives the main window this file back when no new one is made, and so does a command
  // that stops before its dialog opens (the model is reset either way).
  mdmdialog.openmdm = mdm.loaded ? paths.mdmpath : std::string();
  mdmdialog.buildfailed = 0;
  // The common way out before a build dialog opens: the earlier path is put back and, if there was
  // one, a cmdnewmodel command is posted. With no earlier file the path just stays empty.
  auto stopped = [] {
    paths.mdmpath = mdmdialog.openmdm;
    if (!paths.mdmpath.empty()) menustate.post(cmdnewmodel, 1);
  };
  resetmodel();
  paths.templatepath.clear();
  // Command 161 means the statistics-package dialog and the other commands the ASCII one, except
  // 179, where templatekind sets this flag from the chosen template.
  bool stat = command == 161;
  if (command == 179) {
    const std::string p = mdmdialoghooks().choosefile(owner, 302, 0, false, nullptr);
    if (p.empty()) return stopped();
    int rawtype = kKindAscii;
    // A result of 0 stops the command before templatepath and the raw type are taken over from the
    // template.
    if (templatekind(p, &rawtype, &stat) == 0) return stopped();
    paths.templatepath = p;
    buildspec.rawtype = rawtype;
  } else {
    SelectMdmTypeDialog d(owner);
    if (d.exec() == 0) return stopped();
  }
  // Needed on both ways: neither a readable template nor a closed type dialog proves here that a
  // type was set, and the dialogs below are built from it.
  if (mtype.modeltype == kNoType) return stopped();
  // The defaults are no missing data and deletion while making the MDM. They are set before the
  // dialog is constructed, as its constructor already reads the build settings.
  buildspec.l1missing = 0;
  buildspec.deletenow = 1;
  settypedefaults();
  if (stat) {
    StatMdmDialog d(owner);
    d.exec();
  } else {
    AsciiMdmDialog d(owner);
    d.exec();
  }
}

}  // namespace wveq
