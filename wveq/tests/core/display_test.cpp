// The equations laid out with a fixed-width measurer (7 pixels a character, 16-pixel lines): each
// hierarchical family's model against its golden dump, in the window and in a metafile, the wrap
// rules, the overbar centering of uselevsubs, the sigma-squared line, the runaway guard, and the
// counts a drawing leaves behind against countmodel.
#include "editing.h"
#include "wveq/model/guisettings.h"
#include "wveq/model/runsettings.h"

using namespace wveq;
using namespace wveqtest;

namespace {

using Display = wveqtest::Doc;

// Y with X group-mean centred; W in the intercept's equation, W grand-mean centred in X's with
// X's slope random; the intercept's equation selected.
void twolevel() {
  header(kVeq2);
  command(1, 1, cmdoutcome);
  command(1, 2, cmdaddl1group);
  command(2, 1, cmdaddl2grand);
  randomon(1, roles.errsym[1], false);
  tree.curterm = tree.modelroot->next;
  tree.cureq2 = tree.curterm->sub[0];
  command(2, 1, cmdaddl2);
}

TEST_F(Display, NoModelDrawsTheStartPicture) {
  header(kVeq2);
  EXPECT_EQ(drawdump(), "picture 57 0\n");
}

TEST_F(Display, TwoLevelModelInTheWindowAndInAMetafile) {
  twolevel();
  golden("veq2_metafile", drawdump(true));
  golden("veq2_window", drawdump());
  // The band of the level-1 model and of each equation, the plus and letter of each effect.
  EXPECT_EQ(tree.modelroot->rect.left, 67);
  ModelTerm* e0 = tree.modelroot->next->sub[0];
  ModelTerm* e1 = tree.modelroot->next->next->sub[0];
  EXPECT_LT(e0->rect.bottom, e1->rect.top + 1);
  EXPECT_EQ(e0->rect.left, 57);
  EXPECT_EQ(e0->rect.right, 640);
  const ModelTerm* u = e0->next->next;
  ASSERT_EQ(u->varcode, 999);
  EXPECT_GT(u->plusrect.right, u->plusrect.left);
}

TEST_F(Display, SwitchedOffEffectsAreGreyInTheWindowAndLeftOutOfAMetafile) {
  twolevel();
  randomoff(1, roles.errsym[1], false);  // the intercept's u
  const std::string window = drawdump();
  EXPECT_NE(window.find("text italic 176 ") == std::string::npos ? window.find("B0B0B0/") : window.find("B0B0B0/"), std::string::npos);
  const std::string meta = drawdump(true);
  EXPECT_EQ(meta.find("B0B0B0"), std::string::npos);
  EXPECT_EQ(meta.find("C0FFFF"), std::string::npos);  // nothing highlighted either
  // The metafile shows one u (X's), the window two.
  auto count = [](const std::string& s, const std::string& what) {
    size_t n = 0;
    for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count(meta, "\"u\""), 1u);
  EXPECT_EQ(count(window, "\"u\""), 2u + 1u);  // the selected equation is drawn twice
}

TEST_F(Display, ThreeAndFourLevelModels) {
  header(kVeq3);
  command(1, 1, cmdoutcome);
  command(1, 2, cmdaddl1grand);
  command(2, 1, cmdaddl2group);  // into X's level-2 equation (current after the add)
  command(3, 1, cmdaddl3grand);  // into the level-3 equation of W
  golden("veq3_window", drawdump());
  header(kVeq4);
  command(1, 1, cmdoutcome);
  command(1, 2, cmdaddl1);
  command(2, 1, cmdaddl2group);
  command(3, 1, cmdaddl3group);
  command(4, 1, cmdaddl4grand);
  golden("veq4_window", drawdump());
}

TEST_F(Display, UselevsubsWritesCenteringAsABarredMeanWithDots) {
  gui.uselevsubs = 1;
  twolevel();
  const std::string d = drawdump();
  golden("veq2_levsubs", d);
  EXPECT_EQ(d.find("(bold"), std::string::npos);  // no legends
  // X group-mean centred: "X" "ij" " - " "X" (barred) "." "j"; W grand-mean: "W" "j" " - " "W" ".".
  const std::string t = itemtexts([] {
    DrawList l;
    paintmodel(l, true);
    return l;
  }());
  EXPECT_NE(t.find("( L1V2 ij  -  L1V2 . j )"), std::string::npos) << t;
  EXPECT_NE(t.find("( L2V1 j  -  L2V1 . )"), std::string::npos) << t;
}

TEST_F(Display, TermsThatDoNotFitWrapByTheirLevelsRules) {
  header(kVeq2, 12);
  setclientsize(290, 480);
  command(1, 1, cmdoutcome);
  for (int v = 2; v <= 8; ++v) command(1, v, cmdaddl1);
  tree.curterm = tree.modelroot->next;
  tree.cureq2 = tree.curterm->sub[0];
  for (int v = 1; v <= 8; ++v) command(2, v, cmdaddl2);
  drawdump();
  const std::string d = drawdump(true);
  golden("veq2_wrapped", d);
  DrawList l;
  paintmodel(l, true);
  // Every name lies inside the right limit (233 = 290 - 57 in a metafile); only a closing
  // parenthesis may pass it.
  for (const DrawItem& it : l.items)
    if (it.kind == ItemKind::text && it.font != fontsmall && it.font != fontbold && it.text != ")")
      EXPECT_LE(it.x + eqmeasurer().textwidth(it.font, it.text), 233) << it.text;
  // A term broken after its symbol was drawn is drawn whole on the next line: at level 1 from
  // its coefficient symbol, at level 2 from its " + " (the line before ends with one too).
  std::vector<std::vector<const DrawItem*>> lines;
  int lasty = -1;
  for (const DrawItem& it : l.items) {
    if (it.kind != ItemKind::text || it.font == fontsmallitalic) continue;
    if (it.y != lasty) lines.emplace_back();
    lasty = it.y;
    lines.back().push_back(&it);
  }
  bool l1break = false, l2break = false;
  for (size_t i = 1; i < lines.size(); ++i) {
    const DrawItem* first = lines[i].front();
    const DrawItem* before = lines[i - 1].back();
    if (first->text == "b" && first->font == fontsymbolitalic && first->x == 73) l1break = true;
    if (first->text == " + " && before->text == " + ") l2break = true;
  }
  EXPECT_TRUE(l1break);
  EXPECT_TRUE(l2break);
  const ModelCounts want = countmodel();
  EXPECT_EQ(modelcounts.ngammas, want.ngammas);
  EXPECT_EQ(modelcounts.nl2coefs, want.nl2coefs);
  EXPECT_EQ(modelcounts.nl1coefs, want.nl1coefs);
}

TEST_F(Display, PlaceholderEquationsAndTheSigmaSquaredLine) {
  header(kVeq2);
  command(1, 1, cmdoutcome);
  command(1, 0, cmddell1);  // INTRCPT1 out: the outcome and the level-1 random effect only
  EXPECT_EQ(itemtexts([] {
              DrawList l;
              paintmodel(l, true);
              return l;
            }()),
            "LEVEL 1 MODEL  (bold: group-mean centering; bold italic: grand-mean centering) L1V1   =   r ij LEVEL 2 MODEL   "
            "(bold italic: grand-mean centering)");
  // An equation whose intercept was taken out numbers its terms from 1.
  header(kVeq2);
  command(1, 1, cmdoutcome);
  command(2, 1, cmdaddl2);
  command(2, 0, cmddell2);
  runsettings.fixsigma2 = 1;
  const std::string t = itemtexts([] {
    DrawList l;
    paintmodel(l, true);
    return l;
  }());
  EXPECT_NE(t.find("b 0   =   g 01 ( L2V1 )  +  u 0j"), std::string::npos) << t;
  // A fixed sigma-squared without a known-variance variable: the effect and "s 2 = 1.000000".
  EXPECT_NE(t.find("r ij"), std::string::npos);
  EXPECT_NE(t.find("s 2   =   1.000000"), std::string::npos) << t;
}

TEST_F(Display, AnItemThatExactlyReachesTheLimitStaysAndTheGuardTripsAfter15001Checks) {
  header(kVeq2);
  DrawList list;
  Device dev;
  dev.list = &list;
  int x = 90, y = 0;
  EXPECT_EQ(drawitem(100, 0, dev, x, y, 10, 24, 10, 0), 0);
  EXPECT_EQ(drawitem(100, 0, dev, x, y, 10, 24, 11, 0), 1);
  EXPECT_EQ(x, 10);
  EXPECT_EQ(y, 24);
  int quits = 0;
  setquithandler([&] { ++quits; });
  drawstate.drawcount = 0;
  for (int i = 0; i < 15001; ++i) drawitem(100, 0, dev, x, y, 10, 24, 1, 0);
  EXPECT_EQ(quits, 0);
  EXPECT_EQ(drawitem(100, 0, dev, x, y, 10, 24, 1, 0), 0);
  EXPECT_EQ(quits, 1);
  EXPECT_TRUE(drawstate.quitposted);
  setquithandler(nullptr);
  drawstate = DrawState{};
}

TEST_F(Display, TheCountsOfADrawingEqualTheCountsOfTheTree) {
  struct Case {
    int type;
    std::vector<std::pair<int, int>> steps;  // (level, name slot) with the command
    std::vector<int> cmds;
  };
  const Case cases[] = {
      {kVeq2, {{1, 1}, {1, 2}, {1, 3}, {2, 1}, {2, 2}}, {cmdoutcome, cmdaddl1, cmdaddl1grand, cmdaddl2, cmdaddl2grand}},
      {kNokt, {{1, 1}, {1, 2}, {2, 1}}, {cmdoutcome, cmdaddl1group, cmdaddl2}},
      {kVeq3, {{1, 1}, {1, 2}, {2, 1}, {3, 1}, {3, 2}}, {cmdoutcome, cmdaddl1, cmdaddl2group, cmdaddl3, cmdaddl3grand}},
      {kNokt2, {{1, 1}, {1, 2}, {2, 2}, {3, 1}}, {cmdoutcome, cmdaddl1, cmdaddl2, cmdaddl3}},
      {kVeq4, {{1, 1}, {1, 2}, {2, 1}, {3, 1}, {4, 1}, {4, 2}}, {cmdoutcome, cmdaddl1, cmdaddl2, cmdaddl3, cmdaddl4, cmdaddl4grand}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    header(c.type);
    for (size_t i = 0; i < c.steps.size(); ++i) command(c.steps[i].first, c.steps[i].second, c.cmds[i]);
    for (bool meta : {false, true}) {
      drawdump(meta);
      const ModelCounts want = countmodel();
      EXPECT_EQ(modelcounts.ngammas, want.ngammas);
      EXPECT_EQ(modelcounts.nl1coefs, want.nl1coefs);
      if (!mtype.ismulti) EXPECT_EQ(modelcounts.nl1random, want.nl1random);
      EXPECT_EQ(modelcounts.nl2coefs, want.nl2coefs);
      EXPECT_EQ(modelcounts.nl2random, want.nl2random);
      EXPECT_EQ(modelcounts.nl3coefs, want.nl3coefs);
      EXPECT_EQ(modelcounts.nl3random, want.nl3random);
    }
  }
}

std::string metatexts() {
  DrawList l;
  paintmodel(l, true);
  return itemtexts(l);
}

TEST_F(Display, VarianceLinesSpatialBlockAndOrdinalCategoryLines) {
  header(kVeq2);
  command(1, 1, cmdoutcome);
  command(1, 2, cmdaddl1);
  // A heterogeneous level-1 variance predicted by L1V3.
  runsettings.heterol1var = 1;
  mdm.levels[0].labelitems[3].varpred = 1;
  std::string t = metatexts();
  EXPECT_NE(t.find("Var( r )   =   s 2  and log( s 2 ) =  a 0  +  a 1 ( L1V3 )"), std::string::npos) << t;
  // The level-1 effect is still drawn (sigma-squared is not fixed).
  EXPECT_NE(t.find("+  r ij"), std::string::npos) << t;
  runsettings.heterol1var = 0;
  // Spatial dependence: b in place of u, and a line per random effect.
  runsettings.dospatialcorrelation = 1;
  t = metatexts();
  EXPECT_NE(t.find("SPATIAL DEPENDENCE"), std::string::npos);
  EXPECT_NE(t.find("b 0   =   r W b 0  +  u 0"), std::string::npos) << t;
  runsettings.dospatialcorrelation = 0;
  // An ordinal outcome of four categories: three category lines, the second with threshold (2),
  // the third with (3); the thresholds are fixed effects of their own.
  runsettings.nonlin = 3;
  runsettings.nonlinsub = 1;
  runsettings.ncat = 4;
  mdm.levels[0].varnames[4] = veq::rawname("THOLD2");
  mdm.levels[0].varnames[5] = veq::rawname("THOLD3");
  command(1, 4, cmdaddl1);  // THOLD2
  command(1, 5, cmdaddl1);  // THOLD3
  drawdump();
  const std::string d = drawdump(true);
  golden("veq2_ordinal", d);
  t = metatexts();
  EXPECT_NE(t.find("Log[ f * 1 /(1 -  f * 1 )] =  b 0  +  b 1 ( L1V2 )  +  r ij Log["), std::string::npos) << t;
  EXPECT_NE(t.find("Log[ f * 2 /(1 -  f * 2 )] =  b 0  +  b 1 ( L1V2 )  +  r ij  +  d (2)"), std::string::npos) << t;
  EXPECT_NE(t.find("d (3) LEVEL 2 MODEL"), std::string::npos) << t;
  EXPECT_NE(t.find("g 10 d (2) d (3)"), std::string::npos) << t;  // the level-2 block's threshold lines
  EXPECT_EQ(modelcounts.ngammas, countmodel().ngammas);
}

TEST_F(Display, AMultinomialOutcomeDrawsAnEquationPerCategoryAndCountsThemAll) {
  header(kVeq3);
  command(1, 1, cmdoutcome);
  command(1, 2, cmdaddl1);
  command(2, 1, cmdaddl2);
  runsettings.nonlin = 3;
  runsettings.nonlinsub = 0;
  runsettings.ncat = 3;
  runsettings.neqs = 2;
  copycategoryterms();
  drawdump();
  const std::string t = metatexts();
  // Two category lines at level 1, the level-2 and level-3 equations of both categories.
  EXPECT_NE(t.find("Log[ f 1 / f 3 ] =  p 0 (1)"), std::string::npos) << t;
  EXPECT_NE(t.find("Log[ f 2 / f 3 ] =  p 0 (2)"), std::string::npos) << t;
  EXPECT_NE(t.find("p 1 (2)   =   b 10 (2)"), std::string::npos) << t;
  EXPECT_NE(t.find("b 11 (2)   =   g 110 (2)"), std::string::npos) << t;
  const ModelCounts want = countmodel();
  EXPECT_EQ(modelcounts.ngammas, want.ngammas);
  EXPECT_EQ(modelcounts.nl1coefs, want.nl1coefs);
  EXPECT_EQ(modelcounts.nl1random, want.nl1random);
  EXPECT_EQ(modelcounts.nl2coefs, want.nl2coefs);
  EXPECT_EQ(modelcounts.nl2random, want.nl2random);
}

}  // namespace
