// The absorbed units' products with the inverse of the joint system on its sparse route against
// the same sums formed entry pair by entry pair from the dense route's inverse, for one and two
// effects on either side, with an absorbed unit meeting one joint unit twice; the places found
// once and the blocks looked up unit by unit give the same digits.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "common/crossed/jointsystem.h"
#include "common/crossed/patterngrams.h"
#include "common/linalg/densechol.h"

namespace {

using veq::crossed::Couplings;
using veq::crossed::JointSystem;
using veq::crossed::PatternGrams;
using veq::crossed::UnitGroups;

TEST(PatternGrams, TheRowsProductsWithTheInverseEqualThePairSumsOfTheDenseInverse) {
  std::mt19937 gen(23);
  std::uniform_real_distribution<double> U(-1.0, 1.0);
  struct Shape {
    int qa, q;
  } shapes[] = {{1, 1}, {2, 1}, {1, 2}, {2, 2}};
  for (const Shape& sh : shapes) {
    SCOPED_TRACE(std::to_string(sh.qa) + " x " + std::to_string(sh.q));
    const int qa = sh.qa, q = sh.q;
    const long nunits = 90;
    // Absorbed units of 1 to 4 entries among neighbouring joint units (a chain, so that the
    // factor stays sparse), the first entry repeated in every third unit.
    std::vector<long> ptr{0};
    std::vector<int> unit;
    UnitGroups groups;
    for (long g = 0; g + 3 < nunits; ++g) {
      const int k = 1 + static_cast<int>(g % 4);
      for (int t = 0; t < k; ++t) unit.push_back(static_cast<int>(g + t));
      if (g % 3 == 0) unit.push_back(static_cast<int>(g));
      ptr.push_back(static_cast<long>(unit.size()));
      groups.add(unit.data() + ptr[ptr.size() - 2], ptr.back() - ptr[ptr.size() - 2]);
    }
    std::vector<double> B(unit.size() * static_cast<size_t>(qa * q));
    for (double& v : B) v = U(gen);
    Couplings c;
    c.nabs = static_cast<long>(ptr.size()) - 1;
    c.qa = qa;
    c.q = q;
    c.ptr = ptr.data();
    c.unit = unit.data();
    c.G = B.data();
    // The system: dominant diagonal blocks, every pair of the pattern joined by a small value.
    const long n = nunits * q;
    cs* T = cs_spalloc(static_cast<int>(n), static_cast<int>(n), 1, 1, 1);
    cs* P = JointSystem::pattern(nunits, q, groups, nullptr);
    for (int j = 0; j < n; ++j)
      for (int p = P->p[j]; p < P->p[j + 1]; ++p) {
        const int i = P->i[p];
        const double v = i == j ? 12.0 + U(gen) : 0.3 * U(gen);
        cs_entry(T, i, j, v);
        if (i != j) cs_entry(T, j, i, v);
      }
    cs_spfree(P);
    cs* products = cs_compress(T);
    cs_spfree(T);
    const std::vector<double> prior(static_cast<size_t>(q * q), 0.0);
    JointSystem js[2];
    for (int route = 0; route < 2; ++route) {
      ASSERT_TRUE(js[route].analyse(JointSystem::pattern(nunits, q, groups, nullptr)));
      ASSERT_TRUE(js[route].choose(route == 0 ? 0 : 1));
      ASSERT_TRUE(js[route].load(products, q, prior.data()));
      ASSERT_TRUE(js[route].factor());
      ASSERT_TRUE(js[route].invert());
    }
    // Places kept, looked up unit by unit, and kept with the entries read copied together.
    PatternGrams kept, looked, near;
    ASSERT_TRUE(kept.build(js[0], c, B.data()));
    ASSERT_TRUE(looked.build(js[0], c, B.data(), 0));
    ASSERT_TRUE(near.build(js[0], c, B.data()));
    near.refresh(js[0]);
    std::vector<double> M(static_cast<size_t>(qa * qa)), M2(M.size()), M3(M.size());
    for (long g = 0; g < c.nabs; ++g) {
      ASSERT_TRUE(kept.gram(js[0], g, M.data()));
      ASSERT_TRUE(looked.gram(js[0], g, M2.data()));
      ASSERT_TRUE(near.gram(js[0], g, M3.data()));
      EXPECT_EQ(M, M2) << g;
      EXPECT_EQ(M, M3) << g;
      // sum over entry pairs of B_a A^-1(unit a, unit b) B_b' from the dense inverse.
      for (int y = 0; y < qa; ++y)
        for (int x = 0; x < qa; ++x) {
          double want = 0.0;
          for (long a = ptr[g]; a < ptr[g + 1]; ++a)
            for (long b = ptr[g]; b < ptr[g + 1]; ++b)
              for (int i = 0; i < q; ++i)
                for (int j = 0; j < q; ++j)
                  want += B[a * qa * q + x + i * qa] *
                          veq::inverseentry(n, js[1].linverse(), unit[a] * q + i, unit[b] * q + j) *
                          B[b * qa * q + y + j * qa];
          EXPECT_NEAR(M[x + y * qa], want, 1e-12) << g;
        }
      // The unit's block of the inverse at its distinct unknowns.
      const long m = kept.count(g);
      std::vector<double> Z(static_cast<size_t>(m * m));
      ASSERT_TRUE(kept.block(js[0], g, Z.data()));
      for (long j = 0; j < m; ++j)
        for (long i = 0; i < m; ++i)
          EXPECT_NEAR(Z[i + j * m], veq::inverseentry(n, js[1].linverse(), kept.unknowns(g)[i], kept.unknowns(g)[j]),
                      1e-13);
    }
    cs_spfree(products);
  }
}

}  // namespace
