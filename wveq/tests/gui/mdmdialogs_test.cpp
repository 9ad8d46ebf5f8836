// The Make-MDM dialogs offscreen with the real console programs: for every family an ASCII build
// and an SPSS build made through the dialogs end with the new MDM file open in the main window.
// Screenshots of both dialogs of two families go to build/screenshots.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTimer>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "../e2e/examples.h"
#include "../mdmfamilies.h"
#include "wveq/app/appsetup.h"
#include "wveq/app/mainwindow.h"
#include "wveq/app/mdmdialogs.h"
#include "wveq/app/settings.h"
#include "wveq/mdmbuild/mdmforms.h"
#include "wveq/mdmbuild/templatefile.h"
#include "wveq/model/document.h"
#include "wveq/model/mdmheader.h"
#include "wveq/model/paths.h"
#include "wveq/model/showmsg.h"

using namespace wveq;

namespace {

// Each test drives modal dialogs from timers: it arms a callback per expected dialog, then makes
// the call that opens the first one, and the callbacks run inside that blocking call. The fixture
// replaces the dialogs' hooks, so file choices come from prepared members while messages, shown
// files and program calls are recorded for the checks. The family table supplies both the input
// typed in and the results expected. Callbacks hold references to the test's locals, so a dialog
// must have closed before those locals go. Model, paths and build data are globals, which the
// fixture resets after each test.
const std::string kSav = std::string(VEQ_EXAMPLES) + "/../tests/data/wveq/sav/";

// The style of saving follows the .png ending; grab() renders the widget itself, so nothing has to
// be visible on a real screen.
void screenshot(QWidget* w, const QString& name) {
  QDir().mkpath(QStringLiteral(VEQ_SCREENSHOTS));
  w->grab().save(QStringLiteral(VEQ_SCREENSHOTS "/%1.png").arg(name));
}

// Runs fn on the modal dialog named name as soon as it is the active one.
void whenmodal(const QString& name, std::function<void(QDialog*)> fn, int tries = 400) {
  // Must be armed before the call that opens the dialog, because that call does not return until
  // the dialog closes. Each poll is a new 5 ms single shot, so 400 retries give the dialog about
  // two seconds, counted from the arming and not from the closing of an earlier dialog.
  QTimer::singleShot(5, [name, fn, tries] {
    auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    if (d && d->objectName() == name) {
      fn(d);
    } else if (tries > 0) {
      whenmodal(name, fn, tries - 1);
    } else {
      ADD_FAILURE() << "no dialog " << name.toStdString();
    }
  });
}

template <class W>
W* ctl(QWidget* d, int id) {
  // Controls are found by object name, so id 135 means "ctl_135". The check is an EXPECT because
  // ASSERT cannot be used in a function that returns a value; a missing control is therefore
  // reported and then returned as null.
  W* w = d->findChild<W*>(QStringLiteral("ctl_%1").arg(id));
  EXPECT_NE(w, nullptr) << "ctl_" << id;
  return w;
}

// These five tables are indexed by raw file slot, at most four. Slot 2, for example, has its file
// name in 381, Browse in 379, the labels button in 380, the variable count in 382 and the format
// in 383.
constexpr int kFileId[4] = {168, 173, 381, 271};
constexpr int kBrowseId[4] = {166, 171, 379, 269};
constexpr int kLabelsId[4] = {167, 172, 380, 270};
constexpr int kCountId[4] = {169, 174, 382, 272};
constexpr int kFormatId[4] = {170, 175, 383, 273};

// Tests written with TEST_F share this fixture but have no parameter, so they must not call
// GetParam(); they name their family or model type directly.
class MdmDialogs : public testing::TestWithParam<size_t> {
 protected:
  void SetUp() override {
    setsettingsfile(QStringLiteral("wveq.ini"));
    setupfrontend(QStringLiteral(VEQ_BIN_DIR "/wveq"));
    setmsgsink([this](const std::string& m) { msgs.push_back(m); });
    // The hooks are global and capture this fixture, so TearDown has to put them back before the
    // fixture is destroyed.
    MdmDialogHooks& h = mdmdialoghooks();
    // The console build as the front end starts it (without the pause before the exit).
    h.run = [this](const std::string& prog, const std::vector<std::string>& args) {
      QStringList a;
      for (const auto& s : args) a << QString::fromStdString(s);
      // Recorded before the start, so calls counts every attempt to launch, even one that fails.
      calls.push_back(args);
      QProcess p;
      // With the null device as input, a program that reads an answer gets end of file instead of
      // waiting for a key.
      p.setStandardInputFile(QProcess::nullDevice());
      p.start(QString::fromStdString(prog), a);
      p.waitForFinished(60000);
      return p.exitCode();
    };
    h.showtext = [this](QWidget*, const std::string& path) { shown.push_back(path); };
    h.edittext = [](QWidget*, const std::string&) {};
    // Kind 302 is the template: a save gets templatename, an open gets an empty name, as if
    // nothing was chosen. Other kinds get the raw file of their slot, and at() throws if the test
    // did not fill rawfiles that far.
    h.choosefile = [this](QWidget*, int kind, int slot, bool save, std::string* keyword) -> std::string {
      if (kind == 302) return save ? templatename : std::string();
      if (keyword) *keyword = "spss";
      return rawfiles.at(static_cast<size_t>(slot));
    };
    h.notsaved = [](QWidget*) { return true; };
    w = std::make_unique<MainWindow>();
    w->show();
  }
  void TearDown() override {
    // The window goes first, while the hooks, the message sink and the global model it may use are
    // still in place.
    w.reset();
    resetmdmdialoghooks();
    setmsgsink(nullptr);
    resetall();
    QFile::remove(QStringLiteral("wveq.ini"));
    setsettingsfile(QString());
  }
  // After the dialog closed: the posted open command runs; the new file must be the open one.
  void expectopen(const std::string& mdmname, int type) {
    w->syncmenu();
    EXPECT_TRUE(mdm.loaded) << mdmname << (msgs.empty() ? "" : " last message: " + msgs.back());
    EXPECT_EQ(paths.mdmpath, QDir::current().absoluteFilePath(QString::fromStdString(mdmname)).toStdString());
    EXPECT_EQ(mtype.modeltype, type);
    EXPECT_TRUE(w->windowTitle().contains(QString::fromStdString(mdmname))) << w->windowTitle().toStdString();
  }
  std::unique_ptr<MainWindow> w;
  std::vector<std::string> msgs, shown, rawfiles;
  std::vector<std::vector<std::string>> calls;
  std::string templatename;
};

bool shotfamily(int type) { return type == kVeq2 || type == kZuk3; }

TEST_P(MdmDialogs, AsciiBuildEndsWithTheNewFileOpen) {
  const auto& fam = wveqtest::asciifamilies()[GetParam()];
  // The family table names its example, and building that example leaves the raw files in the
  // working folder where the dialog's file names will find them.
  for (const auto& e : wveqtest::examples())
    if (std::string(e.name) == fam.example) wveqtest::buildexample(e);  // the raw files
  const std::string mdmname = std::string("gui_") + fam.example + ".mdm";
  templatename = std::string("gui_") + fam.example + ".mdmt";
  // Both this callback and the next are armed now and poll side by side. Matching by dialog name
  // keeps the second one waiting while the family choice is still open.
  whenmodal(QStringLiteral("dlg_2510"), [&](QDialog* d) {
    ctl<QRadioButton>(d, kTypeRadio[fam.type])->setChecked(true);
    ctl<QPushButton>(d, 135)->click();
  });
  whenmodal(QStringLiteral("dlg_%1").arg(asciidialogid(fam.type)), [&](QDialog* d) {
    EXPECT_EQ(d->windowTitle().toStdString(), asciititle(fam.type));
    ctl<QLineEdit>(d, 158)->setText(QString::fromStdString(mdmname));
    for (size_t s = 0; s < fam.files.size(); ++s) {
      const auto& sl = fam.files[s];
      ctl<QLineEdit>(d, kFileId[s])->setText(QString::fromLatin1(sl.file));
      ctl<QLineEdit>(d, kCountId[s])->setText(QString::number(sl.names.size()));
      // Typed in lower case on purpose: the comparison after the template is saved expects the
      // table's own spelling back.
      ctl<QLineEdit>(d, kFormatId[s])->setText(QString::fromLatin1(sl.format).toLower());
      // Only the first file of the two NOKT families gets dialog 2501, the one with indicator
      // check boxes; other files get 2530.
      const int res = s == 0 && (fam.type == kNokt || fam.type == kNokt2) ? 2501 : 2530;
      whenmodal(QStringLiteral("dlg_%1").arg(res), [&](QDialog* l) {
        // The heading stands right over its fields, however few they are.
        QLabel* head = nullptr;
        for (QLabel* lb : l->findChildren<QLabel*>())
          if (lb->text() == QStringLiteral("Name")) head = lb;
        ASSERT_NE(head, nullptr);
        QLineEdit* first = ctl<QLineEdit>(l, 195);
        // Distance from the bottom of the heading to the top of the first field, both in the
        // dialog's coordinates. A heading at y 40 with height 16 and a field at y 60 give 4, which
        // must stay below one field height.
        const int gap = first->mapTo(l, QPoint(0, 0)).y() - head->mapTo(l, QPoint(0, head->height())).y();
        EXPECT_LT(gap, first->height()) << "slot " << s;
        // Name fields are numbered consecutively, so the third name goes into control 197.
        for (size_t i = 0; i < sl.names.size(); ++i) ctl<QLineEdit>(l, 195 + static_cast<int>(i))->setText(QString::fromLatin1(sl.names[i]).toLower());
        if (res == 2501)
          for (int i : fam.indicators) ctl<QCheckBox>(l, 1401 + i)->setChecked(true);
        ctl<QPushButton>(l, 135)->click();
      });
      // The click returns after the names dialog has closed, so the references its callback holds
      // to this pass of the loop stay valid.
      ctl<QPushButton>(d, kLabelsId[s])->click();
    }
    ctl<QPushButton>(d, 157)->click();  // no template yet
    EXPECT_EQ(msgs.back(), "You need to save the response file");
    ctl<QPushButton>(d, 186)->click();
    EXPECT_EQ(ctl<QLineEdit>(d, 176)->text().toStdString(), templatename);
    EXPECT_EQ(ctl<QLineEdit>(d, kFormatId[0])->text().toStdString(), fam.files[0].format);  // upper case again
    ctl<QPushButton>(d, 157)->click();
    // Exactly one call also proves that the refused click before the template was saved started
    // nothing.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], (std::vector<std::string>{"-w", "-nowait", "-r", templatename}));
    if (shotfamily(fam.type)) screenshot(d, QStringLiteral("makemdm_ascii_%1").arg(QLatin1String(fam.example)));
    ctl<QPushButton>(d, 2)->click();  // the statistics file first
    EXPECT_NE(msgs.back().find("Please examine the .STS file first!"), std::string::npos);
    // Button 139 shows the statistics file, and only after that does button 2 close the dialog.
    ctl<QPushButton>(d, 139)->click();
    EXPECT_EQ(shown.back(), statsfilename(fam.type));
    ctl<QPushButton>(d, 2)->click();
  });
  makenewmdm(w.get(), 160);
  expectopen(mdmname, fam.type);
}

TEST_P(MdmDialogs, SpssBuildEndsWithTheNewFileOpen) {
  const auto& fam = wveqtest::asciifamilies()[GetParam()];
  for (const auto& sl : fam.files) {
    std::string f = sl.file;
    // Swaps the four-character ending for .sav, so an eight-character name keeps its first four.
    // The order must match the slots, since the file hook picks by slot.
    rawfiles.push_back(kSav + f.substr(0, f.size() - 4) + ".sav");
  }
  const std::string mdmname = std::string("gui_") + fam.example + "_spss.mdm";
  templatename = std::string("gui_") + fam.example + "_spss.mdmt";
  whenmodal(QStringLiteral("dlg_2510"), [&](QDialog* d) {
    ctl<QRadioButton>(d, kTypeRadio[fam.type])->setChecked(true);
    ctl<QPushButton>(d, 135)->click();
  });
  whenmodal(QStringLiteral("dlg_%1").arg(statdialogid(fam.type)), [&](QDialog* d) {
    EXPECT_EQ(d->windowTitle().toStdString(), stattitle(fam.type));
    ctl<QLineEdit>(d, 158)->setText(QString::fromStdString(mdmname));
    for (size_t s = 0; s < fam.files.size(); ++s) {
      // Browse takes its file from the hook. It has to come before the labels button, which is
      // expected to be enabled once the file has been accepted.
      ctl<QPushButton>(d, kBrowseId[s])->click();
      ASSERT_TRUE(ctl<QPushButton>(d, kLabelsId[s])->isEnabled()) << (msgs.empty() ? "" : msgs.back());
      const int slot = static_cast<int>(s);
      // The body runs when the dialog is open, so it reads the id flags and the dictionary as the
      // browse left them. The slot is captured by value.
      auto choose = [&, slot](QDialog* c) {
        int nids = 0;
        for (int k = 0; k < 3; ++k) nids += rawidflags[static_cast<size_t>(slot)].id[k];
        int k = 0;
        const RawFileDict& dict = buildspec.dict[static_cast<size_t>(slot)];
        for (int r = 0; r < dict.rawnvars; ++r) {
          // The file's first variables are taken as ids, one per set flag, with k skipping unset
          // flags. With flags 0, 1, 1 there are two ids: variable 0 clicks control 1299 and
          // variable 1 clicks 1351. Variable 2 is then an ordinary one and clicks 304.
          if (r < nids) {
            while (!rawidflags[static_cast<size_t>(slot)].id[k]) ++k;
            const int ids[3] = {299 + 2 * r, 1299 + 2 * r, 1349 + 2 * r};
            ctl<QCheckBox>(c, ids[k])->click();
            ++k;
            continue;
          }
          const std::string name = dict.name(r);
          // In the first file of the NOKT families, names starting with O are the indicators and
          // use the boxes from 1401 on.
          const bool ind = slot == 0 && (fam.type == kNokt || fam.type == kNokt2) && name[0] == 'O';
          ctl<QCheckBox>(c, ind ? 1401 + r : 300 + 2 * r)->click();
        }
        if (shotfamily(fam.type) && slot == 0) screenshot(c, QStringLiteral("choosevars_%1").arg(QLatin1String(fam.example)));
        ctl<QPushButton>(c, 135)->click();
      };
      // Indexed by model type, so types 1 to 8 find their dialog number directly and entry 0 is
      // only a filler.
      static constexpr int kChoose[9] = {0, 2522, 2523, 2524, 2525, 2550, 2551, 2625, 2634};
      whenmodal(QStringLiteral("dlg_%1").arg(kChoose[fam.type]), choose);
      ctl<QPushButton>(d, kLabelsId[s])->click();
    }
    ctl<QPushButton>(d, 186)->click();
    ctl<QPushButton>(d, 157)->click();
    ASSERT_EQ(calls.size(), 1u) << (msgs.empty() ? "" : msgs.back());
    EXPECT_EQ(shown.back(), statsfilename(fam.type));  // shown at once
    if (shotfamily(fam.type)) screenshot(d, QStringLiteral("makemdm_stat_%1").arg(QLatin1String(fam.example)));
    // One click is enough here, because this build has already shown the statistics file.
    ctl<QPushButton>(d, 2)->click();
  });
  makenewmdm(w.get(), 161);
  expectopen(mdmname, fam.type);
}

// Command 179: a saved template chooses the family and the dialog, and fills it.
TEST_F(MdmDialogs, StartFromATemplateFillsTheDialogOfItsKind) {
  const auto& fam = wveqtest::asciifamilies()[1];  // VEQ3
  MdmForm form;
  wveqtest::fillascii(fam, form, "start.mdm");
  form.structure = 2;
  paths.templatepath = "start.mdmt";
  ASSERT_EQ(writemdmtemplate(form), 1);
  // Clears the globals, so what the dialog shows has to come from the saved template.
  resetall();
  setupfrontend(QStringLiteral(VEQ_BIN_DIR "/wveq"));
  mdmdialoghooks().choosefile = [](QWidget*, int kind, int, bool, std::string*) {
    return kind == 302 ? std::string("start.mdmt") : std::string();
  };
  // No family dialog is armed: the template alone has to lead to 2511.
  whenmodal(QStringLiteral("dlg_2511"), [&](QDialog* d) {
    EXPECT_EQ(ctl<QLineEdit>(d, 176)->text(), QStringLiteral("start.mdmt"));
    EXPECT_EQ(ctl<QLineEdit>(d, 158)->text(), QStringLiteral("start.mdm"));
    EXPECT_EQ(ctl<QLineEdit>(d, 383)->text(), QStringLiteral("(A6,F10.4)"));
    EXPECT_EQ(ctl<QLineEdit>(d, 174)->text(), QStringLiteral("1"));
    EXPECT_TRUE(ctl<QRadioButton>(d, 227)->isChecked());
    ctl<QPushButton>(d, 2)->click();
  });
  makenewmdm(w.get(), 179);
  EXPECT_EQ(mtype.modeltype, kVeq3);
}

// 62 variables are three pages: the page bar moves a page a step and its handle is a third of
// the bar, not most of it.
TEST_F(MdmDialogs, ThePageBarOfTheVariableChoiceStepsByPages) {
  setmodeltype(kVeq2);
  settypedefaults();
  buildspec.rawtype = kKindSpss;
  RawFileDict& dict = buildspec.dict[0];
  // The count is set before the allocation, which is passed only the slot and a flag.
  dict.rawnvars = 62;
  allocrawvars(true, 0);
  for (int i = 0; i < 62; ++i) std::snprintf(dict.varnames[static_cast<size_t>(i)].c, 13, "V%d", i + 1);
  ChooseVarsDialog d(w.get(), 0);
  d.show();
  auto* bar = ctl<QScrollBar>(&d, 373);
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(d.findChild<QLabel*>(QStringLiteral("pagetext"))->text().trimmed(), QStringLiteral("Page 1 of 3"));
  EXPECT_EQ(bar->maximum(), 2);
  EXPECT_EQ(bar->pageStep(), 1);
  // QScrollBar keeps its own initStyleOption protected, so the option is filled by hand from the
  // bar's public values.
  QStyleOptionSlider o;
  o.initFrom(bar);
  o.orientation = Qt::Horizontal;
  o.minimum = bar->minimum();
  o.maximum = bar->maximum();
  o.sliderPosition = o.sliderValue = bar->value();
  o.singleStep = bar->singleStep();
  o.pageStep = bar->pageStep();
  o.subControls = QStyle::SC_All;
  const QRect handle = bar->style()->subControlRect(QStyle::CC_ScrollBar, &o, QStyle::SC_ScrollBarSlider, bar);
  const QRect groove = bar->style()->subControlRect(QStyle::CC_ScrollBar, &o, QStyle::SC_ScrollBarGroove, bar);
  ASSERT_GT(groove.width(), 0);
  // Styles size the handle as page step over range plus page step: 1 / (2 + 1) is a third, while
  // Qt's default step of 10 would give 10 / 12. The limit of one half leaves room for a style's
  // minimum handle size.
  EXPECT_LE(handle.width(), groove.width() / 2) << handle.width() << " of " << groove.width();
  // A page step turns one page.
  bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
  EXPECT_EQ(d.page(), 1);
  d.reject();
}

// Range excludes its end, so this yields indexes 0 to 7; a family added to the table needs a
// larger end. The example names become test name suffixes, so they must be unique and contain only
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(EveryFamily, MdmDialogs, testing::Range<size_t>(0, 8),
                         [](const testing::TestParamInfo<size_t>& i) {
                           return std::string(wveqtest::asciifamilies()[i.param].example);
                         });

}  // namespace
