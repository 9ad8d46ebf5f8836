// Results of a linear three-level fit beyond the estimates: reliabilities and chi-square
// statistics (by hand in R), the exploratory regressions, the variance-covariance files.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/run/runinit.h"
#include "veq3/driver/exithooks.h"
#include "tests/support/testsupport.h"
#include "veq3/results/explore.h"
#include "veq3/results/reports.h"
#include "veq3/tests/veq3fixture.h"

namespace {

using namespace veq3;
using namespace veq3test;

// Relative error with a floor of 0.001 under the divisor, so a reference at or near zero cannot
// blow it up: a = 1e-8 against b = 0 gives 1e-5.
double rel(double a, double b) { return std::fabs(a - b) / std::max(1e-3, std::fabs(b)); }

// Keeps one entry per line, an empty one for a blank line, so the sizes checked below are line
// counts. Reading a line stops at the first token that is not a number, and a file that cannot be
// opened gives no rows.
std::vector<std::vector<double>> readrows(const std::string& path) {
  std::vector<std::vector<double>> rows;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream is(line);
    std::vector<double> r;
    double v;
    while (is >> v) r.push_back(v);
    rows.push_back(r);
  }
  return rows;
}

TEST(Veq3Results, ReliabilitiesAndChiSquaresByHand) {
  setupcase(allcases()[0]);
  runestimate();
  const auto r = readref("v3_ri_byhand");
  EXPECT_LT(rel(est.reliab1[0], r.at("reliab1")[0]), 1e-4);
  EXPECT_LT(rel(est.reliab2[0], r.at("reliab2")[0]), 1e-4);
  EXPECT_LT(rel(est.chisq1[0], r.at("chisq1")[0]), 1e-4);
  EXPECT_LT(rel(est.chisq2[0], r.at("chisq2")[0]), 1e-4);
  // No unit may drop out of the chi-squares in this data, so both counts must equal the sizes of
  // the stores.
  EXPECT_EQ(est.chiunits2, static_cast<int>(l2store.n.size()));
  EXPECT_EQ(est.chiunits3, static_cast<int>(l3store.J.size()));
}

TEST(Veq3Results, ExploratoryRegressionsOfTheResiduals) {
  setupcase(allcases()[2]);
  // Candidates are marked between setupcase and runestimate so that the run sees them. One at
  // level 2 and two at level 3 give the 1 and 2 rows asserted below.
  model.cand2(0, 0, 0) = 1;
  model.cand3(0, 0, 0) = 1;
  model.cand3(0, 2, 0) = 1;
  const std::string text = runestimate();
  const auto r = readref("v3_l3slope_explore");
  const auto rows2 = explorelevel2(), rows3 = explorelevel3();
  ASSERT_EQ(rows2.size(), 1u);
  ASSERT_EQ(rows3.size(), 2u);
  const ExploreCell& c2 = rows2[0].cells[0];
  EXPECT_LT(rel(c2.b, r.at("l2")[0]), 1e-3);
  EXPECT_LT(rel(c2.se, r.at("l2")[1]), 1e-4);
  for (int i = 0; i < 2; ++i) {
    const auto& w = r.at(i == 0 ? "l3_1" : "l3_2");
    const ExploreCell& c = rows3[i].cells[0];
    EXPECT_LT(rel(c.b, w[0]), 1e-4) << i;
    EXPECT_LT(rel(c.se, w[1]), 1e-4) << i;
    EXPECT_LT(rel(c.t, w[2]), 1e-4) << i;
  }
  EXPECT_NE(text.find("\f Exploratory Analysis: estimated level-2 coefficients"), std::string::npos);
  EXPECT_NE(text.find(" Exploratory Analysis: estimated level-3 coefficients"), std::string::npos);
  // Searches the whole listing, so neither a cell nor the footnote may hold NC when the slopes can
  // be computed.
  EXPECT_EQ(text.find("NC"), std::string::npos);
}

