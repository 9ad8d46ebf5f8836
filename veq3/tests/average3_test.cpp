// Averaging of a VEQ3 imputation or plausible-value series: the averaged file's name and head,
// the state file, Rubin's rules against mice::pool.scalar (tools/veq3/veq3_mi_fixture.R) and the
// averaged report's own texts, failed runs, single runs and runs that end before the counts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/io/binio.h"
#include "common/report/strfmt.h"
#include "common/tests/refdata.h"
#include "tests/support/testsupport.h"
#include "veq3/results/average3.h"
#include "veq3/tests/listing3.h"

namespace {

using namespace veq3;

// Only a dot after the last path separator starts an extension: the one in "res.v2/run" stays, and
// of "run.lis.txt" only the last part is replaced. HTML output gets "_avg" before a fixed ".html",
// whatever the case or spelling of the old extension.
TEST(Average3, AveragedFileNames) {
  struct Case {
    const char* out;
    int html;
    const char* want;
  };
  for (const Case& c : {Case{"c:\\out\\run.html", 1, "c:\\out\\run_avg.html"}, Case{"run", 0, "run.avg"},
                        Case{"res.v2/run", 0, "res.v2/run.avg"}, Case{"run.lis.txt", 0, "run.lis.avg"},
                        Case{"/tmp/x.htm/run.HTM", 1, "/tmp/x.htm/run_avg.html"}})
    EXPECT_EQ(avgname(c.out, c.html), c.want) << c.out;
}

// Only the file name in the head may change; the lines around it must come through byte for byte.
// The listing is still being written when it is copied, so its position has to be restored: 9 + 45
// + 6 bytes make the 60 expected below.
TEST(Average3, HeadOfTheListingIsCopied) {
  FILE* lis = std::tmpfile();
  std::fputs("VEQ3 run\n  OUTPUT FILE NAME                 = run.lis\nModel\n", lis);
  avgoutname(lis, "run.avg");
  EXPECT_EQ(std::ftell(lis), 60);  // back where it was
  std::ifstream f("run.avg");
  std::stringstream s;
  s << f.rdbuf();
  EXPECT_EQ(s.str(), "VEQ3 run\n  OUTPUT FILE NAME                 = run.avg\nModel\n");
  std::fclose(lis);
  std::remove("run.avg");
}

// One random effect at each level and three fixed effects: the tau matrices have a single element,
// and V is 3 x 3 with its diagonal at 0, 4 and 8.
MiDims dims() {
  MiDims d;
  d.n2 = 1;
  d.n3 = 1;
  d.g = 3;
  return d;
}

// k counts from 1, as in the names of the reference data. Vr is a copy of V, so model-based and
// robust results must coincide wherever these records are averaged unchanged. The reliabilities
// and chi-squares are the same for every k.
MiRecord fixturerecord(const veqtest::RefData& ref, int k) {
  std::string s = std::to_string(k);
  MiRecord r;
  r.nrel2 = 100;
  r.nrel3 = 25;
  r.sigma2 = ref["sigma2_" + s].scalar();
  r.taupi = ref["taupi" + s].v;
  r.taubeta = ref["taubeta" + s].v;
  r.rel2 = {0.5};
  r.rel3 = {0.6};
  r.gamma = ref["gamma" + s].v;
  r.V = ref["vs" + s].v;
  r.Vr = r.V;
  r.nchi2 = 100;
  r.nchi3 = 25;
  r.chi2 = {150.0};
  r.chi3 = {40.0};
  return r;
}

// A state file of five runs; flags of the runs in ok, the last being the current run.
FILE* statefile(const veqtest::RefData& ref, const std::vector<int>& ok) {
  FILE* fp = std::tmpfile();
  veq::put_i32(fp, static_cast<int>(ok.size()));
  unsigned char flags[128] = {};
  // The current run's flag stays 0 in the file, though its record is written below if it
  // succeeded. For ok = {1, 1, 0, 1, 1} the flags start 1, 1, 0, 1, and the records are those of k
  // = 1, 2, 4 and 5, with no gap for the failed run.
  for (size_t i = 0; i + 1 < ok.size(); ++i) flags[i] = static_cast<unsigned char>(ok[i]);
  veq::put_bytes(fp, flags, 128);
  for (size_t i = 0; i < ok.size(); ++i)
    if (ok[i]) writemirecord(fp, dims(), fixturerecord(ref, static_cast<int>(i) + 1));
  return fp;
}

TEST(Average3, FixedEffectsEqualMicePoolScalar) {
  veqtest::RefData ref("veq3/veq3_mi_ref.txt");
  FILE* fp = statefile(ref, {1, 1, 1, 1, 1});
  // The current run's own flag byte is still 0 here, yet its record has to be returned with the
  // other four and must not be listed as failed.
  MiSeries s = readstatefile(fp, dims(), 0, 0, 4, 1);
  std::fclose(fp);
  ASSERT_EQ(s.runs.size(), 5u);
  EXPECT_TRUE(s.failed.empty());
  MiAverages a = miaverages(s, dims());
  EXPECT_NEAR(a.mean.sigma2, ref["sigma2bar"].scalar(), 1e-12);
  std::vector<std::vector<double>> rg;
  for (const auto& r : s.runs) rg.push_back(r.gamma);
  std::vector<int> own = {23, 23, 400};
  MiFixed f = avgfixed(rg, a.mean.V, a.mean.Vr, own);
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(f.gamma[i], ref["qbar"].v[i], 1e-12) << i;
    // The records keep V / sigma2, so the within part is mean(V / sigma2) mean(sigma2) where mice
    // takes mean(V): equal to R's form of it, and within 0.1 percent of pool.scalar here.
    EXPECT_NEAR(std::sqrt(f.T[i]), ref["seprod"].v[i], 1e-12) << i;
    EXPECT_NEAR(std::sqrt(f.T[i]), ref["se"].v[i], 1e-3 * ref["se"].v[i]) << i;
    // The expected df is the reference value cut to a whole number and capped by the effect's own
    // df. A reference of 57.8 would give 23 under a cap of 23, and 57 under a cap of 400.
    EXPECT_EQ(f.df[i], std::min<long>(own[i], static_cast<long>(ref["df"].v[i]))) << i;
    // Exact equality is right here, since Vr equals V in every record and both go through the same
    // arithmetic.
    EXPECT_EQ(f.Tr[i], f.T[i]);
  }
  EXPECT_EQ(f.Tm[4], f.T[1]);
}

