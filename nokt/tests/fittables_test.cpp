// The listing of a fit with the report tables installed: the unrestricted model, the homogeneous
// and the heterogeneous models with their final results and the comparison of the three (text
// golden tests/data/nokt/golden/fit_het.txt).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/report/output.h"
#include "nokt/estimation/estimate.h"
#include "nokt/model/estimstate.h"
#include "nokt/tests/fitdata.h"
#include "nokt/results/fittables.h"
#include "nokt/results/lvr.h"
#include "tests/support/testsupport.h"

namespace {

void loaddata(nokt::FitModel& m, nokt::UnitStore& u) {
  nkfit::loadfitdata(m, u);
  m.fecoeflabels = {"INTRCPT1, P0", "", "    TIME slope, P1", "       X slope, P2"};
  m.fepredlabels = {"INTRCPT2, B00", "W, B01", "INTRCPT2, B10", "INTRCPT2, B20"};
  m.numit = 100;
  m.continuepolicy = 0;
  m.stopval = 1e-8;
  m.covstructure = 2;
}

std::string listing(bool html, int printvcv = 0, void (*setup)(nokt::FitModel&) = nullptr) {
  nokt::FitModel m;
  nokt::UnitStore u;
  loaddata(m, u);
  m.printvcv = printvcv;
  if (setup) setup(m);
  const char* name = html ? "fit.html" : "fit.txt";
  veq::outfile = std::fopen(name, "w");
  veq::outname = name;
  veq::htmlmode = html ? 1 : 0;
  nokt::ReportObserver reports;
  testing::internal::CaptureStdout();
  nokt::reportfit(m, u, nokt::estimate(m, u, reports));
  testing::internal::GetCapturedStdout();
  std::fclose(veq::outfile);
  veq::outfile = nullptr;
  veq::htmlmode = 0;
  std::ifstream in(name);
  std::stringstream s;
  s << in.rdbuf();
  std::remove(name);
  return s.str();
}

TEST(NoktFitTables, ListingOfThreeModels) {
  veqtest::comparegolden(listing(false), "nokt/golden/fit_het.txt");
  veqtest::comparegolden("<html>\n<body>\n" + listing(true, 0, [](nokt::FitModel& m) { m.lvrroles = {2, 1, 0}; m.contrasts = {{0, 1, 0, 0}}; }) + "</body>\n</html>\n", "nokt/golden/fit_het.html");
}

std::vector<std::string> lines(const char* name) {
  std::ifstream in(name);
  std::vector<std::string> out;
  std::string line;
  while (std::getline(in, line)) out.push_back(line);
  return out;
}

TEST(NoktFitTables, WriteVecBreaksAfterEverySixtiethValue) {
  const struct {
    int n;
    size_t lines;
  } cases[] = {{1, 1}, {60, 1}, {61, 2}, {120, 2}, {121, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.n);
    std::vector<double> v(static_cast<size_t>(c.n), 1.5);
    FILE* fp = std::fopen("vec.dat", "w");
    nokt::writevec(fp, c.n, v.data());
    std::fclose(fp);
    const auto l = lines("vec.dat");
    ASSERT_EQ(l.size(), c.lines);
    EXPECT_EQ(l[0].substr(0, 16), "      1.5000000 ");
    std::remove("vec.dat");
  }
}

// PRINTVARIANCE-COVARIANCE:Y writes each model's pair of files anew, A appends to them.
TEST(NoktFitTables, VarianceCovarianceFilesOfEveryModel) {
  const struct {
    const char* name;
    size_t lines;
  } files[] = {{"unr_vcv.dat", 4 + 4},    {"homo_vcv.dat", 2 + 2 + 4},    {"hetero_vcv.dat", 2 + 2 + 4},
               {"unr_gamvcv.dat", 1 + 4}, {"homo_gamvcv.dat", 1 + 4}, {"hetero_gamvcv.dat", 1 + 4}};
  listing(false, 1);
  listing(false, 1);
  for (const auto& f : files) EXPECT_EQ(lines(f.name).size(), f.lines) << f.name;
  // The first row of the unrestricted file is the first row of Delta.
  EXPECT_EQ(lines("unr_vcv.dat")[0].substr(0, 16), "      3.5914167 ");
  listing(false, 2);
  for (const auto& f : files) {
    EXPECT_EQ(lines(f.name).size(), 2 * f.lines) << f.name;
    std::remove(f.name);
  }
}

// The chi-squares of the GAMMA hypotheses on the unrestricted model against the Wald statistics
// computed in R at the maximum; dependent contrasts get the message instead.
TEST(NoktFitTables, HypothesisTestsOfTheFixedEffects) {
  std::ifstream in(VEQ_TEST_DATA "/nokt/fit.ref");
  std::string name;
  double v = 0.0, wald1 = 0.0, wald2 = 0.0;
  while (in >> name >> v) {
    if (name == "unr.wald1") wald1 = v;
    if (name == "unr.wald2") wald2 = v;
  }
  const std::string text = listing(false, 0, [](nokt::FitModel& m) {
    m.covstructure = 0;
    m.stopval = 1e-10;
    m.contrasts = {{0, 1, 0, 0}, {0, 1, 0, 0, 0, 0, 0, 1}, {0, 1, 0, 0, 0, 1, 0, 0}};
  });
  std::vector<double> chi;
  for (size_t at = text.find("Chi-square statistic = "); at != std::string::npos;
       at = text.find("Chi-square statistic = ", at + 1))
    chi.push_back(std::stod(text.substr(at + 23)));
  ASSERT_EQ(chi.size(), 2u);
  EXPECT_NEAR(chi[0], wald1, 1e-5 * wald1);
  EXPECT_NEAR(chi[1], wald2, 1e-5 * wald2);
  EXPECT_NE(text.find("It appears that the 2 constrasts you are testing are not independent."), std::string::npos);
  // The p-value of the listing's own approximation of the chi-square tail (R: 1.45e-5).
  EXPECT_NE(text.find("Degrees of freedom   = 2\nP-value              = 0.000015\n"), std::string::npos);

  const std::string toomany = listing(false, 0, [](nokt::FitModel& m) {
    m.covstructure = 0;
    m.contrasts = {std::vector<double>(20, 1.0)};
  });
  EXPECT_NE(toomany.find("Sorry, but the number of contrasts cannot exceed the number of gammas.\n"), std::string::npos);
  EXPECT_EQ(toomany.find("Results of General Linear Hypothesis Testing"), std::string::npos);
}

// The graph-equation file read back by the layout: head, the gammas of the last model, the
// level-1 predictors TIME and X over all records and the level-2 variable W over all persons.
TEST(NoktFitTables, GraphEquationFileReadBack) {
  listing(false, 0, [](nokt::FitModel& m) { m.graphname = "gr.nokt"; });
  std::ifstream in("gr.nokt", std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::remove("gr.nokt");
  size_t at = 0;
  auto take = [&](size_t n) {
    EXPECT_LE(at + n, bytes.size());
    std::string s = bytes.substr(at, n);
    at += n;
    return s;
  };
  auto i32 = [&] {
    int32_t v;
    std::memcpy(&v, take(4).data(), 4);
    return v;
  };
  auto f64 = [&] {
    double v;
    std::memcpy(&v, take(8).data(), 8);
    return v;
  };
  EXPECT_EQ(take(6), "GRNOKT");
  EXPECT_EQ(take(4), std::string("\xEC\x51\xE0\x40", 4));
  ASSERT_EQ(i32(), 4);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(f64(), nokt::est.Gammas[k]);
  // Block of a level: count, names, means, SDs, 101 percentiles each.
  struct Block {
    std::vector<std::string> names;
    std::vector<double> means, sds, tables;
  };
  auto block = [&] {
    Block b;
    const int k = i32();
    for (int v = 0; v < k; ++v) b.names.push_back(take(13));
    for (int v = 0; v < k; ++v) b.means.push_back(f64());
    for (int v = 0; v < k; ++v) b.sds.push_back(f64());
    for (int v = 0; v < 101 * k; ++v) b.tables.push_back(f64());
    return b;
  };
  const Block l1 = block(), l2 = block();
  EXPECT_EQ(at, bytes.size());
  ASSERT_EQ(l1.names.size(), 2u);
  EXPECT_EQ(l1.names[0].substr(0, 4), "TIME");
  EXPECT_EQ(l1.names[1].substr(0, 1), "X");
  ASSERT_EQ(l2.names.size(), 1u);
  EXPECT_EQ(l2.names[0].substr(0, 1), "W");
  // TIME: occasions 0..3 with missing ones; the percentiles run from 0 to 3.
  EXPECT_GT(l1.means[0], 1.0);
  EXPECT_LT(l1.means[0], 2.0);
  EXPECT_EQ(l1.tables[0], 0.0);
  EXPECT_EQ(l1.tables[100], 3.0);
  // W: one value per person, so its mean is the mean over the 60 persons.
  std::ifstream csv(VEQ_TEST_DATA "/nokt/fit.csv");
  std::string line;
  std::getline(csv, line);
  double sum = 0.0;
  int last = -1, n = 0;
  while (std::getline(csv, line)) {
    int person = std::stoi(line);
    if (person == last) continue;
    last = person;
    sum += std::stod(line.substr(line.rfind(',', line.rfind(',') - 1) + 1));
    ++n;
  }
  EXPECT_EQ(n, 60);
  EXPECT_NEAR(l2.means[0], sum / n, 1e-12);
}

// Latent variable regression of the time slope on the intercept of the homogeneous model: the
// closed forms and the delta-method standard errors against the same algebra in R.
TEST(NoktFitTables, LatentVariableRegressionOfTheSlopeOnTheIntercept) {
  std::ifstream in(VEQ_TEST_DATA "/nokt/fit.ref");
  std::map<std::string, double> ref;
  std::string name;
  double v = 0.0;
  while (in >> name >> v) ref[name] = v;
  const std::string text = listing(false, 0, [](nokt::FitModel& m) {
    m.covstructure = 1;
    m.stopval = 1e-10;
    m.lvrroles = {2, 1, 0};
  });
  EXPECT_NE(text.find("Latent Variable Regression Results"), std::string::npos);
  EXPECT_NE(text.find("\tP1 = B10* + B11*(W) + B12*(P0) + r1*\n"), std::string::npos);
  nokt::FitModel m;
  nokt::UnitStore u;
  loaddata(m, u);
  m.lvrroles = {2, 1, 0};
  const nokt::LvrResult res = nokt::lvrcompute(m, 1);
  ASSERT_TRUE(res.ok);
  ASSERT_EQ(res.no, 1);
  ASSERT_EQ(res.np, 1);
  ASSERT_EQ(res.f, 2);
  auto near = [](double a, double b) { return std::fabs(a - b) <= 1e-4 * std::fabs(b); };
  EXPECT_TRUE(near(res.B[0], ref["lvr.B"])) << res.B[0];
  EXPECT_TRUE(near(res.seB[0], ref["lvr.seB"])) << res.seB[0];
  for (int k = 0; k < 2; ++k) {
    const std::string s = std::to_string(k);
    EXPECT_TRUE(near(res.Gadj[k], ref["lvr.adj" + s])) << k << " " << res.Gadj[k];
    EXPECT_TRUE(near(res.seAdj[k], ref["lvr.seadj" + s])) << k << " " << res.seAdj[k];
    EXPECT_TRUE(near(res.seDiff[k], ref["lvr.sediff" + s])) << k << " " << res.seDiff[k];
    EXPECT_NEAR(res.Go[k] - res.Gadj[k], res.Diff[k], 1e-12);
  }
  EXPECT_TRUE(near(res.VarOut[0], ref["lvr.varout"])) << res.VarOut[0];
}

}  // namespace

// A fixed effect whose test cannot be computed (df <= 1, or no standard error) spans the two
// columns of df and p in a well-formed cell.
TEST(NoktFitTables, UnableToComputeSpansTheLastTwoCellsInHtml) {
  nokt::FitModel m;
  m.fecoeflabels = {"INTRCPT1, P0", ""};
  m.fepredlabels = {"INTRCPT2, B00", "W, B01"};
  nokt::resetestimation();
  nokt::est.ngamma = 2;
  nokt::est.Gammas = {1.5, 0.25};
  nokt::est.gammacov = {0.04, 0.0, 0.0, 0.0};
  nokt::est.gammadf = {1, 30};
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  veq::outfile = f;
  veq::htmlmode = 1;
  nokt::printfixedeffects(m);
  veq::htmlmode = 0;
  veq::outfile = nullptr;
  std::rewind(f);
  std::string page;
  for (int c; (c = std::fgetc(f)) != EOF;) page += static_cast<char>(c);
  std::fclose(f);
  EXPECT_EQ(page.find("> colspan"), std::string::npos) << page;
  size_t n = 0;
  for (size_t at = page.find(" colspan=2>Unable to compute</td>"); at != std::string::npos;
       at = page.find(" colspan=2>Unable to compute</td>", at + 1))
    ++n;
  EXPECT_EQ(n, 2u) << page;
}