// A candidate without variation: NC and its footnote, at either level.
TEST(Veq3Results, ExploratoryNotComputable) {
  // The first argument is the candidate's sum of squares. At 0 the slope has no divisor, so the
  // cell is flagged and t is 0 rather than NaN.
  ExploreCell c = explorecell(0.0, 0.0, 1.0, 10);
  EXPECT_EQ(c.nc, 1);
  EXPECT_EQ(c.t, 0.0);
  // Level 3 uses the residual sum as level 2 does: (Syy - b^2 Sxx)/(K - 2)/Sxx.
  c = explorecell(4.0, 2.0, 3.0, 12);
  // Traced: b = 2/4 = 0.5; the residual sum is 3 - 0.25 * 4 = 2; divided by 12 - 2 = 10 it is 0.2,
  // and by 4 it is 0.05, so se is about 0.2236.
  EXPECT_DOUBLE_EQ(c.b, 0.5);
  EXPECT_DOUBLE_EQ(c.se, std::sqrt((3.0 - 0.25 * 4.0) / 10.0 / 4.0));
  std::vector<Row> rows = readcsv("v3_l3slope");
  for (Row& row : rows) row.w2 = row.z3;  // constant within every level-3 unit
  // The data file is rebuilt from the changed rows before the model is set up on it.
  makemdm(rows);
  setupmodel(allcases()[2]);
  model.cand2(0, 0, 0) = 1;
  for (int html = 0; html < 2; ++html) {
    const std::string text = runestimate(html);
    EXPECT_NE(text.find("For variables with coefficients of NC, there is no variation at level 2."), std::string::npos);
    EXPECT_NE(text.find(html ? ">NC</td>" : "   NC    "), std::string::npos);
  }
}

TEST(Veq3Results, VarianceCovarianceFiles) {
  setupcase(allcases()[1]);
  settings.printvcv = 1;
  const std::string text = runestimate();
  const auto r = readref("v3_rs");
  const Case c = allcases()[1];
  const int F = terms.F;
  const auto gam = readrows("gamvc.dat"), rob = readrows("gamvcr.dat"), tau = readrows("tauvc.dat");
  // One row of gammas comes first, then the F rows of the matrix, hence F + 1 and the g + 1 below.
  ASSERT_EQ(gam.size(), static_cast<size_t>(F + 1));
  ASSERT_EQ(rob.size(), static_cast<size_t>(F + 1));
  for (int g = 0; g < F; ++g) {
    EXPECT_LT(rel(gam[0][g], r.at("gamma")[c.gammaorder[g]]), 1e-4);
    for (int h = 0; h < F; ++h) {
      // gammaorder gives the place of each gamma in the reference, whose matrix is stored as one
      // vector. With F = 5, places 1 and 3 give 1 + 3 * 5 = 16.
      const size_t rc = c.gammaorder[g] + c.gammaorder[h] * F;
      EXPECT_LT(rel(gam[g + 1][h], r.at("vcov")[rc]), 2e-4) << g << "," << h;
      // The tolerance is absolute, scaled by the two reference standard errors, so covariances
      // close to zero are not held to a relative error. place * (F + 1) picks the diagonal: with F
      // = 5, place 2 is element 12.
      EXPECT_NEAR(rob[g + 1][h], r.at("cr0")[rc], 2e-4 * std::sqrt(r.at("cr0")[c.gammaorder[g] * (F + 1)] *
                                                                 r.at("cr0")[c.gammaorder[h] * (F + 1)]));
    }
  }
  // Tau file: 2 rows of tau(pi), 1 of tau(beta), R - 1 = 4 rows of infoinv, sigma2.
  ASSERT_EQ(tau.size(), 8u);
  EXPECT_LT(rel(tau[0][1], r.at("taupi")[1]), 1e-4);
  EXPECT_LT(rel(tau[2][0], r.at("taubeta")[0]), 1e-4);
  EXPECT_LT(rel(tau[3][0], r.at("infoinv")[0]), 1e-4);
  // R = 3 + 1 + 1 = 5 counts the distinct elements of the 2 by 2 tau(pi), tau(beta) and sigma2;
  // the file leaves out the row and column of sigma2.
  EXPECT_EQ(tau[3].size(), 4u);
  EXPECT_LT(rel(tau[7][0], r.at("sigma2")[0]), 1e-4);
  EXPECT_NE(text.find("tauvc.dat, containing the taus and the variance-covariance matrix of the taus\n\thas been created."),
            std::string::npos);
  EXPECT_EQ(text.find("split across"), std::string::npos);
  // The files go to the working directory under fixed names, so they are removed lest a later test
  // read old ones.
  for (const char* f : {"gamvc.dat", "gamvcr.dat", "tauvc.dat"}) std::filesystem::remove(f);
}

