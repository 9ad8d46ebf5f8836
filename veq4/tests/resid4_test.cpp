// VEQ4's residual files beyond the layouts of every kind: streams that end early, the case
// count of the binary kinds, names that coincide, a run with one file, and the level-1 records of
// a non-linear run (work file, level-2 unit stream and the level-1 values of RESFIL1).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "common/io/binio.h"
#include "common/io/outfiles.h"
#include "common/run/fatal.h"
#include "common/run/scratch.h"
#include "resid4state.h"
#include "tests/support/testsupport.h"
#include "veq4/results/resid4.h"

namespace {

std::string readall(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool exists(const std::string& path) { return static_cast<bool>(std::ifstream(path)); }

TEST(Resid4, StreamsThatEndEarlyAreRefusedWithCode4AndLeaveNoFile) {
  struct Case {
    const char* what;
    v4res::StreamCut cut;
    int file;  // 2..4
  };
  // One level-2 unit record is 16 (EB), 4 + 8 + 16 (unit) and 32 (PV) bytes.
  const Case cases[] = {
      {"EB stream one value short", {48 + 8, -1, -1}, 2},
      {"unit stream cut inside an ID", {-1, 28 * 3 + 6, -1}, 2},
      {"unit stream without its last unit", {-1, 28 * 3, -1}, 2},
      {"PV stream half a matrix short", {-1, -1, 32 * 3 + 16}, 2},
  };
  for (const Case& c : cases) {
    v4res::setanalysis(veq::kResidFree, true, c.cut);
    veq4::settings.resfil[c.file - 1] = 1;
    testing::internal::CaptureStdout();
    const int code = veqtest::fatalcode([] { veq4::writeresidfiles(); });
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(code, veq::kExitEof) << c.what;
    veq::discardoutputs();
    v4res::closestreams();
  }
  // The level-3 and level-4 results in memory must cover every unit too.
  v4res::setanalysis(veq::kResidFree, true);
  veq4::settings.resfil[2] = 1;
  veq4::posterior.l3pv.pop_back();
  EXPECT_EQ(veqtest::fatalcode([] { veq4::writeresidfiles(); }), veq::kExitEof);
  veq::discardoutputs();
  v4res::closestreams();
  // Nesting counts that do not add up to the unit counts.
  v4res::setanalysis(veq::kResidFree, true);
  veq4::settings.resfil[3] = 1;
  veq4::higher.l2per3 = {2, 1, 2};
  EXPECT_EQ(veqtest::fatalcode([] { veq4::writeresidfiles(); }), veq::kExitEof);
  veq::discardoutputs();
  v4res::closestreams();
  for (const char* f : {"resfil2", "resfil3", "resfil4"}) EXPECT_FALSE(exists(f)) << f;
}

TEST(Resid4, OnlyRequestedFilesAreWrittenAndALevel3FileNeedsNoLevel2Streams) {
  v4res::setanalysis(veq::kResidFree, true);
  veq::closescratch(veq4::posterior.l2pvfile);
  veq::closescratch(veq4::posterior.l2unitfile);
  veq4::posterior.l2pvfile = veq4::posterior.l2unitfile = nullptr;
  veq4::settings.resfil[2] = 1;
  veq4::writeresidfiles();
  v4res::closestreams();
  EXPECT_EQ(readall("resfil3"),
            "L4ID,L3ID,NKL,EB0,PV00,W1\n41,31,2,0.100000,1.000000,1.000000\n41,32,1,-0.200000,2.000000,2.000000\n"
            "42,33,1,0.300000,3.000000,3.000000\n");
  for (const char* f : {"resfil1", "resfil2", "resfil4"}) EXPECT_FALSE(exists(f)) << f;
}

// The case count of an SPSS or Stata head: the records written, whatever count was expected.
TEST(Resid4, BinaryHeadsCountTheRecordsActuallyWritten) {
  for (int kind : {veq::kResidSpss, veq::kResidStata}) {
    v4res::setanalysis(kind, true);
    v4res::setlevel1(true);
    veq4::sizes.N1 = 9;  // the records of the MDM file, two of them not in the analysis
    veq::ResidFile f = veq::openresidfile("r1", veq4::residlayout(1, "r1"), veq4::sizes.N1);
    veq4::writel1resid(f, veq4::L1Access{v4res::testblock, v4res::testdesign});
    veq::closeresidfile(f);
    v4res::closestreams();
    const std::string b = readall("r1");
    const size_t at = kind == veq::kResidSpss ? 80 : 6;
    ASSERT_GT(b.size(), at + 4);
    int32_t n = 0;
    std::memcpy(&n, b.data() + at, 4);
    EXPECT_EQ(n, 7) << kind;
  }
}

TEST(Resid4, ColumnNamesThatWouldCoincideAreMadeUnique) {
  // Chosen variables named like the count and like a PV column of the file.
  v4res::setanalysis(veq::kResidSpss, true);
  veq4::mdm.names[1][1] = veq::makename("NJKL");
  veq4::mdm.names[1][2] = veq::makename("PV10");
  veq4::model.resid.mark[1][1][2] = 1;
  testing::internal::CaptureStdout();
  const veq::ResidLayout l = veq4::residlayout(2, "r2");
  const std::string out = testing::internal::GetCapturedStdout();
  const std::vector<std::string> names = veq::residnames(l);
  for (size_t i = 0; i < names.size(); ++i)
    for (size_t j = 0; j < i; ++j) EXPECT_NE(names[i], names[j]) << i << " " << j;
  EXPECT_NE(out.find("column name NJKL is used twice in r2"), std::string::npos) << out;
  EXPECT_NE(out.find("column name PV10 is used twice in r2"), std::string::npos) << out;
  v4res::closestreams();
}

// A linear run prepares every unit as the estimation's data pass did: X1 centred around the mean
// of its level-4 unit over the records kept (1.8 in level-4 unit 41, 1.5 in 42: the pass over all
// units first, then back to the first unit), Z1 around the mean of its level-4 unit's level-2
// units (6 and 8, the emptied unit counted), Z2 around its level-3 mean.
TEST(Resid4, LinearRunsCentreAroundLevel3AndLevel4MeansFirst) {
  v4res::setanalysis(veq::kResidFree, true);
  v4res::setlevel1(true);
  veq4::model.cent[0][2] = 4;
  veq4::model.cent[1][1] = 4;
  veq4::model.cent[1][2] = 3;
  veq4::model.resid.mark[0][1][1] = 1;
  veq::ResidFile f = veq::openresidfile("r1", veq4::residlayout(1, "r1"), 7);
  veq4::writel1resid(f, veq4::L1Access{v4res::testblock, v4res::testdesign});
  veq::closeresidfile(f);
  v4res::closestreams();
  // FITVAL = -97.9 + 0.51 X1c in unit 21, -98 + 0.51 X1c in unit 23, 1.64 - 98.5 X1c in unit 24.
  EXPECT_EQ(readall("r1"),
            "L4ID,L3ID,L2ID,L1RESID,FITVAL,SIGMA,X2,Z1,Z2,V1\n"
            "41,31,21,108.308000,-98.308000,2.000000,0.000000,-1.000000,0.000000,100.000000\n"
            "41,31,21,108.798000,-97.798000,2.000000,0.500000,-1.000000,0.000000,100.000000\n"
            "41,32,23,110.408000,-98.408000,2.000000,2.000000,1.000000,0.000000,100.000000\n"
            "41,32,23,110.898000,-97.898000,2.000000,-1000000000000000042420637374017961984.000000,1.000000,"
            "0.000000,100.000000\n"
            "41,32,23,111.388000,-97.388000,2.000000,3.000000,1.000000,0.000000,100.000000\n"
            "42,33,24,-37.890000,50.890000,2.000000,3.000000,0.000000,0.000000,200.000000\n"
            "42,33,24,61.610000,-47.610000,2.000000,3.500000,0.000000,0.000000,200.000000\n");
}

// A non-linear run after its first rewrite: the work file holds w, y, z, X1 per record and no IDs;
// the outcome is z, the level-2 IDs come from the unit stream and RESFIL1's level-1 values from
// their own stream, which is removed afterwards.
TEST(Resid4, NonLinearRecordsComeFromTheWorkFileAndTheirStreams) {
  v4res::setanalysis(veq::kResidStata, true);
  veq4::runflags.nonlinear = veq4::runflags.pqlrun = 1;
  veq4::sizes.K1 = 4;
  veq4::model.resid.mark[0][0][3] = 1;  // one level-1 value per record in the extra stream
  {
    FILE* fp = std::fopen("work.dat", "wb");
    for (int j = 0; j < 4; ++j) {
      veq::put_i32(fp, v4res::kRecords[j]);
      for (int r = 0; r < v4res::kRecords[j]; ++r)
        for (double v : {0.25, 1.0, 2.0 + r, r == 0 ? -0.5 : 0.5}) veq::put_f64(fp, v);
      veq::put_f64(fp, 5.0 + j);
      veq::put_f64(fp, -1.5);
    }
    std::fclose(fp);
  }
  veq4::posterior.workdataname = "work.dat";
  veq4::posterior.l1extrafile = veq::openscratch();
  for (int i = 0; i < 7; ++i) veq::put_f64(veq4::posterior.l1extrafile, i == 2 ? -1e36 : 0.5 * i);
  const int before = veq::scratchcount();
  veq::ResidFile f = veq::openresidfile("r1", veq4::residlayout(1, "r1"), 7);
  veq4::writel1resid(f, veq4::L1Access{v4res::testblock, v4res::testdesign});
  veq::closeresidfile(f);
  EXPECT_EQ(veq::scratchcount(), before - 1);
  EXPECT_EQ(veq4::posterior.l1extrafile, nullptr);
  // Records of 32 + 24 bytes after the 113 head: IDs, L1RESID, FITVAL, SIGMA, X2.
  const std::string b = readall("r1");
  const size_t nvar = 7, head = 4 + 2 + 4 + 81 + 18 + nvar * (1 + 33 + 12 + 33 + 81) + 2 * (nvar + 1) + 5;
  ASSERT_EQ(b.size(), head + 7 * 56);
  auto value = [&](int rec, int col) {
    double v;
    std::memcpy(&v, b.data() + head + rec * 56 + col * 8, 8);
    return v;
  };
  // Unit 2 (level-3 unit 1, level-4 unit 0), its first record: z = 2, X1 = -0.5; FITVAL =
  // 1 - 0.25 + (-99) + (-0.2) + 0.2 + 0.01 * (-0.5).
  EXPECT_DOUBLE_EQ(value(2, 0), 41);
  EXPECT_DOUBLE_EQ(value(2, 1), 32);
  EXPECT_DOUBLE_EQ(value(2, 2), 23);
  EXPECT_DOUBLE_EQ(value(2, 4), -98.255);
  EXPECT_DOUBLE_EQ(value(2, 3), 2.0 + 98.255);
  EXPECT_DOUBLE_EQ(value(2, 5), 2.0);
  // The missing level-1 value is Stata's missing value; the others stand as read.
  EXPECT_EQ(value(2, 6), std::ldexp(1.0, 1023));
  EXPECT_DOUBLE_EQ(value(3, 6), 1.5);
  v4res::closestreams();
  // A level-1 stream that ends early.
  v4res::setanalysis(veq::kResidFree, true);
  veq4::runflags.nonlinear = 1;
  veq4::sizes.K1 = 4;
  veq4::model.resid.mark[0][0][3] = 1;
  veq4::posterior.workdataname = "work.dat";
  veq4::posterior.l1extrafile = veq::openscratch();
  for (int i = 0; i < 6; ++i) veq::put_f64(veq4::posterior.l1extrafile, 1.0);
  veq::ResidFile g = veq::openresidfile("r1b", veq4::residlayout(1, "r1b"), 7);
  EXPECT_EQ(veqtest::fatalcode([&] { veq4::writel1resid(g, veq4::L1Access{v4res::testblock, v4res::testdesign}); }),
            veq::kExitEof);
  veq::discardoutputs();
  v4res::closestreams();
}

}  // namespace
