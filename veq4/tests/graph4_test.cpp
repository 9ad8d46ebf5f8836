// VEQ4's graph-equation file, read back by a reader written here from its layout: "GRVEQ4", the
// version, p, the fixed effects (twice in a non-linear run), then four blocks of predictors with
// names, means, standard deviations and 101 percentiles.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/io/binio.h"
#include "common/io/outfiles.h"
#include "common/run/fatal.h"
#include "common/resid/residfile.h"
#include "common/run/runinit.h"
#include "resid4state.h"
#include "tests/support/testsupport.h"
#include "veq4/results/graph4.h"

namespace {

struct Block {
  std::vector<std::string> names;
  std::vector<double> mean, sd;
  std::vector<std::vector<double>> table;
};

struct GraphFile {
  std::string magic;
  float version = 0;
  int p = 0;
  std::vector<double> start, gammas;
  Block blocks[4];
  size_t left = 0;  // bytes after the level-4 block
};

// Reads the file by its layout; nonlinear: a second vector of fixed effects comes first.
GraphFile readgraph(const std::string& path, bool nonlinear) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string b = ss.str();
  size_t at = 0;
  auto take = [&](void* p, size_t n) {
    if (at + n > b.size()) throw std::runtime_error("short graph file");
    std::memcpy(p, b.data() + at, n);
    at += n;
  };
  auto f64 = [&] {
    double v;
    take(&v, 8);
    return v;
  };
  GraphFile g;
  char m[6];
  take(m, 6);
  g.magic.assign(m, 6);
  take(&g.version, 4);
  int32_t p;
  take(&p, 4);
  g.p = p;
  for (int i = 0; nonlinear && i < p; ++i) g.start.push_back(f64());
  for (int i = 0; i < p; ++i) g.gammas.push_back(f64());
  for (Block& bl : g.blocks) {
    int32_t k;
    take(&k, 4);
    for (int i = 0; i < k; ++i) {
      char n[13];
      take(n, 13);
      bl.names.push_back(veq::residcut(std::string(n, strnlen(n, 12))));
    }
    for (int i = 0; i < k; ++i) bl.mean.push_back(f64());
    for (int i = 0; i < k; ++i) bl.sd.push_back(f64());
    for (int i = 0; i < k; ++i) {
      bl.table.emplace_back();
      for (int e = 0; e < 101; ++e) bl.table.back().push_back(f64());
    }
  }
  g.left = b.size() - at;
  return g;
}

// Fixed effects: the intercept, Z2 x V1 (level 2 and level 4) and X1; a placeholder record that
// only carries links names W1 but makes no fixed effect.
void setmodel() {
  using namespace veq4;
  auto& f = terms.fixed.rec;
  const int vars[4][4] = {{0, 0, 0, 0}, {0, 2, 0, 1}, {0, 0, 1, 0}, {2, 0, 0, 0}};
  for (int r = 0; r < 4; ++r) {
    f[static_cast<size_t>(r)].inuse = true;
    f[static_cast<size_t>(r)].nfactors = r == 2 ? 0 : 4;
    for (int i = 0; i < 4; ++i) f[static_cast<size_t>(r)].vars[i] = vars[r][i];
  }
  model.inmodel = {1, -1, 1, 0};
  sizes.p = 3;
  est.gammas = {1.0, 0.5, 0.25};
  settings.graphname = "graph.gr";
  posterior.workdataname = "work.dat";
}

// The work file: units of counts[j] records of (Y, X1, X2), level-2 values (Z1, Z2) = (5 + j, 2 j).
// X1 runs through 1..N1 in a scrambled order.
void writework(const std::vector<int>& counts, long cutto = -1) {
  std::string b;
  auto put = [&](const void* p, size_t n) { b.append(static_cast<const char*>(p), n); };
  int i = 0;
  for (size_t j = 0; j < counts.size(); ++j) {
    int32_t c = counts[j];
    put(&c, 4);
    for (int r = 0; r < c; ++r, ++i) {
      const double rec[3] = {1.0, static_cast<double>((i * 7) % 50 + 1), -1.0};
      put(rec, 24);
    }
    const double l2[2] = {5.0 + static_cast<double>(j), 2.0 * static_cast<double>(j)};
    put(l2, 16);
  }
  if (cutto >= 0) b.resize(static_cast<size_t>(cutto));
  std::ofstream("work.dat", std::ios::binary) << b;
}

