// The result files of VEQ3 runs through the program: residual files of three levels against the
// lme4 ML fit (tools/veq3/veq3_resultfiles_fixture.R), the same values in every kind, the graph
// file's fitted values, and the averaged report of an imputation series and of a plausible-value
// analysis against mice::pool.scalar.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "e2efixture.h"
#include "tests/support/testsupport.h"
#include "veq3support.h"

using e2e::binpath;
using e2e::buildmdm3;
using e2e::exists;
using e2e::expectnear;
using e2e::FreeFile;
using e2e::readfile;
using e2e::readfree;
using e2e::runprog;
using e2e::writefile;

namespace {

e2e::ProgResult veq3(const e2e::WorkDir& w, std::vector<std::string> args) {
  return e2e::runveq3(w, std::move(args), 60);
}

const char* const kRsModel =
    "NUMIT:2000\nSTOPVAL:0.0000000001\nLEVEL1:Y=INTRCPT1+X+RANDOM\n"
    "LEVEL2:INTRCPT1=INTRCPT2+W2+RANDOM/\nLEVEL3:INTRCPT2=INTRCPT3+Z3+RANDOM/\nLEVEL3:W2=INTRCPT3/\n"
    "LEVEL2:X=INTRCPT2+W2+RANDOM/\nLEVEL3:INTRCPT2=INTRCPT3/\nLEVEL3:W2=INTRCPT3/\n"
    "LEVEL1DELETION:NONE\nHYPOTH:n\nCONSTRAIN:N\nLVR-BETA:N\nFULLOUTPUT:N\nTITLE:random slopes\n";

void rsmdm(const e2e::WorkDir& w) {
  buildmdm3(w, "veq3/v3_rs.csv", "rs.mdm", {{2, "Y"}, {3, "X"}}, {{4, "W2"}}, {{5, "Z3"}});
}

std::string rscommand(const std::string& kind, const std::string& extra = "") {
  return std::string(kRsModel) + "RESFIL1:Y/X/W2/Z3\nRESFIL2:Y/W2/Z3\nRESFIL3:Y/Z3\nRESFILTYPE:" + kind +
         "\nOUTPUT:rs.lis\n" + extra;
}

}  // namespace

// Level-2 and level-3 EB columns equal lme4::ranef, FITVAL fitted(), the OL columns the per-unit
// OLS computed in R; the level-1 residual is the outcome less FITVAL.
TEST(Veq3ResultFiles, FreeFormatResidualFilesEqualLmer) {
  e2e::WorkDir w;
  rsmdm(w);
  writefile(w.path("rs.veq"), rscommand("FREEFORMAT"));
  auto r = veq3(w, {"rs.mdm", "rs.veq"});
  ASSERT_EQ(r.exitcode, 0) << r.out;
  auto ref = e2e::readrefs("veq3/resultfiles_rs.ref");
  const FreeFile f1 = readfree(w.path("resfil1.dat")), f2 = readfree(w.path("resfil2.dat")),
                 f3 = readfree(w.path("resfil3.dat"));
  EXPECT_EQ(f1.names, (std::vector<std::string>{"L3ID", "L2ID", "L1RESID", "FITVAL", "SIGMA", "Y", "X", "W2", "Z3"}));
  expectnear(f1.column("FITVAL"), ref["fitted"], 1e-4, "FITVAL");
  {
    const auto csv = e2e::readcsv("veq3/v3_rs.csv");
    const std::vector<double> res = f1.column("L1RESID"), fit = f1.column("FITVAL"), x = f1.column("X");
    ASSERT_EQ(res.size(), csv.size());
    for (size_t i = 0; i < csv.size(); ++i) {
      EXPECT_NEAR(res[i] + fit[i], csv[i][2], 1e-5) << i;
      EXPECT_NEAR(x[i], csv[i][3], 1e-9) << i;
    }
    const std::vector<double> s = f1.column("SIGMA");
    EXPECT_NEAR(s[0], std::sqrt(ref["sigma2"][0]), 1e-4);
  }
  EXPECT_EQ(f2.names[0], "L3ID");
  EXPECT_EQ(f2.names[2], "NJK");
  expectnear(f2.column("EBINTRCP"), ref["eb2_0"], 1e-4, "EBINTRCP");
  expectnear(f2.column("EBX"), ref["eb2_1"], 1e-4, "EBX");
  expectnear(f2.column("OLINTRCP"), ref["ol2_0"], 1e-4, "OLINTRCP");
  expectnear(f2.column("OLX"), ref["ol2_1"], 1e-4, "OLX");
  expectnear(f3.column("EB00"), ref["eb3"], 1e-4, "EB00");
  expectnear(f3.column("OL00"), ref["ol3"], 1e-4, "OL00");
  // NK counts the level-2 units, NJK the records.
  double njk = 0.0, nk = 0.0;
  for (double v : f2.column("NJK")) njk += v;
  for (double v : f3.column("NK")) nk += v;
  EXPECT_EQ(njk, static_cast<double>(ref["fitted"].size()));
  EXPECT_EQ(nk, static_cast<double>(f2.rows.size()));
}

