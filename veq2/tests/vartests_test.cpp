// Robust standard errors, contrast tests, residual files and variance tests of a linear fit,
// against R (lme4 fit of the same data, sandwich and Wald statistics computed from it).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/run/fatal.h"
#include "common/report/output.h"
#include "veq2/results/notation.h"
#include "veq2/driver/analysis.h"
#include "veq2/model/estimstate.h"
#include "veq2/estimation/robustse.h"
#include "veq2/results/vartests.h"
#include "veq2/tests/emfixture.h"
#include "veq2/tests/modelfixture.h"
#include "tests/support/testsupport.h"

namespace {

using emtest::Model;

// Five gammas in this order: 0 the intercept's constant, 1 w on the intercept, 2 the constant of
// x, 3 w on x, 4 the constant of z. The contrast rows and the index 1 * 5 + 1 below count on it.
// The intercept and x are random, z is fixed.
const Model kRs{"y", {{"", true, {"", "w"}}, {"x", true, {"", "w"}}, {"z", false, {""}}}, {"w"}};

// Moves the process into a fresh folder, so that files the fit writes under relative names, such
// as gamvcr.dat, land there and can be read back by the same names.
struct TempDir {
  std::filesystem::path old, dir;
  TempDir() {
    old = std::filesystem::current_path();
    dir = veqtest::freshtestfolder("veqvt");
    std::filesystem::current_path(dir);
  }
  ~TempDir() {
    // The old folder must be current again before the delete, or the process would be standing in
    // the folder it removes.
    std::filesystem::current_path(old);
    std::filesystem::remove_all(dir);
  }
};

// Returned by value because the tests look values up with operator[], which a const map lacks. A
// misspelt key gives an empty vector instead of an error.
std::map<std::string, std::vector<double>> ref() {
  return emtest::readref(std::string(VEQ_TEST_DATA) + "/veq2/em_rs_extra.ref");
}

// The em_rs model under REML with the listing in a temporary file.
FILE* setuprs(const std::string& csv = "em_rs") {
  auto data = emtest::readcsv(std::string(VEQ_TEST_DATA) + "/veq2/" + csv + ".csv");
  FILE* out = std::tmpfile();
  emtest::setupmodel(data, kRs, out, true);
  veq2::settings.accel = 5;
  // The caller owns the stream: it reads the listing back after the fit and closes it, which also
  // deletes the temporary file.
  return out;
}

// Drops what the fit prints to stdout. The listing goes to the stream given to setupmodel, so it
// is still there to be searched afterwards.
void fitquiet() {
  testing::internal::CaptureStdout();
  veq2::estimate();
  testing::internal::GetCapturedStdout();
}

// Every value printed after `key` in the listing.
std::vector<double> numbersafter(const std::string& text, const std::string& key) {
  std::vector<double> v;
  // atof skips leading blanks and stops at the first character that is not part of a number, so
  // the key may end at the equals sign and the text after the value does no harm.
  for (size_t p = text.find(key); p != std::string::npos; p = text.find(key, p + 1))
    v.push_back(std::atof(text.c_str() + p + key.size()));
  return v;
}

TEST(RobustSe, SandwichOfTheFinalFitAgreesWithR) {
  TempDir td;
  FILE* out = setuprs();
  veq2::settings.printvc = 1;
  fitquiet();
  auto r = ref();
  int F = veq2::est.F;
  ASSERT_EQ(static_cast<size_t>(F), r["robustse"].size());
  for (int i = 0; i < F; ++i) {
    // robustdisp is F x F without the factor sigma2, so the variance needs the product. Step F + 1
    // walks the diagonal: with F = 5, i = 2 gives element 12, row 2 and column 2.
    double se = std::sqrt(veq2::robustdisp[i * (F + 1)] * veq2::est.sigma2);
    EXPECT_NEAR(se, r["robustse"][i], 1e-6 * r["robustse"][i]) << i;
  }
  // "gamvcr.dat": gamma, then the robust dispersion.
  std::ifstream vf("gamvcr.dat");
  std::vector<double> v;
  for (double x; vf >> x;) v.push_back(x);
  // With F = 5 the file holds 5 + 25 = 30 numbers.
  ASSERT_EQ(v.size(), static_cast<size_t>(F + F * F));
  // The first F numbers are gamma, so the diagonal starts at F: i = 1 reads element 5 + 6 = 11.
  // The file's matrix already contains sigma2, hence no factor here.
  for (int i = 0; i < F; ++i) EXPECT_NEAR(std::sqrt(v[F + i * (F + 1)]), r["robustse"][i], 1e-6) << i;
  std::string listing = emtest::filetext(out);
  EXPECT_NE(listing.find("gamvcr.dat, containing the robust variance-covariance matrix of gamma has\nbeen created.\n"),
            std::string::npos);
  EXPECT_NE(listing.find(" Final estimation of fixed effects\n (with robust standard errors)\n"), std::string::npos);
  // J = 60 units and at most two level-2 terms: no small-sample warning.
  EXPECT_EQ(listing.find("moderate to"), std::string::npos);
  std::fclose(out);
}

TEST(RobustSe, ScratchFilesGiveWhatMemoryGives) {
  std::vector<double> disp[2];
  for (int inmem = 0; inmem < 2; ++inmem) {
    auto data = emtest::readcsv(std::string(VEQ_TEST_DATA) + "/veq2/em_rs.csv");
    FILE* out = std::tmpfile();
    emtest::setupmodel(data, kRs, out, inmem == 1);
    veq2::settings.homvartest = 1;
    fitquiet();
    // A copy is kept because robustdisp is a global that the second fit overwrites.
    disp[inmem] = veq2::robustdisp;
    emtest::closeworkfiles();
    std::fclose(out);
  }
  ASSERT_EQ(disp[0].size(), disp[1].size());
  // The bound is relative, with 1e-15 added so that an element at or near zero does not have to
  // match to the bit.
  for (size_t i = 0; i < disp[0].size(); ++i) EXPECT_NEAR(disp[0][i], disp[1][i], 1e-12 * std::fabs(disp[1][i]) + 1e-15);
}

TEST(RobustSe, FewUnitsBringTheSmallSampleWarning) {
  // The first 15 units of em_rs.
  auto data = emtest::readcsv(std::string(VEQ_TEST_DATA) + "/veq2/em_rs.csv");
  // Counts the leading records with a unit number up to 15. The scan stops at the first larger
  // number, so it relies on the records being sorted by unit. Each column is then cut to that same
  // length.
  size_t keep = 0;
  while (keep < data.cols[0].size() && data.cols[0][keep] <= 15) ++keep;
  for (auto& c : data.cols) c.resize(keep);
  FILE* out = std::tmpfile();
  emtest::setupmodel(data, kRs, out, true);
  fitquiet();
  std::string listing = emtest::filetext(out);
  EXPECT_NE(listing.find("The robust standard errors are appropriate for datasets having a moderate to\n"
                         "large number of level 2 units.  These data do not meet this criterion.\n"),
            std::string::npos);
  std::fclose(out);
}

// Lays the rows end to end in one flat vector; counts[t] says how many of them belong to
// hypothesis t + 1. The counts must add up to the number of rows: {2, 0, 1} gives rows 0 and 1 to
// hypothesis 1, none to 2, and row 2 to 3. Entries of ncontrasts beyond the given counts are left
// as they were.
void setcontrasts(const std::vector<std::vector<double>>& rows, const std::vector<short>& counts) {
  veq2::settings.contrasts.clear();
  for (const auto& r : rows) veq2::settings.contrasts.insert(veq2::settings.contrasts.end(), r.begin(), r.end());
  for (size_t t = 0; t < counts.size(); ++t) veq2::settings.ncontrasts[t] = counts[t];
  veq2::settings.contrastsset = 1;
}

TEST(Glht, WaldChiSquareAgreesWithRModelBasedAndRobust) {
  FILE* out = setuprs();
  // One hypothesis of two rows: gamma 1 and gamma 3, the effects of w on the intercept and on the
  // slope of x, are jointly zero. Two independent rows give the 2 degrees of freedom checked
  // below.
  setcontrasts({{0, 1, 0, 0, 0}, {0, 0, 0, 1, 0}}, {2});
  fitquiet();
  std::string listing = emtest::filetext(out);
  // The newline in the key ties it to the start of a line. The homogeneity test's line starts with
  // a blank and pads its label differently, so it cannot match.
  auto chi = numbersafter(listing, "\nChi-square statistic = ");
  auto r = ref();
  // The test follows the model-based table and again the robust one.
  ASSERT_EQ(chi.size(), 2u);
  EXPECT_NEAR(chi[0], r["chisq"][0], 1e-5 * r["chisq"][0]);
  EXPECT_NEAR(chi[1], r["robustchisq"][0], 1e-5 * r["robustchisq"][0]);
  EXPECT_NE(listing.find("Degrees of freedom   = 2\n"), std::string::npos);
  std::fclose(out);
}

TEST(Glht, DependentContrastsAndAMissingHypothesisNumber) {
  FILE* out = setuprs();
  // Test 1: the same row twice; test 2 has no rows; test 3: gamma_1 = 0.
  setcontrasts({{0, 1, 0, 0, 0}, {0, 1, 0, 0, 0}, {0, 1, 0, 0, 0}}, {2, 0, 1});
  fitquiet();
  std::string listing = emtest::filetext(out);
  EXPECT_NE(listing.find("It appears that the 2 constrasts you are testing are not independent.\n"
                         "The chi-square cannot be computed.\n"),
            std::string::npos);
  EXPECT_NE(listing.find("no contrasts were given for hypothesis 2"), std::string::npos);
  // Test 3 still runs: its statistic is gamma_1's squared t-ratio.
  auto chi = numbersafter(listing, "\nChi-square statistic = ");
  ASSERT_FALSE(chi.empty());
  // Hypothesis 1 prints no statistic and hypothesis 2 has no rows, so chi[0] is the model-based
  // value of hypothesis 3. Vg also lacks the factor sigma2; element 1 * 5 + 1 = 6 is the diagonal
  // place of gamma 1. For a single contrast the Wald chi-square equals the squared t-ratio.
  double t = veq2::est.gamma[1] / std::sqrt(veq2::est.Vg[1 * 5 + 1] * veq2::est.sigma2);
  EXPECT_NEAR(chi[0], t * t, 1e-5 * t * t);
  std::fclose(out);
}

// Fields stay text so that the header and the numbers fit one table. Row 0 is the header, which is
// why the tests read record i from row i + 1.
std::vector<std::vector<std::string>> readcsvtext(const std::string& name) {
  std::vector<std::vector<std::string>> rows;
  std::ifstream in(name);
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> r;
    std::stringstream ls(line);
    std::string tok;
    while (std::getline(ls, tok, ',')) r.push_back(tok);
    rows.push_back(r);
  }
  return rows;
}

