// The model edited through the labels window's commands: the level-1 chain's order and plus
// signs, the gamma limit, removals that would empty an equation, heads that change, ZUK2
// interactions, the popup menus and their grayed items, the hit tests, the second outcome, and
// the current position after removals.
#include <cstring>

#include "editing.h"
#include "wveq/model/runsettings.h"

using namespace wveq;
using namespace wveqtest;

namespace {

using Editing = wveqtest::Doc;

std::string chain(const ModelTerm* h) {
  std::string s;
  for (; h; h = h->next) {
    if (!s.empty()) s += ' ';
    if (h->plus) s += '+';
    s += h->text ? h->text : "?";
    if (h->varcode == 999) s += h->random ? "*" : "-";
  }
  return s;
}

std::vector<int> grayed(const PopupMenu& m) {
  std::vector<int> g;
  for (const PopupItem& it : m.items)
    if (!it.enabled) g.push_back(it.command);
  return g;
}

// The menu offered for name i of level, clicked at its recorded rectangle.
PopupMenu menufor(int level, int i) {
  LabelItem& it = mdm.levels[static_cast<size_t>(level - 1)].labelitems[static_cast<size_t>(i)];
  it.rect = Rect{0, 16 * i, 50, 16 * i + 15};
  labstate.curlevel = level;
  return popupvarmenu(level, 5, 16 * i + 2);
}

TEST_F(Editing, LevelOneTermsStaySortedAndTheFirstHasNoPlus) {
  header(kVeq2, 5);
  command(1, 1, cmdoutcome);
  EXPECT_EQ(chain(tree.modelroot), "L1V1 INTRCPT1 +r*");
  EXPECT_EQ(docstate.savestate, 1);
  command(1, 4, cmdaddl1);
  command(1, 2, cmdaddl1grand);
  command(1, 5, cmdaddl1group);
  EXPECT_EQ(chain(tree.modelroot), "L1V1 INTRCPT1 +L1V2 +L1V4 +L1V5 +r*");
  EXPECT_EQ(tree.curterm->varcode, 5);
  EXPECT_EQ(tree.curterm->centering, 1);
  // A variable already in the model finds no place.
  command(1, 4, cmdaddl1);
  EXPECT_EQ(chain(tree.modelroot), "L1V1 INTRCPT1 +L1V2 +L1V4 +L1V5 +r*");
  // The intercept out, then back: the first term after the outcome never has a plus.
  command(1, 0, cmddell1);
  EXPECT_EQ(chain(tree.modelroot), "L1V1 L1V2 +L1V4 +L1V5 +r*");
  command(1, 0, cmdaddl1);
  EXPECT_EQ(chain(tree.modelroot), "L1V1 INTRCPT1 +L1V2 +L1V4 +L1V5 +r*");
  // A second outcome replaces the first without rebuilding the equations.
  ModelTerm* root = tree.modelroot;
  command(1, 3, cmdoutcome);
  EXPECT_EQ(tree.modelroot, root);
  EXPECT_EQ(root->varcode, -3);
  EXPECT_STREQ(root->text, "L1V3");
  EXPECT_EQ(mdm.levels[0].labelitems[1].role, 0);
  EXPECT_EQ(mdm.levels[0].labelitems[3].role, 1);
  EXPECT_EQ(chain(tree.modelroot), "L1V3 INTRCPT1 +L1V2 +L1V4 +L1V5 +r*");
}

TEST_F(Editing, TheGammaLimitHoldsForTwoLevelModelsOnly) {
  header(kVeq2);
  command(1, 1, cmdoutcome);
  modelcounts.ngammas = 1498;
  EXPECT_EQ(command(2, 1, cmdaddl2), 1);
  command(2, 1, cmddell2);
  modelcounts.ngammas = 1499;
  msgs.clear();
  EXPECT_EQ(command(2, 1, cmdaddl2), 0);
  EXPECT_EQ(msgs, std::vector<std::string>{"This model has too many gammas"});
  EXPECT_EQ(chain(tree.cureq2), "INTRCPT2 +u*");
  header(kVeq3);
  command(1, 1, cmdoutcome);
  modelcounts.ngammas = 1499;
  msgs.clear();
  EXPECT_EQ(command(2, 1, cmdaddl2), 1);
  EXPECT_TRUE(msgs.empty());
  // Level 3 always checks.
  EXPECT_EQ(command(3, 1, cmdaddl3), 0);
  EXPECT_EQ(msgs, std::vector<std::string>{"This model has too many gammas"});
}

TEST_F(Editing, AnEquationCannotBeEmptiedAndItsHeadFollowsRemovals) {
  header(kVeq2, 4);
  command(1, 1, cmdoutcome);
  command(1, 2, cmdaddl1);  // X's equation: INTRCPT2 and a fixed u
  msgs.clear();
  command(2, 0, cmddell2);
  EXPECT_EQ(msgs, std::vector<std::string>{"You cannot remove everything!"});
  EXPECT_EQ(chain(tree.cureq2), "INTRCPT2 +u-");
  // With u switched on the intercept may go; u becomes the head without its plus.
  randomon(1, roles.errsym[1], false);
  msgs.clear();
  command(2, 0, cmddell2);
  EXPECT_TRUE(msgs.empty());
  EXPECT_EQ(chain(tree.cureq2), "u*");
  EXPECT_EQ(tree.modelroot->next->next->sub[0], tree.cureq2);
  // A level-2 variable below the head's code becomes the head; INTRCPT2 comes back first.
  command(2, 3, cmdaddl2);
  EXPECT_EQ(chain(tree.cureq2), "L2V3 +u*");
  command(2, 1, cmdaddl2grand);
  EXPECT_EQ(chain(tree.cureq2), "L2V1 +L2V3 +u*");
  command(2, 0, cmdaddl2);
  EXPECT_EQ(chain(tree.cureq2), "INTRCPT2 +L2V1 +L2V3 +u*");
  EXPECT_EQ(tree.modelroot->next->next->sub[0], tree.cureq2);
  // A variable that is not in the equation: the message with its doubled quote.
  msgs.clear();
  command(2, 2, cmddell2);
  EXPECT_EQ(msgs, std::vector<std::string>{"Bother said Pooh. Can''t find variable to remove."});
  // Deleting the only level-4 variable of an equation whose effect is fixed is refused.
  header(kVeq4);
  command(1, 1, cmdoutcome);
  command(1, 2, cmdaddl1);
  command(2, 1, cmdaddl2);  // fresh equations below W are fixed
  tree.cureq3 = tree.cureq2->next->sub[0];
  command(3, 1, cmdaddl3);
  tree.cureq4 = tree.cureq3->next->sub[0];
  command(4, 1, cmdaddl4);
  command(4, 0, cmddell4);
  EXPECT_EQ(chain(tree.cureq4), "L4V1 +v-");
  msgs.clear();
  command(4, 1, cmddell4);
  EXPECT_EQ(msgs, std::vector<std::string>{"You cannot remove everything!"});
}

TEST_F(Editing, RemovalsLeaveNoCurrentPositionOnAFreedRecord) {
  header(kVeq4);
  command(1, 1, cmdoutcome);
  command(1, 2, cmdaddl1);
  command(2, 1, cmdaddl2);
  ModelTerm* w = tree.cureq2->next;
  tree.cureq3 = w->sub[0];
  command(3, 1, cmdaddl3);
  tree.cureq4 = tree.cureq3->next->sub[0];
  // The level-1 term that holds every current equation goes.
  command(1, 2, cmddell1);
  for (ModelTerm* p : {tree.curterm, tree.cureq2, tree.cureq3, tree.cureq4, tree.prevterm, tree.preveq2, tree.preveq3, tree.preveq4})
    if (p) EXPECT_EQ(p->inuse, 1);
  EXPECT_EQ(tree.curterm, tree.modelroot->next);
  EXPECT_EQ(tree.cureq2, tree.curterm->sub[0]);
  // Every record taken is in the tree: the pool has none left over.
  const ModelCounts n = countmodel();
  EXPECT_EQ(n.nl1coefs, 1);
  int records = 0;
  std::function<void(const ModelTerm*)> walk = [&](const ModelTerm* h) {
    for (; h; h = h->next) {
      ++records;
      for (const ModelTerm* s : h->sub)
        if (s) walk(s);
    }
  };
  walk(tree.modelroot);
  EXPECT_EQ(records, termsinuse());
}

TEST_F(Editing, PopupMenusOfferTheirItemsGrayedByTheModel) {
  header(kVeq3);
  // Before an outcome: no menu above level 1.
  labstate.curlevel = 2;
  EXPECT_TRUE(popupvarmenu(2, 5, 2).name.empty());
  EXPECT_EQ(msgs, std::vector<std::string>{"Level-1 outcome variable must be chosen first!"});
  PopupMenu m = menufor(1, 0);
  EXPECT_EQ(m.name, "L1SelectMenu");
  EXPECT_EQ(grayed(m), (std::vector<int>{110, 111, 112, 113, 114}));
  EXPECT_EQ(grayed(menufor(1, 2)), (std::vector<int>{111, 112, 113, 114}));
  command(1, 1, cmdoutcome);
  EXPECT_EQ(grayed(menufor(1, 1)), (std::vector<int>{110, 111, 112, 113, 114}));  // the outcome
  EXPECT_EQ(grayed(menufor(1, 0)), (std::vector<int>{110, 111, 112, 113}));       // INTRCPT1 in the model
  EXPECT_EQ(grayed(menufor(1, 2)), (std::vector<int>{114}));
  m = menufor(2, 0);
  EXPECT_EQ(m.name, "L2SelectMenu3");
  EXPECT_EQ(grayed(m), (std::vector<int>{115, 374, 116}));  // INTRCPT2 is in the equation
  EXPECT_EQ(grayed(menufor(2, 1)), (std::vector<int>{117}));
  m = menufor(3, 1);
  EXPECT_EQ(m.name, "L3SelectMenu");
  EXPECT_EQ(grayed(m), (std::vector<int>{378}));
  header(kVeq4);
  command(1, 1, cmdoutcome);
  EXPECT_EQ(menufor(1, 2).name, "VEQ4_SelectMenuL1");
  EXPECT_EQ(menufor(2, 1).name, "VEQ4_SelectMenuL2");
  EXPECT_EQ(menufor(3, 1).items.size(), 4u);
  m = menufor(4, 0);
  EXPECT_EQ(m.name, "L4SelectMenu");
  EXPECT_EQ(grayed(m), (std::vector<int>{491, 492}));
  header(kZuk2);
  command(1, 1, cmdoutcome);
  m = menufor(1, 2);
  EXPECT_EQ(m.name, "ZUK2L1SelectMenu");
  EXPECT_EQ(m.items[2].text, "add variable cell centered");
  m = menufor(2, 1);
  EXPECT_EQ(m.name, "ZUK2L2SelectMenu");
  EXPECT_EQ(grayed(m), (std::vector<int>{117, 493}));
  EXPECT_EQ(menufor(3, 1).name, "ZUK2L3SelectMenu");
  // Off the names: no menu.
  labstate.curlevel = 2;
  EXPECT_TRUE(popupvarmenu(2, 5, 999).name.empty());
}

TEST_F(Editing, RowVariablesOfZuk2TakePartInOneInteraction) {
  header(kZuk2);
  command(1, 1, cmdoutcome);
  pick(2, 1);
  EXPECT_EQ(addl2var(cmdaddl2), 1);
  EXPECT_EQ(addrowcolvar(2), 1);
  EXPECT_EQ(chain(tree.cureq2), "INTRCPT2 +L2V1 +L2V1 +b* +c*");
  EXPECT_EQ(tree.cureq2->next->next->varcode, 401);
  EXPECT_STREQ(tree.cureq2->next->next->coltext, "L3V2");
  EXPECT_EQ(varininteraction(), 1);
  // A second interaction of the same row variable finds no place.
  EXPECT_EQ(addrowcolvar(3), 0);
  // Removing the interaction leaves the label in use while the plain term stays.
  removeinteraction(2);
  EXPECT_EQ(chain(tree.cureq2), "INTRCPT2 +L2V1 +b* +c*");
  EXPECT_EQ(labstate.selitem->role, 1);
  // A row variable in an interaction only: its label is freed with it.
  pick(2, 2);
  EXPECT_EQ(addrowcolvar(1), 1);
  removeinteraction(1);
  EXPECT_EQ(labstate.selitem->role, 0);
  // The row-by-column dialogs belong to the window.
  EXPECT_EQ(command(2, 1, cmdaddinteraction), -1);
}

TEST_F(Editing, AClickSelectsAnEquationAndASecondSwitchesItsEffect) {
  header(kVeq2);
  command(1, 1, cmdoutcome);
  command(1, 2, cmdaddl1);
  drawdump();
  ModelTerm* e0 = tree.modelroot->next->sub[0];
  ModelTerm* e1 = tree.modelroot->next->next->sub[0];
  ASSERT_EQ(tree.cureq2, e1);
  docstate.savestate = 0;
  const Rect b = e0->rect;
  EXPECT_EQ(hiterr2(b.left + 5, b.top + 5, false), 2);
  EXPECT_EQ(tree.cureq2, e0);
  EXPECT_EQ(tree.curterm, tree.modelroot->next);
  EXPECT_EQ(docstate.savestate, 0);
  drawdump();
  ModelTerm* u = e0->next;
  const Rect p = u->plusrect;
  EXPECT_EQ(hiterr2((p.left + p.right) / 2, (p.top + p.bottom) / 2, false), 2);
  EXPECT_EQ(u->random, 0);
  EXPECT_EQ(docstate.savestate, 1);
  // Off every equation: no hit.
  EXPECT_EQ(hiterr2(1000, 1000, false), 0);
  EXPECT_EQ(hiterr3(b.left + 5, b.top + 5), 0);
}

}  // namespace