TEST(Average3, IdenticalRunsAndOneRun) {
  veqtest::RefData ref("veq3/veq3_mi_ref.txt");
  MiSeries s;
  for (int k = 0; k < 3; ++k) s.runs.push_back(fixturerecord(ref, 1));
  MiAverages a = miaverages(s, dims());
  std::vector<std::vector<double>> rg(3, s.runs[0].gamma);
  MiFixed f = avgfixed(rg, a.mean.V, a.mean.Vr, {23, 23, 400});
  // Identical runs have no variance between them, so the total is the within part alone. The
  // averaged V already includes sigma2, while a record's V does not; that is why the single-run
  // check further down multiplies by sigma2 itself.
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(f.T[i], a.mean.V[i * 4], 1e-15);
  // Without variance between runs the df of Rubin's rules has no finite value, so the own df must
  // come out.
  EXPECT_EQ(f.df, (std::vector<int>{23, 23, 400}));
  // One successful run: the within values, the own df, and a note in the report.
  MiSeries one;
  one.runs.push_back(fixturerecord(ref, 2));
  MiAverages a1 = miaverages(one, dims());
  MiFixed f1 = avgfixed({one.runs[0].gamma}, a1.mean.V, a1.mean.Vr, {23, 23, 400});
  EXPECT_EQ(f1.df, (std::vector<int>{23, 23, 400}));
  EXPECT_NEAR(f1.T[2], one.runs[0].V[8] * one.runs[0].sigma2, 1e-15);
  veq3test::Listing l(0);
  MiReportInput in;
  in.owndf = {23, 23, 400};
  // Failed runs are held from 0 and printed from 1: {0, 2, 3, 4} appears as "1 3 4 5", with the
  // plural "analyses".
  in.failed = {0, 2, 3, 4};
  in.sigma2name = "sigma^2";
  int tables = 0;
  MiTables t;
  t.fixedeffects = [&](int, const std::vector<double>&, const std::vector<double>&, const std::vector<int>&) { ++tables; };
  miaveragereport(in, a1, one, dims(), t);
  std::string txt = l.text();
  EXPECT_NE(txt.find("analyses: 1 3 4 5 \n\n"), std::string::npos);
  EXPECT_NE(txt.find("Note: fewer than two analyses succeeded"), std::string::npos);
  EXPECT_EQ(tables, 2);  // model-based and robust
}