TEST(ResidFiles, FreeFormatFilesHoldWhatLme4Gives) {
  TempDir td;
  FILE* out = setuprs();
  veq2::settings.resfil1 = 1;
  veq2::settings.resfil2 = 1;
  veq2::settings.resfiltype = 2;
  veq2::settings.resfil1name = "resfil1.csv";
  veq2::settings.resfil2name = "resfil2.csv";
  veq2::mc.nl2res = 1;
  // The flags are sized to the level-2 variables and cleared first; the one flag set has to agree
  // with nl2res = 1. The chosen variable appears as the last column, W.
  veq2::mia.l2resuse.assign(veq2::mc.n2p, 0);
  veq2::mia.l2resuse[0] = 1;
  fitquiet();
  auto r = ref();
  auto l1 = readcsvtext("resfil1.csv");
  auto l2 = readcsvtext("resfil2.csv");
  ASSERT_EQ(l1[0], (std::vector<std::string>{"L2ID", "L1RESID", "FITVAL", "SIGMA"}));
  ASSERT_EQ(l1.size(), r["l1resid"].size() + 1);
  for (size_t i = 0; i < r["l1resid"].size(); ++i) {
    EXPECT_NEAR(std::stod(l1[i + 1][1]), r["l1resid"][i], 1e-4) << i;
    EXPECT_NEAR(std::stod(l1[i + 1][2]), r["fitted"][i], 1e-4) << i;
    EXPECT_NEAR(std::stod(l1[i + 1][3]), std::sqrt(veq2::est.sigma2), 1e-6);
  }
  // EB and OL have two columns because z has no random part, while FV and EC have three. Each PV
  // and PVC block is the lower triangle of a 2 x 2 matrix, three values. The numeric column
  // indexes below depend on this order.
  ASSERT_EQ(l2[0], (std::vector<std::string>{"ID", "NJ", "CHIPCT", "MDIST", "LNTOTVAR", "OLSRSVAR", "MDRSVAR",
                                             "EBINTRCP", "EBX", "OLINTRCP", "OLX", "FVINTRCP",
                                             "FVX", "FVZ", "ECINTRCP", "ECX", "ECZ", "PVINTRCPT1INTRCPT1", "PVXINTRCPT1", "PVXX",
                                             "PVCINTRCPT1INTRCPT1", "PVCXINTRCPT1", "PVCXX", "W"}));
  ASSERT_EQ(l2.size(), r["eb0"].size() + 1);
  for (size_t j = 0; j < r["eb0"].size(); ++j) {
    EXPECT_EQ(std::stod(l2[j + 1][0]), static_cast<double>(j + 1));
    EXPECT_NEAR(std::stod(l2[j + 1][7]), r["eb0"][j], 1e-4) << j;
    EXPECT_NEAR(std::stod(l2[j + 1][8]), r["eb1"][j], 1e-4) << j;
    // EC = FV + EB for the random coefficients.
    EXPECT_NEAR(std::stod(l2[j + 1][14]), std::stod(l2[j + 1][11]) + std::stod(l2[j + 1][7]), 2e-6);
  }
  std::fclose(out);
}

