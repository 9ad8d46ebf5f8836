// Residual files of the spatial dependence models: the values against R
// (tools/veq2/spatial_resid_fixtures.R) and the five kinds as byte goldens, which
// tools/veq2/spatresidread.R reads with haven, foreign and PSPP.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/run/runinit.h"
#include "tests/support/testsupport.h"
#include "veq2/driver/analysis.h"
#include "veq2/model/estimstate.h"
#include "veq2/model/mdmstate.h"
#include "veq2/spatial/spatcorr.h"
#include "veq2/tests/emfixture.h"

namespace {

using namespace veq2;
using emtest::Model;

const std::string kData = std::string(VEQ_TEST_DATA) + "/veq2/";

struct TempDir {
  std::filesystem::path old, dir;
  TempDir() {
    old = std::filesystem::current_path();
    dir = veqtest::freshtestfolder("veqsp");
    std::filesystem::current_path(dir);
  }
  ~TempDir() {
    std::filesystem::current_path(old);
    std::filesystem::remove_all(dir);
  }
};

std::string slurp(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A free-format file: the header's names and the rows' fields.
struct Free {
  std::vector<std::string> names;
  std::vector<std::vector<std::string>> rows;
  int col(const std::string& n) const {
    for (size_t k = 0; k < names.size(); ++k)
      if (names[k] == n) return static_cast<int>(k);
    ADD_FAILURE() << "no column " << n;
    return 0;
  }
};

Free readfree(const std::string& path) {
  Free f;
  std::ifstream in(path);
  std::string line;
  auto split = [](const std::string& l) {
    std::vector<std::string> v;
    std::stringstream s(l);
    std::string x;
    while (std::getline(s, x, ',')) v.push_back(x);
    return v;
  };
  if (std::getline(in, line)) f.names = split(line);
  while (std::getline(in, line)) f.rows.push_back(split(line));
  return f;
}

std::vector<double> neighbourtable() {
  emtest::Csv nb = emtest::readcsv(kData + "spat_nb.csv");
  std::vector<double> t;
  for (size_t r = 0; r < nb.cols[0].size(); ++r)
    for (int k = 1; k <= 4; ++k) {
      double v = nb.cols[k][r];
      t.push_back(v < 0 ? veq::missingval : v);
    }
  return t;
}

// The linear random-intercept model of spat_lin.csv set up for a spatial run of the given type
// that writes both residual files of the kind.
void setupspat(const Model& m, int type, int kind, const std::string& ext) {
  emtest::Csv d = emtest::readcsv(kData + "spat_lin.csv");
  emtest::setupmodel(d, m, nullptr, true);
  settings.dospatial = 1;
  settings.spatcorrtype = type;
  settings.fullml = 1;
  settings.stopmicro = 1.0e-10;
  mdmflags.nspatvar = 4;
  l2.spatdata = neighbourtable();
  l2.spatlow = -1.0;
  l2.spathigh = 1.0;
  settings.resfiltype = kind;
  settings.resfil1 = settings.resfil2 = 1;
  settings.resfil1name = "s1." + ext;
  settings.resfil2name = "s2." + ext;
  veq::runtime = std::tm{};
  veq::runtime.tm_year = 126;
  veq::runtime.tm_mon = 2;
  veq::runtime.tm_mday = 4;
  veq::runtime.tm_hour = 5;
  veq::runtime.tm_min = 6;
  veq::runtime.tm_sec = 7;
}

int runspat(int type) {
  testing::internal::CaptureStdout();
  int code = veqtest::fatalcode([type] {
    estimate();
    if (type == 1) spatcorr1();
    else spatcorr2();
  });
  testing::internal::GetCapturedStdout();
  return code;
}

const Model kRi{"y", {{"", true, {""}}, {"x", false, {""}}}, {}};

// U_ = A u-hat, B_ = u-hat, FV = gamma, FITVAL = X gamma (type 2) or X gamma + u-hat (type 1).
TEST(SpatResid, ValuesAgreeWithR) {
  auto ref = emtest::readref(kData + "spat_resid.ref");
  auto lin = emtest::readref(kData + "spat_lin.ref");
  for (int type : {2, 1}) {
    TempDir td;
    setupspat(kRi, type, 2, "dat");
    ASSERT_LT(runspat(type), 0);
    Free f2 = readfree("s2.dat");
    ASSERT_EQ(f2.rows.size(), 40u);
    std::vector<std::string> want = {"ID", "NJ", "U_INTRCP", "B_INTRCP", "FVINTRCP", "FVX"};
    EXPECT_EQ(f2.names, want);
    int u = f2.col("U_INTRCP"), b = f2.col("B_INTRCP"), fv0 = f2.col("FVINTRCP"), fv1 = f2.col("FVX");
    for (size_t j = 0; j < 40; ++j) {
      EXPECT_NEAR(std::stod(f2.rows[j][u]), ref["vhat"][j], 2e-4) << type << " " << j;
      EXPECT_NEAR(std::stod(f2.rows[j][b]), ref["uhat"][j], 2e-4) << type << " " << j;
      EXPECT_NEAR(std::stod(f2.rows[j][fv0]), lin["gamma"][0], 2e-4);
      EXPECT_NEAR(std::stod(f2.rows[j][fv1]), lin["gamma"][1], 2e-4);
    }
    Free f1 = readfree("s1.dat");
    ASSERT_EQ(f1.rows.size(), ref["fitval"].size());
    std::vector<std::string> want1 = {"L2ID", "L1RESID", "FITVAL", "SIGMA"};
    EXPECT_EQ(f1.names, want1);
    for (size_t i = 0; i < f1.rows.size(); ++i) {
      long j = std::lround(std::stod(f1.rows[i][0])) - 1;
      double fit = ref["fitval"][i] + (type == 1 ? ref["uhat"][j] : 0.0);
      EXPECT_NEAR(std::stod(f1.rows[i][2]), fit, 2e-4) << type << " " << i;
      // L1RESID + FITVAL is the outcome.
      EXPECT_NEAR(std::stod(f1.rows[i][1]) + std::stod(f1.rows[i][2]), ref["l1resid"][i] + ref["fitval"][i], 2e-6);
      EXPECT_NEAR(std::stod(f1.rows[i][3]), std::sqrt(lin["sigma2"][0]), 2e-4);
    }
  }
}

struct KindFile {
  int kind;
  const char* ext;
};
const KindFile kKinds[] = {{2, "dat"}, {3, "cmd"}, {5, "sas"}, {6, "sav"}, {8, "dta"}};

// Every kind, with a unit whose records are all deleted at run time (no row, counts match), a
// chosen level-1 variable and character IDs in the second case.
TEST(SpatResid, KindsMatchTheirGoldens) {
  for (bool charids : {false, true}) {
    for (const KindFile& k : kKinds) {
      TempDir td;
      setupspat(kRi, 2, k.kind, k.ext);
      // Unit 5's outcomes are missing: run-time deletion takes all its records.
      mdmflags.deletenow = 0;
      for (size_t i = 0; i < emtest::theunits.recs[4].size(); i += 2) emtest::theunits.recs[4][i] = veq::missingval;
      mc.nl1res = 1;
      mia.l1use.assign(mc.n1p, 0);
      mia.l1use[0] = 2;
      if (charids) {
        mdmflags.numericids = 0;
        l2.l2charids.clear();
        for (double id : l2.l2numids) l2.l2charids.push_back(veq::makename(veq::strfmt("U-%03.0f", id), 12));
      }
      ASSERT_LT(runspat(2), 0);
      std::string base = std::string("veq2/golden/spatresid/") + (charids ? "chr" : "num");
      veqtest::comparegolden(slurp(std::string("s1.") + k.ext), base + "_1." + k.ext);
      veqtest::comparegolden(slurp(std::string("s2.") + k.ext), base + "_2." + k.ext);
      if (k.kind == 2) {
        Free f2 = readfree("s2.dat");
        EXPECT_EQ(f2.rows.size(), 39u);
        Free f1 = readfree("s1.dat");
        long n = 0;
        for (const auto& r : f2.rows) n += std::stol(r[1]);
        EXPECT_EQ(static_cast<long>(f1.rows.size()), n);
      }
    }
  }
}

// A level-1 coefficient without a fixed effect has no FV column: the SYSTAT and SAS headers
// count the fitted columns over their own number (n = 1 < Q = 2).
TEST(SpatResid, HeadersWithFewerFittedColumnsThanCoefficients) {
  for (const KindFile& k : {KindFile{3, "cmd"}, KindFile{5, "sas"}}) {
    TempDir td;
    setupspat(Model{"y", {{"", true, {""}}, {"x", false, {}}}, {}}, 2, k.kind, k.ext);
    settings.resfil1 = 0;
    ASSERT_LT(runspat(2), 0);
    std::string text = slurp(std::string("s2.") + k.ext);
    veqtest::comparegolden(text.substr(0, text.find(k.kind == 3 ? "RUN\n" : ");\ncards;\n")),
                           std::string("veq2/golden/spatresid/nlessq_2.") + k.ext + ".head");
  }
}

}  // namespace
