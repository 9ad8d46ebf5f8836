// A template opened with "Open mdmt file" from another folder than the front end's: its relative
// file names are found beside it, the build (the real console program in the run window) makes the
// MDM file there, and a build that fails names the file it looked for and leaves the main window
// with the MDM file it had open.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "../e2e/examples.h"
#include "fixture.h"
#include "wveq/app/mdmdialogs.h"
#include "wveq/app/runwindow.h"
#include "wveq/cmdfile/runprogram.h"
#include "wveq/mdmbuild/mdmforms.h"
#include "wveq/model/mdmheader.h"
#include "wveq/model/paths.h"

using namespace wveq;
namespace fs = std::filesystem;

namespace {

void whenmodal(const QString& name, std::function<void(QDialog*)> fn, int tries = 400) {
  QTimer::singleShot(5, [name, fn, tries] {
    auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    if (d && d->objectName() == name) fn(d);
    else if (tries > 0) whenmodal(name, fn, tries - 1);
    else ADD_FAILURE() << "no dialog " << name.toStdString();
  });
}

QWidget* toplevel(const char* name) {
  for (QWidget* t : QApplication::topLevelWidgets())
    if (t->objectName() == QLatin1String(name) && t->isVisible()) return t;
  return nullptr;
}

class TemplateFolder : public wveqtest::WindowTest {
 protected:
  void SetUp() override {
    openwindow(800, 560);
    installwindowrunner();
    // The demo's template and raw files in a folder of their own, the names in it relative.
    wveqtest::buildexample(wveqtest::examples()[0]);
    folder = fs::absolute("template folder").string();
    fs::create_directories(folder);
    for (const char* f : {"demo_l1.dat", "demo_l2.dat"}) fs::copy_file(f, folder + "/" + f, fs::copy_options::overwrite_existing);
    std::ifstream in("demo.mdmt", std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    text = s.str();
    text.replace(text.find("MDMNAME:demo.mdm"), 16, "MDMNAME:beside.mdm");
    templatepath = folder + "/beside.mdmt";
    MdmDialogHooks& h = mdmdialoghooks();
    h.choosefile = [this](QWidget*, int kind, int, bool, std::string*) { return kind == 302 ? templatepath : std::string(); };
    h.showtext = [](QWidget*, const std::string&) {};
    h.notsaved = [](QWidget*) { return true; };
  }
  void TearDown() override {
    for (QWidget* t : QApplication::topLevelWidgets())
      if (t->objectName() == QLatin1String("runoutput")) delete t;
    resetmdmdialoghooks();
    setrunner(nullptr);
    wveqtest::WindowTest::TearDown();
  }
  void writetemplate(const std::string& t) { std::ofstream(templatepath, std::ios::binary) << t; }
  std::string folder, text, templatepath;
};

// The build runs in the template's folder: its statistics file is there too, and the template
// it writes again keeps the relative MDM name it had.
TEST_F(TemplateFolder, RelativeNamesAreFoundBesideTheTemplate) {
  writetemplate(text);
  ASSERT_FALSE(fs::exists("template folder/beside.mdm"));
  fs::remove("VEQ2MDM.STS");
  std::string shown;
  mdmdialoghooks().showtext = [&shown](QWidget*, const std::string& p) { shown = p; };
  whenmodal(QStringLiteral("dlg_%1").arg(asciidialogid(kVeq2)), [&](QDialog* d) {
    EXPECT_EQ(d->findChild<QLineEdit*>(QStringLiteral("ctl_168"))->text().toStdString(), folder + "/demo_l1.dat");
    d->findChild<QPushButton*>(QStringLiteral("ctl_157"))->click();  // Make MDM
    EXPECT_TRUE(msgs.empty()) << msgs.back();
    d->findChild<QPushButton*>(QStringLiteral("ctl_139"))->click();  // Check Stats
    d->findChild<QPushButton*>(QStringLiteral("ctl_2"))->click();    // Done
  });
  makenewmdm(w.get(), 179);
  w->syncmenu();
  EXPECT_TRUE(fs::exists("template folder/beside.mdm"));
  EXPECT_TRUE(mdm.loaded) << (msgs.empty() ? "" : msgs.back());
  EXPECT_EQ(paths.mdmpath, folder + "/beside.mdm");
  EXPECT_EQ(shown, folder + "/VEQ2MDM.STS");
  EXPECT_TRUE(fs::exists(shown));
  EXPECT_FALSE(fs::exists("VEQ2MDM.STS")) << "the statistics of the build in the front end's folder";
  std::ifstream in(templatepath, std::ios::binary);
  std::stringstream t;
  t << in.rdbuf();
  EXPECT_NE(t.str().find("\nmdmname:beside.mdm\r\n"), std::string::npos) << t.str();
}

// The level-2 file is missing: the run's output names the path looked for; "Done" leaves the MDM
// file that was open in the main window (its buttons, its title), without "Unable to open".
TEST_F(TemplateFolder, AFailedBuildSaysWhereItLookedAndDoneKeepsTheOpenFile) {
  std::string t = text;
  t.replace(t.find("L2FNAME:demo_l2.dat"), 19, "L2FNAME:nowhere_l2.dat");
  writetemplate(t);
  const std::string open = fs::absolute("demo.mdm").string();
  w->startfile(QString::fromStdString(open));
  ASSERT_TRUE(mdm.loaded);
  const QString title = w->windowTitle();
  QString output;
  whenmodal(QStringLiteral("dlg_%1").arg(asciidialogid(kVeq2)), [&](QDialog* d) {
    d->findChild<QPushButton*>(QStringLiteral("ctl_157"))->click();
    ASSERT_FALSE(msgs.empty());
    EXPECT_NE(msgs.back().find("the MDM file was not made"), std::string::npos) << msgs.back();
    if (QWidget* o = toplevel("runoutput")) output = static_cast<QPlainTextEdit*>(o)->toPlainText();
    d->findChild<QPushButton*>(QStringLiteral("ctl_2"))->click();
  });
  makenewmdm(w.get(), 179);
  msgs.clear();
  w->syncmenu();
  EXPECT_TRUE(output.contains(QString::fromStdString(folder + "/nowhere_l2.dat"))) << output.toStdString();
  EXPECT_TRUE(msgs.empty()) << msgs.back();
  EXPECT_TRUE(mdm.loaded);
  EXPECT_EQ(paths.mdmpath, open);
  EXPECT_EQ(w->windowTitle(), title);
  EXPECT_FALSE(w->levelbuttons().isEmpty());
}

}  // namespace

// The Make-MDM commands stopped before a dialog of the family opens (the family not chosen, a
// file that is no template): the main window keeps its MDM file.
TEST_F(TemplateFolder, AMakeMdmCommandThatStopsKeepsTheOpenFile) {
  const std::string open = fs::absolute("demo.mdm").string();
  std::ofstream("not a template.mdmt") << "no header\n";
  const std::string notemplate = fs::absolute("not a template.mdmt").string();
  struct Way {
    const char* what;
    int command;
  };
  for (const Way& way : {Way{"family not chosen", 160}, Way{"no template", 179}}) {
    SCOPED_TRACE(way.what);
    w->startfile(QString::fromStdString(open));
    ASSERT_TRUE(mdm.loaded);
    const QString title = w->windowTitle();
    templatepath = notemplate;
    if (way.command == 160)
      whenmodal(QStringLiteral("dlg_2510"), [](QDialog* d) { d->findChild<QPushButton*>(QStringLiteral("ctl_2"))->click(); });
    makenewmdm(w.get(), way.command);
    w->syncmenu();
    EXPECT_TRUE(mdm.loaded);
    EXPECT_EQ(paths.mdmpath, open);
    EXPECT_EQ(w->windowTitle(), title);
    EXPECT_EQ(w->labels()->names(), QStringList({QStringLiteral("INTRCPT1"), QStringLiteral("Y"), QStringLiteral("X"), QStringLiteral("Z")})) << w->labels()->names().join(QLatin1Char(',')).toStdString();
  }
}
