// The shared pieces of the graph-equation files: the statistics of a block's predictors and the
// layout of a block and of a stage's fixed effects.
#include "common/io/graphfile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "common/run/runinit.h"

namespace {

TEST(GraphFile, BlockStatistics) {
  veq::GraphVariable v{veq::makename("X"), {3.0, 1.0, 2.0, 5.0}, 0};
  double mean, sd;
  std::vector<double> t;
  veq::graphvariablestats(v, mean, sd, t);
  EXPECT_DOUBLE_EQ(mean, 2.75);
  EXPECT_NEAR(sd, std::sqrt((9 + 1 + 4 + 25 - 4 * 2.75 * 2.75) / 3), 1e-14);
  EXPECT_EQ(t[0], 1.0);
  EXPECT_EQ(t[24], 1.0);   // floor(24 * 4 / 100) = 0
  EXPECT_EQ(t[25], 2.0);
  EXPECT_EQ(t[99], 5.0);
  EXPECT_EQ(t[100], 5.0);
  EXPECT_EQ(v.values, (std::vector<double>{3.0, 1.0, 2.0, 5.0}));  // the values keep their order
  // A divisor other than the number of values (the level-2 units of the run).
  veq::GraphVariable d{veq::makename("D"), {2.0, 4.0}, 4};
  veq::graphvariablestats(d, mean, sd, t);
  EXPECT_DOUBLE_EQ(mean, 1.5);
  // A variable without values: zeros, nothing read.
  veq::GraphVariable empty{veq::makename("E"), {}, 0};
  veq::graphvariablestats(empty, mean, sd, t);
  EXPECT_EQ(mean, 0.0);
  EXPECT_EQ(sd, 0.0);
  EXPECT_EQ(t, std::vector<double>(101, 0.0));
  // A single value has SD 0.
  veq::GraphVariable one{veq::makename("O"), {4.0}, 0};
  veq::graphvariablestats(one, mean, sd, t);
  EXPECT_EQ(sd, 0.0);
  EXPECT_EQ(t[100], 4.0);
}

std::vector<unsigned char> written(const std::function<void(FILE*)>& f) {
  FILE* fp = std::tmpfile();
  f(fp);
  std::fflush(fp);
  std::vector<unsigned char> b(static_cast<size_t>(std::ftell(fp)));
  std::rewind(fp);
  EXPECT_EQ(std::fread(b.data(), 1, b.size(), fp), b.size());
  std::fclose(fp);
  return b;
}

double f64at(const std::vector<unsigned char>& b, size_t off) {
  double x;
  std::memcpy(&x, b.data() + off, 8);  // little-endian hosts only, as the writers
  return x;
}

TEST(GraphFile, StagesAndBlocks) {
  // A stage without result: missingval, then zeros; a short vector is padded with zeros.
  auto b = written([](FILE* fp) {
    veq::putgraphstage(fp, {}, 3);
    veq::putgraphstage(fp, {7.0}, 2);
  });
  ASSERT_EQ(b.size(), 5u * 8);
  EXPECT_EQ(f64at(b, 0), veq::missingval);
  EXPECT_EQ(f64at(b, 8), 0.0);
  EXPECT_EQ(f64at(b, 24), 7.0);
  EXPECT_EQ(f64at(b, 32), 0.0);
  // A block of two predictors: k, 2 names of 13 bytes, 2 means, 2 SDs, 2 x 101 percentiles;
  // an empty block is its count alone.
  std::vector<veq::GraphVariable> vars = {{veq::makename("A"), {1.0, 3.0}, 0}, {veq::makename("B"), {5.0}, 0}};
  b = written([&](FILE* fp) { veq::putgraphblock(fp, vars); });
  ASSERT_EQ(b.size(), 4u + 2 * 13 + 8 * (2 + 2 + 2 * 101));
  EXPECT_EQ(b[0], 2);
  EXPECT_EQ(std::memcmp(b.data() + 4, vars[0].name.c, 13), 0);
  EXPECT_EQ(std::memcmp(b.data() + 17, vars[1].name.c, 13), 0);
  EXPECT_EQ(f64at(b, 30), 2.0);
  EXPECT_EQ(f64at(b, 38), 5.0);
  EXPECT_EQ(f64at(b, 46 + 16 + 100 * 8), 3.0);  // the first table's maximum
  EXPECT_EQ(written([](FILE* fp) { veq::putgraphblock(fp, {}); }).size(), 4u);
}

}  // namespace
