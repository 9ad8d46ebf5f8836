// The joint system of the crossed fits on both routes: the same system given as products, a
// prior on the diagonal blocks and absorbed terms taken out block column by block column gives
// the same log-determinant, solves and inverse blocks whether it is held on its pattern or in a
// dense array; the pattern holds every pair of units of one group; the bound of the work never
// exceeds the work found by the analysis.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "common/crossed/jointsystem.h"

namespace {

using veq::crossed::JointSystem;
using veq::crossed::UnitGroups;

struct Design {
  long nunits = 0;
  int q = 0;
  UnitGroups groups;
  cs* products = nullptr;  // block diagonal, both triangles
  std::vector<double> prior;
  std::vector<double> w;   // per group member, the weight of its absorbed term
  ~Design() {
    if (products) cs_spfree(products);
  }
};

// Groups of two or three neighbouring units (a chain, so that the factor stays sparse), products
// dominant on their diagonal blocks.
void makedesign(Design& d, long nunits, int q, std::mt19937& gen) {
  std::uniform_real_distribution<double> U(0.1, 1.0);
  d.nunits = nunits;
  d.q = q;
  for (long g = 0; g + 2 < nunits; g += 2) {
    const int u[3] = {static_cast<int>(g), static_cast<int>(g + 1), static_cast<int>(g + 2)};
    d.groups.add(u, g % 4 == 0 ? 3 : 2);
  }
  for (size_t k = 0; k < d.groups.units.size(); ++k) d.w.push_back(U(gen));
  cs* T = cs_spalloc(static_cast<int>(nunits * q), static_cast<int>(nunits * q), 1, 1, 1);
  for (long c = 0; c < nunits; ++c)
    for (int b = 0; b < q; ++b)
      for (int a = 0; a < q; ++a) cs_entry(T, static_cast<int>(c * q + a), static_cast<int>(c * q + b), a == b ? 20.0 : 0.5);
  d.products = cs_compress(T);
  cs_spfree(T);
  cs_dupl(d.products);
  d.prior.assign(static_cast<size_t>(q * q), 0.25);
  for (int a = 0; a < q; ++a) d.prior[static_cast<size_t>(a + a * q)] = 1.5;
}

// Loads the design into js and takes out w_m w_k for every pair of members of a group, at every
// pair of their unknowns (a symmetric term, as an absorbed unit gives).
void assemble(const Design& d, JointSystem& js) {
  ASSERT_TRUE(js.load(d.products, d.q, d.prior.data()));
  for (long c = 0; c < d.nunits; ++c) {
    JointSystem::Block blk = js.open(c, d.q);
    for (long g = 0; g < d.groups.size(); ++g)
      for (long m = d.groups.ptr[g]; m < d.groups.ptr[g + 1]; ++m) {
        if (d.groups.units[m] != c) continue;
        for (long k = d.groups.ptr[g]; k < d.groups.ptr[g + 1]; ++k)
          for (int b = 0; b < d.q; ++b)
            for (int a = 0; a < d.q; ++a)
              blk.sub(static_cast<long>(d.groups.units[k]) * d.q + a, b, d.w[m] * d.w[k] * (a == b ? 1.0 : 0.3));
      }
    js.close(c, d.q);
  }
}

TEST(JointSystem, BothRoutesGiveTheSameSystem) {
  std::mt19937 gen(5);
  for (int q : {1, 2, 3}) {
    SCOPED_TRACE(q);
    Design d;
    makedesign(d, 41, q, gen);
    JointSystem js[2];
    for (int route = 0; route < 2; ++route) {
      ASSERT_TRUE(js[route].analyse(JointSystem::pattern(d.nunits, q, d.groups, d.products)));
      ASSERT_TRUE(js[route].choose(route));
      EXPECT_EQ(js[route].dense(), route == 1);
      assemble(d, js[route]);
      ASSERT_TRUE(js[route].factor());
      ASSERT_TRUE(js[route].invert());
    }
    const long n = d.nunits * q;
    EXPECT_NEAR(js[0].logdet(), js[1].logdet(), 1e-10 * std::fabs(js[1].logdet()));
    std::vector<double> B(static_cast<size_t>(2 * n)), X0(B.size()), X1(B.size());
    for (size_t k = 0; k < B.size(); ++k) B[k] = std::sin(0.7 * static_cast<double>(k));
    js[0].solve(2, B.data(), X0.data());
    js[1].solve(2, B.data(), X1.data());
    for (size_t k = 0; k < B.size(); ++k) EXPECT_NEAR(X0[k], X1[k], 1e-12);
    // Every group's unknowns: its block of the inverse lies on the factor's pattern.
    for (long g = 0; g < d.groups.size(); ++g) {
      std::vector<long> idx;
      for (long m = d.groups.ptr[g]; m < d.groups.ptr[g + 1]; ++m)
        for (int a = 0; a < q; ++a) idx.push_back(static_cast<long>(d.groups.units[m]) * q + a);
      const int m = static_cast<int>(idx.size());
      std::vector<double> Z0(static_cast<size_t>(m * m)), Z1(Z0.size());
      ASSERT_TRUE(js[0].inverseblock(m, idx.data(), Z0.data()));
      ASSERT_TRUE(js[1].inverseblock(m, idx.data(), Z1.data()));
      for (size_t k = 0; k < Z0.size(); ++k) EXPECT_NEAR(Z0[k], Z1[k], 1e-12);
    }
    // Values kept and given back refactor to the same system; a shifted diagonal to another.
    const std::vector<double> v = js[0].values();
    ASSERT_FALSE(v.empty());
    const double ld = js[0].logdet();
    std::vector<double> shift(static_cast<size_t>(q * q), 0.0);
    for (int a = 0; a < q; ++a) shift[static_cast<size_t>(a + a * q)] = 1.0;
    js[0].adddiagonal(q, shift.data());
    ASSERT_TRUE(js[0].factor());
    EXPECT_GT(js[0].logdet(), ld);
    js[0].setvalues(v);
    ASSERT_TRUE(js[0].factor());
    EXPECT_DOUBLE_EQ(js[0].logdet(), ld);
  }
}

TEST(JointSystem, ThePatternJoinsTheUnitsOfEveryGroupAndTheBoundStaysBelowTheWork) {
  std::mt19937 gen(9);
  Design d;
  makedesign(d, 300, 2, gen);
  cs* P = JointSystem::pattern(d.nunits, 2, d.groups, nullptr);
  ASSERT_NE(P, nullptr);
  auto has = [&](long i, long j) {
    if (i > j) std::swap(i, j);
    for (int p = P->p[j]; p < P->p[j + 1]; ++p)
      if (P->i[p] == i) return true;
    return false;
  };
  for (long g = 0; g < d.groups.size(); ++g)
    for (long m = d.groups.ptr[g]; m < d.groups.ptr[g + 1]; ++m)
      for (long k = d.groups.ptr[g]; k < d.groups.ptr[g + 1]; ++k)
        for (int a = 0; a < 2; ++a)
          for (int b = 0; b < 2; ++b) EXPECT_TRUE(has(d.groups.units[m] * 2L + a, d.groups.units[k] * 2L + b));
  EXPECT_FALSE(has(0, 2 * 299));
  JointSystem js;
  ASSERT_TRUE(js.analyse(P));
  EXPECT_LE(JointSystem::workbound(d.nunits, 2, d.groups), js.work() * (1 + 1e-12));
  ASSERT_TRUE(js.choose());
  EXPECT_FALSE(js.dense());  // a chain of 600 unknowns: the sparse route
}


// The route for crossed designs of 600 joint units met by 1,500 absorbed units of 8 entries:
// absorbed units that stay within one of twelve departments (a few strays) give a system whose
// factor stays sparse, so the supernodal factor and selected inverse are chosen; entries spread
// at random join nearly every pair, the factor fills in, and the dense route is chosen.
TEST(JointSystem, TheRouteFollowsTheFillOfTheDesign) {
  std::mt19937 gen(13);
  for (bool departments : {true, false}) {
    SCOPED_TRACE(departments);
    const long nunits = 600;
    std::uniform_int_distribution<int> dept(0, 11), within(0, 49), any(0, static_cast<int>(nunits) - 1);
    std::bernoulli_distribution stray(0.03);
    UnitGroups groups;
    for (int g = 0; g < 1500; ++g) {
      const int d = dept(gen);
      int u[8];
      for (int& v : u) v = departments && !stray(gen) ? d * 50 + within(gen) : any(gen);
      groups.add(u, 8);
    }
    JointSystem js;
    ASSERT_TRUE(js.analyse(JointSystem::pattern(nunits, 1, groups, nullptr)));
    ASSERT_TRUE(js.choose());
    EXPECT_EQ(js.dense(), !departments);
  }
}

}  // namespace
