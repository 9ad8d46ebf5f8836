// The linear engine against lme4's maximum-likelihood fits of cross-classified data, and the
// behaviours that need no outside reference: the two column-effect structures with one record
// per row, extrapolation on and off, double-mean centring, the starting-values file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "common/report/output.h"
#include "fitdata.h"
#include "z2unit.h"
#include "zuk2testutil.h"
#include "zuk2/estimation/estimate.h"
#include "zuk2/estimation/fitreports.h"
#include "zuk2/model/estimstate.h"
#include "zuk2/model/notation.h"
#include "zuk2/results/residhook.h"

namespace {

using zuk2::est;

struct FitRun {
  int code = -1;
  std::string out;
};

// The reports a test watches: the chi-square statistic of each variance component (entry 1 rows,
// 2 columns), and the residual files when asked for.
struct TestReports : zuk2::FitReports {
  bool residfiles = false;
  double chi[3] = {0.0, 0.0, 0.0};
  void printvarcomp(int entry, int, long, const double*, const double* chisq, const int*) override {
    chi[entry] = chisq[0];
  }
  void writeresidfiles() override {
    if (residfiles) zuk2::writefitresidfiles();
  }
};

// Fits data set name with the command file text; est holds the results, reports what the fit
// reported.
FitRun fit(const std::string& name, const std::string& cmd, const z2test::MdmLayout* given = nullptr,
           TestReports* reports = nullptr) {
  const std::string path = "z2fit.mdm";
  z2test::writefile(path, z2test::mdmbytes(given ? *given : zuk2fit::layout(zuk2test::kData, name)));
  FitRun r;
  std::FILE* fp = std::fopen(path.c_str(), "rb");
  zuk2::runfiles.mdmname = path;
  zuk2::runfiles.mdmfile = fp;
  EXPECT_EQ(veqtest::fatalcode([&] { zuk2::readmdmheader(fp, path); }), -1);
  const z2unit::Result c = z2unit::readtext(cmd);
  EXPECT_EQ(c.code, -1) << c.out << c.text;
  zuk2::setsymbols();
  zuk2::resetestimation();
  TestReports none;
  TestReports& rep = reports ? *reports : none;
  veq::outfile = std::tmpfile();
  testing::internal::CaptureStdout();
  r.code = veqtest::fatalcode([&] { zuk2::estimate(rep); });
  r.out = testing::internal::GetCapturedStdout();
  std::fclose(veq::outfile);
  veq::outfile = nullptr;
  std::fclose(fp);
  zuk2::runfiles.mdmfile = nullptr;
  std::remove(path.c_str());
  return r;
}

double rel(double a, double b) { return std::fabs(a - b) / std::max(std::fabs(b), 1e-300); }

class Zuk2Fit : public z2unit::Z2Test {};

// A fit of the slope model (with the lines extra) to data set name against lme4's.
void matcheslme4(const std::string& name, const std::string& extra = "") {
  const auto ref = zuk2fit::readref(zuk2test::kData + name + ".ref");
  const FitRun r = fit(name, zuk2fit::kSlopeModel + extra);
  ASSERT_EQ(r.code, -1) << r.out;
  EXPECT_EQ(est.stopkind, 1);
  EXPECT_LT(rel(est.Sigma2, ref.at("sigma2")), 1e-5);
  EXPECT_LT(rel(-2.0 * est.LogLik, ref.at("deviance")), 1e-7) << -2.0 * est.LogLik;
  ASSERT_EQ(est.Gammas.size(), 4u);
  for (int k = 0; k < 4; ++k) {
    EXPECT_LT(rel(est.Gammas[k], ref.at("gamma" + std::to_string(k))), 1e-5) << k;
    EXPECT_LT(rel(std::sqrt(est.Sigma2 * est.GammaCov[k + 4 * k]), ref.at("se" + std::to_string(k))), 1e-5) << k;
  }
  EXPECT_LT(rel(est.TauRows[0], ref.at("taurows00")), 1e-5);
  EXPECT_LT(rel(est.TauRows[1], ref.at("taurows10")), 1e-5);
  EXPECT_LT(rel(est.TauRows[3], ref.at("taurows11")), 1e-5);
  EXPECT_LT(rel(est.TauCols[0], ref.at("taucols00")), 1e-5);
}

// fit_a: 25 columns, a sparse column system; fit_d: 80 columns, each row meeting about 8 of them,
// so the column system is full once the rows are absorbed and is factored densely.
TEST_F(Zuk2Fit, MatchesLme4MaximumLikelihood) {
  for (const char* name : {"fit_a", "fit_d"}) {
    SCOPED_TRACE(name);
    matcheslme4(name);
  }
}

// STOPVAL: decides when the iterations stop: a looser value stops sooner, a tighter one later,
// and from the default on the fit is lme4's. No iteration lowers the likelihood.
TEST_F(Zuk2Fit, TheStoppingValueSetsWhereTheIterationsStop) {
  int previous = 0;
  for (const char* stopval : {"0.01", "0.000001", "0.0000000001"}) {
    SCOPED_TRACE(stopval);
    const std::string extra = std::string("STOPVAL:") + stopval + "\n";
    const FitRun r = fit("fit_a", zuk2fit::kSlopeModel + extra);
    ASSERT_EQ(r.code, -1) << r.out;
    EXPECT_EQ(est.stopkind, 1);
    EXPECT_GT(est.iterations, previous);
    previous = est.iterations;
    veqtest::expectrisinglikelihood(r.out, est.iterations);
    if (std::string(stopval) != "0.01") matcheslme4("fit_a", extra);
  }
}

// Penicillin with the plates as rows and the samples as columns, and the other way round: the
// same fit (lme4's), while the chi-square statistics of the two components follow their roles:
// the columns' are formed with the row effects absorbed under their prior, the rows' from the
// columns' own estimates (tools/zuk2/make_swap_fixtures.R evaluates both at lme4's estimates).
TEST_F(Zuk2Fit, SwappingRowsAndColumnsKeepsTheFitAndGivesTheChiSquaresOfTheRoles) {
  for (const char* name : {"pen_ps", "pen_sp"}) {
    SCOPED_TRACE(name);
    const auto ref = zuk2fit::readref(zuk2test::kData + name + ".ref");
    TestReports reports;
    const FitRun r = fit(name, "NUMIT:2000\nNONLIN:n\nLEVEL1:Y=INTRCPT1+RANDOM\nROWCOL:INTRCPT1=THETA+RANDOMB+RANDOMC\n",
                         nullptr, &reports);
    ASSERT_EQ(r.code, -1) << r.out;
    EXPECT_EQ(est.stopkind, 1);
    EXPECT_LT(rel(-2.0 * est.LogLik, ref.at("deviance")), 1e-7) << -2.0 * est.LogLik;
    EXPECT_LT(rel(est.Sigma2, ref.at("sigma2")), 1e-5);
    EXPECT_LT(rel(est.Gammas[0], ref.at("gamma0")), 1e-6);
    EXPECT_LT(rel(std::sqrt(est.Sigma2 * est.GammaCov[0]), ref.at("se0")), 1e-5);
    EXPECT_LT(rel(est.TauRows[0], ref.at("taurows00")), 1e-5);
    EXPECT_LT(rel(est.TauCols[0], ref.at("taucols00")), 1e-5);
    EXPECT_LT(rel(reports.chi[1], ref.at("chirow")), 1e-5) << reports.chi[1];
    EXPECT_LT(rel(reports.chi[2], ref.at("chicol")), 1e-5) << reports.chi[2];
  }
}

// fit_e: the X1 slope random over columns too, two effects per column on a full system of 160
// unknowns (the dense route with blocks of two).
TEST_F(Zuk2Fit, ColumnSlopesOnADenseColumnSystemMatchLme4) {
  const auto ref = zuk2fit::readref(zuk2test::kData + "fit_e.ref");
  const FitRun r = fit("fit_e", "NUMIT:2000\nNONLIN:n\nLEVEL1:Y=INTRCPT1+X1+RANDOM\n"
                                "ROWCOL:INTRCPT1=THETA+W1+Z1+RANDOMB+RANDOMC\nROWCOL:X1=THETA+RANDOMB+RANDOMC\n");
  ASSERT_EQ(r.code, -1) << r.out;
  EXPECT_EQ(est.stopkind, 1);
  EXPECT_LT(rel(est.Sigma2, ref.at("sigma2")), 1e-5);
  EXPECT_LT(rel(-2.0 * est.LogLik, ref.at("deviance")), 1e-7) << -2.0 * est.LogLik;
  ASSERT_EQ(est.Gammas.size(), 4u);
  for (int k = 0; k < 4; ++k) EXPECT_LT(rel(est.Gammas[k], ref.at("gamma" + std::to_string(k))), 1e-5) << k;
  ASSERT_EQ(est.TauCols.size(), 4u);
  // Each covariance on the scale of its two variances (lme4's column covariance is near zero).
  for (const auto& [tau, name] : {std::pair{&est.TauRows, "taurows"}, std::pair{&est.TauCols, "taucols"}}) {
    const std::string n = name;
    EXPECT_LT(rel((*tau)[0], ref.at(n + "00")), 1e-5) << n;
    EXPECT_LT(rel((*tau)[3], ref.at(n + "11")), 1e-5) << n;
    EXPECT_LT(std::fabs((*tau)[1] - ref.at(n + "10")), 1e-5 * std::sqrt(ref.at(n + "00") * ref.at(n + "11"))) << n;
  }
}

}  // namespace

