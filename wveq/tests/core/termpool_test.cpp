// The term pool: its limit, the preset items, the shapes addterm makes per family, copying and
// freeing category equations, the symbol roles.
#include <random>
#include <set>

#include "../treebuild.h"
#include "fixtures.h"
#include "names.h"

using namespace wveq;
using wveqtest::fakeheader;

namespace {

using Pool = wveqtest::Doc;

// Every record reachable from the tree, each once; fails the test on a record met twice.
void collect(const ModelTerm* head, std::set<const ModelTerm*>& seen) {
  // Follows next along one equation and recurses into the sub-equations of each record. A repeated
  // record is only an expectation failure and does not stop the walk, so a chain has to end in
  // null for the loop to end.
  for (const ModelTerm* r = head; r; r = r->next) {
    EXPECT_TRUE(seen.insert(r).second) << "record shared between chains";
    EXPECT_EQ(r->inuse, 1);
    for (const ModelTerm* s : r->sub)
      if (s) collect(s, seen);
  }
}

// Records in use that the tree does not reach.
int dangling() {
  // Positive when records were taken but are no longer linked, negative when the tree reaches more
  // records than termsinuse() counts. Without a model root nothing is reached, so the result is
  // the whole count.
  std::set<const ModelTerm*> seen;
  if (tree.modelroot) collect(tree.modelroot, seen);
  return termsinuse() - static_cast<int>(seen.size());
}

TEST_F(Pool, PresetItemsAreMeasuredAndNeverHandedOut) {
  inittermpool(FixedMeasurer(7));
  // 21 is three times the width given to the measurer, where symc2 below gets that width once.
  EXPECT_EQ(tree.preset(symplus).textlen, 21);
  EXPECT_EQ(tree.preset(symc2).textlen, 7);  // its first character only
  EXPECT_EQ(tree.preset(symdelta).textlen, 8);
  EXPECT_EQ(tree.preset(symlparen).font, fontnormal);
  EXPECT_EQ(tree.preset(symbeta).font, fontsymbolitalic);
  EXPECT_EQ(tree.preset(symu).plus, 1);
  EXPECT_EQ(tree.preset(symgamma).plus, 0);
  // Takes exactly kPresetFirst records, so the request after the loop is the first to be refused.
  // Checking msgs before and after ties the message to that refusal.
  for (int i = 0; i < kPresetFirst; ++i) ASSERT_NE(newterm(), nullptr);
  EXPECT_TRUE(msgs.empty());
  EXPECT_EQ(newterm(), nullptr);
  EXPECT_EQ(msgs, (std::vector<std::string>{"Wveq cannot handle a model this big"}));
  for (int s = symphi; s <= symbeta; ++s) EXPECT_STRNE(tree.preset(s).text, nullptr);
}

TEST_F(Pool, FreedRecordIsReusedFirstAndKeepsWhatClearingLeaves) {
  inittermpool(FixedMeasurer());
  ModelTerm* a = newterm();
  // b stays in use while a is freed, so getting a back shows that the pool returns to the freed
  // record before taking an unused one.
  ModelTerm* b = newterm();
  a->indicator = 1;
  a->interaction = 1;
  a->colindex = 4;
  a->varcode = 12;
  a->random = 1;
  clearterm(a);
  ModelTerm* c = newterm();
  EXPECT_EQ(c, a);
  // These three fields survive clearterm() and newterm(), while varcode and random come back as
  // zero. Code that takes a record must set them itself if it needs them to be zero.
  EXPECT_EQ(c->indicator, 1);
  EXPECT_EQ(c->interaction, 1);
  EXPECT_EQ(c->colindex, 4);
  EXPECT_EQ(c->varcode, 0);
  EXPECT_EQ(c->random, 0);
  EXPECT_NE(b, c);
}

// The chain of head as (varcode, symbol, level) triples.
struct Rec {
  int varcode, symbol, level;
  bool operator==(const Rec&) const = default;
};
// A null head gives an empty vector, which is how the tests below express an equation that does
// not exist.
std::vector<Rec> chain(const ModelTerm* h) {
  std::vector<Rec> out;
  for (; h; h = h->next) out.push_back({h->varcode, h->symbol, h->level});
  return out;
}

TEST_F(Pool, AddtermShapesByFamily) {
  struct Case {
    int type;
    // The chains expected at h, h->sub[0] and h->sub[0]->sub[0]. For kVeq3, h holds the intercept
    // and symr at level 1, its sub[0] the intercept and symu at level 2, and eq4 is empty because
    // there is no further equation.
    std::vector<Rec> eq2, eq3, eq4;
  } cases[] = {
      {kVeq2, {{0, 0, 1}, {999, symu, 1}}, {}, {}},
      {kNokt, {{0, 0, 1}, {999, symr, 1}}, {}, {}},
      {kVeq3, {{0, 0, 1}, {999, symr, 1}}, {{0, 0, 2}, {999, symu, 2}}, {}},
      {kNokt2, {{0, 0, 1}, {999, symr, 1}}, {{0, 0, 2}, {999, symu, 2}}, {}},
      {kVeq4, {{0, 0, 1}, {999, symr, 1}}, {{0, 0, 2}, {999, symu, 2}}, {{0, 0, 3}, {999, symv, 3}}},
      {kZuk2, {{0, 0, 1}, {999, symb, 1}, {999, symc, 2}}, {}, {}},
      {kZuk3, {{0, 0, 1}, {999, symb, 1}, {999, symc, 2}}, {{0, 0, 3}, {999, symd, 3}}, {}},
      {kVeqzuk, {{0, 0, 1}, {999, syme, 1}}, {{0, 0, 2}, {999, symb, 2}, {999, symc, 2}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    resetall();
    fakeheader(c.type);
    inittermpool(FixedMeasurer());
    ModelTerm* h = newterm();
    addterm(h, 1);
    EXPECT_EQ(chain(h), c.eq2);
    EXPECT_STREQ(h->text, "INTRCPT2");
    const ModelTerm* h3 = h->sub[0];
    EXPECT_EQ(chain(h3), c.eq3);
    // h3 is null for families with a single lower equation, such as kVeq2, hence the guard.
    const ModelTerm* h4 = h3 ? h3->sub[0] : nullptr;
    EXPECT_EQ(chain(h4), c.eq4);
    for (const ModelTerm* r = h; r; r = r->next)
      if (r->varcode == 999) EXPECT_EQ(r->random, 1);
    if (c.type == kZuk3) EXPECT_EQ(h3->next->plus, 1);
    if (c.type == kZuk3) EXPECT_STREQ(h3->text, "INTRCPT4");  // the cluster list
    EXPECT_EQ(h->explore.size(), c.type == kVeq3 ? 4u : 0u);
    if (c.type == kVeq3) EXPECT_EQ(h->explore[0], 255);
  }
}

TEST_F(Pool, SubscriptsAndSymbolRolesByFamilyAndStructure) {
  struct Case {
    int type, mdmtype;
    const char* levsubs;
    int coef1, err1, err2;
  } cases[] = {
      {kVeq2, 0, "ij", symbeta, symr, symu},  {kVeq2, 7, "ij", symbeta, symr, symu},
      {kVeq2, 1, "mj", sympsi, syme, symu},   {kVeq2, 2, "ti", sympi, syme, symr},
      {kVeq3, 3, "mti", sympsi, symepsilon, syme}, {kVeq4, 2, "tijk", sympi, syme, symr},
      {kNokt, 5, "ti", sympi, symepsilon, symr},  {kZuk3, 0, "ijkl", sympi, syme, symb},
      {kVeqzuk, 0, "mijk", sympsi, symepsilon, syme},
  };
  for (const auto& c : cases) {
    fakeheader(c.type, 3, c.mdmtype);
    EXPECT_EQ(roles.levsubs, c.levsubs) << c.type << "/" << c.mdmtype;
    EXPECT_EQ(roles.coefsym[0], c.coef1);
    EXPECT_EQ(roles.errsym[0], c.err1);
    EXPECT_EQ(roles.errsym[1], c.err2);
  }
  // A role a family does not set keeps its value.
  fakeheader(kVeq4, 3, 0);
  fakeheader(kVeq2, 3, 0);
  // symv was set by the kVeq4 header; the kVeq2 header after it leaves this entry alone.
  EXPECT_EQ(roles.errsym[3], symv);
}

TEST_F(Pool, CategoryEquationsAreDistinctCopiesAndAreFreedWhole) {
  for (int type : {kVeq2, kVeq3, kVeq4, kZuk2, kZuk3, kVeqzuk, kNokt2}) {
    SCOPED_TRACE(type);
    resetall();
    fakeheader(type);
    wveqtest::startmodel(1);
    ModelTerm* t0 = wveqtest::addl1(0, 1);
    wveqtest::addl1(2);
    wveqtest::addpred(t0->sub[0], 1, 2);
    // Counted once the model is complete, so it includes the original equations, which must
    // outlive freecategoryterms().
    const int before = termsinuse();
    // With one equation there is nothing to copy, so the count must not move.
    runsettings.neqs = 1;
    copycategoryterms();
    EXPECT_EQ(termsinuse(), before);
    runsettings.neqs = 3;
    copycategoryterms();
    // Level-1 terms start after the root and end at the record with varcode 999.
    for (ModelTerm* t = tree.modelroot->next; t->varcode != 999; t = t->next) {
      EXPECT_EQ(chain(t->sub[1]), chain(t->sub[0]));
      EXPECT_EQ(chain(t->sub[2]), chain(t->sub[0]));
      // Equal chains could still be the same records, so the pointers are compared too, here and
      // one equation further down.
      EXPECT_NE(t->sub[1], t->sub[0]);
      if (t->sub[0]->sub[0]) EXPECT_NE(t->sub[1]->sub[0], t->sub[0]->sub[0]);
    }
    EXPECT_EQ(dangling(), 0);
    freecategoryterms();
    EXPECT_EQ(termsinuse(), before);
    EXPECT_EQ(dangling(), 0);
  }
}

TEST_F(Pool, RandomEditsLeaveNoDanglingRecord) {
  // The fixed seed and plain remainders repeat the same edits on each run. The generator is shared
  // by all families, so changing the list of types changes the edits of those that follow.
  std::mt19937 rng(65);
  for (int type : {kVeq2, kVeq3, kVeq4, kZuk2, kZuk3, kVeqzuk, kNokt, kNokt2}) {
    SCOPED_TRACE(type);
    resetall();
    fakeheader(type, 6);
    wveqtest::startmodel(1);
    for (int step = 0; step < 200; ++step) {
      // Either a new level-1 term, a predictor in a lower equation, or a level-1 term removed
      // with all its equations.
      std::vector<ModelTerm*> l1;
      // Rebuilt at each step, because the previous one may have added or freed a term.
      for (ModelTerm* t = tree.modelroot->next; t->varcode != 999; t = t->next) l1.push_back(t);
      const int what = static_cast<int>(rng() % 3);
      if (what == 0 && l1.size() < 6) {
        const int v = static_cast<int>(rng() % 7);
        bool have = false;
        for (ModelTerm* t : l1) have = have || t->varcode == v;
        if (!have) wveqtest::addl1(v);
      } else if (what == 1 && !l1.empty()) {
        ModelTerm* t = l1[rng() % l1.size()];
        // Gives 1 to 6, leaving out 0, the intercept's code. A variable already in the equation is
        // skipped, so some steps change nothing.
        const int v = 1 + static_cast<int>(rng() % 6);
        bool have = false;
        for (ModelTerm* r = t->sub[0]; r; r = r->next) have = have || r->varcode == v;
        if (!have) wveqtest::addpred(t->sub[0], v, 2);
      } else if (what == 2 && !l1.empty()) {
        ModelTerm* t = l1[rng() % l1.size()];
        // The equations go first, while t still points to them, and t is unlinked before it is
        // cleared. Both neighbours exist, since the root stands before the first term and the 999
        // record after the last.
        freechain1(t->sub[0]);
        t->prev->next = t->next;
        t->next->prev = t->prev;
        clearterm(t);
      }
      // Checked after every edit and fatal, so the step reported is the first one to leave the
      // count wrong.
      ASSERT_EQ(dangling(), 0) << "step " << step;
    }
  }
}

}  // namespace