// The per-unit work matrices kept in memory (-i1) give the same files, byte for byte; so does the
// graph file, whose fitted values are FITVAL.
TEST(Veq3ResultFiles, InMemoryRunGivesIdenticalFilesAndGraphFile) {
  e2e::WorkDir a, b;
  for (const e2e::WorkDir* w : {&a, &b}) {
    rsmdm(*w);
    writefile(w->path("rs.veq"), rscommand("STATA", "GRAPHGAMMAS:rs.grf\n"));
  }
  auto ra = veq3(a, {"rs.mdm", "rs.veq"});
  ASSERT_EQ(ra.exitcode, 0) << ra.out;
  auto rb = veq3(b, {"-i1", "rs.mdm", "rs.veq"});
  ASSERT_EQ(rb.exitcode, 0) << rb.out;
  for (const char* f : {"resfil1.dta", "resfil2.dta", "resfil3.dta", "rs.grf"}) {
    ASSERT_TRUE(exists(a.path(f))) << f;
    EXPECT_EQ(readfile(a.path(f)), readfile(b.path(f))) << f;
  }
  // The graph file ends with the record count and the fitted values of the records.
  const std::string g = readfile(a.path("rs.grf"));
  ASSERT_EQ(g.substr(0, 6), "GRVEQ3");
  auto ref = e2e::readrefs("veq3/resultfiles_rs.ref");
  const std::vector<double>& fitted = ref["fitted"];
  const size_t tail = 4 + 8 * fitted.size();
  ASSERT_GT(g.size(), tail);
  int32_t T = 0;
  std::memcpy(&T, g.data() + g.size() - tail, 4);
  ASSERT_EQ(T, static_cast<int32_t>(fitted.size()));
  std::vector<double> got(fitted.size());
  std::memcpy(got.data(), g.data() + g.size() - tail + 4, 8 * fitted.size());
  expectnear(got, fitted, 1e-4, "graph-file fitted values");
  // After the header, the five fixed effects and the three variable blocks: the coefficient
  // flags (2 level-1, 4 level-2), then per level-3 unit its EB value and its least-squares one.
  size_t at = 6 + 4 + 4 + 5 * 8;
  for (int block = 0; block < 3; ++block) {
    int32_t k = 0;
    ASSERT_LT(at + 4, g.size());
    std::memcpy(&k, g.data() + at, 4);
    at += 4 + static_cast<size_t>(k) * (13 + 8 + 8 + 101 * 8);
  }
  at += (2 + 4) * 4;
  const size_t K = ref["eb3"].size();
  std::vector<double> eb(K), ls(K);
  ASSERT_LT(at + 16 * K, g.size());
  std::memcpy(eb.data(), g.data() + at, 8 * K);
  std::memcpy(ls.data(), g.data() + at + 8 * K, 8 * K);
  expectnear(eb, ref["eb3"], 1e-4, "graph-file level-3 EB");
  expectnear(ls, ref["ol3"], 1e-4, "graph-file level-3 least squares");
}