TEST(Graph4, FileHoldsTheFixedEffectsAndThePredictorsOfEveryLevel) {
  v4res::setanalysis(veq::kResidFree, true);
  setmodel();
  veq4::mdm.maxunitsize = 25;
  writework({20, 0, 25, 5});
  veq4::writegraphfile();
  const GraphFile g = readgraph("graph.gr", false);
  EXPECT_EQ(g.magic, "GRVEQ4");
  EXPECT_FLOAT_EQ(g.version, 7.01f);
  EXPECT_EQ(g.p, 3);
  EXPECT_EQ(g.gammas, (std::vector<double>{1.0, 0.5, 0.25}));
  EXPECT_EQ(g.left, 0u);
  // Level 1: X1 only (the outcome is no predictor), its 50 values 1..50.
  ASSERT_EQ(g.blocks[0].names, std::vector<std::string>{"X1"});
  EXPECT_DOUBLE_EQ(g.blocks[0].mean[0], 25.5);
  EXPECT_NEAR(g.blocks[0].sd[0], std::sqrt(212.5), 1e-12);
  const std::vector<double>& t = g.blocks[0].table[0];
  EXPECT_EQ(t[0], 1.0);
  EXPECT_EQ(t[1], 1.0);
  EXPECT_EQ(t[2], 2.0);
  EXPECT_EQ(t[3], 2.0);
  EXPECT_EQ(t[99], 50.0);
  EXPECT_EQ(t[100], 50.0);
  // Level 2: Z2, one value per level-2 unit (the empty one too).
  ASSERT_EQ(g.blocks[1].names, std::vector<std::string>{"Z2"});
  EXPECT_DOUBLE_EQ(g.blocks[1].mean[0], 3.0);
  EXPECT_NEAR(g.blocks[1].sd[0], std::sqrt(20.0 / 3.0), 1e-12);
  // Level 3: no fixed effect has a level-3 predictor.
  EXPECT_TRUE(g.blocks[2].names.empty());
  // Level 4: V1 of the two level-4 units; N4 divides in the mean and the SD.
  ASSERT_EQ(g.blocks[3].names, std::vector<std::string>{"V1"});
  EXPECT_DOUBLE_EQ(g.blocks[3].mean[0], 150.0);
  EXPECT_NEAR(g.blocks[3].sd[0], std::sqrt(5000.0), 1e-9);
  EXPECT_EQ(g.blocks[3].table[0][49], 100.0);
  EXPECT_EQ(g.blocks[3].table[0][50], 200.0);
  v4res::closestreams();
}

TEST(Graph4, NonLinearRunsWriteTwoVectorsOfFixedEffects) {
  v4res::setanalysis(veq::kResidFree, true);
  setmodel();
  veq4::runflags.nonlinear = 1;
  veq4::mdm.maxunitsize = 25;
  writework({20, 0, 25, 5});
  veq4::writegraphfile();
  const GraphFile g = readgraph("graph.gr", true);
  EXPECT_EQ(g.start.size(), 3u);
  EXPECT_EQ(g.gammas, (std::vector<double>{1.0, 0.5, 0.25}));
  EXPECT_EQ(g.left, 0u);
  v4res::closestreams();
}

TEST(Graph4, PredictorsWithoutValuesGetMissingValuesNotAnEmptyArrayRead) {
  v4res::setanalysis(veq::kResidFree, true);
  setmodel();
  writework({0, 0, 0, 0});
  veq4::writegraphfile();
  const GraphFile g = readgraph("graph.gr", false);
  ASSERT_EQ(g.blocks[0].names.size(), 1u);
  EXPECT_EQ(g.blocks[0].mean[0], veq::missingval);
  EXPECT_EQ(g.blocks[0].sd[0], veq::missingval);
  for (double v : g.blocks[0].table[0]) EXPECT_EQ(v, veq::missingval);
  v4res::closestreams();
}

TEST(Graph4, AWorkFileThatEndsEarlyOrOverstatesACountIsRefused) {
  struct Case {
    const char* what;
    std::vector<int> counts;
    long cut;
  };
  const Case cases[] = {
      {"cut inside a record", {20, 0, 25, 5}, 4 + 20 * 24 + 16 + 4 + 16 + 4 + 100},
      {"without its last unit", {20, 0, 25, 5}, 4 + 20 * 24 + 16 + 4 + 16 + 4 + 25 * 24 + 16},
      {"a count above the largest unit", {20, 0, 26, 4}, -1},
  };
  for (const Case& c : cases) {
    v4res::setanalysis(veq::kResidFree, true);
    setmodel();
    veq4::mdm.maxunitsize = 25;
    writework(c.counts, c.cut);
    // A failed write keeps an older file of the name, so none may be left by an earlier test.
    std::remove("graph.gr");
    EXPECT_EQ(veqtest::fatalcode([] { veq4::writegraphfile(); }), veq::kExitEof) << c.what;
    veq::discardoutputs();
    v4res::closestreams();
    EXPECT_FALSE(std::ifstream("graph.gr")) << c.what;
  }
}

}  // namespace