// H of the homogeneity test from the listing of a fit of `csv` with the outcome scaled by k.
double homstat(double k) {
  auto data = emtest::readcsv(std::string(VEQ_TEST_DATA) + "/veq2/em_rs.csv");
  for (double& y : data.cols[data.col("y")]) y *= k;
  FILE* out = std::tmpfile();
  emtest::setupmodel(data, kRs, out, true);
  veq2::settings.homvartest = 1;
  fitquiet();
  std::string listing = emtest::filetext(out);
  std::fclose(out);
  auto h = numbersafter(listing, " Chi-square statistic   = ");
  EXPECT_NE(listing.find("\n Test of homogeneity of level-1 variance\n"), std::string::npos);
  // A listing without the statistic gives -1, which the caller's check for a positive value turns
  // into a failure.
  return h.empty() ? -1.0 : h.back();
}

TEST(HomVar, RescalingTheOutcomeLeavesTheStatisticUnchanged) {
  // A factor of 1000 on the outcome multiplies its variances by a million, so a statistic that
  // depended on the unit of measurement would differ far beyond the relative tolerance.
  double h1 = homstat(1.0), h2 = homstat(1000.0);
  EXPECT_GT(h1, 0.0);
  EXPECT_NEAR(h1, h2, 1e-4 * h1);
}

