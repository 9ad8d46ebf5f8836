// The passes over the absorbed units of a crossed fit, against the same quantities formed directly:
// the absorbed units' Gram products with L^-1 (whatever the order of their entries, over whole
// and partial bands, with units that meet no band and units met twice) and the joint system less
// the absorbed units' terms on both routes (entries rising or not).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "common/crossed/absorb.h"
#include "common/linalg/densechol.h"

namespace {

using veq::crossed::Couplings;
using veq::crossed::JointSystem;
using veq::crossed::UnitEntries;
using veq::crossed::UnitGroups;

size_t sz(long v) { return static_cast<size_t>(v); }

// Absorbed units and their entries: unit g has count(g) entries (the last none), joint units
// drawn at random (repeats allowed) and, when rising, sorted; a qa x q block per entry.
struct Entries {
  std::vector<long> ptr{0};
  std::vector<int> unit;
  std::vector<double> G;
  Couplings couplings(int qa, int q) const {
    Couplings c;
    c.nabs = static_cast<long>(ptr.size()) - 1;
    c.qa = qa;
    c.q = q;
    c.ptr = ptr.data();
    c.unit = unit.data();
    c.G = G.data();
    return c;
  }
};

Entries makeentries(long nabs, long nunits, int qa, int q, bool rising, std::mt19937& gen) {
  std::uniform_int_distribution<int> pick(0, static_cast<int>(nunits) - 1);
  std::uniform_real_distribution<double> U(-1.0, 1.0);
  Entries e;
  for (long g = 0; g < nabs; ++g) {
    const long n = g + 1 == nabs ? 0 : 1 + (g * 7) % 9;
    std::vector<int> u(sz(n));
    for (int& x : u) x = pick(gen);
    if (rising) std::sort(u.begin(), u.end());
    e.unit.insert(e.unit.end(), u.begin(), u.end());
    e.ptr.push_back(static_cast<long>(e.unit.size()));
  }
  e.G.resize(e.unit.size() * sz(qa * q));
  for (double& x : e.G) x = U(gen);
  return e;
}

TEST(Absorb, BandGramsEqualTheProductsFormedDirectly) {
  struct Case {
    int qa, q;
    long nunits, nabs;
    bool rising;
  };
  // Systems of one band, of whole bands and of a partial last band; one and two effects per unit.
  const Case cases[] = {{1, 1, 20, 9, true},  {1, 1, 70, 13, false}, {2, 2, 37, 10, false},
                        {2, 1, 64, 6, true},  {3, 2, 45, 11, true},  {1, 3, 50, 17, false}};
  std::mt19937 gen(3);
  std::uniform_real_distribution<double> U(-1.0, 1.0);
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "qa " << k.qa << " q " << k.q << " units " << k.nunits
                                    << (k.rising ? " rising" : " unordered"));
    const long u = k.nunits * k.q;
    // X lower triangular, its strict upper triangle zero.
    std::vector<double> X(sz(u * u), 0.0);
    for (long j = 0; j < u; ++j)
      for (long i = j; i < u; ++i) X[sz(i + j * u)] = i == j ? 1.0 + std::fabs(U(gen)) : U(gen);
    const Entries e = makeentries(k.nabs, k.nunits, k.qa, k.q, k.rising, gen);
    // Visited in their own order, in a sorting order given by the caller, and in the reverse one.
    std::vector<int> sorting(e.unit.size()), reverse(e.unit.size());
    for (long g = 0; g < k.nabs; ++g) {
      const long b = e.ptr[sz(g)], m = e.ptr[sz(g) + 1] - b;
      for (long t = 0; t < m; ++t) {
        sorting[sz(b + t)] = static_cast<int>(t);
        reverse[sz(b + t)] = static_cast<int>(m - 1 - t);
      }
      std::stable_sort(sorting.begin() + b, sorting.begin() + b + m,
                       [&](int x, int y) { return e.unit[sz(b + x)] < e.unit[sz(b + y)]; });
    }
    const int* orders[] = {nullptr, sorting.data(), reverse.data()};
    for (const int* order : orders) {
      SCOPED_TRACE(order == nullptr ? "own order" : order == sorting.data() ? "sorting order" : "reverse order");
      Couplings c = e.couplings(k.qa, k.q);
      c.order = order;
      std::vector<double> M(sz(k.nabs * k.qa * k.qa), 0.5);
      veq::crossed::bandgrams(u, X.data(), c, e.G.data(), M.data());
      for (long g = 0; g < k.nabs; ++g) {
        // F (u x qa) holds the entries' blocks transposed at their unknowns; M_g = (X F)' (X F).
        std::vector<double> F(sz(u * k.qa), 0.0), Y(sz(u * k.qa), 0.0);
        for (long t = e.ptr[sz(g)]; t < e.ptr[sz(g) + 1]; ++t)
          for (int i = 0; i < k.q; ++i)
            for (int x = 0; x < k.qa; ++x)
              F[sz(e.unit[sz(t)] * k.q + i + x * u)] += e.G[sz(t * k.qa * k.q + x + i * k.qa)];
        for (int x = 0; x < k.qa; ++x)
          for (long i = 0; i < u; ++i)
            for (long l = 0; l <= i; ++l) Y[sz(i + x * u)] += X[sz(i + l * u)] * F[sz(l + x * u)];
        for (int b = 0; b < k.qa; ++b)
          for (int a = 0; a < k.qa; ++a) {
            double want = 0.5;
            for (long i = 0; i < u; ++i) want += Y[sz(i + a * u)] * Y[sz(i + b * u)];
            EXPECT_NEAR(M[sz(g * k.qa * k.qa + a + b * k.qa)], want, 1e-12 * (1.0 + std::fabs(want))) << "unit " << g;
          }
      }
    }
  }
}

