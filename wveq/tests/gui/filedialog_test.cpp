// The shared file dialog: its title and filters by kind, the folder it leaves current and
// remembers, and a save that keeps an existing file until its writer replaces it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <fstream>

#include "../e2e/examples.h"
#include "wveq/app/appsetup.h"
#include "wveq/app/filedialog.h"
#include "wveq/app/mainwindow.h"
#include "wveq/app/settings.h"
#include "wveq/model/commands.h"
#include "wveq/model/document.h"
#include "wveq/model/guisettings.h"
#include "wveq/model/mdmheader.h"
#include "wveq/model/paths.h"
#include "wveq/model/showmsg.h"

using namespace wveq;

namespace {

// Drives modal file dialogs from inside their own event loops. A test first calls answer(), which
// queues a timer, then makes the call that opens the dialog and blocks; the timer fires while the
// dialog is up, records its title and filters, and accepts or rejects it. When an overwrite
// question is expected, a second timer runs yes() on the message box. SetUp and TearDown bracket
// each test with a settings file in the current folder and a message sink that collects into msgs.
class FileDialog : public testing::Test {
 protected:
  void SetUp() override {
    setsettingsfile(QStringLiteral("wveq.ini"));
    setupfrontend(QStringLiteral(VEQ_BIN_DIR "/wveq"));
    setmsgsink([this](const std::string& m) { msgs.push_back(m); });
  }
  void TearDown() override {
    // The sink captures this fixture, so it must be unset before the fixture is destroyed.
    setmsgsink(nullptr);
    resetall();
    QFile::remove(QStringLiteral("wveq.ini"));
    setsettingsfile(QString());
  }
  // Answers the next file dialog with file (empty: cancel); records its title and filters. With
  // confirm, the question before overwriting is answered Yes.
  void answer(const QString& file, bool confirm = false) {
    // file and confirm are captured by value because answer() has returned by the time the timer
    // fires.
    QTimer::singleShot(0, [this, file, confirm] {
      auto* d = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      ASSERT_NE(d, nullptr);
      title = d->windowTitle();
      filters = d->nameFilters();
      if (file.isEmpty()) {
        d->reject();
      } else {
        d->selectFile(file);
        // Queued before accept(), which does not return while the overwrite question is open.
        if (confirm) QTimer::singleShot(50, [this] { yes(); });
        // QFileDialog::accept is protected; through the QDialog base it is public, and the virtual
        // call still runs the QFileDialog version.
        static_cast<QDialog*>(d)->accept();
      }
    });
  }
  void yes() {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    ASSERT_NE(box, nullptr);
    asked = box->text();
    box->button(QMessageBox::Yes)->click();
  }
  QString asked;
  std::vector<std::string> msgs;
  QString title;
  QStringList filters;
};

TEST_F(FileDialog, FiltersHoldBothCasesOfEachPattern) {
  EXPECT_EQ(qtfilters(300), "SSM/MDM files(*.ssm;*.mdm) (*.ssm *.mdm);;All Files (*.*)");
  // A pattern with capitals gains a lower-case twin, *.SAV giving *.SAV *.sav, while the
  // lower-case *.ssm and *.mdm above are listed once.
  EXPECT_EQ(qtfilters(2000), "SPSS/Windows files(*.SAV) (*.SAV *.sav);;All Files (*.*)");
  EXPECT_EQ(qtfilters(2004), "Anything else (Stat/Transfer) (*)");
}

TEST_F(FileDialog, OpeningAnMdmFileThroughTheMenu) {
  wveqtest::buildexample(wveqtest::examples()[7]);  // VEQZUK: opened through the menu only
  QDir().mkpath(QStringLiteral("data"));
  // The copy lies in a subfolder so that the chosen folder differs from the one the test started
  // in.
  QFile::copy(QStringLiteral("rowcol.mdm"), QStringLiteral("data/rowcol.mdm"));
  const QString file = QDir::current().absoluteFilePath(QStringLiteral("data/rowcol.mdm"));
  MainWindow w;
  w.show();
  answer(QString());
  w.runcommand(cmdnewmodel);
  EXPECT_EQ(title, "Open MDM File");
  EXPECT_FALSE(mdm.loaded);
  answer(file);
  w.runcommand(cmdnewmodel);
  ASSERT_TRUE(mdm.loaded) << (msgs.empty() ? "" : msgs.back());
  EXPECT_EQ(mtype.modeltype, kVeqzuk);
  EXPECT_EQ(QString::fromStdString(paths.curdir), QFileInfo(file).absolutePath());
  EXPECT_EQ(w.windowTitle().toStdString(), "WVEQ: veqzuk MDM File: rowcol.mdm   ");
  // The new work folder is remembered.
  auto s = opensettings();
  EXPECT_EQ(s->value(QStringLiteral("last_workdir")).toString(), QFileInfo(file).absolutePath());
}

TEST_F(FileDialog, SavingKeepsAnExistingFileAndNamesItsKind) {
  std::ofstream("old.veq") << "#WVEQ CMD FILE FOR veq2\r\n";
  std::string path;
  answer(QDir::current().absoluteFilePath(QStringLiteral("old.veq")), true);
  EXPECT_EQ(openfiledlg(nullptr, true, 301, 0, path), 0);
  EXPECT_TRUE(asked.contains(QStringLiteral("old.veq")));
  EXPECT_EQ(title, "Save As Command File");
  EXPECT_EQ(filters.size(), 2);
  EXPECT_EQ(paths.cmdpath, path);
  std::ifstream f("old.veq");
  std::string line;
  std::getline(f, line);
  // getline strips only the newline, so the carriage return stays in the line.
  EXPECT_EQ(line, "#WVEQ CMD FILE FOR veq2\r");
  answer(QString());
  // A cancelled dialog returns -2, an accepted one 0.
  EXPECT_EQ(openfiledlg(nullptr, false, 302, 0, path), -2);
  EXPECT_EQ(title, "Open MDM Template File");
  // A new name is taken without making the file: a save refused afterwards leaves none behind.
  std::remove("new.mdmt");
  answer(QDir::current().absoluteFilePath(QStringLiteral("new.mdmt")));
  EXPECT_EQ(openfiledlg(nullptr, true, 302, 0, path), 0);
  EXPECT_EQ(path, QDir::current().absoluteFilePath(QStringLiteral("new.mdmt")).toStdString());
  EXPECT_FALSE(QFile::exists(QStringLiteral("new.mdmt")));
}

TEST_F(FileDialog, WeightComboListsNoneAndTheLevelsVariables) {
  wveqtest::buildexample(wveqtest::examples()[0]);
  ASSERT_EQ(openmdm("demo.mdm"), 0);
  QComboBox box;
  fillweightcombo(0, &box, 2);
  ASSERT_EQ(box.count(), 4);
  EXPECT_EQ(box.itemText(0), "(none)");
  EXPECT_EQ(box.itemText(1), "Y");
  EXPECT_EQ(box.currentIndex(), 2);
  // The count falls from 4 to 2, so a refill replaces the old entries instead of adding to them.
  fillweightcombo(1, &box, 0);
  EXPECT_EQ(box.count(), 2);
  EXPECT_EQ(box.currentText(), "(none)");
}

}  // namespace