// The SYSTAT and SAS files of a run end with their terminator lines.
TEST(Veq3ResultFiles, SystatAndSasFilesAreWritten) {
  e2e::WorkDir w;
  rsmdm(w);
  for (const char* kind : {"SYSTAT", "SAS"}) {
    writefile(w.path("rs.veq"), rscommand(kind));
    auto r = veq3(w, {"rs.mdm", "rs.veq"});
    ASSERT_EQ(r.exitcode, 0) << r.out;
    const bool systat = std::strcmp(kind, "SYSTAT") == 0;
    for (int level = 1; level <= 3; ++level) {
      const std::string name = systat ? "RESFIL" + std::to_string(level) + ".CMD" : "resfil" + std::to_string(level) + ".sas";
      const std::string text = readfile(w.path(name));
      ASSERT_GT(text.size(), 2u) << name;
      EXPECT_EQ(text.substr(text.size() - 2), systat ? "~\n" : ";\n") << name;
    }
  }
}

// The binary kinds hold the free-format values: ReadStat lists the SPSS and Stata files.
TEST(Veq3ResultFiles, SpssAndStataFilesHoldTheFreeFormatValues) {
  if (std::system("readstat --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "readstat is not installed";
  e2e::WorkDir w;
  rsmdm(w);
  writefile(w.path("rs.veq"), rscommand("FREEFORMAT"));
  ASSERT_EQ(veq3(w, {"rs.mdm", "rs.veq"}).exitcode, 0);
  const FreeFile free2 = readfree(w.path("resfil2.dat")), free3 = readfree(w.path("resfil3.dat"));
  for (const char* kind : {"SPSS", "STATA"}) {
    writefile(w.path("rs.veq"), rscommand(kind));
    auto r = veq3(w, {"rs.mdm", "rs.veq"});
    ASSERT_EQ(r.exitcode, 0) << r.out;
    const std::string ext = std::strcmp(kind, "SPSS") == 0 ? ".sav" : ".dta";
    for (int level : {2, 3}) {
      const std::string file = "resfil" + std::to_string(level) + ext, csv = w.path("l" + std::to_string(level) + ".csv");
      std::remove(csv.c_str());
      ASSERT_EQ(std::system(("readstat " + w.path(file) + " " + csv + " >/dev/null 2>&1").c_str()), 0) << file;
      const std::string text = readfile(csv);
      std::string unquoted;
      for (char c : text)
        if (c != '"') unquoted += c;
      writefile(csv, unquoted);
      const FreeFile got = readfree(csv);
      const FreeFile& want = level == 2 ? free2 : free3;
      // The columns in the same order (SPSS has its long names, "EBINTRCPT1" for "EBINTRCP").
      ASSERT_EQ(got.names.size(), want.names.size()) << file;
      ASSERT_EQ(got.rows.size(), want.rows.size()) << file;
      for (size_t c = 0; c < want.names.size(); ++c) {
        std::vector<double> a, b;
        for (size_t i = 0; i < want.rows.size(); ++i) {
          a.push_back(want.rows[i][c]);
          b.push_back(got.rows[i][c]);
        }
        expectnear(b, a, 1e-6, (file + " " + want.names[c]).c_str());
      }
    }
  }
}

namespace {

const char* const kSeriesModel =
    "NUMIT:2000\nSTOPVAL:0.0000000001\nLEVEL1:Y=INTRCPT1+X+RANDOM\n"
    "LEVEL2:INTRCPT1=INTRCPT2+RANDOM/\nLEVEL3:INTRCPT2=INTRCPT3+Z+RANDOM/\n"
    "LEVEL2:X=INTRCPT2/\nLEVEL3:INTRCPT2=INTRCPT3/\n"
    "LEVEL1DELETION:NONE\nRESFIL2:N\nRESFIL3:N\nHYPOTH:n\nCONSTRAIN:N\nLVR-BETA:N\nFULLOUTPUT:N\n"
    "TITLE:series\n";

const char* const kGammaRows[3] = {"INTRCPT3, G000", "Z, G001", "INTRCPT3, G100"};

// The rows of the first fixed-effects table of a listing from "Final estimation": per fixed
// effect coefficient, standard error, t-ratio, df, p.
std::vector<std::vector<double>> fixedtable(const std::string& lis) {
  std::vector<std::vector<double>> rows;
  size_t p = lis.find("Final estimation of fixed effects");
  if (p == std::string::npos) return rows;
  for (const char* label : kGammaRows) rows.push_back(e2e::numbersafter(lis, label, p));
  return rows;
}

// Averaged gammas, standard errors and df against the reference block tag of series.ref; own the
// fixed effects' own df (from a single run's listing).
void checkaveraged(const std::string& avg, const std::string& tag, const std::vector<double>& own) {
  auto ref = e2e::readrefs("veq3/series.ref");
  const auto rows = fixedtable(avg);
  ASSERT_EQ(rows.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    ASSERT_GE(rows[i].size(), 4u) << kGammaRows[i] << "\n" << avg;
    EXPECT_NEAR(rows[i][0], ref[tag + "_qbar"][i], 1e-4) << kGammaRows[i];
    EXPECT_NEAR(rows[i][1], ref[tag + "_seprod"][i], 1e-4) << kGammaRows[i];
    // The within part is the mean of V / sigma^2 times the mean sigma^2, not mice's mean of V:
    // the gap to sqrt(t) of pool.scalar stays below 1e-4 here.
    EXPECT_NEAR(rows[i][1], ref[tag + "_se"][i], 1e-4) << kGammaRows[i];
    const double df = std::min(std::floor(ref[tag + "_dfprod"][i]), own[i]);
    EXPECT_EQ(rows[i][3], df) << kGammaRows[i];
  }
}

}  // namespace

// Five imputed data sets (mice), one run each, the last with -e: the averaged file equals
// mice::pool.scalar; the state file is gone afterwards. With the third run failing, the title
// names it and the average is that of the other four.
TEST(Veq3ResultFiles, ImputationSeriesEqualsPoolScalar) {
  for (int failthird : {0, 1}) {
    e2e::WorkDir w;
    for (int k = 1; k <= 5; ++k)
      buildmdm3(w, "veq3/series_mi" + std::to_string(k) + ".csv", "mi" + std::to_string(k) + ".mdm",
                {{2, "Y"}, {3, "X"}}, {}, {{4, "Z"}}, [&](std::vector<double>& row) {
                  if (failthird && k == 3) row[2] = 0.0;  // an all-zero outcome ends the run
                });
    writefile(w.path("mi.veq"), std::string(kSeriesModel) + "OUTPUT:mi.lis\n");
    std::vector<double> own;
    for (int k = 0; k < 5; ++k) {
      std::vector<std::string> args{"-mi" + std::to_string(k)};
      if (k == 4) args.push_back("-e");
      args.push_back("mi" + std::to_string(k + 1) + ".mdm");
      args.push_back("mi.veq");
      auto r = veq3(w, args);
      EXPECT_EQ(r.exitcode, failthird && k == 2 ? 100 : 0) << k << r.out;
      if (k == 0) {
        for (const auto& row : fixedtable(readfile(w.path("mi.1")))) own.push_back(row.size() > 3 ? row[3] : 0.0);
        ASSERT_EQ(own.size(), 3u);
      }
    }
    EXPECT_FALSE(exists(w.path("mixyzzy.dat")));
    const std::string avg = readfile(w.path("mi.avg"));
    EXPECT_NE(avg.find("\fTHE AVERAGED RESULTS FOR THIS MULTIPLE IMPUTATION RUN\n"), std::string::npos) << avg;
    EXPECT_EQ(avg.find("These results do not reflect") != std::string::npos, failthird != 0) << avg;
    if (failthird) {
      EXPECT_NE(avg.find("the failed sub analysis: 3 "), std::string::npos) << avg;
    }
    // The head of the first listing, with the averaged file's own name.
    EXPECT_EQ(avg.find(" Specifications for this VEQ3 run"), readfile(w.path("mi.1")).find(" Specifications for this VEQ3 run"));
    checkaveraged(avg, failthird ? "mi4" : "mi", own);
  }
}

// A last run that fails still leaves the averaged file of the runs before it, naming itself; as it
// failed before its degrees of freedom existed, the tables that need them are left out.
TEST(Veq3ResultFiles, FailedLastRunAveragesTheOthers) {
  e2e::WorkDir w;
  for (int k = 1; k <= 3; ++k)
    buildmdm3(w, "veq3/series_mi" + std::to_string(k) + ".csv", "mi" + std::to_string(k) + ".mdm",
              {{2, "Y"}, {3, "X"}}, {}, {{4, "Z"}}, [&](std::vector<double>& row) {
                if (k == 3) row[2] = 0.0;
              });
  writefile(w.path("mi.veq"), std::string(kSeriesModel) + "OUTPUT:mi.html\n");
  for (int k = 0; k < 3; ++k) {
    std::vector<std::string> args{"-mi" + std::to_string(k)};
    if (k == 2) args.push_back("-e");
    args.push_back("mi" + std::to_string(k + 1) + ".mdm");
    args.push_back("mi.veq");
    auto r = veq3(w, args);
    EXPECT_EQ(r.exitcode, k == 2 ? 100 : 0) << k << r.out;
  }
  EXPECT_FALSE(exists(w.path("mixyzzy.dat")));
  const std::string avg = readfile(w.path("mi_avg.html"));
  EXPECT_NE(avg.find("<h2>The Averaged Results for this Multiple Imputation Run</h2>\n"
                     "\nThese results do not reflect the failed sub analysis: 3 <br>\n<br>\n"),
            std::string::npos)
      << avg;
  EXPECT_NE(avg.find("Standard error of"), std::string::npos) << avg;
  EXPECT_EQ(avg.find("Final estimation of fixed effects"), std::string::npos) << avg;
}

// Three plausible values in one run: three numbered listings and the averaged one, which equals
// the combination of the three lmer fits; its text and HTML forms are kept as golden files.
TEST(Veq3ResultFiles, PlausibleValuesAverageInOneRun) {
  for (int html : {0, 1}) {
    e2e::WorkDir w;
    buildmdm3(w, "veq3/series_pv.csv", "pv.mdm", {{2, "X"}, {4, "Y1"}, {5, "Y2"}, {6, "Y3"}}, {}, {{3, "Z"}});
    std::string model = kSeriesModel;
    model.replace(model.find("LEVEL1:Y="), 9, "LEVEL1:Y1=");
    writefile(w.path("pv.veq"), model + (html ? "OUTPUT:pv.html\n" : "OUTPUT:pv.lis\n") + "PLAUSVALS:Y1,Y2,Y3\n");
    auto r = veq3(w, {"pv.mdm", "pv.veq"});
    ASSERT_EQ(r.exitcode, 0) << r.out;
    for (int k = 1; k <= 3; ++k)
      EXPECT_TRUE(exists(w.path(html ? "pv_" + std::to_string(k) + ".html" : "pv." + std::to_string(k)))) << k;
    const std::string avg = readfile(w.path(html ? "pv_avg.html" : "pv.avg"));
    veqtest::comparegolden(avg, html ? "veq3/golden/pv_avg.html" : "veq3/golden/pv_avg.txt");
    if (html) continue;
    EXPECT_NE(avg.find("\fTHE AVERAGED RESULTS FOR THIS PLAUSIBLE VALUE RUN\n"), std::string::npos);
    EXPECT_NE(avg.find(" The plausible variables are:       Y1,      Y2,      Y3\n"), std::string::npos) << avg;
    std::vector<double> own;
    for (const auto& row : fixedtable(readfile(w.path("pv.1")))) own.push_back(row.size() > 3 ? row[3] : 0.0);
    ASSERT_EQ(own.size(), 3u);
    checkaveraged(avg, "pv", own);
    // Each pass analysed its own plausible value.
    EXPECT_NE(readfile(w.path("pv.3")).find("The outcome variable is       Y3"), std::string::npos);
  }
}

// Series a user can start by hand: -e before -mi, a run number twice (refused, the series goes
// on), runs of a model without Z then the last with it. Each averages the three data sets as the
// sound series does or ends with code 100 and its reason, never with a wrong average.
TEST(Veq3ResultFiles, MisorderedRepeatedAndMixedSeries) {
  struct Case {
    const char* what;
    std::vector<std::vector<std::string>> runs;  // options and the data set; "+" ends a run without Z
    const char* reason;                           // of the last run, or null: the sound average
  } cases[] = {
      {"-e before -mi", {{"-mi0", "1"}, {"-mi1", "2"}, {"-e", "-mi2", "3"}}, nullptr},
      {"a run number twice", {{"-mi0", "1"}, {"-mi1", "2"}, {"-mi1", "2"}, {"-mi2", "-e", "3"}}, nullptr},
      {"runs of different models", {{"-mi0", "1+"}, {"-mi1", "2+"}, {"-mi2", "-e", "3"}},
       "The runs of this imputation series fit different models: they cannot be averaged"},
      {"the runs in another order", {{"-mi0", "1"}, {"-mi2", "3"}, {"-mi1", "-e", "2"}}, nullptr},
      {"a run number skipped", {{"-mi0", "1"}, {"-mi2", "2"}, {"-mi3", "-e", "3"}},
       "The runs of this imputation series are numbered 0 to 2, but run 3 is recorded too: they cannot be averaged"},
  };
  e2e::WorkDir proto;
  for (int k = 1; k <= 3; ++k)
    buildmdm3(proto, "veq3/series_mi" + std::to_string(k) + ".csv", "mi" + std::to_string(k) + ".mdm",
              {{2, "Y"}, {3, "X"}}, {}, {{4, "Z"}});
  std::string model = std::string(kSeriesModel) + "OUTPUT:mi.lis\n", nomodel = model;
  nomodel.replace(nomodel.find("+Z+"), 3, "+");
  auto setup = [&](const e2e::WorkDir& w) {
    for (int k = 1; k <= 3; ++k) {
      const std::string name = "mi" + std::to_string(k) + ".mdm";
      std::filesystem::copy_file(proto.path(name), w.path(name));
    }
    writefile(w.path("mi.veq"), model);
    writefile(w.path("noz.veq"), nomodel);
  };
  e2e::WorkDir sound;
  setup(sound);
  for (int k = 0; k < 3; ++k) {
    std::vector<std::string> args{"-mi" + std::to_string(k)};
    if (k == 2) args.push_back("-e");
    args.push_back("mi" + std::to_string(k + 1) + ".mdm");
    args.push_back("mi.veq");
    ASSERT_EQ(veq3(sound, args).exitcode, 0) << k;
  }
  const auto want = fixedtable(readfile(sound.path("mi.avg")));
  ASSERT_EQ(want.size(), 3u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    e2e::WorkDir w;
    setup(w);
    e2e::ProgResult r;
    for (size_t i = 0; i < c.runs.size(); ++i) {
      std::vector<std::string> args(c.runs[i].begin(), c.runs[i].end() - 1);
      std::string set = c.runs[i].back();
      const bool noz = set.back() == '+';
      if (noz) set.pop_back();
      args.push_back("mi" + set + ".mdm");
      args.push_back(noz ? "noz.veq" : "mi.veq");
      r = veq3(w, args);
      const bool repeat = i > 0 && c.runs[i] == c.runs[i - 1];
      if (i + 1 < c.runs.size()) EXPECT_EQ(r.exitcode, repeat ? 100 : 0) << i << r.out;
      if (repeat) {
        EXPECT_NE(r.out.find("Run 1 of this imputation series is already in mixyzzy.dat"), std::string::npos) << r.out;
      }
    }
    EXPECT_FALSE(exists(w.path("mixyzzy.dat")));
    if (c.reason) {
      EXPECT_EQ(r.exitcode, 100);
      EXPECT_NE(r.out.find(c.reason), std::string::npos) << r.out;
      continue;
    }
    ASSERT_EQ(r.exitcode, 0) << r.out;
    EXPECT_EQ(fixedtable(readfile(w.path("mi.avg"))), want);
  }
}

// A series of one run (-mi0 -e): the averaged file holds that run's estimates, with the note that
// no between-run variance can be formed.
TEST(Veq3ResultFiles, SeriesOfOneRun) {
  e2e::WorkDir w;
  buildmdm3(w, "veq3/series_mi1.csv", "mi1.mdm", {{2, "Y"}, {3, "X"}}, {}, {{4, "Z"}});
  writefile(w.path("mi.veq"), std::string(kSeriesModel) + "OUTPUT:one.lis\n");
  auto r = veq3(w, {"-mi0", "-e", "mi1.mdm", "mi.veq"});
  ASSERT_EQ(r.exitcode, 0) << r.out;
  EXPECT_FALSE(exists(w.path("mixyzzy.dat")));
  const std::string avg = readfile(w.path("one.avg"));
  EXPECT_NE(avg.find("between-run variances and Rubin's degrees of"), std::string::npos) << avg;
  const auto own = fixedtable(readfile(w.path("one.1"))), got = fixedtable(avg);
  ASSERT_EQ(got.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    ASSERT_GE(got[i].size(), 4u);
    ASSERT_GE(own[i].size(), 4u);
    for (int c = 0; c < 4; ++c) EXPECT_EQ(got[i][c], own[i][c]) << kGammaRows[i] << " column " << c;
  }
}

// The averaged report tests the hypotheses on the averaged gammas and their total covariance: a
// contrast on one gamma gives (gamma / se)^2 of the averaged fixed-effects tables, model-based
// and robust.
TEST(Veq3ResultFiles, SeriesTestsHypothesesOnTheAverages) {
  e2e::WorkDir w;
  for (int k = 1; k <= 3; ++k)
    buildmdm3(w, "veq3/series_mi" + std::to_string(k) + ".csv", "mi" + std::to_string(k) + ".mdm",
              {{2, "Y"}, {3, "X"}}, {}, {{4, "Z"}});
  writefile(w.path("mi.veq"), std::string(kSeriesModel) + "GAMMA1:0,1,0\nOUTPUT:mi.lis\n");
  for (int k = 0; k < 3; ++k) {
    std::vector<std::string> args{"-mi" + std::to_string(k)};
    if (k == 2) args.push_back("-e");
    args.push_back("mi" + std::to_string(k + 1) + ".mdm");
    args.push_back("mi.veq");
    auto r = veq3(w, args);
    ASSERT_EQ(r.exitcode, 0) << k << r.out;
  }
  const std::string avg = readfile(w.path("mi.avg"));
  size_t p = 0;
  for (int table = 0; table < 2; ++table) {
    p = avg.find("Final estimation of fixed effects", p);
    ASSERT_NE(p, std::string::npos) << avg;
    const std::vector<double> row = e2e::numbersafter(avg, "Z, G001", p);
    ASSERT_GE(row.size(), 2u) << avg;
    const size_t c = avg.find("Chi-square statistic = ", p);
    ASSERT_NE(c, std::string::npos) << avg;
    const double chi2 = std::atof(avg.c_str() + c + std::strlen("Chi-square statistic = "));
    const double t = row[0] / row[1];
    // The table prints six decimals of gamma and se.
    EXPECT_NEAR(chi2, t * t, 1e-3 * t * t) << table;
    p = c + 1;
  }
}
