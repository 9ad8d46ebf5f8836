// The exploratory screen laid out with the fixed-width measurer: which coefficients get a band and
// with which subscript, the chosen variables and their wrap, the highlighted band and the hit
// rectangles, the lines below the window, and the level-3 screen against its golden dump.
#include <algorithm>

#include "editing.h"
#include "wveq/explore/drawexplore.h"
#include "wveq/model/guisettings.h"
#include "wveq/model/runsettings.h"

using namespace wveq;
using namespace wveqtest;

namespace {

using Explore = wveqtest::Doc;

constexpr int kButton = 26;  // the "Return To Model Mode" strip: text height + 10

// Y on INTRCPT1, L1V2 and L1V3; randoms by the flags (the intercept's is on from the start).
void twolevel(bool intercept, bool slope2, bool slope3, int nvar2 = 3) {
  header(kVeq2, 3);
  if (nvar2 != 3) {
    fakeheader(kVeq2, 3);
    LevelVarList& l2 = mdm.levels[1];
    l2.nvar = nvar2;
    l2.varnames.assign(static_cast<size_t>(nvar2) + 22, veq::blankname);
    l2.varnames[0] = veq::rawname("INTRCPT2");
    for (int i = 1; i <= nvar2; ++i) l2.varnames[static_cast<size_t>(i)] = veq::rawname("SCHOOLV" + std::to_string(i));
    makelabelitems();
  }
  command(1, 1, cmdoutcome);
  command(1, 2, cmdaddl1);
  command(1, 3, cmdaddl1);
  ModelTerm* t = tree.modelroot->next;
  const bool on[3] = {intercept, slope2, slope3};
  for (int k = 0; k < 3; ++k, t = t->next) {
    tree.curterm = t;
    tree.cureq2 = t->sub[0];
    if (on[k]) randomon(1, roles.errsym[1], false);
    else randomoff(1, roles.errsym[1], false);
  }
  docstate.exploremode = 1;
  docstate.explorelevel = 1;
}

DrawList draw() {
  DrawList list;
  drawexplore(list, kButton);
  return list;
}

std::vector<const DrawItem*> texts(const DrawList& l, FontRole f) {
  std::vector<const DrawItem*> out;
  for (const DrawItem& it : l.items)
    if (it.kind == ItemKind::text && it.font == f) out.push_back(&it);
  return out;
}

const DrawItem* text(const DrawList& l, const std::string& s) {
  for (const DrawItem& it : l.items)
    if (it.kind == ItemKind::text && it.text == s) return &it;
  return nullptr;
}

TEST_F(Explore, NoRandomLevelTwoEffectShowsTitleAndLineOnly) {
  twolevel(false, false, false);
  const DrawList l = draw();
  EXPECT_EQ(itemtexts(l), "Select Variables For Exploratory Analysis");
  const auto lines = std::count_if(l.items.begin(), l.items.end(), [](const DrawItem& i) { return i.kind == ItemKind::line; });
  EXPECT_EQ(lines, 1);
  EXPECT_EQ(text(l, kExploreTitle)->font, fontbold);
  for (ModelTerm* t = tree.modelroot->next; t->varcode != 999; t = t->next) EXPECT_EQ(t->rect.right, 0);
}

TEST_F(Explore, CoefficientNumbersKeepTheirPlace) {
  // With the intercept: 0 for it, the fixed L1V2 is 1 and not shown, L1V3 is 2.
  twolevel(true, false, true);
  DrawList l = draw();
  std::vector<std::string> subs;
  for (const DrawItem* it : texts(l, fontsmallitalic)) subs.push_back(it->text);
  EXPECT_EQ(subs, (std::vector<std::string>{"0", "2"}));
  EXPECT_NE(text(l, "INTRCPT1,"), nullptr);
  EXPECT_EQ(text(l, "L1V2,"), nullptr);
  EXPECT_NE(text(l, "L1V3,"), nullptr);
  // Without the intercept the first slope is 1.
  removel1var();  // the current term, L1V3
  tree.curterm = tree.modelroot->next;
  tree.cureq2 = tree.curterm->sub[0];
  ASSERT_EQ(tree.curterm->varcode, 0);
  pick(1, 0);
  labelcommand(cmddell1);
  ASSERT_NE(tree.modelroot->next->varcode, 0);
  tree.curterm = tree.modelroot->next;
  tree.cureq2 = tree.curterm->sub[0];
  randomon(1, roles.errsym[1], false);
  l = draw();
  subs.clear();
  for (const DrawItem* it : texts(l, fontsmallitalic)) subs.push_back(it->text);
  EXPECT_EQ(subs, std::vector<std::string>{"1"});
}

TEST_F(Explore, TheCurrentTermsBandIsHighlightedAndHit) {
  twolevel(true, true, false);
  ModelTerm* icpt = tree.modelroot->next;
  ModelTerm* s2 = icpt->next;
  ModelTerm* s3 = s2->next;
  s3->rect = Rect{0, 0, 640, 480};  // left from the model screen
  tree.curterm = s2;
  const DrawList l = draw();
  const int step = eqmetrics.lineheight * 3 / 2;
  EXPECT_EQ(icpt->rect.top, kButton + 4);
  EXPECT_EQ(icpt->rect.bottom - icpt->rect.top, 2 * step);
  EXPECT_EQ(s2->rect.top, icpt->rect.bottom + eqmetrics.internalleading);
  EXPECT_EQ(s2->rect.right, eqmetrics.modelrect.right - 3);
  EXPECT_EQ(s3->rect.right, 0);  // no band: never hit
  const auto hilite = std::find_if(l.items.begin(), l.items.end(), [](const DrawItem& i) { return i.kind == ItemKind::fill && i.colour == kHiliteColour; });
  ASSERT_NE(hilite, l.items.end());
  EXPECT_EQ(hilite->y, s2->rect.top);
  EXPECT_EQ(text(l, "L1V2,")->bg, kHiliteColour);
  EXPECT_EQ(text(l, "INTRCPT1,")->bg, gui.bgcolor);
  // A click in the first band selects the intercept.
  ASSERT_EQ(hitterm(icpt->rect.left + 5, icpt->rect.top + 5, true), 1);
  EXPECT_EQ(tree.curterm, icpt);
  EXPECT_EQ(hitterm(eqmetrics.modelrect.left + 5, s2->rect.bottom + 5, true), 0);
}

TEST_F(Explore, ChosenVariablesWrapUnderTheirOwnStart) {
  twolevel(true, false, false, 14);
  setclientsize(300, 480);
  ModelTerm* icpt = tree.modelroot->next;
  for (int i = 1; i <= 14; ++i) icpt->explore[static_cast<size_t>(i)] = i == 3 ? 0 : 1;
  icpt->explore[2] = 255;  // in the equation: not listed
  const DrawList l = draw();
  std::vector<const DrawItem*> names;
  for (const DrawItem* it : texts(l, fontnormal))
    if (it->text.rfind("SCHOOLV", 0) == 0) names.push_back(it);
  ASSERT_EQ(names.size(), 12u);
  EXPECT_EQ(names[0]->text, "SCHOOLV1,");
  EXPECT_EQ(names[1]->text, "SCHOOLV4,");
  const int start = names[0]->x;
  const DrawItem* colon = text(l, ":");
  EXPECT_EQ(start, colon->x + eqmetrics.wwidth + 7);
  const auto wrapped = std::find_if(names.begin(), names.end(), [&](const DrawItem* it) { return it->y != names[0]->y; });
  ASSERT_NE(wrapped, names.end());
  EXPECT_EQ((*wrapped)->x, start);
  EXPECT_EQ((*wrapped)->y, names[0]->y + eqmetrics.lineheight);
  EXPECT_LE((*(wrapped - 1))->x + static_cast<int>((*(wrapped - 1))->text.size() - 1) * 7, 300);
}

TEST_F(Explore, LinesBelowTheWindow) {
  twolevel(true, true, true);
  setclientsize(640, 60);
  draw();
  // After each band y has passed the client height (30 + 3 + 2 x 24 = 81): two lines each.
  EXPECT_EQ(drawstate.linesbelow, 6);
  EXPECT_EQ(drawstate.scrollmax, 7);
  docstate.scrollpos = 3;
  draw();
  EXPECT_EQ(drawstate.linesbelow, 9);
}

TEST_F(Explore, LevelThreeScreen) {
  header(kVeq3, 3);
  command(1, 1, cmdoutcome);
  command(1, 2, cmdaddl1);
  tree.curterm = tree.modelroot->next;  // the intercept: W (L2V1) in its level-2 equation
  tree.cureq2 = tree.curterm->sub[0];
  command(2, 1, cmdaddl2);
  ModelTerm* eq = tree.curterm->sub[0];
  ModelTerm* w = eq->next;
  ASSERT_EQ(w->varcode, 1);
  tree.cureq3 = w->sub[0];
  randomon(2, roles.errsym[2], false);  // W's coefficient random at level 3
  eq->explore[2] = 1;  // L3V2 chosen for the intercept's INTRCPT2
  w->explore[1] = 1;
  w->explore[3] = 1;
  docstate.exploremode = 1;
  docstate.explorelevel = 2;
  tree.cureq2 = w;
  const DrawList l = draw();
  std::vector<std::string> subs;
  for (const DrawItem* it : texts(l, fontsmallitalic)) subs.push_back(it->text);
  // Headings of the random level-1 coefficients, bands of the random level-2 ones (p, q).
  EXPECT_EQ(subs, (std::vector<std::string>{"0", "00", "01"}));
  EXPECT_GT(w->rect.bottom, w->rect.top);
  EXPECT_GT(eq->rect.bottom, eq->rect.top);
  ASSERT_EQ(hiterr2(w->rect.left + 5, w->rect.top + 5, true), 2);
  EXPECT_EQ(tree.cureq2, w);
  golden("../explore/veq3_level3", dumpitems(l));
}

}  // namespace
