// The displays of every family in the main window offscreen, built with the labels window's
// commands on the bundled examples: a screenshot of each kind (Bernoulli, ordinal, NOKT AR(1),
// ZUK2, ZUK3, VEQZUK and the mixed-model window) under build/screenshots, the mixed model
// written as SVG without touching the main window's drawing, a multivariate model closing the
// mixed-model window, and the fixed effects of a drawing against those the console program
// estimates for the cross-classified and multivariate families.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>
#include <QImage>
#include <QFile>
#include <QPushButton>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "../e2e/examples.h"
#include "fixture.h"
#include "wveq/app/eqpainter.h"
#include "wveq/app/mainwindow.h"
#include "wveq/app/mixedwindow.h"
#include "wveq/display/equation.h"
#include "wveq/model/commands.h"
#include "wveq/model/countmodel.h"
#include "wveq/model/document.h"
#include "wveq/model/guisettings.h"
#include "wveq/model/paths.h"
#include "wveq/model/runsettings.h"
#include "wveq/model/shared.h"

using namespace wveq;

namespace {

class Displays : public wveqtest::WindowTest {
 protected:
  void SetUp() override {
    openwindow(900, 600);
    w->notsavedasker = [] { return 3; };  // "That's OK": the next example's model replaces this one
  }
  void TearDown() override {
    drawstate = DrawState{};
    WindowTest::TearDown();
  }
  // Opens the example's MDM file (built by its console program) as a new model.
  void open(int example) {
    const wveqtest::Example& e = wveqtest::examples()[static_cast<size_t>(example)];
    wveqtest::buildexample(e);
    paths.mdmpath = std::string(e.name) + ".mdm";
    w->runcommand(cmdnewmodel, 1);
    ASSERT_TRUE(mdm.loaded);
  }
  // Picks name on the list of level slot (0-based) and runs a command of its popup menu.
  void label(int slot, const char* name, int cmd) {
    LevelVarList& l = mdm.levels[static_cast<size_t>(slot)];
    labstate.curlevel = slot + 1;
    labstate.selindex = findvar(l.nvar, l.varnames, name);
    ASSERT_GE(labstate.selindex, 0) << name;
    labstate.selitem = &l.labelitems[static_cast<size_t>(labstate.selindex)];
    w->labelmenucommand(cmd);
  }
  // The intercept's lower equations become the current ones.
  void intercept() {
    ModelTerm* i1 = tree.modelroot->next;
    tree.curterm = i1;
    tree.cureq2 = i1->sub[0];
    tree.cureq3 = tree.cureq2 ? tree.cureq2->sub[0] : nullptr;
  }
  void shot(const char* name) {
    w->redraw();
    QApplication::processEvents();
    // Nothing drawn lies beyond the model area's right edge but a closing parenthesis.
    for (const DrawItem& it : w->drawn().items)
      if (it.kind == ItemKind::text && it.text != ")" && it.text != " + ")
        EXPECT_LE(it.x, eqmetrics.modelrect.right) << name << " " << it.text;
    wveqtest::screenshot(w.get(), QString::fromLatin1(name));
  }
  void expectcounts() {
    const ModelCounts want = countmodel();
    EXPECT_EQ(modelcounts.ngammas, want.ngammas);
    EXPECT_EQ(modelcounts.nl1coefs, want.nl1coefs);
    EXPECT_EQ(modelcounts.nl2coefs, want.nl2coefs);
    EXPECT_EQ(modelcounts.nl3coefs, want.nl3coefs);
  }


