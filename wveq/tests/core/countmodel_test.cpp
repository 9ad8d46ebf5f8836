// The model counts of small trees: coefficients and random effects per tier, thresholds,
// category chains; and the ID columns of each family, the debug listing of a VEQZUK model.
#include <fstream>
#include <sstream>

#include "../treebuild.h"
#include "fixtures.h"
#include "names.h"
#include "wveq/model/countmodel.h"
#include "wveq/model/modeltype.h"
#include "wveq/model/shared.h"

using namespace wveq;
using namespace wveqtest;

namespace {

using Counts = wveqtest::Doc;

struct Want {
  int ngammas, nl1coefs, nl1random, nl2coefs, nl2random, nl3coefs, nl3random;
};
void expectcounts(const ModelCounts& n, const Want& w) {
  EXPECT_EQ(n.ngammas, w.ngammas);
  EXPECT_EQ(n.nl1coefs, w.nl1coefs);
  EXPECT_EQ(n.nl1random, w.nl1random);
  EXPECT_EQ(n.nl2coefs, w.nl2coefs);
  EXPECT_EQ(n.nl2random, w.nl2random);
  EXPECT_EQ(n.nl3coefs, w.nl3coefs);
  EXPECT_EQ(n.nl3random, w.nl3random);
}

TEST_F(Counts, NoModelCountsNothing) { expectcounts(countmodel(), {0, 0, 0, 0, 0, 0, 0}); }

TEST_F(Counts, TwoLevelsRandomSlopesAndCategoryChains) {
  fakeheader(kVeq2);
  startmodel(1);
  ModelTerm* t0 = addl1(0, 1);
  addl1(2, 0);
  addl1(3, 1);
  addpred(t0->sub[0], 1, 2);
  addpred(t0->sub[0], 2, 2);
  // Intercept: 3 gammas, random; L1V2: 1, fixed; L1V3: 1, random.
  expectcounts(countmodel(), {5, 3, 2, 5, 0, 0, 0});
  // Three categories of a multinomial outcome: every equation once per category chain.
  runsettings.neqs = 3;
  copycategoryterms();
  expectcounts(countmodel(), {15, 9, 6, 15, 0, 0, 0});
}

TEST_F(Counts, ThresholdsOfAnOrdinalOutcomeAreFixedEffects) {
  fakeheader(kVeq2);
  startmodel(1);
  addl1(0, 1);
  ModelTerm* th = newterm();
  th->varcode = 4;  // the first threshold name after the 3 variables
  th->thold = 1;
  insert(tree.modelroot, th);
  expectcounts(countmodel(), {2, 1, 1, 1, 0, 0, 0});
}

TEST_F(Counts, ThreeAndFourLevels) {
  fakeheader(kVeq3);
  startmodel(1);
  ModelTerm* t0 = addl1(0, 1);
  ModelTerm* w = addpred(t0->sub[0], 1, 2);
  addpred(t0->sub[0]->sub[0], 1, 3);
  setrandom(t0->sub[0]->sub[0], roles.errsym[2], 1);  // the level-3 intercept equation random
  setrandom(w->sub[0], roles.errsym[2], 0);
  addl1(2, 0);
  // Level 2: INTRCPT2 and L2V1 under INTRCPT1, INTRCPT2 under L1V2; level 3: 2 + 1 + 1.
  expectcounts(countmodel(), {4, 2, 1, 3, 1, 0, 0});
  resetall();
  fakeheader(kVeq4);
  startmodel(1);
  t0 = addl1(0, 1);
  ModelTerm* e3 = t0->sub[0]->sub[0];
  addpred(e3, 1, 3);
  addpred(e3->sub[0], 1, 4);
  setrandom(e3->sub[0], roles.errsym[3], 1);
  // Level 4 under INTRCPT3 (INTRCPT4, L4V1) and under L3V1 (INTRCPT4).
  expectcounts(countmodel(), {3, 1, 1, 1, 1, 2, 1});
}

TEST_F(Counts, CrossClassifiedFamilies) {
  fakeheader(kZuk2);
  startmodel(1);
  ModelTerm* t0 = addl1(0, 1);
  ModelTerm* t1 = addl1(1, 0);
  addpred(t0->sub[0], 101, 2);
  addpred(t0->sub[0], 201, 2);
  setrandom(t1->sub[0], symc, 1);
  // Row effects b: 2, one random; column effects c: 2 (their random count ends at 0).
  expectcounts(countmodel(), {4, 2, 1, 2, 0, 0, 0});
  resetall();
  fakeheader(kZuk3);
  startmodel(1);
  t0 = addl1(0, 1);
  addpred(t0->sub[0], 101, 2);
  addpred(t0->sub[0]->sub[0], 301, 3);
  // Deltas: theta's cluster equation (2) and the row variable's (1).
  expectcounts(countmodel(), {3, 1, 1, 1, 0, 0, 0});
  resetall();
  fakeheader(kVeqzuk);
  startmodel(1);
  t0 = addl1(0, 1);
  addl1(1, 0);
  ModelTerm* e2 = t0->sub[0];
  addpred(e2, 101, 2);
  addpred(e2->sub[0], 201, 3);
  // Level 2: 2 + 1 pi coefficients; row-column: 2 + 1 + 1 thetas and predictors; row effects
  // b (3, all random here: the equations were made with random on for t0 only).
  const ModelCounts n = countmodel();
  EXPECT_EQ(n.ngammas, 4);
  EXPECT_EQ(n.nl2coefs, 3 + 3);
  EXPECT_EQ(n.nl1coefs, 2 + 3);
  EXPECT_EQ(n.nl2random, 0);
}

TEST_F(Counts, IdColumnsOfTheRawFilesPerFamily) {
  struct Case {
    int type;
    int flags[4][3];
  } cases[] = {
      {kVeq2, {{1, 0, 0}, {1, 0, 0}, {1, 0, 0}, {9, 9, 9}}},   {kNokt2, {{1, 1, 0}, {1, 1, 0}, {1, 0, 0}, {9, 9, 9}}},
      {kZuk2, {{1, 1, 0}, {1, 0, 0}, {0, 1, 0}, {9, 9, 9}}},   {kZuk3, {{1, 1, 1}, {1, 0, 0}, {0, 1, 1}, {0, 0, 1}}},
      {kVeq4, {{1, 1, 1}, {1, 1, 1}, {1, 1, 0}, {1, 0, 0}}},   {kVeqzuk, {{1, 0, 0}, {1, 1, 1}, {0, 1, 0}, {0, 0, 1}}},
  };
  for (const auto& c : cases) {
    for (auto& r : rawidflags) r.id[0] = r.id[1] = r.id[2] = 9;  // slot 3 of a smaller family stays
    setmodeltype(c.type);
    settypedefaults();
    for (int s = 0; s < 4; ++s)
      for (int k = 0; k < 3; ++k) EXPECT_EQ(rawidflags[static_cast<size_t>(s)].id[k], c.flags[s][k]) << c.type << " " << s;
  }
}

TEST_F(Counts, DebugListingOfAVeqzukModel) {
  fakeheader(kVeqzuk);
  startmodel(1);
  ModelTerm* t0 = addl1(0, 1);
  t0->sub[0]->rect = Rect{1, 2, 3, 4};
  ASSERT_TRUE(dumpitems("."));
  std::ifstream f("tmod.txt", std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  EXPECT_EQ(ss.str(),
            "INTRCPT1 \r\n"
            "\tINTRCPT2 t 2 b 4 l 1 r 3\r\n"
            "\t\tINTRCPT3 t 0 b 0 l 0 r 0\r\n"
            "\t\tb(random) t 0 b 0 l 0 r 0\r\n"
            "\t\tc(random) t 0 b 0 l 0 r 0\r\n"
            "\te(random) t 0 b 0 l 0 r 0\r\n");
  // Other families write nothing.
  std::remove("tmod.txt");
  resetall();
  fakeheader(kVeq2);
  startmodel(1);
  ASSERT_TRUE(dumpitems("."));
  EXPECT_FALSE(std::ifstream("tmod.txt").good());
}

}  // namespace