namespace {

TEST_F(Zuk2Fit, OneRecordPerRowGivesTheSameFitWithEitherColumnStructure) {
  const std::string model = std::string(zuk2fit::kSlopeModel).replace(std::string(zuk2fit::kSlopeModel).find("ROWCOL:X1=THETA+RANDOMB"), 23, "ROWCOL:X1=THETA") +
                            "FIXSIGMA2:1.0\n";
  ASSERT_EQ(fit("fit_b", model + "DEFLECTION:INDEPENDENT\n").code, -1);
  const zuk2::EstimationState a = est;
  ASSERT_EQ(fit("fit_b", model + "DEFLECTION:CUMULATIVE\n").code, -1);
  EXPECT_EQ(est.iterations, a.iterations);
  EXPECT_LT(rel(est.LogLik, a.LogLik), 1e-12);
  EXPECT_LT(rel(est.TauRows[0], a.TauRows[0]), 1e-10);
  EXPECT_LT(rel(est.TauCols[0], a.TauCols[0]), 1e-10);
  for (size_t k = 0; k < a.Gammas.size(); ++k) EXPECT_LT(rel(est.Gammas[k], a.Gammas[k]), 1e-10) << k;
}

TEST_F(Zuk2Fit, ExtrapolationChangesThePathNotTheOptimum) {
  ASSERT_EQ(fit("fit_a", std::string(zuk2fit::kSlopeModel) + "ACCEL:5\n").code, -1);
  const zuk2::EstimationState on = est;
  ASSERT_EQ(fit("fit_a", std::string(zuk2fit::kSlopeModel) + "ACCEL:100000\n").code, -1);
  EXPECT_GT(est.iterations, on.iterations);
  EXPECT_LT(rel(est.LogLik, on.LogLik), 1e-10);
  for (int k = 0; k < 4; ++k) EXPECT_LT(rel(est.TauRows[k], on.TauRows[k]), 1e-5) << k;
  EXPECT_LT(rel(est.TauCols[0], on.TauCols[0]), 1e-5);
  EXPECT_LT(rel(est.Sigma2, on.Sigma2), 1e-5);
}

// Weighted run: one iteration from given starting values; the GLS gammas, the variance
// components of the M-step and the sandwich covariance against the same formulas in R.
TEST_F(Zuk2Fit, WeightedSandwichMatchesTheDenseComputation) {
  const auto ref = zuk2fit::readref(zuk2test::kData + "fit_w.ref");
  zuk2test::writeall("fit_w.sv", zuk2test::readall(zuk2test::kData + "fit_w.sv"));
  const std::string model = std::string(zuk2fit::kSlopeModel).replace(0, 10, "NUMIT:1,N\n") +
                            "LEVEL1WEIGHT:WT\nROWWEIGHT:RW\nSTARTVALS:fit_w.sv\n";
  const FitRun r = fit("fit_w", model);
  std::remove("fit_w.sv");
  ASSERT_EQ(r.code, -1) << r.out;
  EXPECT_LT(rel(est.Sigma2, ref.at("sigma2")), 1e-8);
  EXPECT_LT(rel(est.TauRows[0], ref.at("taurows00")), 1e-8);
  EXPECT_LT(rel(est.TauRows[1], ref.at("taurows10")), 1e-8);
  EXPECT_LT(rel(est.TauRows[3], ref.at("taurows11")), 1e-8);
  EXPECT_LT(rel(est.TauCols[0], ref.at("taucols00")), 1e-8);
  for (int k = 0; k < 4; ++k) EXPECT_LT(rel(est.Gammas[k], ref.at("gamma" + std::to_string(k))), 1e-8) << k;
  ASSERT_EQ(est.WeightedCov.size(), 16u);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      EXPECT_LT(rel(est.WeightedCov[i + 4 * j], ref.at("wcov" + std::to_string(i) + std::to_string(j))), 1e-8) << i << j;
}

// X1 marked D: row means out, then the projection on the column indicators (one non-zero per
// record, 1 - n_c/count at the record's own column unit).
TEST_F(Zuk2Fit, DoubleMeanCentring) {
  const auto ref = zuk2fit::readref(zuk2test::kData + "dm.ref");
  fit("dm", "NUMIT:5,N\nNONLIN:n\nLEVEL1:Y=INTRCPT1+X1,D+RANDOM\nROWCOL:INTRCPT1=THETA+RANDOMB+RANDOMC\nROWCOL:X1=THETA\n");
  ASSERT_EQ(zuk2::l1data.cols.size(), 11u);
  for (int g = 0; g < 11; ++g) EXPECT_NEAR(zuk2::l1data.values[2 * g + 1], ref.at("part" + std::to_string(g)), 1e-10) << g;
  // The outcome is left alone.
  EXPECT_EQ(zuk2::l1data.values[0], 3.1);
}

}  // namespace