 public:
  // The models of the examples' command files.
  void cross() {
    open(4);
    label(0, "SCORE", cmdoutcome);
    label(0, "SES", cmdaddl1grand);
    intercept();
    label(1, "W1", cmdaddl2);
    label(2, "Z1", cmdaddl3);
  }
  void cross3() {
    open(5);
    label(0, "Y", cmdoutcome);
    label(0, "X", cmdaddl1);
    intercept();
    label(1, "W", cmdaddl2);
    intercept();
    label(2, "V", cmdaddl3);
    intercept();
    label(3, "Z", cmdaddl4);
  }
  void rowcol() {
    open(7);
    label(0, "Y", cmdoutcome);
    label(0, "X", cmdaddl1);
    intercept();
    label(1, "X2", cmdaddl2);
    intercept();
    label(2, "W1", cmdaddl3);
    label(3, "Z1", cmdaddl4);
  }
  void pers() {
    open(2);
    label(0, "Y", cmdoutcome);
    label(0, "TIME", cmdaddl1);
    label(0, "X", cmdaddl1);
    intercept();
    label(1, "W", cmdaddl2);
  }
};

// The estimates in the table of fixed effects that a listing prints last: its rows that end with
// a p-value.
int fixedeffects(const std::string& listing) {
  std::ifstream f(listing);
  std::stringstream ss;
  ss << f.rdbuf();
  const std::string text = ss.str();
  const size_t at = text.rfind("Final estimation of fixed effects");
  if (at == std::string::npos) return -1;
  std::istringstream in(text.substr(at));
  std::string line;
  int rules = 0, rows = 0;
  while (std::getline(in, line) && rules < 3) {
    if (line.find("--------") != std::string::npos) {
      ++rules;
      continue;
    }
    std::istringstream is(line);
    std::vector<std::string> tokens;
    for (std::string t; is >> t;) tokens.push_back(t);
    if (!tokens.empty() && tokens.back().back() == '#') tokens.back().pop_back();  // a rough p-value
    char* end = nullptr;
    if (rules == 2 && tokens.size() >= 6 && (std::strtod(tokens.back().c_str(), &end), *end == 0)) ++rows;
  }
  return rows;
}

TEST_F(Displays, EveryKindOfModelOnTheScreen) {
  // Bernoulli and ordinal outcomes of the two-level example.
  open(0);
  label(0, "Y", cmdoutcome);
  label(0, "X", cmdaddl1);
  intercept();
  label(1, "W", cmdaddl2);
  runsettings.nonlin = 1;
  runsettings.fixsigma2 = 1;
  shot("display_bernoulli");
  runsettings.nonlin = 3;
  runsettings.nonlinsub = 1;
  runsettings.ncat = 3;
  shot("display_ordinal");
  EXPECT_NE(dumpitems(w->drawn()).find("\"] = 1.0\""), std::string::npos);
  // NOKT with the first-order autoregressive structure.
  pers();
  runsettings.r_e_model = 424;
  w->resize(900, 900);  // the whole display: the unrestricted, homogeneous and structured blocks
  shot("display_nokt_ar1");
  w->resize(900, 600);
  EXPECT_NE(dumpitems(w->drawn()).find("AUTOREGRESSIVE MODEL"), std::string::npos);
  expectcounts();
  cross();
  shot("display_zuk2");
  expectcounts();
  cross3();
  shot("display_zuk3");
  expectcounts();
  rowcol();
  shot("display_veqzuk");
  expectcounts();
  // The listing of the term chains is not written without the debugging setting.
  EXPECT_FALSE(QFile::exists(QStringLiteral("tmod.txt")));
  docstate.savestate = 0;
}

// The dark pixels of a grab inside a rectangle, and of them those at or below a row.
struct Ink {
  int all = 0, below = 0;
};
Ink inkof(const QImage& img, const QRect& r, int baseline) {
  Ink k;
  for (int y = std::max(0, r.top()); y <= std::min(img.height() - 1, r.bottom()); ++y)
    for (int x = std::max(0, r.left()); x <= std::min(img.width() - 1, r.right()); ++x)
      if (qGray(img.pixel(x, y)) < 128) {
        ++k.all;
        if (y >= baseline) ++k.below;
      }
  return k;
}

// Where the model area shows the drawn item it: its box in the grab of the main window.
QRect itembox(const MainWindow& w, const DrawItem& it, int& baseline) {
  const QFont& f = qtmeasurer().font(it.font);
  const QFontMetrics fm(f);
  const QPoint o = w.modelarea()->mapTo(&w, QPoint(it.x - eqmetrics.modelrect.left, it.y));
  baseline = o.y() + fm.ascent();
  return QRect(o.x(), o.y(), fm.horizontalAdvance(shown(it.font, it.text)), fm.ascent() + fm.descent());
}

// A gamma on the screen reads as a gamma, not as a capital Y: its tail goes well below the line
// (a Y stands on it), at the size of each Greek face it is drawn in.
TEST_F(Displays, GammaIsNotACapitalY) {
  open(1);
  label(0, "Y", cmdoutcome);
  label(0, "X", cmdaddl1);
  intercept();
  label(2, "Z", cmdaddl3);
  w->redraw();
  QApplication::processEvents();
  const QImage shot = w->grab().toImage();
  int gammas = 0;
  for (const DrawItem& it : w->drawn().items) {
    if (it.kind != ItemKind::text || it.text != "g") continue;
    if (it.font != fontsymbol && it.font != fontsymbolitalic) continue;
    ++gammas;
    int baseline = 0;
    const QRect box = itembox(*w, it, baseline);
    const Ink k = inkof(shot, box, baseline);
    ASSERT_GT(k.all, 0);
    EXPECT_GE(5 * k.below, k.all) << "gamma at " << it.x << "," << it.y << ": " << k.below << " of " << k.all << " below the line";
  }
  EXPECT_GT(gammas, 0);
  // The same test tells a capital Y of the equations' own face from a gamma.
  for (const DrawItem& it : w->drawn().items)
    if (it.kind == ItemKind::text && it.text == "Y" && it.font == fontnormal) {
      int baseline = 0;
      const QRect box = itembox(*w, it, baseline);
      EXPECT_EQ(inkof(shot, box, baseline).below, 0) << box.x() << "," << box.y() << " " << box.width() << "x" << box.height() << " base " << baseline;
    }
  wveqtest::screenshot(w.get(), QStringLiteral("display_gamma"));
}

// The starred outcome of the NOKT occasion line is written as the combined model writes it: the
// same asterisk, the same size, not the heavier product sign between an occasion and the outcome.
TEST_F(Displays, NoktStarredOutcomeAsTheCombinedModelWritesIt) {
  pers();
  w->redraw();
  QApplication::processEvents();
  const QImage shot = w->grab().toImage();
  const DrawList& list = w->drawn();
  // The items right after an outcome name "Y": its star.
  std::vector<Ink> stars;
  std::vector<FontRole> fonts;
  for (size_t i = 0; i + 1 < list.items.size(); ++i) {
    const DrawItem& y = list.items[i];
    const DrawItem& star = list.items[i + 1];
    if (y.kind != ItemKind::text || y.text != "Y" || star.text != "*") continue;
    int baseline = 0;
    // Above the subscript that stands under the star.
    QRect box = itembox(*w, star, baseline);
    box.setHeight(eqmetrics.textheight / 2);
    stars.push_back(inkof(shot, box, baseline));
    fonts.push_back(star.font);
  }
  ASSERT_GE(stars.size(), 3u);  // the occasion line's, the level-1 equation's, the combined model's
  for (size_t i = 1; i < stars.size(); ++i) {
    EXPECT_EQ(fonts[i], fonts[0]) << i;
    // The same glyph, wherever it falls between pixels.
    EXPECT_NEAR(stars[i].all, stars[0].all, 3) << "star " << i << " of " << stars.size();
  }
}

TEST_F(Displays, TheMixedModelWindowAndItsSvg) {
  open(1);
  label(0, "Y", cmdoutcome);
  label(0, "X", cmdaddl1group);
  intercept();
  label(1, "W", cmdaddl2grand);
  intercept();
  label(2, "Z", cmdaddl3);
  w->runcommand(cmdmixedbutton);
  auto* mixed = dynamic_cast<MixedWindow*>(w->mixedwindow());
  ASSERT_NE(mixed, nullptr);
  mixed->resize(700, 120);
  w->redraw();
  mixed->repaint();
  QApplication::processEvents();
  const std::string shown = itemtexts(mixed->drawn());
  EXPECT_EQ(shown.rfind("Y   =   ", 0), 0u) << shown;
  EXPECT_NE(shown.find("g 010 * W  +  g 100 * X  +  r 0  +  u 00  + e"), std::string::npos) << shown;
  wveqtest::screenshot(mixed, QStringLiteral("display_mixed_veq3"));
  // Narrow, with the level letters written out: the line breaks under the first term.
  gui.uselevsubs = 1;
  runsettings.nonlin = 0;
  mixed->resize(380, 150);
  w->redraw();
  mixed->repaint();
  QApplication::processEvents();
  wveqtest::screenshot(mixed, QStringLiteral("display_mixed_veq3_levsubs"));
  for (const DrawItem& it : mixed->drawn().items)
    if (it.kind == ItemKind::text && it.text.size() > 1) EXPECT_LE(it.x, eqmetrics.mixedclientwidth) << it.text;
  gui.uselevsubs = 0;
  mixed->resize(700, 120);
  w->redraw();
  wveqtest::screenshot(w.get(), QStringLiteral("display_veq3_with_mixed"));

  // Command 285: the SVG file, and the main window's drawing as it was.
  const std::string before = dumpitems(w->drawn());
  const DrawState state = drawstate;
  const ModelCounts counts = modelcounts;
  const ModelTerm* cur2 = tree.cureq2;
  QString asked;
  w->svgname = [&](const QString& proposed) {
    asked = proposed;
    return QStringLiteral("mixed.svg");
  };
  w->runcommand(cmdsavemixedemf);
  ASSERT_TRUE(msgs.empty()) << msgs.front();
  EXPECT_TRUE(asked.endsWith(QStringLiteral(".svg")));
  QFile svg(QStringLiteral("mixed.svg"));
  ASSERT_TRUE(svg.open(QIODevice::ReadOnly));
  const QByteArray data = svg.readAll();
  EXPECT_TRUE(data.contains("<svg"));
  EXPECT_TRUE(data.contains(">Y<")) << "the outcome's text run";
  EXPECT_EQ(dumpitems(w->drawn()), before);
  EXPECT_EQ(drawstate.linesbelow, state.linesbelow);
  EXPECT_EQ(drawstate.scrollmax, state.scrollmax);
  EXPECT_EQ(drawstate.mixedlinesbelow, state.mixedlinesbelow);
  EXPECT_EQ(drawstate.drawnheight, state.drawnheight);
  EXPECT_EQ(modelcounts.ngammas, counts.ngammas);
  EXPECT_EQ(tree.cureq2, cur2);

  // ZUK2 has a mixed model of its own; a multivariate model closes the window.
  docstate.savestate = 0;
  cross();
  w->runcommand(cmdmixedbutton);
  if (!w->mixedwindow()) w->runcommand(cmdmixedbutton);
  mixed = dynamic_cast<MixedWindow*>(w->mixedwindow());
  ASSERT_NE(mixed, nullptr);
  mixed->resize(700, 120);
  w->redraw();
  mixed->repaint();
  QApplication::processEvents();
  EXPECT_NE(itemtexts(mixed->drawn()).find("SCORE   =   q 0"), std::string::npos) << itemtexts(mixed->drawn()) << dumpitems(mixed->drawn());
  wveqtest::screenshot(mixed, QStringLiteral("display_mixed_zuk2"));
  docstate.savestate = 0;
  pers();
  w->runcommand(cmdmixedwindow, 1);
  ASSERT_NE(w->mixedwindow(), nullptr);
  w->mixedwindow()->repaint();
  QApplication::processEvents();
  QApplication::processEvents();
  EXPECT_EQ(w->mixedwindow(), nullptr);
  EXPECT_EQ(gui.showmixed, 0);
  docstate.savestate = 0;
}

TEST_F(Displays, TheFixedEffectsOfADrawingAreThoseTheProgramEstimates) {
  struct Case {
    int example;
    void (Displays::*build)();
  };
  const Case cases[] = {{4, &Displays::cross}, {5, &Displays::cross3}, {7, &Displays::rowcol}, {2, &Displays::pers}};
  for (const Case& c : cases) {
    const wveqtest::Example& e = wveqtest::examples()[static_cast<size_t>(c.example)];
    SCOPED_TRACE(e.name);
    (this->*c.build)();
    w->redraw();
    expectcounts();
    ASSERT_EQ(wveqtest::run(std::string(VEQ_BIN_DIR "/") + e.program + " -nowait " + e.name + ".mdm " + e.cmdfile), 0);
    EXPECT_EQ(modelcounts.ngammas, fixedeffects(std::string(e.name) + ".lis"));
    EXPECT_GT(modelcounts.ngammas, 0);
    docstate.savestate = 0;
  }
}

}  // namespace