TEST(HomVar, OneUnitTakingPartCannotBeTested) {
  // Two units; the second has as many records as random coefficients.
  emtest::Csv d;
  d.names = {"unit", "y", "x"};
  // Unit 1 has five records, unit 2 a single one. With the intercept as the one random
  // coefficient, unit 2 keeps 1 - 1 = 0 degrees of freedom for a variance of its own, which leaves
  // one unit and nothing to compare it with.
  d.cols = {{1, 1, 1, 1, 1, 2}, {1, 2, 4, 3, 6, 2}, {0, 1, 2, 3, 4, 0}};
  FILE* out = std::tmpfile();
  emtest::setupmodel(d, Model{"y", {{"", true, {""}}, {"x", false, {""}}}, {}}, out, true);
  veq2::settings.homvartest = 1;
  fitquiet();
  std::string listing = emtest::filetext(out);
  EXPECT_NE(listing.find(" Cannot compute homogeneity of level-1 variance."), std::string::npos);
  std::fclose(out);
}

TEST(Exploratory, ConstantCandidateIsUnableToCompute) {
  auto data = emtest::readcsv(std::string(VEQ_TEST_DATA) + "/veq2/em_rs.csv");
  data.names.push_back("c");
  // The value 2 on each record gives the candidate no variance, so a regression on it would divide
  // by zero. The table must show the message instead of a nan.
  data.cols.emplace_back(data.cols[0].size(), 2.0);
  FILE* out = std::tmpfile();
  emtest::setupmodel(data, Model{"y", {{"", true, {""}}, {"x", true, {""}}}, {"w", "c"}}, out, true);
  // Candidates of the intercept: W and the constant C.
  veq2::mia.l2extra.assign(static_cast<size_t>(veq2::mc.n1p) * 12, -99);
  veq2::mia.l2extra[0] = 1;
  veq2::mia.l2extra[1] = 2;
  veq2::mia.nl2extra[0] = 2;
  fitquiet();
  std::string listing = emtest::filetext(out);
  size_t p = listing.find(" Exploratory Analysis");
  // Has to stop the test here, since substr throws when given npos. Cutting the text at the
  // heading keeps earlier parts of the listing from satisfying the searches.
  ASSERT_NE(p, std::string::npos);
  std::string table = listing.substr(p);
  EXPECT_NE(table.find("                                W        C\n"), std::string::npos) << table;
  EXPECT_NE(table.find("    Standard Error      "), std::string::npos);
  EXPECT_NE(table.find(" Unable to compute\n"), std::string::npos);
  EXPECT_EQ(table.find("nan"), std::string::npos);
  // W: the slope of the EB intercepts on W, positive in these data.
  double b = std::atof(table.c_str() + table.find("    Coefficient         ") + 24);
  EXPECT_GT(b, 0.0);
  std::fclose(out);
}