#include "common/linalg/sparsekit.h"
#include "zuk2/estimation/engine.h"

namespace {

// Records in column units 0, 1, 0 of one row unit with z_c = (1, X1), X1 = 1, 2, 3: under
// CUMULATIVE the block (0, 0) of Zc'Zc is 3 z1z1' + z3z3' + z3z1' + z1z3'; under INDEPENDENT
// z1z1' + z3z3'.
TEST_F(Zuk2Fit, CumulativeColumnEffectsEnterTheLaterRecords) {
  z2test::MdmLayout m;
  m.l1 = {"Y", "X1"};
  m.rows = {"W1"};
  m.cols = {"Z1"};
  m.rowids = {1};
  m.rowdata = {{0.5}};
  m.colids = {7, 8};
  m.coldata = {{1.0}, {2.0}};
  m.blocks = {{{0, {1.0, 1.0}}, {1, {2.0, 2.0}}, {0, {3.0, 3.0}}}};
  for (const char* d : {"CUMULATIVE", "INDEPENDENT"}) {
    fit("", std::string("NUMIT:5,N\nNONLIN:n\nLEVEL1:Y=INTRCPT1+X1+RANDOM\nROWCOL:INTRCPT1=THETA+RANDOMB+RANDOMC\n"
                        "ROWCOL:X1=THETA+RANDOMC\nDEFLECTION:") + d + "\n",
        &m);
    zuk2::CrossProducts cp;
    zuk2::firstpass(zuk2::designterms(), cp);
    std::vector<double> b(4);
    veq::spgetblock(cp.ZcZc, 0, 2, b.data());
    const std::vector<double> want = d[0] == 'C' ? std::vector<double>{6, 10, 10, 18} : std::vector<double>{2, 4, 4, 10};
    EXPECT_EQ(b, want) << d;
  }
}

// Under DEFLECTION:CUMULATIVE the level-1 residual file's FITVAL carries the column effects of
// the record and of every record before it in its row: gamma0 + gamma1 X1 + the row's EB effect
// + those column EB effects; L1RESID is Y - FITVAL.
TEST_F(Zuk2Fit, CumulativeFittedValuesCarryTheEarlierColumnEffects) {
  const z2test::MdmLayout m = zuk2fit::layout(zuk2test::kData, "fit_a");
  TestReports reports;
  reports.residfiles = true;
  const FitRun r = fit("", "NUMIT:200,N\nNONLIN:n\nLEVEL1:Y=INTRCPT1+X1+RANDOM\nROWCOL:INTRCPT1=THETA+RANDOMB+RANDOMC\n"
                           "ROWCOL:X1=THETA\nDEFLECTION:CUMULATIVE\nHYPOTH:N\nRESFIL1:Y\nRESROW:N\nRESCOL:N\n"
                           "RESFILTYPE:SAS\nRESFIL1NAME:z2cum1.sas\n",
                       &m, &reports);
  ASSERT_EQ(r.code, -1) << r.out;
  std::ifstream in("z2cum1.sas");
  std::string line;
  while (std::getline(in, line) && line != "cards;") {
  }
  std::vector<double> v;
  while (std::getline(in, line) && line != ";") {
    std::stringstream ss(line);
    for (double x; ss >> x;) v.push_back(x);
  }
  in.close();
  std::remove("z2cum1.sas");
  size_t n = 0;
  for (const auto& b : m.blocks) n += b.size();
  ASSERT_EQ(est.Gammas.size(), 2u);
  ASSERT_GT(n, 0u);
  ASSERT_EQ(v.size() % n, 0u);
  // ROWID COLID L1RESID FITVAL SIGMA, then the chosen variables (Y first).
  const size_t w = v.size() / n;
  size_t k = 0;
  for (size_t row = 0; row < m.blocks.size(); ++row) {
    double carried = 0.0;
    for (const auto& rec : m.blocks[row]) {
      carried += est.ColEffects[static_cast<size_t>(rec.first)];
      const double fit = est.Gammas[0] + est.Gammas[1] * rec.second[1] + est.RowEffects[row] + carried;
      EXPECT_NEAR(v[k * w + 3], fit, 2e-5) << "record " << k;
      EXPECT_NEAR(v[k * w + 2], rec.second[0] - fit, 2e-5) << "record " << k;
      ++k;
    }
  }
}

}  // namespace