TEST(Absorb, AbsorbJointTakesEveryPairOutOfBothRoutes) {
  std::mt19937 gen(11);
  std::uniform_real_distribution<double> U(-1.0, 1.0);
  // Entries rising, entries in no order, and entries in no order visited by a sorting order.
  for (int kind : {0, 1, 2})
    for (int q : {1, 2}) {
      SCOPED_TRACE(testing::Message() << "q " << q << " kind " << kind);
      const int qa = 2;
      const long nunits = 23, nabs = 15, n = nunits * q;
      const Entries e = makeentries(nabs, nunits, qa, q, kind == 0, gen);
      Couplings c = e.couplings(qa, q);
      std::vector<int> order(e.unit.size());
      if (kind == 2) {
        for (long g = 0; g < nabs; ++g) {
          const long b = e.ptr[sz(g)], m = e.ptr[sz(g) + 1] - b;
          for (long k = 0; k < m; ++k) order[sz(b + k)] = static_cast<int>(k);
          std::stable_sort(order.begin() + b, order.begin() + b + m,
                           [&](int x, int y) { return e.unit[sz(b + x)] < e.unit[sz(b + y)]; });
        }
        c.order = order.data();
      }
      // P_b = C_g^-1 G_b with C_g = 2 I: the absorbed terms G_a' P_b are symmetric over (a, b).
      std::vector<double> P(e.G.size());
      for (size_t t = 0; t < P.size(); ++t) P[t] = 0.5 * e.G[t];
      UnitGroups groups;
      for (long g = 0; g < nabs; ++g) groups.add(e.unit.data() + e.ptr[sz(g)], e.ptr[sz(g) + 1] - e.ptr[sz(g)]);
      cs* T = cs_spalloc(static_cast<int>(n), static_cast<int>(n), 1, 1, 1);
      for (long i = 0; i < n; ++i) cs_entry(T, static_cast<int>(i), static_cast<int>(i), 30.0);
      cs* products = cs_compress(T);
      cs_spfree(T);
      std::vector<double> prior(sz(q * q), 0.2);
      for (int a = 0; a < q; ++a) prior[sz(a + a * q)] = 2.0;
      // The system formed directly, both triangles.
      std::vector<double> A(sz(n * n), 0.0);
      for (long i = 0; i < n; ++i) A[sz(i + i * n)] = 30.0;
      for (long j = 0; j < nunits; ++j)
        for (int b = 0; b < q; ++b)
          for (int a = 0; a < q; ++a) A[sz(j * q + a + (j * q + b) * n)] += prior[sz(a + b * q)];
      for (long g = 0; g < nabs; ++g)
        for (long ta = e.ptr[sz(g)]; ta < e.ptr[sz(g) + 1]; ++ta)
          for (long tb = e.ptr[sz(g)]; tb < e.ptr[sz(g) + 1]; ++tb)
            for (int j = 0; j < q; ++j)
              for (int i = 0; i < q; ++i) {
                double x = 0.0;
                for (int l = 0; l < qa; ++l) x += e.G[sz(ta * qa * q + l + i * qa)] * P[sz(tb * qa * q + l + j * qa)];
                A[sz(e.unit[sz(ta)] * q + i + (e.unit[sz(tb)] * q + j) * n)] -= x;
              }
      std::vector<double> L = A;
      ASSERT_TRUE(veq::densefactor(n, L.data()));
      const double want = veq::denselogdet(n, L.data());
      std::vector<double> rhs(sz(n)), xwant(sz(n));
      for (long i = 0; i < n; ++i) rhs[sz(i)] = std::cos(0.3 * static_cast<double>(i));
      veq::densesolve(n, L.data(), 1, rhs.data(), xwant.data());
      UnitEntries at;
      at.build(nunits, c);
      EXPECT_EQ(at.rising, kind != 1);
      EXPECT_EQ(at.inorder, kind != 2);
      for (int route = 0; route < 2; ++route) {
        SCOPED_TRACE(route == 1 ? "dense" : "pattern");
        JointSystem js;
        ASSERT_TRUE(js.analyse(JointSystem::pattern(nunits, q, groups, products)));
        ASSERT_TRUE(js.choose(route));
        ASSERT_TRUE(js.load(products, q, prior.data()));
        veq::crossed::absorbjoint(js, c, at, P.data());
        ASSERT_TRUE(js.factor());
        EXPECT_NEAR(js.logdet(), want, 1e-10 * std::fabs(want));
        std::vector<double> x(sz(n));
        js.solve(1, rhs.data(), x.data());
        for (long i = 0; i < n; ++i) EXPECT_NEAR(x[sz(i)], xwant[sz(i)], 1e-12) << i;
      }
      cs_spfree(products);
    }
}

}  // namespace
