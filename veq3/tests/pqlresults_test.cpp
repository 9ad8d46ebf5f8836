// The level-1 records of a PQL run's residual file: the outcome column takes the working outcomes
// of the last pass in record order (units without records skipped), or keeps the MDM outcome when
// the pass made none (the linear pass); the chosen level-1 values come from the MDM records of the
// same unit; records that do not match the analysis end the run with code 4.
#include <gtest/gtest.h>

#include <vector>

#include "tests/support/testsupport.h"
#include "veq3/model/modelspec.h"
#include "veq3/estimation/pql.h"
#include "veq3/results/pqlresults.h"

namespace {

using namespace veq3;

// Two level-3 units: the first with level-2 units of 2 and 0 records, the second with one of 1;
// records of n1 = 3 columns (Y, N, X) numbered 10r + column.
std::vector<Level3UnitData> units() {
  std::vector<Level3UnitData> u(2);
  auto add = [](Level3UnitData& k, int count, int first) {
    Level2UnitData j;
    j.count = count;
    for (int r = 0; r < count; ++r)
      for (int c = 1; c <= 3; ++c) j.l1records.push_back(10.0 * (first + r) + c);
    k.units.push_back(j);
  };
  add(u[0], 2, 1);
  add(u[0], 0, 0);
  add(u[1], 1, 3);
  return u;
}

// The MDM records of the three level-2 units: the analysis values plus 0.5 (uncentred).
std::vector<std::vector<double>> raw() {
  std::vector<std::vector<double>> r;
  for (const auto& k : units())
    for (const auto& j : k.units) {
      r.emplace_back();
      for (double v : j.l1records) r.back().push_back(v + 0.5);
    }
  return r;
}

struct PqlRecords : ::testing::Test {
  void SetUp() override {
    settings = RunSettings{};
    settings.resfil1 = 1;
    pqlkeepreset();
  }
  void TearDown() override {
    pqlkeepreset();
    settings = RunSettings{};
  }
};

TEST_F(PqlRecords, WorkingOutcomeAndChosenMdmValues) {
  for (double z : {-1.0, -2.0, -3.0}) pqlkeepz(z);
  std::vector<Level3UnitData> u = units();
  pqlworkingrecords(u, raw(), {3, 1}, 1, 3);
  EXPECT_EQ(u[0].units[0].l1records, (std::vector<double>{-1.0, 12, 13, -2.0, 22, 23}));
  EXPECT_EQ(u[1].units[0].l1records, (std::vector<double>{-3.0, 32, 33}));
  EXPECT_EQ(u[0].units[0].l1chosen, (std::vector<double>{13.5, 11.5, 23.5, 21.5}));
  EXPECT_TRUE(u[0].units[1].l1chosen.empty());
  EXPECT_EQ(u[1].units[0].l1chosen, (std::vector<double>{33.5, 31.5}));
}

TEST_F(PqlRecords, WithoutWorkingOutcomesTheMdmOutcomeStays) {
  // The linear pass makes none; a new pass forgets those of the last one.
  for (double z : {-1.0, -2.0, -3.0}) pqlkeepz(z);
  pqlkeepbegin();
  std::vector<Level3UnitData> u = units();
  pqlworkingrecords(u, {}, {}, 1, 3);
  EXPECT_EQ(u[0].units[0].l1records, units()[0].units[0].l1records);
  EXPECT_TRUE(u[0].units[0].l1chosen.empty());
  // Without RESFIL1 nothing is kept.
  settings.resfil1 = 0;
  for (double z : {-1.0, -2.0, -3.0}) pqlkeepz(z);
  pqlworkingrecords(u, {}, {}, 1, 3);
  EXPECT_EQ(u[1].units[0].l1records, units()[1].units[0].l1records);
}

TEST_F(PqlRecords, MdmRecordsThatDoNotMatchEndTheRun) {
  std::vector<Level3UnitData> u = units();
  std::vector<std::vector<double>> r = raw();
  r[2].pop_back();
  EXPECT_EQ(veqtest::fatalcode([&] { pqlworkingrecords(u, r, {2}, 1, 3); }), 4);
  r.pop_back();
  EXPECT_EQ(veqtest::fatalcode([&] { pqlworkingrecords(u, r, {2}, 1, 3); }), 4);
}

}  // namespace