// In HTML each of the coefficient, standard-error and t-value rows ends with "</tr>\n".
TEST(Exploratory, HtmlRowsEndEachWithALineBreak) {
  auto data = emtest::readcsv(std::string(VEQ_TEST_DATA) + "/veq2/em_rs.csv");
  FILE* out = std::tmpfile();
  emtest::setupmodel(data, Model{"y", {{"", true, {""}}, {"x", true, {""}}}, {"w"}}, out, true);
  veq2::mia.l2extra.assign(static_cast<size_t>(veq2::mc.n1p) * 12, -99);
  veq2::mia.l2extra[0] = 1;
  veq2::mia.nl2extra[0] = 1;
  veq::htmlmode = 1;
  veq2::setsymbols();
  fitquiet();
  std::string listing = emtest::filetext(out);
  // Reset before the first ASSERT, which returns from the test on failure and would otherwise
  // leave HTML mode on for the tests that follow.
  veq::htmlmode = 0;
  std::fclose(out);
  size_t p = listing.find("<h4> Exploratory Analysis");
  ASSERT_NE(p, std::string::npos);
  std::string table = listing.substr(p);
  const std::string row = "<td style='border:none;padding:0in 5.4pt 0in 5.4pt'>";
  // The header row runs straight into the coefficient row without a line break; the breaks begin
  // after the coefficient row, as the next three checks show.
  EXPECT_NE(table.find("</td></tr><tr>" + row + "Coefficient</td>"), std::string::npos) << table;
  EXPECT_NE(table.find("</td></tr>\n<tr>" + row + "Standard Error</td>"), std::string::npos) << table;
  EXPECT_NE(table.find("</td></tr>\n<tr>" + row + "t-value</td>"), std::string::npos) << table;
  EXPECT_NE(table.find("</td></tr>\n<tr><td colspan=2 "), std::string::npos) << table;
}

}  // namespace

namespace veq2::testing {
namespace {

// GAMMA lines given out of hypothesis order still form each hypothesis from its own rows.
TEST_F(CmdFileTest, GammaLinesStayGroupedByHypothesis) {
  // The lines come in the order 2, 1, 3, 1. A row has five numbers, one per gamma: three terms for
  // INTRCPT1 and two for SES.
  parse("NUMIT:50\nLEVEL1:MATHACH=INTRCPT1+SES+RANDOM\n"
        "LEVEL2:INTRCPT1=INTRCPT2+SECTOR+MEANSES+RANDOM/\nLEVEL2:SES=INTRCPT2+SECTOR+RANDOM/\n"
        "GAMMA2:1,0,0,-1,0\nGAMMA1:0,1,0,0,-1\nGAMMA3:0,0,0,0,1\nGAMMA1:0,0,1,0,0\n"
        "OUTPUT:con.lis\nTITLE:contrasts\n");
  EXPECT_EQ(settings.ncontrasts[0], 2);
  EXPECT_EQ(settings.ncontrasts[1], 1);
  EXPECT_EQ(settings.ncontrasts[2], 1);
  // Twenty numbers, four rows of five: both GAMMA1 rows in the order given, then GAMMA2, then
  // GAMMA3. As the vector is flat, the counts above are what marks where one hypothesis ends and
  // the next begins.
  EXPECT_EQ(settings.contrasts, (std::vector<double>{0, 1, 0, 0, -1, 0, 0, 1, 0, 0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1}));
}

}  // namespace
}  // namespace veq2::testing
