// The settings dialogs offscreen over a model of each family's bundled example: every dialog of
// the family's templates opens with its title, shows every text whole, keeps the settings and
// SaveState on Cancel and marks the model unsaved on OK; the hypothesis dialog opens the general
// linear hypothesis grid; the estimation buttons open their sub-dialogs. Screenshots of every
// dialog go to build/screenshots.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <functional>

#include "../e2e/cmdmodels.h"
#include "../e2e/examples.h"
#include "fixture.h"
#include "wveq/app/settingsdialogs.h"
#include "wveq/cmdfile/cmdwrite.h"
#include "wveq/model/commands.h"
#include "wveq/model/guisettings.h"
#include "wveq/model/countmodel.h"
#include "wveq/settings/basicform.h"

using namespace wveq;

namespace {

// Calls fn with the modal dialog named name once it is up (polled from the event loop).
void onmodal(const QString& name, std::function<void(QDialog*)> fn, int left = 400) {
  QTimer::singleShot(5, [=] {
    auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    if (d && d->objectName() == name) return fn(d);
    if (left == 0) return ADD_FAILURE() << "no dialog " << name.toStdString();
    onmodal(name, fn, left - 1);
  });
}

template <class W>
W* ctl(QWidget* d, int id) {
  W* w = d->findChild<W*>(QStringLiteral("ctl_%1").arg(id));
  EXPECT_NE(w, nullptr) << "ctl_" << id;
  return w;
}

// The captions that do not fit the widget they stand in.
QStringList clipped(QWidget* d) {
  QStringList out;
  // A push button's text needs its margins; a check box's and a radio button's also the indicator.
  for (QAbstractButton* b : d->findChildren<QAbstractButton*>()) {
    const int room = qobject_cast<QPushButton*>(b) ? 8 : 20;
    if (b->isVisible() && b->width() < b->fontMetrics().horizontalAdvance(b->text()) + room) out << b->text();
  }
  for (QLabel* l : d->findChildren<QLabel*>())
    if (l->isVisible() && l->width() < l->minimumSizeHint().width()) out << l->text();
  return out;
}

class SettingsDialogs : public wveqtest::WindowTest, public testing::WithParamInterface<size_t> {
 protected:
  void SetUp() override { openwindow(800, 560); }
  void TearDown() override {
    setsubdialogopener(nullptr);
    WindowTest::TearDown();
  }
  void open(const char* name) {
    const wveqtest::FamilyModel* model = nullptr;
    for (const auto& f : wveqtest::familymodels())
      if (std::strcmp(f.example, name) == 0) model = &f;
    ASSERT_NE(model, nullptr);
    for (const auto& e : wveqtest::examples())
      if (std::strcmp(e.name, name) == 0) wveqtest::buildexample(e);
    docstate.savestate = 0;  // the model before goes unasked
    paths.mdmpath = std::string(name) + ".mdm";
    w->runcommand(cmdnewmodel, 1);
    ASSERT_TRUE(mdm.loaded);
    model->build();
    paths.outputpath = "front.lis";
    w->redraw();
  }
};

TEST_P(SettingsDialogs, EveryDialogOfTheFamily) {
  const auto& f = wveqtest::familymodels()[GetParam()];
  open(f.example);
  for (int cmd : {static_cast<int>(cmdbasic), static_cast<int>(cmditeration), static_cast<int>(cmdestimation),
                  static_cast<int>(cmdhypothesis), static_cast<int>(cmdoutputsettings)}) {
    SCOPED_TRACE(cmd);
    for (int saved : {0, 1}) {
      docstate.savestate = saved;
      const std::string before = cmdfiletext();
      std::unique_ptr<QDialog> d(makesettingsdialog(w.get(), cmd));
      ASSERT_NE(d, nullptr);
      d->show();
      QApplication::processEvents();
      EXPECT_FALSE(d->windowTitle().isEmpty());
      EXPECT_TRUE(clipped(d.get()).isEmpty()) << clipped(d.get()).join(QStringLiteral(" | ")).toStdString();
      if (saved == 0) wveqtest::screenshot(d.get(), QStringLiteral("settings_%1_%2").arg(QString::fromLatin1(f.example), d->objectName()));
      // A click that stores at once (the basic dialog's distribution), then Cancel.
      if (QRadioButton* r = d->findChild<QRadioButton*>(QStringLiteral("ctl_398"))) r->click();
      d->reject();
      EXPECT_EQ(cmdfiletext(), before);
      EXPECT_EQ(docstate.savestate, saved);
    }
    docstate.savestate = 0;
    const QString name = QString::fromStdString("dlg_" + std::to_string([&] {
      std::unique_ptr<QDialog> d(makesettingsdialog(w.get(), cmd));
      return d->objectName().mid(4).toInt();
    }()));
    onmodal(name, [](QDialog* d) { ctl<QPushButton>(d, 135)->click(); });
    w->runcommand(cmd);
    EXPECT_EQ(docstate.savestate, 1);
    EXPECT_TRUE(msgs.empty()) << msgs.front();
  }
}

// An MDM file opened by a relative name is named by its whole path in the command file's header,
// in every family, so that the command file finds it from any folder.
TEST_P(SettingsDialogs, CommandFileNamesTheMdmFileByItsWholePath) {
  const auto& f = wveqtest::familymodels()[GetParam()];
  open(f.example);
  const std::string whole = QDir::current().absoluteFilePath(QString::fromLatin1(f.example) + ".mdm").toStdString();
  const std::string text = cmdfiletext();
  EXPECT_EQ(text.substr(0, text.find('\r')), "#WVEQ CMD FILE FOR " + whole);
}

// The picture commands and the Mixed button are grey where the family has no picture to write or
// no mixed model to show (the cross-classified models are drawn on the screen only; ZUK3, VEQZUK
// and the NOKT models have no mixed-model window), and the button says why.
TEST_P(SettingsDialogs, PictureCommandsAreGreyWhereTheFamilyHasNone) {
  const auto& f = wveqtest::familymodels()[GetParam()];
  gui.showmixed = 1;
  open(f.example);
  w->runcommand(cmdmixedwindow, hasmixedmodel(f.type) ? 1 : 0);
  w->redraw();
  const bool cross = f.type == kZuk2 || f.type == kZuk3 || f.type == kVeqzuk;
  const bool mixed = f.type != kNokt && f.type != kNokt2 && f.type != kZuk3 && f.type != kVeqzuk;
  EXPECT_EQ(w->action(cmdsaveemf)->isEnabled(), !cross) << f.example;
  EXPECT_EQ(w->action(cmdsavemixedemf)->isEnabled(), mixed) << f.example;
  auto* button = w->findChild<QPushButton*>(QStringLiteral("ctl_478"));
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(button->isEnabled(), mixed) << f.example;
  EXPECT_EQ(button->toolTip().isEmpty(), mixed) << f.example;
  if (mixed) {
    // What the enabled commands promise is there: a picture with text in it.
    ASSERT_NE(w->mixedwindow(), nullptr);
    QString written;
    w->svgname = [&](const QString& proposed) { return written = QFileInfo(proposed).fileName(); };
    w->runcommand(cmdsavemixedemf);
    EXPECT_TRUE(QFileInfo(written).size() > 0) << f.example;
  }
  w->runcommand(cmdmixedwindow, 0);
  gui.showmixed = 0;
}

INSTANTIATE_TEST_SUITE_P(Families, SettingsDialogs, testing::Range<size_t>(0, 8), [](const testing::TestParamInfo<size_t>& i) {
  return std::string(wveqtest::familymodels()[i.param].example);
});

class Settings : public SettingsDialogs {};

// A hypothesis of a four-level model through the window: the numbered button opens the grid of
// the level-4 fixed effects, a coefficient typed and OK, and the next button becomes the new one.
TEST_F(Settings, AHypothesisThroughTheGrid) {
  for (const char* name : {"demo", "demo4"}) {
    open(name);
    modelcounts = countmodel();
    const int ngammas = modelcounts.ngammas;
    docstate.savestate = 0;
    const QString hyp = std::strcmp(name, "demo") == 0 ? QStringLiteral("dlg_2615") : QStringLiteral("dlg_2616");
    onmodal(hyp, [&](QDialog* h) {
      onmodal(QStringLiteral("dlg_2521"), [&](QDialog* g) {
        EXPECT_EQ(g->windowTitle(), QStringLiteral("General Linear Hypothesis: Hypothesis 1"));
        EXPECT_NE(g->findChild<QLineEdit*>(QStringLiteral("ctl_%1").arg(1500 + 5 * (ngammas - 1))), nullptr);
        EXPECT_EQ(g->findChild<QLineEdit*>(QStringLiteral("ctl_%1").arg(1500 + 5 * ngammas)), nullptr);
        EXPECT_FALSE(ctl<QLineEdit>(g, 1501)->isEnabled());
        ctl<QLineEdit>(g, 1505)->setText(QStringLiteral("1"));
        EXPECT_TRUE(clipped(g).isEmpty());
        wveqtest::screenshot(g, QStringLiteral("settings_%1_glh").arg(QString::fromLatin1(name)));
        ctl<QPushButton>(g, 135)->click();
      });
      ctl<QPushButton>(h, 1401)->click();
      EXPECT_TRUE(ctl<QPushButton>(h, 1402)->isEnabled());
      EXPECT_TRUE(ctl<QPushButton>(h, 1402)->font().italic());
      EXPECT_FALSE(ctl<QPushButton>(h, 1403)->isEnabled());
      wveqtest::screenshot(h, QStringLiteral("settings_%1_hypothesis_after").arg(QString::fromLatin1(name)));
      ctl<QPushButton>(h, 135)->click();
    });
    w->runcommand(cmdhypothesis);
    EXPECT_EQ(runsettings.hypotheses[0].nrows, 1);
    EXPECT_EQ(runsettings.hypotheses[0].matrix[1], 1.0);
    EXPECT_EQ(docstate.savestate, 1);
    EXPECT_NE(cmdfiletext().find("GAMMA1:0.0000,1.0000"), std::string::npos);
  }
}

// The NOKT choices of the level-1 variance read whole, the auto-regressive one as its kin do.
TEST_F(Settings, NoktVarianceChoicesReadWhole) {
  open("pers");
  std::unique_ptr<QDialog> d(makesettingsdialog(w.get(), cmdbasic));
  ASSERT_NE(d, nullptr);
  d->show();
  QApplication::processEvents();
  auto* ar = ctl<QRadioButton>(d.get(), 424);
  ASSERT_NE(ar, nullptr);
  EXPECT_EQ(ar->text(), QStringLiteral("1st order auto-regressive - includes homogeneous and unrestricted"));
  EXPECT_GE(ar->width(), ar->fontMetrics().horizontalAdvance(ar->text()) + 20);
}

// The grid's second page of contrasts through its scroll bar, once the first page is used.
TEST_F(Settings, TheGridPagesThroughItsContrasts) {
  open("demo");
  ModelTerm* z = wveqtest::l1("Z");
  wveqtest::put(z->sub[0], 1, "W", 0);
  w->redraw();
  ASSERT_EQ(modelcounts.ngammas, 6);
  onmodal(QStringLiteral("dlg_2615"), [&](QDialog* h) {
    onmodal(QStringLiteral("dlg_2521"), [&](QDialog* d) {
      auto* g = static_cast<GlhDialog*>(d);
      g->pagebar()->setValue(1);
      EXPECT_EQ(msgs.back(), "Use all the columns on this page before going to the next!");
      EXPECT_EQ(g->pagebar()->value(), 0);
      for (int k = 0; k < 5; ++k) {
        if (k > 0) ctl<QRadioButton>(d, 1401 + k)->click();
        EXPECT_TRUE(g->cell(k, k)->isEnabled());
        g->cell(k, k)->setText(QStringLiteral("1"));
      }
      g->pagebar()->setValue(1);
      EXPECT_EQ(ctl<QRadioButton>(d, 1401)->text(), QStringLiteral("  6"));
      EXPECT_TRUE(ctl<QRadioButton>(d, 1401)->isChecked());
      EXPECT_FALSE(ctl<QRadioButton>(d, 1402)->isEnabled());  // contrast 7: beyond six fixed effects
      EXPECT_EQ(g->cell(4, 4)->text(), QString());  // another page's columns
      g->cell(5, 0)->setText(QStringLiteral("-1"));
      wveqtest::screenshot(d, QStringLiteral("settings_demo_glh_page2"));
      ctl<QPushButton>(d, 135)->click();
    });
    ctl<QPushButton>(h, 1401)->click();
    ctl<QPushButton>(h, 135)->click();
  });
  w->runcommand(cmdhypothesis);
  EXPECT_EQ(runsettings.hypotheses[0].nrows, 6);
  EXPECT_EQ(runsettings.hypotheses[0].matrix[5 * 6 + 5], -1.0);
}

// The basic dialog refuses a binomial outcome without its count variable and stays open; an
// ordinal outcome adds its thresholds to the drawn model.
TEST_F(Settings, BasicSettingsRebuildTheModel) {
  open("demo");
  onmodal(QStringLiteral("dlg_2516"), [&](QDialog* d) {
    ctl<QRadioButton>(d, 399)->click();
    ctl<QPushButton>(d, 135)->click();
    EXPECT_TRUE(d->isVisible());
    EXPECT_EQ(msgs.back(), "Count variable must be specified");
    ctl<QRadioButton>(d, 403)->click();
    EXPECT_TRUE(ctl<QLineEdit>(d, 169)->isEnabled());
    ctl<QLineEdit>(d, 169)->setText(QStringLiteral("4"));
    ctl<QPushButton>(d, 135)->click();
  });
  w->runcommand(cmdbasic);
  EXPECT_EQ(runsettings.nonlinsub, 1);
  EXPECT_NE(cmdfiletext().find("+THOLD2+THOLD3"), std::string::npos);
  // The thresholds are drawn as delta(2) and delta(3).
  EXPECT_NE(itemtexts(w->drawn()).find("(3)"), std::string::npos);
  wveqtest::screenshot(w.get(), QStringLiteral("settings_demo_ordinal_model"));
}

// The estimation dialog's buttons open their sub-dialogs by control id.
TEST_F(Settings, EstimationButtonsOpenTheirSubDialogs) {
  open("demo");
  std::vector<int> opened, enabled;
  setsubdialogopener([&](QWidget*, int id) { opened.push_back(id); });
  onmodal(QStringLiteral("dlg_2603"), [&](QDialog* d) {
    for (int id : {128, 426, 370, 428, 275, 276, 425}) {
      QPushButton* b = ctl<QPushButton>(d, id);
      if (b->isEnabled()) enabled.push_back(id);
      b->click();
    }
    ctl<QPushButton>(d, 135)->click();
  });
  w->runcommand(cmdestimation);
  EXPECT_EQ(opened, enabled);
  EXPECT_GE(opened.size(), 6u);
  opened.clear();
  onmodal(QStringLiteral("dlg_2516"), [&](QDialog* d) {
    for (int id : {141, 134}) ctl<QPushButton>(d, id)->click();
    ctl<QPushButton>(d, 2)->click();
  });
  w->runcommand(cmdbasic);
  EXPECT_EQ(opened, (std::vector<int>{141, 134}));
}

}  // namespace
