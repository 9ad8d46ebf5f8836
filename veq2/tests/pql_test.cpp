// Penalized quasi-likelihood fits of Bernoulli, binomial and Poisson models against an R
// implementation of the same algorithm (nlme::lme on the working data, dispersion fixed at 1).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "common/run/fatal.h"
#include "common/report/strfmt.h"
#include "veq2/results/notation.h"
#include "veq2/tests/emfixture.h"
#include "veq2/driver/analysis.h"
#include "veq2/model/estimstate.h"
#include "veq2/tests/pqlfixture.h"

namespace {

using emtest::Model;

// One fit to compare with R. The name serves as the data set passed to setuppql, the stem of the
// .ref file and the suffix of the test's name.
struct PqlCase {
  const char* name;
  Model model;
  // 1 is Bernoulli or binomial, 2 is Poisson.
  int kind;
  // Column with the trials (kind 1) or the exposure (kind 2); an empty string means there is none.
  const char* trials;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of PqlCase.
// Without it a failing case would be shown as raw bytes.
void PrintTo(const PqlCase& c, std::ostream* os) { *os << c.name; }

// In each coefficient the flag says whether it has a random effect, and an empty name is the
// intercept. Only the Bernoulli case has a random slope, and PqlMicroStop relies on it being the
// first entry.
const PqlCase kCases[] = {
    {"pql_bern", {"y", {{"", true, {"", "w"}}, {"x", true, {""}}}, {"w"}}, 1, ""},
    {"pql_binom", {"y", {{"", true, {"", "w"}}, {"x", false, {""}}}, {"w"}}, 1, "n"},
    {"pql_pois", {"y", {{"", true, {"", "w"}}, {"x", false, {""}}}, {"w"}}, 2, "n"},
};

class PqlFit : public ::testing::TestWithParam<PqlCase> {};

TEST_P(PqlFit, UnitSpecificEstimatesAgreeWithR) {
  const PqlCase& c = GetParam();
  pqltest::setuppql(c.name, c.model, c.kind, c.trials, nullptr);
  // Keep the unit-specific results: the population-average pass replaces gamma.
  veq2::estimate();
  auto ref = emtest::readref(std::string(VEQ_TEST_DATA) + "/veq2/" + c.name + ".ref");
  const auto& g = veq2::pql.usgamma;
  ASSERT_EQ(g.size(), ref["gamma"].size());
  // F counts the gammas and f the random effects; they set the strides of usVg and usT below.
  int F = static_cast<int>(g.size()), f = veq2::est.f;
  // The deviation is relative to R's value, so a reference of exactly 0 cannot be used here.
  auto rel = [](double a, double b) { return std::fabs(a - b) / std::fabs(b); };
  for (int i = 0; i < F; ++i) {
    EXPECT_LT(rel(g[i], ref["gamma"][i]), 1e-3) << "gamma " << i;
    // Step F + 1 walks the diagonal of the F x F matrix: with F = 3 the elements are 0, 4 and 8.
    // The matrix is stored without the factor sigma2, which has to be multiplied in before the
    // root is taken.
    double se = std::sqrt(veq2::pql.usVg[i * (F + 1)] * veq2::pql.ussigma2);
    EXPECT_LT(rel(se, ref["se"][i]), 1e-3) << "se " << i;
  }
  // tau: lower triangle column by column, as R lists it.
  int k = 0;
  // With f = 2 this compares elements 0, 1 and 3 of the column-major matrix with tau 0, 1 and 2.
  // The inner c is a column and hides the case of the same name.
  for (int c = 0; c < f; ++c)
    for (int r = c; r < f; ++r, ++k) EXPECT_LT(rel(veq2::pql.usT[r + c * f], ref["tau"][k]), 1e-3) << "tau " << k;
  // The run must have gone on to the population-average pass, which is why the checks above read
  // the saved unit-specific copies.
  EXPECT_EQ(veq2::popavphase, 1);
  EXPECT_EQ(veq2::pql.final, 1);
}

// The suffix may hold only letters, digits and underscores and must differ between cases, so a new
// case needs a name of that form.
INSTANTIATE_TEST_SUITE_P(Kinds, PqlFit, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// With every random flag off the result must equal an ordinary GLM, so the tolerances are far
// tighter than the 1e-3 of the mixed fits.
TEST(PqlFixedOnly, WithoutRandomEffectsGivesTheGlmFit) {
  FILE* out = std::tmpfile();
  pqltest::setuppql("pql_bern", Model{"y", {{"", false, {"", "w"}}, {"x", false, {""}}}, {"w"}}, 1, "", out);
  testing::internal::CaptureStdout();
  veq2::estimate();
  std::string console = testing::internal::GetCapturedStdout();
  auto ref = emtest::readref(std::string(VEQ_TEST_DATA) + "/veq2/pql_bern_glm.ref");
  int F = veq2::est.F;
  for (int i = 0; i < F; ++i) {
    EXPECT_NEAR(veq2::pql.usgamma[i], ref["gamma"][i], 1e-6 * std::fabs(ref["gamma"][i])) << i;
    EXPECT_NEAR(std::sqrt(veq2::pql.usVg[i * (F + 1)] * veq2::pql.ussigma2), ref["se"][i], 1e-5 * ref["se"][i]) << i;
  }
  // No macro-iteration banner; the log-likelihood of each macro iteration on the console.
  EXPECT_EQ(console.find("MACRO ITERATION"), std::string::npos);
  // Finding iteration 3 also proves that the fit took at least three macro iterations.
  EXPECT_NE(console.find("The value of the log-likelihood function at iteration 3 = "), std::string::npos);
  std::fclose(out);
}

// Each case takes a good data set, spoils its fourth record, writes it to a temporary file and
// reads it back. The run must then end with code 100 and the message for that fault.
TEST(PqlData, OutcomesOutsideTheirRangeEndTheRun) {
  struct Bad {
    const char* csv;
    int kind;
    const char* trials;
    // Values put into the spoiled record; n is used only when the case has a trials column.
    double y, n;
    const char* said;  // in the listing (no trials) or on the console (trials)
  } bads[] = {
      {"pql_bern", 1, "", 2.0, 1.0, "The outcome variable Y must be between 0 and 1."},
      {"pql_pois", 2, "", -1.0, 1.0, "The outcome variable Y must be non-negative."},
      {"pql_binom", 1, "n", 5.0, 3.0, "the outcome must be less than or equal to the number of trials"},
      {"pql_pois", 2, "n", 1.0, 0.0, "exposure must be greater than 0.0"},
  };
  for (const Bad& b : bads) {
    auto d = emtest::readcsv(std::string(VEQ_TEST_DATA) + "/veq2/" + b.csv + ".csv");
    d.cols[d.col("y")][3] = b.y;
    if (*b.trials) d.cols[d.col("n")][3] = b.n;
    // The process id keeps test programs running at the same time from sharing the file.
    std::string path = ::testing::TempDir() + "/pql_bad" + std::to_string(getpid()) + ".csv";
    {
      // The enclosing block closes the stream, so that all rows are on disk before the file is
      // read again.
      std::ofstream o(path);
      for (size_t c = 0; c < d.names.size(); ++c) o << d.names[c] << (c + 1 < d.names.size() ? "," : "\n");
      for (size_t r = 0; r < d.cols[0].size(); ++r)
        for (size_t c = 0; c < d.names.size(); ++c) o << d.cols[c][r] << (c + 1 < d.names.size() ? "," : "\n");
    }
    FILE* out = std::tmpfile();
    auto data = emtest::readcsv(path);
    std::remove(path.c_str());
    // The spoiled data are passed in directly instead of naming a data set for setuppql, so the
    // settings of a non-linear model are made by hand below.
    emtest::setupmodel(data, Model{"y", {{"", true, {""}}, {"x", false, {""}}}, {}}, out, true);
    if (*b.trials) {
      veq2::flags.trialsflag = 1;
      veq2::flags.trialsvar = pqltest::addlevel1(data, b.trials);
    }
    veq2::flags.nonlinkind = b.kind;
    veq2::flags.pqlmodel = 1;
    veq2::settings.fixsigma2 = 1.0;
    veq2::settings.macroit = 20;
    testing::internal::CaptureStdout();
    int code = emtest::estimatecode();
    std::string console = testing::internal::GetCapturedStdout();
    std::string listing = emtest::filetext(out);
    EXPECT_EQ(code, 100) << b.said;
    // The message goes to the listing or to the console depending on the case, so both are
    // searched together.
    EXPECT_NE((listing + console).find(b.said), std::string::npos) << b.said << "\n" << listing << console;
    std::fclose(out);
  }
}

// With random effects the linear pass needs 0 < p < 1 for sigma2 = p(1 - p): an outcome that
// is 1 throughout ends the run with the starting values' message.
TEST(PqlData, BernoulliOutcomeOfOnlyOnesEndsTheRun) {
  // With every outcome at 1, p is 1 and p(1 - p) is 0, which leaves no variance for the linear
  // pass to work with.
  auto d = emtest::readcsv(std::string(VEQ_TEST_DATA) + "/veq2/pql_bern.csv");
  for (double& y : d.cols[d.col("y")]) y = 1.0;
  FILE* out = std::tmpfile();
  emtest::setupmodel(d, Model{"y", {{"", true, {""}}}, {}}, out, true);
  // The outcome's slot counts from 1, while the array of means starts at 0.
  veq2::l2.l1means[veq2::mia.outcome - 1] = 1.0;  // the MDM's mean, exact
  veq2::flags.nonlinkind = 1;
  veq2::flags.pqlmodel = 1;
  veq2::settings.fixsigma2 = 1.0;
  veq2::settings.macroit = 20;
  testing::internal::CaptureStdout();
  int code = emtest::estimatecode();
  testing::internal::GetCapturedStdout();
  std::string listing = emtest::filetext(out);
  std::fclose(out);
  EXPECT_EQ(code, 100);
  EXPECT_NE(listing.find("\nThe outcome variable must have values between 0 and 1.\n"), std::string::npos) << listing;
}

// A limit of 1 leaves only the linear pass before the population-average pass, and a limit of 3
// adds two further macro iterations. Both must warn and still reach the population-average
// results.
TEST(PqlMacroLimit, PolicyNWarnsAndTheLastEstimatesServeAsUnitSpecific) {
  for (int limit : {1, 3}) {
    FILE* out = std::tmpfile();
    pqltest::setuppql("pql_bern", Model{"y", {{"", true, {"", "w"}}, {"x", true, {""}}}, {"w"}}, 1, "", out);
    veq2::settings.macroit = limit;
    veq2::settings.numitpolicy = 0;
    testing::internal::CaptureStdout();
    veq2::estimate();
    std::string console = testing::internal::GetCapturedStdout();
    std::string listing = emtest::filetext(out);
    std::fclose(out);
    EXPECT_NE(listing.find("WARNING: the macro iterations were stopped prior to convergence.\n"
                           "You may want to re-run the analysis with a higher number of macro iterations.\n"),
              std::string::npos)
        << limit;
    EXPECT_NE(listing.find("RESULTS FOR POPULATION-AVERAGE MODEL"), std::string::npos) << limit;
    // The linear pass counts as the first macro iteration; the population-average pass follows.
    EXPECT_NE(console.find(veq::strfmt("MACRO ITERATION %d\n", limit + 1)), std::string::npos) << limit;
    // With a limit of 3 the last banner is number 4, and number 5 must not appear. The newline in
    // the pattern keeps a number from matching the start of a longer one.
    EXPECT_EQ(console.find(veq::strfmt("MACRO ITERATION %d\n", limit + 2)), std::string::npos) << limit;
  }
}

// The linear pass fixes sigma2 at p(1 - p) on the proportion scale; when that pass already ends
// the unit-specific iterations (MACROIT:1, policy N) the population-average pass must still get
// the run's own FIXSIGMA2 back: 1 without over-dispersion, estimated (0) with it.
TEST(PqlMacroLimit, LinearPassThatEndsTheIterationsGivesBackTheRunsFixedSigma2) {
  for (double fix : {0.0, 1.0}) {
    FILE* out = std::tmpfile();
    pqltest::setuppql("pql_bern", Model{"y", {{"", true, {"", "w"}}, {"x", true, {""}}}, {"w"}}, 1, "", out);
    veq2::settings.fixsigma2 = fix;
    // One macro iteration makes the linear pass the last unit-specific one, the case in which its
    // temporary sigma2 could be left behind.
    veq2::settings.macroit = 1;
    veq2::settings.numitpolicy = 0;
    testing::internal::CaptureStdout();
    veq2::estimate();
    testing::internal::GetCapturedStdout();
    std::fclose(out);
    // Exact equality is intended: the setting must come back as the very value it had before the
    // run.
    EXPECT_EQ(veq2::settings.fixsigma2, fix);
    // With 0 the variance is estimated from the data, so there is no fixed value to compare with.
    if (fix == 1.0) {
      EXPECT_EQ(veq2::est.sigma2, 1.0);
    }
  }
}

// The linear pass fixes sigma2 at p(1 - p) with p the ratio of the grand means of the outcome and
// the trials (not the mean of the per-record proportions).
TEST(PqlLinearPass, Sigma2IsFixedFromTheRatioOfTheGrandMeans) {
  auto d = emtest::readcsv(std::string(VEQ_TEST_DATA) + "/veq2/pql_binom.csv");
  double sy = 0.0, sn = 0.0;
  // The ratio of the sums equals the ratio of the means, since the number of records cancels. For
  // two records with 1 of 1 and 1 of 4 it gives 2/5 = 0.4, whereas the mean of the proportions
  // would be 0.625.
  for (size_t r = 0; r < d.cols[0].size(); ++r) {
    sy += d.cols[d.col("y")][r];
    sn += d.cols[d.col("n")][r];
  }
  double p = sy / sn;
  FILE* out = std::tmpfile();
  pqltest::setuppql("pql_binom", Model{"y", {{"", true, {"", "w"}}, {"x", false, {""}}}, {"w"}}, 1, "n", out);
  // The test needs the linear model's results in the listing, so full output is switched on for
  // this run and off again afterwards, as the settings are global.
  veq2::settings.fulloutput = 1;
  veq2::setsymbols();
  testing::internal::CaptureStdout();
  veq2::estimate();
  testing::internal::GetCapturedStdout();
  std::string listing = emtest::filetext(out);
  std::fclose(out);
  veq2::settings.fulloutput = 0;
  // The value is compared as printed, so it has to agree to five decimals.
  EXPECT_NE(listing.find(veq::strfmt("RESULTS FOR LINEAR MODEL WITH THE IDENTITY LINK FUNCTION\n\n sigma^2 = %12.5lf\n",
                                     p * (1.0 - p))),
            std::string::npos)
      << p;
}

// The population-average pass lists the variance-covariance files it and the unit-specific
// phase made, one part to a line.
TEST(PqlVcvFiles, ListOfTheFilesMadeInThePopulationAveragePass) {
  // The files are written under bare names into the current directory, so the test works in a
  // directory of its own.
  auto cwd = std::filesystem::current_path();
  auto dir = std::filesystem::temp_directory_path() / "veqpqlvc";
  std::filesystem::create_directories(dir);
  std::filesystem::current_path(dir);
  FILE* out = std::tmpfile();
  pqltest::setuppql("pql_bern", Model{"y", {{"", true, {"", "w"}}, {"x", true, {""}}}, {"w"}}, 1, "", out);
  veq2::settings.printvc = 1;
  testing::internal::CaptureStdout();
  veq2::estimate();
  testing::internal::GetCapturedStdout();
  std::string listing = emtest::filetext(out);
  std::fclose(out);
  veq2::settings.printvc = 0;
  for (const char* f : {"tauvc.dat", "gamvcus.dat", "gamvcusr.dat", "gamvcpa.dat", "gamvcpar.dat"})
    EXPECT_TRUE(std::filesystem::exists(f)) << f;
  // The old directory is restored before the temporary one is removed, and the check that the
  // files exist has to come before both.
  std::filesystem::current_path(cwd);
  std::filesystem::remove_all(dir);
  EXPECT_NE(listing.find("\ntauvc.dat, containing tau \nhas been created.\n"
                         "gamvcus.dat, containing the unit-specific variance-covariance matrix of gamma\n"
                         "has been created.\n"
                         "gamvcusr.dat, containing the robust unit-specific variance-covariance matrix\n"
                         "of gamma has been created.\n"
                         "gamvcpa.dat, containing the population average variance-covariance matrix of\n"
                         "gamma has been created.\n"
                         "gamvcpar.dat, containing the robust population average variance-covariance\n"
                         "matrix of gamma has been created.\n"
                         "The above files have been created with a (nE15.7,1X) format.\n\n"),
            std::string::npos)
      << listing;
}

// The model holds only an intercept, and x is added to the level-1 data purely for the residual
// file. Its values must come through unchanged and in the order of the data.
TEST(PqlResidFiles, LevelOneFileKeepsAVariableOutsideTheModel) {
  auto cwd = std::filesystem::current_path();
  auto dir = std::filesystem::temp_directory_path() / "veqpqlres";
  std::filesystem::create_directories(dir);
  std::filesystem::current_path(dir);
  FILE* out = std::tmpfile();
  pqltest::setuppql("pql_bern", Model{"y", {{"", true, {""}}}, {}}, 1, "", out);
  auto d = emtest::readcsv(std::string(VEQ_TEST_DATA) + "/veq2/pql_bern.csv");
  int slot = pqltest::addlevel1(d, "x");
  // One variable is asked for, and the first entry of l1use names its slot; the entries after it
  // stay 0.
  veq2::mc.nl1res = 1;
  veq2::mia.l1use.assign(veq2::mc.n1p, 0);
  veq2::mia.l1use[0] = slot;
  veq2::settings.resfil1 = 1;
  veq2::settings.resfiltype = 2;
  veq2::settings.resfil1name = "r1.csv";
  testing::internal::CaptureStdout();
  veq2::estimate();
  testing::internal::GetCapturedStdout();
  std::ifstream in("r1.csv");
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "L2ID,L1RESID,FITVAL,SIGMA,X");
  size_t row = 0;
  while (std::getline(in, line)) {
    // The added variable is the last column, so its value starts just after the last comma.
    double x = std::atof(line.c_str() + line.rfind(',') + 1);
    // This stops the test before a surplus line would index past the end of the column; the count
    // after the loop catches missing lines.
    ASSERT_LT(row, d.cols[d.col("x")].size());
    EXPECT_NEAR(x, d.cols[d.col("x")][row], 1e-6) << row;
    ++row;
  }
  EXPECT_EQ(row, d.cols[0].size());
  std::fclose(out);
  std::filesystem::current_path(cwd);
  std::filesystem::remove_all(dir);
}

}  // namespace

namespace {

// The micro iterations confirm their stop by Fisher-scoring steps: at the default STOPMICRO a
// Bernoulli fit with a random slope agrees with R's PQL fixture as closely as with a tight one.
TEST(PqlMicroStop, DefaultStopmicroAgreesAsCloselyAsATightOne) {
  const PqlCase& c = kCases[0];
  auto ref = emtest::readref(std::string(VEQ_TEST_DATA) + "/veq2/" + c.name + ".ref");
  std::vector<double> dev[2];
  for (int k = 0; k < 2; ++k) {
    pqltest::setuppql(c.name, c.model, c.kind, c.trials, nullptr);
    // The first run keeps the stop value that setuppql leaves. The change must follow setuppql,
    // which prepares the state afresh for each run.
    if (k == 1) veq2::settings.stopmicro = 1.0e-5;  // the default for non-linear models
    veq2::estimate();
    int F = static_cast<int>(veq2::pql.usgamma.size()), f = veq2::est.f;
    for (int i = 0; i < F; ++i) {
      dev[k].push_back(std::fabs(veq2::pql.usgamma[i] / ref["gamma"][i] - 1.0));
      dev[k].push_back(std::fabs(std::sqrt(veq2::pql.usVg[i * (F + 1)] * veq2::pql.ussigma2) / ref["se"][i] - 1.0));
    }
    int p = 0;
    for (int cc = 0; cc < f; ++cc)
      for (int r = cc; r < f; ++r, ++p) dev[k].push_back(std::fabs(veq2::pql.usT[r + cc * f] / ref["tau"][p] - 1.0));
  }
  for (size_t i = 0; i < dev[0].size(); ++i) {
    // The floor of 1e-6 keeps the test from failing where the tight fit happens to lie almost
    // exactly on R's value. With a tight deviation of 1e-8, for instance, the default run may
    // still differ by 1e-6.
    EXPECT_LE(dev[1][i], std::max(dev[0][i], 1e-6)) << i;
  }
}

}  // namespace
