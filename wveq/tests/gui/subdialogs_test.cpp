// The residual-file dialogs, the estimation sub-dialogs, the imputation-file dialog and the
// row-by-column dialogs offscreen over a model of the bundled examples: each opened by its button
// id, filled by object name and closed with OK or Cancel; the records afterwards, Cancel leaving
// the command file and SaveState as they were, and a screenshot of every dialog under
// build/screenshots.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <functional>

#include "../e2e/examples.h"
#include "fixture.h"
#include "wveq/app/subdialogs.h"
#include "wveq/cmdfile/cmdwrite.h"
#include "wveq/model/commands.h"
#include "wveq/model/edit.h"
#include "wveq/model/mdmheader.h"
#include "wveq/model/paths.h"
#include "wveq/model/runsettings.h"
#include "wveq/model/shared.h"
#include "wveq/settings/residforms.h"

using namespace wveq;

namespace {

// Runs fn on the modal dialog named name as soon as it is the active one.
void whenmodal(const QString& name, std::function<void(QDialog*)> fn, int tries = 400) {
  QTimer::singleShot(5, [name, fn, tries] {
    auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    if (d && d->objectName() == name) {
      fn(d);
    } else if (tries > 0) {
      whenmodal(name, fn, tries - 1);
    } else {
      ADD_FAILURE() << "no dialog " << name.toStdString();
      if (d) d->reject();
    }
  });
}

template <class W>
W* ctl(QWidget* d, int id) {
  W* w = d->findChild<W*>(QStringLiteral("ctl_%1").arg(id));
  EXPECT_NE(w, nullptr) << "ctl_" << id;
  return w;
}

void click(QWidget* d, int id) {
  if (auto* b = ctl<QAbstractButton>(d, id)) QTest::mouseClick(b, Qt::LeftButton);
}

void doubleclick(QWidget* d, int id, const char* name) {
  auto* l = ctl<QListWidget>(d, id);
  const auto items = l->findItems(QString::fromLatin1(name), Qt::MatchExactly);
  ASSERT_EQ(items.size(), 1) << name;
  l->setCurrentItem(items[0]);
  emit l->itemDoubleClicked(items[0]);
}

class SubDialogs : public wveqtest::WindowTest {
 protected:
  void SetUp() override { openwindow(800, 560); }
  void open(const char* example) {
    docstate.savestate = 0;  // no not-saved question
    for (const wveqtest::Example& e : wveqtest::examples())
      if (std::string(e.name) == example) {
        wveqtest::buildexample(e);
        w->startfile(QStringLiteral("%1.mdm").arg(QString::fromLatin1(e.name)));
      }
    ASSERT_TRUE(mdm.loaded);
  }
  // A popup command of the labels window on the name of a level slot.
  void label(int slot, const char* name, int cmd) {
    LevelVarList& l = mdm.levels[static_cast<size_t>(slot)];
    const int i = findvar(l.nvar, l.varnames, name);
    ASSERT_GE(i, 0) << name;
    labstate.curlevel = slot + 1;
    labstate.selindex = i;
    labstate.selitem = &l.labelitems[static_cast<size_t>(i)];
    if (cmd == cmdoutcome) docstate.outcomeindex = i;
    w->labelmenucommand(cmd);
  }
  // Opens the dialog of button over the main window, runs fn on it, and returns what
  // opensubdialog returned.
  bool opendialog(int button, const QString& name, std::function<void(QDialog*)> fn) {
    whenmodal(name, fn);
    return opensubdialog(w.get(), button);
  }
  // Opens the dialog, takes its screenshot and leaves it with Cancel (Esc where it has none):
  // the command file and SaveState stay as they were.
  void shotandcancel(int button, const QString& name, const QString& shot) {
    const std::string before = cmdfiletext();
    const int save = docstate.savestate;
    EXPECT_FALSE(opendialog(button, name, [shot](QDialog* d) {
      wveqtest::screenshot(d, shot);
      d->reject();
    })) << shot.toStdString();
    EXPECT_EQ(cmdfiletext(), before) << shot.toStdString();
    EXPECT_EQ(docstate.savestate, save) << shot.toStdString();
  }
};

TEST_F(SubDialogs, EveryDialogOfAVeq2Model) {
  open("demo");
  label(0, "Y", cmdoutcome);
  label(1, "W", cmdaddl2);  // into the intercept's equation
  label(0, "X", cmdaddl1);
  w->runcommand(cmdtoggle2, roles.errsym[1]);  // X's slope random
  docstate.savestate = 0;
  msgs.clear();

  // Cancel of each one first.
  shotandcancel(141, "dlg_2559", "subdlg_veq2_resid1_2559");
  shotandcancel(134, "dlg_2520", "subdlg_veq2_resid2_2520");
  shotandcancel(425, "dlg_2507", "subdlg_veq2_lvr_2507");
  shotandcancel(128, "dlg_2506", "subdlg_veq2_constrain_2506");
  shotandcancel(426, "dlg_2504", "subdlg_veq2_hetsigma_2504");
  shotandcancel(370, "dlg_2526", "subdlg_veq2_plausvals_2526");
  shotandcancel(276, "dlg_2566", "subdlg_veq2_deletion_2566");
  shotandcancel(275, "dlg_2562", "subdlg_veq2_weighting_2562");
  shotandcancel(428, "dlg_2529", "subdlg_veq2_mifiles_2529");
  EXPECT_TRUE(msgs.empty()) << msgs.front();

  // The level-1 residual file: Z chosen, a model variable refused, free format, a name.
  EXPECT_TRUE(opendialog(141, "dlg_2559", [this](QDialog* d) {
    EXPECT_EQ(ctl<QListWidget>(d, 196)->count(), 2);  // Y and X
    doubleclick(d, 195, "Z");
    doubleclick(d, 196, "X");
    EXPECT_EQ(msgs, std::vector<std::string>{"This variable is in the model and must be in the residual file"});
    click(d, 267);
    ctl<QLineEdit>(d, 268)->setText(QStringLiteral("level1.dat"));
    wveqtest::screenshot(d, "subdlg_veq2_resid1_filled");
    click(d, 135);
  }));
  EXPECT_EQ(runsettings.resfil1, 1);
  EXPECT_EQ(runsettings.resfiltype, 2);
  EXPECT_EQ(runsettings.resfilname[0], "level1.dat");
  EXPECT_EQ(docstate.savestate, 1);
  EXPECT_NE(cmdfiletext().find("resfil1name:level1.dat\r\nresfil1:y/Z/\r\n"), std::string::npos);

  // Latent variable regression: the intercept predicts the slope.
  EXPECT_TRUE(opendialog(425, "dlg_2507", [](QDialog* d) {
    EXPECT_FALSE(ctl<QRadioButton>(d, 1456)->isEnabled());  // row 2: no third coefficient
    click(d, 1452);
    click(d, 1454);
    click(d, 135);
  }));
  EXPECT_NE(cmdfiletext().find("lvr:P,O\r\n"), std::string::npos);

  // Constraints: the two intercepts of level 2 equal.
  EXPECT_TRUE(opendialog(128, "dlg_2506", [](QDialog* d) {
    EXPECT_EQ(d->findChild<QLineEdit*>(QStringLiteral("ctl_1503")), nullptr);
    if (auto* e = ctl<QLineEdit>(d, 1500)) e->setText(QStringLiteral("1"));
    if (auto* e = ctl<QLineEdit>(d, 1502)) e->setText(QStringLiteral("1"));
    wveqtest::screenshot(d, "subdlg_veq2_constrain_filled");
    click(d, 135);
  }));
  EXPECT_NE(cmdfiletext().find("constrain:1,0,1\r\n"), std::string::npos);

  // Heterogeneous sigma-squared with Z; the iteration fields as typed.
  docstate.savestate = 0;
  EXPECT_TRUE(opendialog(426, "dlg_2504", [](QDialog* d) {
    doubleclick(d, 166, "Z");
    ctl<QLineEdit>(d, 191)->setText(QStringLiteral("30"));
    click(d, 135);
  }));
  EXPECT_EQ(runsettings.heterol1var, 1);
  EXPECT_EQ(runsettings.macroit, 30);
  EXPECT_EQ(runsettings.mlf, 1);
  EXPECT_EQ(docstate.savestate, 1);
  EXPECT_NE(cmdfiletext().find("heterol1var:Z\r\n"), std::string::npos);

  // Plausible values from the main window's command: Y first, then Z.
  whenmodal(QStringLiteral("dlg_2526"), [](QDialog* d) {
    ctl<QComboBox>(d, 379)->setCurrentText(QStringLiteral("Y"));
    doubleclick(d, 166, "Z");
    wveqtest::screenshot(d, "subdlg_veq2_plausvals_filled");
    click(d, 135);
  });
  w->runcommand(cmdplausvals);
  EXPECT_NE(cmdfiletext().find("plausvals:Y,Z\r\n"), std::string::npos);

  // Weighting: the known variance fixes sigma-squared.
  EXPECT_TRUE(opendialog(275, "dlg_2562", [](QDialog* d) {
    ctl<QComboBox>(d, 182)->setCurrentText(QStringLiteral("Z"));
    click(d, 135);
  }));
  EXPECT_EQ(runsettings.varianceknown, 3);
  EXPECT_DOUBLE_EQ(runsettings.fixsigma2, 1);

  // Imputation files from the main window's command: the open file first (by its whole path, as
  // the command file names it), a second typed.
  const QString whole = QDir::current().absoluteFilePath(QStringLiteral("demo.mdm"));
  whenmodal(QStringLiteral("dlg_2529"), [&](QDialog* d) {
    EXPECT_EQ(ctl<QLineEdit>(d, 299)->text(), whole);
    EXPECT_EQ(ctl<QPushButton>(d, 1405)->text(), QStringLiteral("Broswe"));
    ctl<QLineEdit>(d, 303)->setText(QStringLiteral("demo.mdm"));
    click(d, 1);
  });
  w->runcommand(cmdmifiles);
  EXPECT_EQ(runsettings.nmifiles, 2);
  EXPECT_EQ(paths.mdmpath, whole.toStdString());
}

// Screenshots of the templates of the other families, each left with Cancel.
// The command file has one residual-file type: each dialog says so, the name shown follows the
// type as it is ticked, and OK gives every file's name the extension of its type.
TEST_F(SubDialogs, TheResidualFileTypeIsOneForAllAndNamesFollowIt) {
  open("demo3");
  label(0, "Y", cmdoutcome);
  label(0, "X", cmdaddl1);
  docstate.savestate = 0;
  ASSERT_EQ(runsettings.resfiltype, 6);
  ASSERT_EQ(runsettings.resfilname[0], "resfil1.sav");
  runsettings.resfilname[2] = "mine.txt";  // a name of the user's own stays
  const struct {
    int button;
    const char* dialog;
  } dialogs[] = {{141, "dlg_2560"}, {134, "dlg_2621"}, {389, "dlg_2520"}};
  for (const auto& c : dialogs)
    EXPECT_FALSE(opendialog(c.button, c.dialog, [](QDialog* d) {
      auto* note = d->findChild<QLabel*>(QStringLiteral("residtypenote"));
      ASSERT_NE(note, nullptr);
      EXPECT_TRUE(note->isVisible());
      EXPECT_EQ(note->text().toStdString(), kResidTypeNote);
      d->reject();
    }));
  EXPECT_TRUE(opendialog(134, "dlg_2621", [](QDialog* d) {
    EXPECT_EQ(ctl<QLineEdit>(d, 268)->text(), QStringLiteral("resfil2.sav"));
    click(d, 264);  // SAS
    EXPECT_EQ(ctl<QLineEdit>(d, 268)->text(), QStringLiteral("resfil2.sas"));
    click(d, 265);  // Stata
    EXPECT_EQ(ctl<QLineEdit>(d, 268)->text(), QStringLiteral("resfil2.dta"));
    click(d, 264);
    wveqtest::screenshot(d, "subdlg_veq3_resid2_sas");
    click(d, 135);
  }));
  EXPECT_EQ(runsettings.resfiltype, 5);
  EXPECT_EQ(runsettings.resfilname, (std::array<std::string, 4>{"resfil1.sas", "resfil2.sas", "mine.txt", "resfil4.sas"}));
  const std::string text = cmdfiletext();
  EXPECT_NE(text.find("resfiltype:sas\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("resfil2name:resfil2.sas\r\n"), std::string::npos) << text;
  EXPECT_EQ(text.find(".sav"), std::string::npos) << text;
}

TEST_F(SubDialogs, TheTemplatesOfTheOtherFamilies) {
  struct Case {
    const char* example;
    std::vector<std::pair<int, int>> dialogs;  // button, template
  };
  const Case cases[] = {
      {"demo3", {{141, 2560}, {134, 2621}, {389, 2520}, {275, 2564}, {425, 2507}, {128, 2506}}},
      {"demo4", {{141, 2561}, {134, 2652}, {389, 2653}, {497, 2520}}},
      {"cross", {{134, 2621}, {275, 2632}}},
      {"cross3", {{141, 2561}, {134, 2520}, {497, 2520}}},
      {"rowcol", {{389, 2520}, {497, 2520}}},
      {"occ", {{391, 2528}}},
  };
  for (const Case& c : cases) {
    open(c.example);
    label(0, mdm.levels[0].name(1).c_str(), cmdoutcome);
    docstate.savestate = 0;
    for (const auto& [button, templ] : c.dialogs)
      shotandcancel(button, QStringLiteral("dlg_%1").arg(templ), QStringLiteral("subdlg_%1_%2_%3").arg(QString::fromLatin1(c.example)).arg(button).arg(templ));
  }
}

TEST_F(SubDialogs, UnrestrictedRegressionAndClusterWeight) {
  // NOKT with an unrestricted level-1 variance: the rows are the occasions.
  open("pers");
  label(0, "Y", cmdoutcome);
  for (const char* o : {"O1", "O2", "O3", "O4"}) label(0, o, cmdaddl1);
  label(0, "INTRCPT1", cmddell1);
  runsettings.r_e_model = 420;
  EXPECT_TRUE(opendialog(425, "dlg_2507", [](QDialog* d) {
    EXPECT_TRUE(ctl<QRadioButton>(d, 1459)->isEnabled());
    EXPECT_FALSE(ctl<QRadioButton>(d, 1462)->isEnabled());
    wveqtest::screenshot(d, "subdlg_pers_lvrunrestricted_2507");
    click(d, 1451);
    click(d, 1461);
    click(d, 135);
  }));
  EXPECT_NE(cmdfiletext().find("lvr:O,I,I,P\r\n"), std::string::npos) << cmdfiletext();
  // ZUK3 with the cluster-weight design.
  open("cross3");
  label(0, "Y", cmdoutcome);
  mdm.designflag = 1;
  EXPECT_TRUE(opendialog(275, "dlg_2643", [](QDialog* d) {
    ctl<QComboBox>(d, 385)->setCurrentText(QStringLiteral("Z"));
    wveqtest::screenshot(d, "subdlg_cross3_weighting_2643");
    click(d, 135);
  }));
  EXPECT_NE(cmdfiletext().find("clusterweight:Z\r\n"), std::string::npos);
}

TEST_F(SubDialogs, RowByColumnInteractionsOfZuk2) {
  open("cross");
  label(0, "SCORE", cmdoutcome);
  label(1, "W1", cmdaddl2);
  label(2, "Z1", cmdaddl3);
  docstate.savestate = 0;
  // Add: the row variable shown, the column variables of the model offered.
  whenmodal(QStringLiteral("dlg_2623"), [](QDialog* d) {
    EXPECT_EQ(ctl<QLineEdit>(d, 195)->text(), QStringLiteral("W1"));
    EXPECT_FALSE(ctl<QLineEdit>(d, 195)->isEnabled());
    EXPECT_EQ(ctl<QComboBox>(d, 196)->count(), 1);
    wveqtest::screenshot(d, "subdlg_zuk2_rowcol_2623");
    click(d, 135);
  });
  label(1, "W1", cmdaddinteraction);
  EXPECT_NE(cmdfiletext().find("W1*Z1"), std::string::npos);
  EXPECT_EQ(docstate.savestate, 1);
  // Delete: Esc does nothing; "Delete Interaction" removes it and, the list empty, closes.
  whenmodal(QStringLiteral("dlg_2654"), [](QDialog* d) {
    wveqtest::screenshot(d, "subdlg_zuk2_delrowcol_2654");
    d->reject();
    EXPECT_TRUE(d->isVisible());
    click(d, 117);
  });
  label(1, "W1", cmddelinteraction);
  EXPECT_EQ(cmdfiletext().find("W1*Z1"), std::string::npos);
}

}  // namespace