// With more than 60 fixed effects each matrix row is split over lines; the note says how many.
TEST(Veq3Results, ManyGammasNote) {
  for (int F : {60, 61}) {
    // No model is fitted here: the state that writevcvfiles reads is filled by hand, with sizes
    // that must agree with each other.
    resetrunstate();
    resetestimation();
    settings.fishertype = 2;
    terms.F = F;
    terms.P = terms.Q = 1;
    est.taupi = {1.0};
    est.taubeta = {2.0};
    est.sigma2 = 1.0;
    // R = 1 + 1 + 1 = 3 for this model, so the matrix has 9 elements.
    est.infoinv.assign(9, 0.5);
    est.gammas.assign(F, 1.0);
    est.gamcov.assign(static_cast<size_t>(F) * F, 0.0);
    est.robcov = est.gamcov;
    std::FILE* lis = std::tmpfile();
    veq::outfile = lis;
    veq::htmlmode = 0;
    writevcvfiles("w");
    std::fflush(lis);
    // After the flush the file position equals the number of bytes written, which sizes the buffer
    // for reading the listing back.
    std::string text(static_cast<size_t>(std::ftell(lis)), '\0');
    std::rewind(lis);
    if (!text.empty() && std::fread(text.data(), 1, text.size(), lis) != text.size()) text.clear();
    std::fclose(lis);
    // The temporary file is closed, so the global pointer must not keep its address.
    veq::outfile = nullptr;
    const bool note = text.find("split across 2 lines.") != std::string::npos;
    EXPECT_EQ(note, F == 61);
    // With 61 gammas, 62 rows on two lines each make 124 lines; with 60 there are 61 rows on one
    // line each.
    EXPECT_EQ(readrows("gamvc.dat").size(), static_cast<size_t>(F == 61 ? 2 * (F + 1) : F + 1));
    for (const char* f : {"gamvc.dat", "gamvcr.dat", "tauvc.dat"}) std::filesystem::remove(f);
  }
}

}  // namespace

namespace {

using namespace veq3;
using namespace veq3test;

// Reads the record that a run appended to the imputation state file, item by item.
struct Reader {
  // Not owned: the caller positions it past the header and closes it. Each read moves it on, so
  // calls must follow the order of the record.
  std::FILE* fp;
  // Builds the value from little-endian bytes, whatever the byte order of the host: 44, 1, 0, 0
  // gives 300. The top byte is made unsigned before its shift, which could overflow an int.
  int i32() {
    unsigned char b[4];
    EXPECT_EQ(std::fread(b, 1, 4, fp), 4u);
    return static_cast<int>(b[0] | b[1] << 8 | b[2] << 16 | static_cast<unsigned>(b[3]) << 24);
  }
  // Gathers the bytes from the highest down into a 64-bit pattern and copies that into a double.
  // No rounding occurs, so the test can compare with EXPECT_EQ.
  double f64() {
    unsigned char b[8];
    EXPECT_EQ(std::fread(b, 1, 8, fp), 8u);
    uint64_t u = 0;
    for (int i = 7; i >= 0; --i) u = u << 8 | b[i];
    double d;
    std::memcpy(&d, &u, 8);
    return d;
  }
  std::vector<double> v(size_t n) {
    std::vector<double> out;
    for (size_t i = 0; i < n; ++i) out.push_back(f64());
    return out;
  }
};

TEST(Veq3Results, ImputationRecordReadsBack) {
  // The record has two layouts: with a nonzero fishertype it also holds parts of the inverse
  // information.
  for (int fisher : {0, 2}) {
    setupcase(allcases()[1]);
    settings.fishertype = fisher;
    cmdopts.mirun = 1;
    cmdopts.runnumber = 0;
    // Must come before the run, which appends its record to the file opened here.
    beginstatefile();
    runestimate();
    std::FILE* fp = runfiles.statefile;
    ASSERT_NE(fp, nullptr);
    // C streams need a flush or a seek between writing and reading; the seek then skips the
    // header.
    std::fflush(fp);
    std::fseek(fp, kStateHeaderLength, SEEK_SET);
    Reader r{fp};
    const int P = terms.P, Q = terms.Q, F = terms.F, R = P * (P + 1) / 2 + Q * (Q + 1) / 2 + 1;
    EXPECT_EQ(r.i32(), est.relunits2);
    EXPECT_EQ(r.i32(), est.relunits3);
    EXPECT_EQ(r.f64(), est.sigma2);
    EXPECT_EQ(r.f64(), est.loglik);
    if (fisher) {
      // (R - 1) * (R + 1) is the last diagonal element: with R = 5, element 24 of 25. It is stored
      // as an absolute value.
      EXPECT_EQ(r.f64(), std::fabs(est.infoinv[(R - 1) * (R + 1)]));
    }
    EXPECT_EQ(r.v(P * P), est.taupi);
    EXPECT_EQ(r.v(Q * Q), est.taubeta);
    if (fisher) {
      // Only the leading block is stored, so rows are shorter than in memory: with R = 5, the
      // second row starts at 4 here but at 5 in est.infoinv.
      const std::vector<double> ii = r.v(static_cast<size_t>(R - 1) * (R - 1));
      EXPECT_EQ(ii[1], est.infoinv[1]);
      EXPECT_EQ(ii[R - 1], est.infoinv[R]);
    }
    EXPECT_EQ(r.v(P), est.reliab1);
    EXPECT_EQ(r.v(Q), est.reliab2);
    EXPECT_EQ(r.v(F), est.gammas);
    EXPECT_EQ(r.v(F * F), est.gamcov);
    EXPECT_EQ(r.v(F * F), est.robcov);
    EXPECT_EQ(r.i32(), est.chiunits2);
    EXPECT_EQ(r.i32(), est.chiunits3);
    EXPECT_EQ(r.v(P), est.chisq1);
    EXPECT_EQ(r.v(Q), est.chisq2);
    // Nothing may follow the last item, so an item added to the record fails here until the reader
    // knows it.
    EXPECT_EQ(std::fgetc(fp), EOF);
    std::fclose(fp);
    // The test closed the file itself, so the pointer and the series switch are cleared before
    // other tests run.
    runfiles.statefile = nullptr;
    cmdopts.mirun = 0;
    std::filesystem::remove(kStateFileName);
  }
}

}  // namespace

