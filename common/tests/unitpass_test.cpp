// The walk over a nested design: units in unit order, each entered before and left after its
// children, and a pass that a failing unit ends.
#include "common/nested/unitpass.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using veq::nested::Hierarchy;

// Three levels: two top units holding 2 and 1 middle units, which hold 1, 3 and 2 bottom units.
struct ThreeLevels {
  std::vector<long> mid = {0, 2, 3}, low = {0, 1, 4, 6};
  Hierarchy h{2, {mid, low}};
};

TEST(NestedWalk, EntersAndLeavesEveryUnitInUnitOrder) {
  ThreeLevels t;
  std::string trace;
  veq::nested::walk(
      t.h, [&](int d, long u) { trace += "<" + std::to_string(d) + ":" + std::to_string(u); },
      [&](int d, long u) { trace += ">" + std::to_string(d) + ":" + std::to_string(u); });
  EXPECT_EQ(trace,
            "<0:0<1:0<2:0>2:0>1:0<1:1<2:1>2:1<2:2>2:2<2:3>2:3>1:1>0:0"
            "<0:1<1:2<2:4>2:4<2:5>2:5>1:2>0:1");
}

TEST(NestedWalk, OffsetsFromCountsAndEmptyUnits) {
  const std::vector<int> counts = {2, 0, 3};
  const std::vector<long> first = veq::nested::offsets(std::span<const int>(counts));
  EXPECT_EQ(first, (std::vector<long>{0, 2, 2, 5}));
  Hierarchy h(3, {first});
  std::vector<long> seen;
  veq::nested::walk(h, [&](int d, long u) { if (d == 1) seen.push_back(u); }, [](int, long) {});
  EXPECT_EQ(seen, (std::vector<long>{0, 1, 2, 3, 4}));
  EXPECT_EQ(h.children(0, 1).size(), 0);
}

// The reduction sees the units in order whatever the work does, and a failing work ends the
// pass before its reduction.
TEST(NestedInorder, ReducesInUnitOrderAndStopsAtAFailure) {
  std::vector<double> part(5);
  double total = 0.0;
  std::vector<long> reduced;
  const bool ok = veq::nested::inorder(
      5,
      [&](long u) {
        part[static_cast<size_t>(u)] = 1.0 / static_cast<double>(u + 3);
        return u != 3;
      },
      [&](long u) {
        total += part[static_cast<size_t>(u)];
        reduced.push_back(u);
      });
  EXPECT_FALSE(ok);
  EXPECT_EQ(reduced, (std::vector<long>{0, 1, 2}));
  EXPECT_EQ(total, ((0.0 + 1.0 / 3.0) + 1.0 / 4.0) + 1.0 / 5.0);
}

}  // namespace