TEST(Average3, FailedRunsAndTheReport) {
  veqtest::RefData ref("veq3/veq3_mi_ref.txt");
  // Five imputations, the third failed: "analysis: 3 " and M = 4.
  FILE* fp = statefile(ref, {1, 1, 0, 1, 1});
  MiSeries s = readstatefile(fp, dims(), 0, 0, 4, 1);
  std::fclose(fp);
  EXPECT_EQ(s.runs.size(), 4u);
  // The third run has index 2 here; the report prints it as 3.
  EXPECT_EQ(s.failed, (std::vector<int>{2}));
  MiAverages a = miaverages(s, dims());
  EXPECT_EQ(a.M, 4);
  MiReportInput in;
  in.failed = s.failed;
  in.owndf = {23, 23, 400};
  in.sigma2name = "sigma^2";
  std::vector<int> kinds;
  std::vector<std::vector<double>> matrices;
  MiTables t;
  // The callbacks stand in for the real table printers and record what the report asks for. They
  // capture by reference, so kinds has to be cleared before each further report.
  t.fixedeffects = [&](int kind, const std::vector<double>&, const std::vector<double>&, const std::vector<int>&) {
    kinds.push_back(kind);
  };
  t.hypotheses = [&](const std::vector<double>&, const std::vector<double>& Tm) { matrices.push_back(Tm); };
  {
    // Each listing lives in its own block, so one capture has ended before the next begins.
    veq3test::Listing l(0);
    miaveragereport(in, a, s, dims(), t);
    EXPECT_EQ(l.text().substr(0, 100),
              veq::strfmt("\fTHE AVERAGED RESULTS FOR THIS MULTIPLE IMPUTATION RUN\n\nThese results do not reflect "
                          "the failed sub analysis: 3 \n\n sigma^2 = %12.5lf\n",
                          a.mean.sigma2)
                  .substr(0, 100));
  }
  EXPECT_EQ(kinds, (std::vector<int>{14, 15}));
  EXPECT_EQ(matrices.size(), 2u);
  // A run without its robust matrix: no robust tables in an imputation series.
  s.runs[1].Vr[0] = -1e36;
  MiAverages b = miaverages(s, dims());
  // One run of the four without a robust matrix is enough to turn the robust results off for the
  // whole average, which leaves kind 14 alone below.
  EXPECT_EQ(b.robust, 0);
  kinds.clear();
  {
    veq3test::Listing l(1);
    miaveragereport(in, b, s, dims(), t);
    EXPECT_NE(l.text().find("\nThe robust standard errors cannot be computed for this model.\n"), std::string::npos);
    EXPECT_NE(l.text().find("<h2>The Averaged Results for this Multiple Imputation Run</h2>"), std::string::npos);
  }
  EXPECT_EQ(kinds, (std::vector<int>{14}));
  // The last run failed before the counts existed: the failed list and no fixed-effects tables.
  in.owndf.clear();
  kinds.clear();
  {
    veq3test::Listing l(0);
    miaveragereport(in, a, s, dims(), t);
    EXPECT_NE(l.text().find("analysis: 3 "), std::string::npos);
  }
  EXPECT_TRUE(kinds.empty());
  // Nothing succeeded: the title and the list only.
  MiSeries none;
  none.failed = {0, 1};
  MiReportInput in2;
  in2.failed = none.failed;
  veq3test::Listing l(0);
  miaveragereport(in2, miaverages(none, dims()), none, dims(), t);
  // The whole text is compared, so a sigma^2 line after the list of failed runs would fail the
  // test.
  EXPECT_EQ(l.text(), "\fTHE AVERAGED RESULTS FOR THIS MULTIPLE IMPUTATION RUN\n\nThese results do not reflect the "
                      "failed sub analyses: 1 2 \n\n");
}