namespace {

// The data set with its rows and columns exchanged: the columns become the row units (each with
// its records in the order of the old rows), the rows the column units.
z2test::MdmLayout transposed(const z2test::MdmLayout& m) {
  z2test::MdmLayout t = m;
  t.rows = m.cols;
  t.cols = m.rows;
  t.rowdata = m.coldata;
  t.coldata = m.rowdata;
  t.rowids.clear();
  t.colids.clear();
  for (size_t k = 0; k < m.coldata.size(); ++k) t.rowids.push_back(static_cast<double>(k + 1));
  for (size_t k = 0; k < m.rowdata.size(); ++k) t.colids.push_back(static_cast<double>(k + 101));
  t.blocks.assign(m.coldata.size(), {});
  for (size_t r = 0; r < m.blocks.size(); ++r)
    for (const auto& [c, v] : m.blocks[r]) t.blocks[static_cast<size_t>(c)].push_back({static_cast<int>(r), v});
  return t;
}

// Row r holds three records in column r and two in column r + 1 (300 rows, 301 columns), with
// row and column effects and noise from a fixed generator.
z2test::MdmLayout chain() {
  z2test::MdmLayout m;
  m.l1 = {"Y", "X1"};
  m.rows = {"W1"};
  m.cols = {"Z1"};
  std::mt19937 gen(11);
  std::normal_distribution<double> N(0.0, 1.0);
  const int R = 300;
  std::vector<double> ce(R + 1);
  for (double& v : ce) v = 0.7 * N(gen);
  m.rowids.clear();
  m.rowdata.clear();
  m.colids.clear();
  m.coldata.clear();
  m.blocks.assign(R, {});
  for (int r = 0; r < R; ++r) {
    m.rowids.push_back(r + 1.0);
    m.rowdata.push_back({N(gen)});
    const double re = 0.5 * N(gen);
    for (int k = 0; k < 5; ++k) {
      const int c = k < 3 ? r : r + 1;
      m.blocks[static_cast<size_t>(r)].push_back({c, {1.0 + re + ce[static_cast<size_t>(c)] + N(gen), N(gen)}});
    }
  }
  for (int c = 0; c <= R; ++c) {
    m.colids.push_back(c + 1001.0);
    m.coldata.push_back({N(gen)});
  }
  return m;
}

// Which side of the crossed design the engine solves jointly is its own choice (the cheaper
// system): the data with rows and columns exchanged, the model written for them, give the same
// fit with the rows' and columns' results exchanged (not the chi-squares, which the method takes
// column side first). Two random effects per row unit and one per column unit, and one of each;
// in each pair one fit absorbs the user's rows and the other the user's columns.
TEST_F(Zuk2Fit, RowsAndColumnsExchangedGiveTheSameFit) {
  struct Case {
    const char* data;
    const char* model;
    const char* swappedmodel;
  } cases[] = {
      {"fit_d", zuk2fit::kSlopeModel,
       "NUMIT:2000\nNONLIN:n\nLEVEL1:Y=INTRCPT1+X1+RANDOM\nROWCOL:INTRCPT1=THETA+Z1+W1+RANDOMB+RANDOMC\n"
       "ROWCOL:X1=THETA+RANDOMC\nDEFLECTION:INDEPENDENT\n"},
      {"fit_d", "NUMIT:2000\nNONLIN:n\nLEVEL1:Y=INTRCPT1+RANDOM\nROWCOL:INTRCPT1=THETA+RANDOMB+RANDOMC\n",
       "NUMIT:2000\nNONLIN:n\nLEVEL1:Y=INTRCPT1+RANDOM\nROWCOL:INTRCPT1=THETA+RANDOMB+RANDOMC\n"},
      // A chain of 300 rows each meeting two neighbouring columns: both sides' systems stay
      // sparse, so the two fits take the sparse route with its selected inverse on either side.
      {"chain", "NUMIT:2000\nNONLIN:n\nLEVEL1:Y=INTRCPT1+RANDOM\nROWCOL:INTRCPT1=THETA+RANDOMB+RANDOMC\n",
       "NUMIT:2000\nNONLIN:n\nLEVEL1:Y=INTRCPT1+RANDOM\nROWCOL:INTRCPT1=THETA+RANDOMB+RANDOMC\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model);
    const z2test::MdmLayout m = c.data == std::string("chain") ? chain() : zuk2fit::layout(zuk2test::kData, c.data);
    const FitRun r = fit(c.data, c.model, &m);
    ASSERT_EQ(r.code, -1) << r.out;
    const zuk2::EstimationState a = est;
    const z2test::MdmLayout mt = transposed(m);
    const FitRun s = fit(c.data, c.swappedmodel, &mt);
    ASSERT_EQ(s.code, -1) << s.out;
    EXPECT_LT(rel(est.LogLik, a.LogLik), 1e-12);
    EXPECT_LT(rel(est.Sigma2, a.Sigma2), 1e-7);
    std::vector<double> g1 = a.Gammas, g2 = est.Gammas;
    std::sort(g1.begin(), g1.end());
    std::sort(g2.begin(), g2.end());
    ASSERT_EQ(g1.size(), g2.size());
    for (size_t k = 0; k < g1.size(); ++k) EXPECT_NEAR(g2[k], g1[k], 1e-6) << k;
    auto same = [](const std::vector<double>& x, const std::vector<double>& y, double tol, const char* what) {
      ASSERT_EQ(x.size(), y.size()) << what;
      for (size_t k = 0; k < x.size(); ++k) EXPECT_NEAR(x[k], y[k], tol) << what << " " << k;
    };
    same(est.TauCols, a.TauRows, 1e-6, "tau of the old rows");
    same(est.TauRows, a.TauCols, 1e-6, "tau of the old columns");
    same(est.ColEffects, a.RowEffects, 1e-5, "effects of the old rows");
    same(est.RowEffects, a.ColEffects, 1e-5, "effects of the old columns");
    same(est.ColPostVar, a.RowPostVar, 1e-6, "posterior variances of the old rows");
    same(est.RowPostVar, a.ColPostVar, 1e-6, "posterior variances of the old columns");
  }
}

}  // namespace