namespace {

using namespace veq3;
using namespace veq3test;

// A run with a heterogeneous phase writes hettau.dat and ends at the maximum of the run
// without that phase.
TEST(Veq3Results, HeterogeneousPhase) {
  setupcase(allcases()[1]);
  settings.fishertype = 0;
  runestimate();
  // Copied before the second setup and run, which replace the estimates.
  const std::vector<double> g = est.gammas, tp = est.taupi, tb = est.taubeta;
  const double s2 = est.sigma2;
  setupcase(allcases()[1]);
  settings.fishertype = 0;
  settings.hetit = 10;
  const std::string text = runestimate();
  EXPECT_NE(text.find("RESULTS FOR HETEROGENEOUS TAU(PI)"), std::string::npos);
  EXPECT_NE(text.find("Weighted average tau(pi)"), std::string::npos);
  // Divides by the plain reference value, without the floor of rel, so no reference estimate here
  // may be zero.
  for (size_t i = 0; i < g.size(); ++i) EXPECT_LT(std::fabs(est.gammas[i] - g[i]) / std::fabs(g[i]), 1e-6);
  for (size_t i = 0; i < tp.size(); ++i) EXPECT_LT(std::fabs(est.taupi[i] - tp[i]) / std::fabs(tp[i]), 1e-6);
  EXPECT_LT(std::fabs(est.taubeta[0] - tb[0]) / tb[0], 1e-6);
  EXPECT_LT(std::fabs(est.sigma2 - s2) / s2, 1e-6);
  // One group per level-3 unit: the ID and the 3 packed elements of its tau(pi).
  std::ifstream in("hettau.dat");
  std::string line;
  int lines = 0;
  while (std::getline(in, line)) {
    std::istringstream is(line);
    double v;
    int n = 0;
    while (is >> v) ++n;
    EXPECT_EQ(n, 4);
    ++lines;
  }
  EXPECT_EQ(lines, 40);
  std::filesystem::remove("hettau.dat");
}

TEST(Veq3Results, HeterogeneousPhaseNeedsLevelTwoUnits) {
  std::vector<Row> rows;
  // Keeps two of each six consecutive level-2 IDs (1, 2, 7, 8 and so on), which lowers the number
  // of level-2 units per level-3 unit.
  for (const Row& r : readcsv("v3_ri"))
    if (static_cast<long>(r.l2 - 1) % 6 < 2) rows.push_back(r);
  makemdm(rows);
  setupmodel(allcases()[0]);
  settings.hetit = 10;
  int code = 0;
  const std::string text = runestimate(0, &code);
  EXPECT_EQ(code, 100);
  EXPECT_NE(text.find("***Unable to perform heterogeneous iterations.\nThe level-2/level-3 ratio is too small"),
            std::string::npos);
  // The refused phase also switches itself off in the settings.
  EXPECT_EQ(settings.hetit, 0);
}

}  // namespace