TEST(Average3, PlausibleValuesInOneRun) {
  veqtest::RefData ref("veq3/veq3_mi_ref.txt");
  FILE* fp = std::tmpfile();
  // This series has no run count and no flag bytes: the records start at the beginning of the
  // file, one per plausible value.
  for (int k = 1; k <= 3; ++k) writemirecord(fp, dims(), fixturerecord(ref, k));
  MiSeries s = readstatefile(fp, dims(), 1, 3, 0, 1);
  std::fclose(fp);
  EXPECT_EQ(s.runs.size(), 3u);
  MiReportInput in;
  in.pv = 1;
  in.owndf = {23, 23, 400};
  in.sigma2name = "sigma^2";
  std::vector<int> kinds;
  MiTables t;
  t.fixedeffects = [&](int kind, const std::vector<double>&, const std::vector<double>&, const std::vector<int>&) {
    kinds.push_back(kind);
  };
  veq3test::Listing l(0);
  miaveragereport(in, miaverages(s, dims()), s, dims(), t);
  // No run failed, so the sigma^2 line follows the title directly. Position 0 also requires that
  // nothing is printed before the title.
  EXPECT_EQ(l.text().find("\fTHE AVERAGED RESULTS FOR THIS PLAUSIBLE VALUE RUN\n sigma^2"), 0u);
  // A plausible-value run asks for kinds 4 and 7 where an imputation series asks for 14 and 15.
  EXPECT_EQ(kinds, (std::vector<int>{4, 7}));
}

TEST(Average3, FisherStandardErrorsOfTheVarianceComponents) {
  veqtest::RefData ref("veq3/veq3_mi_ref.txt");
  MiDims d = dims();
  d.fisher = 1;
  MiSeries s;
  for (int k = 1; k <= 5; ++k) {
    MiRecord r = fixturerecord(ref, k);
    r.s2var = 0.004 + 0.0001 * k;
    // A 2 x 2 matrix for the single tau(pi) and the single tau(beta); its first element is the
    // sampling variance used for tau(pi) below.
    r.fisher = {0.01, 0.001, 0.001, 0.02};
    s.runs.push_back(r);
  }
  MiAverages a = miaverages(s, d);
  ASSERT_EQ(a.s2ok, 1);
  double mean = a.mean.sigma2, b = 0.0, tp = 0.0, tpm = 0.0;
  for (const auto& r : s.runs) b += (r.sigma2 - mean) * (r.sigma2 - mean);
  // Within plus between variance: s2var runs from 0.0041 to 0.0045, with mean 0.0043. The between
  // part is the sum of squares b over M - 1 = 4, times 1 + 1/5 = 1.2.
  EXPECT_NEAR(a.s2se, std::sqrt(0.0043 + 1.2 / 4 * b), 1e-14);
  for (const auto& r : s.runs) tpm += r.taupi[0] / 5;
  for (const auto& r : s.runs) tp += (r.taupi[0] - tpm) * (r.taupi[0] - tpm);
  EXPECT_NEAR(a.tause[0], std::sqrt(0.01 + 1.2 / 4 * tp), 1e-14);
  // One run without the sampling variance of sigma2: no standard errors of the components.
  s.runs[3].s2var = 0.0;
  MiAverages n = miaverages(s, d);
  EXPECT_EQ(n.s2ok, 0);
  EXPECT_TRUE(n.tause.empty());
  veq3test::Listing l(0);
  MiReportInput in;
  in.owndf = {23, 23, 400};
  in.sigma2name = "sigma^2";
  in.taupiname = "tau(pi)";
  in.taubetaname = "tau(beta)";
  // No table callbacks are set, so the report has to get through without calling them.
  miaveragereport(in, n, s, d, MiTables{});
  EXPECT_NE(l.text().find("\nStandard errors for sigma^2,tau(pi),tau(beta) are not computable.\n"), std::string::npos);
}

}  // namespace
