// The GRVEQ3 graph-equation file: byte goldens of a linear, a non-linear and a multinomial run
// built from the inputs of tools/veq3/veq3_graph_fixture.R (tools/veq3/veq3_graphread.R reads the goldens
// with readBin and checks them against R), and the statistics of a block variable.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/run/runinit.h"
#include "common/tests/refdata.h"
#include "tests/support/testsupport.h"
#include "veq3/results/graph3.h"

namespace {

using namespace veq3;

// Copies the named values out of the reference data, so the caller can move or change them without
// touching the fixture's data.
std::vector<double> vec(const veqtest::RefData& ref, const std::string& name) { return ref[name].v; }

// One complete writer input for K = 4 level-3 units with J = 3 level-2 units each. The constructor
// sets up the linear case, and the test then changes single fields of it for the other kinds of
// run.
struct Fixture {
  veqtest::RefData ref{"veq3/veq3_graph_in.txt"};
  std::vector<Level3UnitData> units;
  GraphInput3 in;

  Fixture() {
    const int K = 4, J = 3;
    std::vector<double> z = vec(ref, "z"), w = vec(ref, "w"), nrec = vec(ref, "nrec");
    const auto& rec = ref["records"];
    // Level-1 and level-2 blocks from the unit blocks: x group-mean centred, w grand-mean centred.
    std::vector<GraphMdmBlock3> blocks;
    // r0 is the row in rec of the current unit's first record. It grows by b.m after each unit, so
    // nrec must list the units in the order of their records.
    int r0 = 0;
    for (int u = 0; u < K * J; ++u) {
      GraphMdmBlock3 b;
      b.m = static_cast<int>(nrec[u]);
      b.means.assign(3, 0.0);
      std::vector<int> cnt(3, 0);
      for (int r = 0; r < b.m; ++r)
        for (int c = 0; c < 3; ++c) {
          double x = rec(r0 + r, c);
          b.records.push_back(x);
          // Values at or below -1e34 count as missing: they stay in records but enter neither the
          // sum nor the count, so each mean is over the observed values. A column with no observed
          // value would give 0.0 / 0, a NaN.
          if (x > -1e34) {
            b.means[c] += x;
            ++cnt[c];
          }
        }
      for (int c = 0; c < 3; ++c) b.means[c] /= cnt[c];
      b.l2values = {w[u]};
      blocks.push_back(b);
      r0 += b.m;
    }
    GraphSelection3 sel;
    sel.l1cols = {1};
    sel.l1cent = {1, 0, 0};
    sel.l1grand = {0, 0, 0};
    sel.l1used = {1, 1, 0};
    sel.deletenow = 1;
    sel.l2cols = {1};
    sel.l2cent = {2};
    sel.l2grand = {ref["wgrand"].scalar()};
    sel.N2 = K * J;
    in.blocks[0] = {{veq::makename("X"), {}, 0}};
    in.blocks[1] = {{veq::makename("W"), {}, 0}};
    graphcollect3(blocks, sel, in.blocks[0], in.blocks[1]);
    in.blocks[2] = {{veq::makename("Z"), z, 0}};
    in.gamma = vec(ref, "gamma");
    in.l1flags = {0, 0};
    in.l2flags = {0, 1, 0};
    in.q1 = 2;
    in.q2 = 2;
    in.sigma2 = ref["sigma2"].scalar();
    for (int k = 0; k < K; ++k) {
      Level3UnitData l3;
      std::string s = std::to_string(k + 1);
      l3.uhat = vec(ref, "uhat" + s);
      l3.A = vec(ref, "A" + s);
      l3.B = vec(ref, "B" + s);
      l3.c = vec(ref, "c" + s);
      l3.V = vec(ref, "V" + s);
      // Read column by column this is a 3 by 4 matrix with rows (1, z, 0, 0), (0, 0, 1, 0) and (0,
      // 0, 0, 1); D below is likewise 2 by 3 with rows (1, w, 0) and (0, 0, 1).
      l3.W = {1, 0, 0, z[k], 0, 0, 0, 1, 0, 0, 0, 1};
      for (int j = 0; j < J; ++j) {
        // Level-2 units are numbered through all level-3 units, and the reference names count from
        // 1: k = 2, j = 1 gives u = 7 and the names rhat8, M8 and so on.
        int u = k * J + j;
        std::string t = std::to_string(u + 1);
        Level2UnitData l2;
        l2.rhat = vec(ref, "rhat" + t);
        l2.M = vec(ref, "M" + t);
        l2.c = vec(ref, "cc" + t);
        l2.F = vec(ref, "F" + t);
        l2.G = vec(ref, "G" + t);
        l2.P = vec(ref, "P" + t);
        l2.D = {1, 0, w[u], 0, 0, 1};
        l3.units.push_back(l2);
      }
      units.push_back(l3);
    }
    // A pointer to this object's own vector: a copied Fixture would still point to the units of
    // the original.
    in.units = &units;
    in.fitted = vec(ref, "fitted");
  }
};

std::string writeread(const GraphInput3& in) {
  writegraphfile3("test.geq", in);
  std::ifstream f("test.geq", std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  std::remove("test.geq");
  return s.str();
}

TEST(Graph3, FilesOfLinearNonlinearAndMultinomialRuns) {
  Fixture fx;
  std::string lin = writeread(fx.in);
  veqtest::comparegolden(lin, "veq3/golden/graph/linear.geq");
  EXPECT_EQ(lin.substr(0, 6), "GRVEQ3");

  // The three runs share one fixture, so the order matters: nonlinear goes back to 0 before
  // categories is set.
  fx.in.nonlinear = 1;
  fx.in.gammapql = vec(fx.ref, "gammapql");
  fx.in.gammalaplace = vec(fx.ref, "gammalaplace");  // quadrature not run: -1e36 first
  std::string pql = writeread(fx.in);
  veqtest::comparegolden(pql, "veq3/golden/graph/pql.geq");
  // 96 bytes more than the linear file: three sets of four gammas, 8 bytes a value.
  EXPECT_EQ(pql.size(), lin.size() + 3 * 4 * 8);

  fx.in.nonlinear = 0;
  fx.in.categories = 1;  // ends after the level-2 records
  std::string cat = writeread(fx.in);
  veqtest::comparegolden(cat, "veq3/golden/graph/multinomial.geq");
  // Shorter than the linear file by a 4-byte field and 8 bytes for each fitted value.
  EXPECT_EQ(cat.size(), lin.size() - 4 - 8 * fx.in.fitted.size());
}

}  // namespace
