// Laplace and EM Laplace iterations that cannot go on after accepted iterations end the stage on
// the last accepted (or best) estimates, as a user runs veq2 and veq3: exit 0, the note that says
// why the iterations ended, the estimates of that iteration (those a run limited to it reports),
// no nan or inf anywhere, and a listing that names exactly the files that were written; the run
// that the iteration limit ends at the same estimates says so. The data (tools/veq2/nlderiv/
// fallback_fixtures.R) are small Bernoulli units with large variances.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "e2efixture.h"
#include "runprog.h"
#include "veq3support.h"

namespace {

namespace fs = std::filesystem;

struct Case {
  const char* name;
  int program;          // 2: veq2, 3: veq3
  const char* fixture;  // under nlderiv/
  const char* stage;    // the command line of the stage, "%d" for its count
  int accepted;         // the iteration whose estimates stand
  int cap;              // a count that ends the same estimates by the iteration limit
  const char* consoleline;  // the console line of an iteration, "%d" for its number
  const char* note;         // the listing's note on why the iterations ended
  const char* limitline;    // the line of the run that the iteration limit ends
  const char* taufile;
  const char* gamfile;
  int ntau;  // the numbers of the tau file that are estimates
  int F;
};

const Case kCases[] = {
    {"veq2_laplace6", 2, "lap6_stop", "LAPLACE6:Y,%d\n", 4, 4, "The likelihood at Laplace iteration %d is ",
     "Fisher scoring could not go beyond the last accepted Laplace-6 iteration.\n"
     "The results above are those of the last accepted Laplace-6 iteration.\n",
     "WARNING: the Laplace-6 iterations were stopped by the iteration limit before convergence.\n",
     "tauvcl6.dat", "gamvcl.dat", 1, 3},
    {"veq2_laplace8", 2, "lap8_stop", "LAPLACE8:Y,%d\n", 16, 15, "The likelihood at Laplace-8 iteration %d is ",
     "The Laplace-8 likelihood or score is not a finite number at the new estimates.\n"
     "The results above are those of Laplace-8 iteration 16.\n",
     "WARNING: the Laplace-8 iterations were stopped by the iteration limit before convergence.\n",
     "tauvcl8.dat", "gamvcl8.dat", 1, 3},
    {"veq2_emlaplace", 2, "eml_stop", "LAPLACE:Y,%d\n", 57, 57, "The log-likelihood at EM Laplace-2 iteration %d is ",
     "The EM Laplace log-likelihood fell after iteration 57 (or could not be computed); the\n"
     "iterations stopped there and the results above are those of iteration 57.\n",
     "WARNING: the EM Laplace iterations were stopped by the iteration limit before convergence.\n",
     "tauvcl.dat", "gamvceml.dat", 1, 3},
    {"veq3_laplace6", 3, "lap6_stop3", "LAPLACE:Y,%d\n", 4, 4, "The likelihood at Laplace iteration %d is ",
     "Fisher scoring could not raise the Laplace likelihood any further.\n"
     "The results above are those of the last accepted Laplace iteration.\n",
     "WARNING: the Laplace iterations were stopped prior to convergence.\n",
     "tauvcl6.dat", "gamvcl6.dat", 2, 3},
};

// The files a listing can name; each must exist exactly when the listing names it.
const char* const kNameable2[] = {"tauvc.dat",  "tauvcl.dat",   "gamvcus.dat", "gamvcusr.dat",
                                  "gamvcpa.dat", "gamvcpar.dat", "gamvcl.dat"};
const char* const kNameable3[] = {"tauvc.dat",   "tauvcl6.dat",  "gamvcus.dat",
                                  "gamvcpa.dat", "gamvcpar.dat", "gamvcl6.dat"};

std::string fmt(const char* f, int n) {
  char buf[256];
  std::snprintf(buf, sizeof buf, f, n);
  return buf;
}

// A printed nan or inf (as printf writes them), not a word that holds the letters.
bool hasnonfinite(const std::string& s) {
  static const std::regex re("(^|[^A-Za-z])-?(nan|NAN|inf|INF)([^A-Za-z]|$)");
  return std::regex_search(s, re);
}

// The files the listing says it created ("name.dat, containing ..." or "name, containing ...").
std::set<std::string> namedfiles(const std::string& lis) {
  std::set<std::string> s;
  static const std::regex re("(^|\n)([A-Za-z0-9_]+)(\\.dat)?, containing ");
  for (auto it = std::sregex_iterator(lis.begin(), lis.end(), re); it != std::sregex_iterator(); ++it)
    s.insert((*it)[2].str() + ".dat");
  return s;
}

void buildmdm(const e2e::WorkDir& w, const Case& c) {
  const std::string csv = std::string("veq2/nlderiv/") + c.fixture + ".csv";
  if (c.program == 2) {
    e2e::ProgResult r = e2e::buildmdm(w, csv, {"Y", "X"}, {"W"}, "b.mdm");
    ASSERT_EQ(r.exitcode, 0) << r.out;
    return;
  }
  e2e::buildmdm3(w, csv, "b.mdm", {{2, "Y"}, {3, "M"}, {4, "X"}}, {{5, "W"}}, {{-1, "Z3"}});
}

std::string command(const Case& c, int count, const std::string& out) {
  const std::string stage = fmt(c.stage, count);
  if (c.program == 2)
    return "MACROIT:100,N\nMICROIT:1000\nSTOPMICRO:0.000000001\nSTOPMACRO:0.000001\nNONLIN:BERNOULLI\n"
           "LEVEL1:Y=INTRCPT1+X+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+W+RANDOM/\nLEVEL2:X=INTRCPT2/\nFIXSIGMA2:1.0\n"
           "HYPOTH:n\nLEV1OLS:0\nCONSTRAIN:N\nLVR:N\nRESFIL1:N\nRESFIL2:N\n" +
           stage + "PRINTVARIANCE-COVARIANCE:Y\nPOPAVIT:1\nFULLOUTPUT:N\nOUTPUT:" + out + "\nTITLE:nl\n";
  return "NONLIN:BERNOULLI\nMACROIT:100\nMICROIT:500\nSTOPMACRO:0.000001\n" + stage +
         "PRINTVARIANCE-COVARIANCE:Y\nFULLOUTPUT:N\nOUTPUT:" + out +
         "\nLEVEL1:Y=INTRCPT1+X+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+W+RANDOM/\nLEVEL3:INTRCPT2=INTRCPT3+RANDOM/\n"
         "LEVEL3:W=INTRCPT3/\nLEVEL2:X=INTRCPT2/\nLEVEL3:INTRCPT2=INTRCPT3/\nLEVEL1DELETION:NONE\nRESFIL2:N\n"
         "RESFIL3:N\nHYPOTH:n\nCONSTRAIN:N\nLVR-BETA:N\nTITLE:nl\n";
}

e2e::ProgResult run(const e2e::WorkDir& w, const Case& c, const std::string& cmd) {
  return c.program == 2 ? e2e::runveq2(w, "b.mdm " + cmd) : e2e::runveq3(w, {"b.mdm", cmd}, 60);
}

// The estimates of the stage's files: the first ntau numbers of the tau file, gamma.
std::vector<double> estimates(const e2e::WorkDir& w, const Case& c) {
  std::vector<double> t = e2e::numbers(e2e::readfile(w.path(c.taufile)));
  std::vector<double> g = e2e::numbers(e2e::readfile(w.path(c.gamfile)));
  if (t.size() < static_cast<size_t>(c.ntau) || g.size() < static_cast<size_t>(c.F)) return {};
  std::vector<double> e(t.begin(), t.begin() + c.ntau);
  e.insert(e.end(), g.begin(), g.begin() + c.F);
  return e;
}

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class NlStop : public ::testing::TestWithParam<Case> {};

TEST_P(NlStop, EndsOnTheLastAcceptedIteration) {
  const Case& c = GetParam();
  e2e::WorkDir w;
  buildmdm(w, c);
  e2e::writefile(w.path("b.veq"), command(c, 200, "b.lis"));
  e2e::ProgResult r = run(w, c, "b.veq");
  ASSERT_EQ(r.exitcode, 0) << r.out;
  const std::string lis = e2e::readfile(w.path("b.lis"));
  EXPECT_NE(lis.find(c.note), std::string::npos) << lis;
  EXPECT_FALSE(hasnonfinite(lis)) << lis;
  EXPECT_FALSE(hasnonfinite(r.out)) << r.out;
  // The likelihood the listing reports is that of the accepted iteration on the console, and no
  // later iteration was accepted.
  const std::string line = fmt(c.consoleline, c.accepted);
  const size_t at = r.out.find(line);
  ASSERT_NE(at, std::string::npos) << r.out;
  const std::string lik = r.out.substr(at + line.size(), r.out.find('\n', at) - at - line.size());
  EXPECT_NE(lis.find(" is " + lik + "\n"), std::string::npos) << lik << "\n" << lis;
  EXPECT_EQ(r.out.find(fmt(c.consoleline, c.accepted + 2)), std::string::npos) << r.out;
  // Every file the listing can name exists exactly when it names it.
  const std::set<std::string> named = namedfiles(lis);
  EXPECT_FALSE(named.empty()) << lis;
  std::vector<std::string> nameable;
  if (c.program == 2)
    nameable.assign(std::begin(kNameable2), std::end(kNameable2));
  else
    nameable.assign(std::begin(kNameable3), std::end(kNameable3));
  for (const std::string& f : nameable) EXPECT_EQ(fs::exists(w.path(f)), named.count(f) == 1) << f;
  for (const std::string& f : named) EXPECT_TRUE(fs::exists(w.path(f))) << f;
  // The estimates are finite and those of a run that the iteration limit ends there.
  const std::vector<double> got = estimates(w, c);
  ASSERT_EQ(got.size(), static_cast<size_t>(c.ntau + c.F));
  for (double x : got) EXPECT_TRUE(std::isfinite(x));
  for (const char* f : {c.taufile, c.gamfile}) fs::remove(w.path(f));
  e2e::writefile(w.path("cap.veq"), command(c, c.cap, "cap.lis"));
  r = run(w, c, "cap.veq");
  ASSERT_EQ(r.exitcode, 0) << r.out;
  // That run says that its limit, not convergence, ended the stage.
  const std::string cap = e2e::readfile(w.path("cap.lis"));
  EXPECT_NE(cap.find(c.limitline), std::string::npos) << cap;
  EXPECT_EQ(cap.find(c.note), std::string::npos) << cap;
  const std::vector<double> want = estimates(w, c);
  ASSERT_EQ(want.size(), got.size());
  for (size_t k = 0; k < got.size(); ++k) EXPECT_DOUBLE_EQ(got[k], want[k]) << k;
}

INSTANTIATE_TEST_SUITE_P(Stages, NlStop, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

}  // namespace
