// ZUK2's graph-equation file read back field by field by a reader of its own layout: head and
// gammas, the level-1 block from a level-1 data file written here (linear and multinomial
// layouts), the row and column blocks from memory, statistics equal to R's, and damaged files.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "common/io/binio.h"
#include "common/io/outfiles.h"
#include "common/run/fatal.h"
#include "common/run/runinit.h"
#include "zuk2/model/estimstate.h"
#include "zuk2/model/runstate.h"
#include "zuk2/results/graphfile.h"
#include "zuk2/tests/z2unit.h"
#include "zuk2/tests/zuk2testutil.h"

namespace {

using namespace zuk2;

// One unit of the level-1 data file: its records' column indices and values (W per record).
struct DataUnit {
  std::vector<int> cols;
  std::vector<std::vector<double>> records;
};

// The level-1 data file in the engine's layout; ncat > 1: no counts, and 4(ncat-1) doubles of
// category vectors per record after the records.
std::string datafile(const std::vector<DataUnit>& units, int ncat = 0) {
  std::string b;
  auto i32 = [&](int32_t v) {
    unsigned char c[4];
    veq::store_u32le(c, static_cast<uint32_t>(v));
    b.append(reinterpret_cast<char*>(c), 4);
  };
  auto f64 = [&](double x) {
    uint64_t u;
    std::memcpy(&u, &x, 8);
    unsigned char c[8];
    veq::store_u64le(c, u);
    b.append(reinterpret_cast<char*>(c), 8);
  };
  for (const DataUnit& u : units) {
    if (ncat <= 1) i32(static_cast<int32_t>(u.records.size()));
    for (int c : u.cols) i32(c);
    for (const auto& r : u.records)
      for (double x : r) f64(x);
    if (ncat > 1)
      for (size_t k = 0; k < u.records.size() * 4 * static_cast<size_t>(ncat - 1); ++k) f64(-99.5);
  }
  return b;
}

struct Block {
  int k = 0;
  std::vector<std::string> names;
  std::vector<double> means, sds;
  std::vector<std::vector<double>> tables;
};

struct GraphFile {
  std::string magic;
  float version = 0;
  int nf = 0;
  std::vector<double> gammas;
  Block blocks[3];
  size_t left = 0;  // bytes after the last block
};

// The reader of the layout: 6-byte magic, float version, int nf, nf doubles; three blocks of an
// int k, k names of 13 bytes, k means, k SDs, k tables of 101 doubles.
GraphFile readgraph(const std::string& path) {
  const std::string b = zuk2test::readall(path);
  size_t at = 0;
  auto need = [&](size_t n) {
    if (at + n > b.size()) throw std::runtime_error("graph file too short");
  };
  auto i32 = [&] {
    need(4);
    int32_t v = static_cast<int32_t>(veq::load_u32le(reinterpret_cast<const unsigned char*>(b.data()) + at));
    at += 4;
    return v;
  };
  auto f64 = [&] {
    need(8);
    uint64_t u = veq::load_u64le(reinterpret_cast<const unsigned char*>(b.data()) + at);
    at += 8;
    double x;
    std::memcpy(&x, &u, 8);
    return x;
  };
  GraphFile g;
  need(6);
  g.magic = b.substr(0, 6);
  at = 6;
  const uint32_t vbits = veq::load_u32le(reinterpret_cast<const unsigned char*>(b.data()) + at);
  std::memcpy(&g.version, &vbits, 4);
  at += 4;
  g.nf = i32();
  for (int i = 0; i < g.nf; ++i) g.gammas.push_back(f64());
  for (Block& bl : g.blocks) {
    bl.k = i32();
    for (int i = 0; i < bl.k; ++i) {
      need(13);
      bl.names.push_back(b.substr(at, 13));
      at += 13;
    }
    for (int i = 0; i < bl.k; ++i) bl.means.push_back(f64());
    for (int i = 0; i < bl.k; ++i) bl.sds.push_back(f64());
    for (int i = 0; i < bl.k; ++i) {
      std::vector<double> t;
      for (int p = 0; p <= 100; ++p) t.push_back(f64());
      bl.tables.push_back(t);
    }
  }
  g.left = b.size() - at;
  return g;
}

std::string trimmed(const std::string& slot) {
  std::string s = slot.substr(0, slot.find('\0'));
  const size_t a = s.find_first_not_of(' ');
  return a == std::string::npos ? "" : s.substr(a, s.find_last_not_of(' ') - a + 1);
}

// R's mean, sd and table of 50 values.
struct RStats {
  std::vector<double> values, table;
  double mean = 0, sd = 0;
};
RStats rstats() {
  RStats r;
  std::ifstream in(zuk2test::kData + "graph_stats.txt");
  std::string w;
  int n = 0;
  while (in >> w) {
    if (w == "n") in >> n;
    else if (w == "values") r.values.resize(static_cast<size_t>(n));
    if (w == "values") for (double& x : r.values) in >> x;
    if (w == "mean") in >> r.mean;
    if (w == "sd") in >> r.sd;
    if (w == "table") {
      r.table.resize(101);
      for (double& x : r.table) in >> x;
    }
  }
  return r;
}

const char* const kGraphName = "z2graph.grf";
const char* const kDataName = "z2l1data.bin";

class Zuk2Graph : public z2unit::Z2Test {
 protected:
  void TearDown() override {
    std::remove(kGraphName);
    std::remove(kDataName);
  }
  // The model of model (a command file), the graph file and the data file named; gammas set.
  void model(const std::string& text) {
    ASSERT_EQ(z2unit::readtext(text).code, -1);
    settings.graphname = kGraphName;
    runfiles.l1dataname = kDataName;
    est.Gammas = {1.5, -0.25, 0.125, 3.0};
  }
  // The 50 values of R's fixture as X1 (column 1) over three row units (20, none, 30 records),
  // Y and X2 varying, X3 constant.
  std::vector<DataUnit> fiftyrecords(const RStats& r) {
    std::vector<DataUnit> units(3);
    for (size_t i = 0; i < r.values.size(); ++i) {
      DataUnit& u = units[i < 20 ? 0 : 2];
      u.cols.push_back(static_cast<int>(i % 3));
      u.records.push_back({0.5 * static_cast<double>(i), r.values[i], -static_cast<double>(i), 5.0});
    }
    return units;
  }
};

TEST_F(Zuk2Graph, LinearRunReadBack) {
  const RStats r = rstats();
  ASSERT_EQ(r.values.size(), 50u);
  model("LEVEL1:Y=INTRCPT1+X1+X3+RANDOM\nROWCOL:INTRCPT1=THETA+W2+RANDOMB+RANDOMC\nROWCOL:X1=THETA\nROWCOL:X3=THETA\n");
  zuk2test::writeall(kDataName, datafile(fiftyrecords(r)));
  writegraphfile();
  const GraphFile g = readgraph(kGraphName);
  EXPECT_EQ(g.magic, "GRZUK2");
  EXPECT_EQ(g.version, std::strtof("7.01", nullptr));  // the float nearest 7.01, not a double
  ASSERT_EQ(g.nf, 4);
  EXPECT_EQ(g.gammas, est.Gammas);
  // Level 1: X1 and X3 (the outcome Y and the unused X2 are left out).
  const Block& l1 = g.blocks[0];
  ASSERT_EQ(l1.k, 2);
  EXPECT_EQ(trimmed(l1.names[0]), "X1");
  EXPECT_EQ(trimmed(l1.names[1]), "X3");
  EXPECT_NEAR(l1.means[0], r.mean, 1e-13 * std::fabs(r.mean));
  EXPECT_NEAR(l1.sds[0], r.sd, 1e-12 * r.sd);
  EXPECT_EQ(l1.tables[0], r.table);
  // n = 50: entries 0 and 1 are both the smallest value, 2 and 3 both the second.
  EXPECT_EQ(l1.tables[0][0], l1.tables[0][1]);
  EXPECT_EQ(l1.tables[0][2], l1.tables[0][3]);
  EXPECT_LT(l1.tables[0][1], l1.tables[0][2]);
  // A constant variable: SD 0 and every entry the value.
  EXPECT_EQ(l1.means[1], 5.0);
  EXPECT_EQ(l1.sds[1], 0.0);
  EXPECT_EQ(l1.tables[1], std::vector<double>(101, 5.0));
  // Row level: W2 over the two row units (10, 20); no column predictor: the block is its 0.
  const Block& rows = g.blocks[1];
  ASSERT_EQ(rows.k, 1);
  EXPECT_EQ(trimmed(rows.names[0]), "W2");
  EXPECT_EQ(rows.means[0], 15.0);
  EXPECT_NEAR(rows.sds[0], std::sqrt(50.0), 1e-14);
  EXPECT_EQ(rows.tables[0][49], 10.0);
  EXPECT_EQ(rows.tables[0][50], 20.0);
  EXPECT_EQ(g.blocks[2].k, 0);
  EXPECT_EQ(g.left, 0u);
}

TEST_F(Zuk2Graph, ColumnFactorsOfProductsAndPredictors) {
  model("LEVEL1:Y=INTRCPT1+X2+RANDOM\nROWCOL:INTRCPT1=THETA+W1*Z2+RANDOMB\nROWCOL:X2=THETA+Z1\n");
  zuk2test::writeall(kDataName, datafile({{{0, 1}, {{1, 2, 3, 4}, {2, 3, 4, 5}}}, {{2}, {{3, 4, 5, 6}}}}));
  writegraphfile();
  const GraphFile g = readgraph(kGraphName);
  ASSERT_EQ(g.blocks[0].k, 1);
  EXPECT_EQ(trimmed(g.blocks[0].names[0]), "X2");
  EXPECT_DOUBLE_EQ(g.blocks[0].means[0], 4.0);
  ASSERT_EQ(g.blocks[1].k, 1);
  EXPECT_EQ(trimmed(g.blocks[1].names[0]), "W1");
  // Both column variables, in the order of the column list; over the three column units.
  ASSERT_EQ(g.blocks[2].k, 2);
  EXPECT_EQ(trimmed(g.blocks[2].names[0]), "Z1");
  EXPECT_EQ(trimmed(g.blocks[2].names[1]), "Z2");
  EXPECT_DOUBLE_EQ(g.blocks[2].means[0], 1.5);
  EXPECT_DOUBLE_EQ(g.blocks[2].means[1], 2.0);
  EXPECT_EQ(g.left, 0u);
}

TEST_F(Zuk2Graph, MultinomialLayoutTakesTheCountsFromMemory) {
  const RStats r = rstats();
  model("LEVEL1:Y=INTRCPT1+X1+X3+RANDOM\nROWCOL:INTRCPT1=THETA+W2+RANDOMB+RANDOMC\nROWCOL:X1=THETA\nROWCOL:X3=THETA\n");
  settings.nonlintype = 3;
  settings.ncat = 3;
  const std::vector<DataUnit> units = fiftyrecords(r);
  runfiles.l1datacounts = {20, 0, 30};
  zuk2test::writeall(kDataName, datafile(units, 3));
  writegraphfile();
  const GraphFile g = readgraph(kGraphName);
  ASSERT_EQ(g.blocks[0].k, 2);
  EXPECT_EQ(g.blocks[0].tables[0], r.table);
  EXPECT_EQ(g.blocks[0].tables[1], std::vector<double>(101, 5.0));
}

TEST_F(Zuk2Graph, NoLevel1RecordsGiveMissingValues) {
  model("LEVEL1:Y=INTRCPT1+X1+RANDOM\nROWCOL:INTRCPT1=THETA+RANDOMB\nROWCOL:X1=THETA\n");
  zuk2test::writeall(kDataName, datafile({{}, {}}));
  writegraphfile();
  const GraphFile g = readgraph(kGraphName);
  ASSERT_EQ(g.blocks[0].k, 1);
  EXPECT_EQ(g.blocks[0].means[0], veq::missingval);
  EXPECT_EQ(g.blocks[0].sds[0], veq::missingval);
  EXPECT_EQ(g.blocks[0].tables[0], std::vector<double>(101, veq::missingval));
  EXPECT_EQ(g.blocks[1].k, 0);
}

TEST_F(Zuk2Graph, DamagedDataFilesEndTheRun) {
  model("LEVEL1:Y=INTRCPT1+X1+RANDOM\nROWCOL:INTRCPT1=THETA+RANDOMB\nROWCOL:X1=THETA\n");
  const std::string good = datafile({{{0, 1}, {{1, 2, 3, 4}, {2, 3, 4, 5}}}});
  std::string huge = good;
  huge[3] = 0x7f;  // a count of about two thousand million records
  const std::string nan = datafile({{{0}, {{1, std::nan(""), 3, 4}}}});
  struct Case {
    const char* what;
    std::string bytes;
    int code;
  };
  const Case cases[] = {
      {"count beyond the file", huge, veq::kExitEof},
      {"last record cut short", good.substr(0, good.size() - 3), veq::kExitEof},
      {"a count cut short after the last unit", good + std::string(2, '\0'), veq::kExitEof},
      {"a value that is not a number", nan, veq::kExitMessage},
  };
  for (const Case& c : cases) {
    zuk2test::writeall(kDataName, c.bytes);
    testing::internal::CaptureStdout();
    EXPECT_EQ(veqtest::fatalcode([] { writegraphfile(); }), c.code) << c.what;
    testing::internal::GetCapturedStdout();
    // Nothing is left in place of the graph file.
    EXPECT_FALSE(std::ifstream(kGraphName).good()) << c.what;
    veq::discardoutputs();
  }
  std::remove(kDataName);
  EXPECT_EQ(veqtest::fatalcode([] { writegraphfile(); }), veq::kExitMessage);  // no data file
}

TEST_F(Zuk2Graph, AGraphFileNamedLikeAnInputIsRefused) {
  model("LEVEL1:Y=INTRCPT1+X1+RANDOM\nROWCOL:INTRCPT1=THETA+RANDOMB\nROWCOL:X1=THETA\n");
  const std::string data = datafile({{{0}, {{1, 2, 3, 4}}}});
  zuk2test::writeall(kDataName, data);
  settings.graphname = kDataName;
  testing::internal::CaptureStdout();
  EXPECT_EQ(veqtest::fatalcode([] { writegraphfile(); }), veq::kExitMessage);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(zuk2test::readall(kDataName), data);  // the input is left as it was
}

}  // namespace
