// An outcome value so large that its square overflows: the start-up of nokt and nokt2 ends with a
// message naming the starting values, no fix-up menu is shown and the listing holds no nan or inf.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "e2efixture.h"
#include "noktfixtures.h"
#include "runprog.h"

namespace {

using e2e::readfile;
using e2e::writefile;

using e2e::runin;

// A value printed as no number ("nan", "-inf"; a word such as "info" is none).
bool nonnumber(const std::string& text) {
  static const std::regex bad("\\b(nan|inf)\\b", std::regex::icase);
  return std::regex_search(text, bad);
}

void expectstopped(const e2e::WorkDir& w, const e2e::ProgResult& r, const std::string& which) {
  EXPECT_EQ(r.exitcode, 100) << r.out;
  EXPECT_NE(r.out.find("The starting values of " + which + " are not finite numbers"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Do you wish to"), std::string::npos) << r.out;
  const std::string out = readfile(w.path("o.txt"));
  EXPECT_FALSE(nonnumber(out)) << out;
}

TEST(NoktExtremeValues, StartUpEndsWithAMessage) {
  // Eight persons at four occasions; person 2's first value is replaced.
  std::string l1, l2;
  for (int p = 1; p <= 8; ++p) {
    char buf[128];
    std::snprintf(buf, sizeof buf, "P%02d%12.3f\n", p, 0.25 * p);
    l2 += buf;
    for (int t = 0; t < 4; ++t) {
      std::snprintf(buf, sizeof buf, "P%02d%12.4f%12.4f", p, 20.0 + t + ((p * 7 + t * 3) % 5) * 0.7, 1.0 * t);
      std::string line = buf;
      if (p == 2 && t == 0) line = "P02       1e200      0.0000";
      for (int k = 0; k < 4; ++k) line += k == t ? "      1.0000" : "      0.0000";
      l1 += line + "\n";
    }
  }
  const struct {
    const char* what;
    const char* extra;
    const char* which;
  } cases[] = {{"with the unrestricted model", "", "D(0)"}, {"UNRESTRICTED:N", "UNRESTRICTED:N\n", "tau"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    e2e::WorkDir w;
    writefile(w.path("l1.dat"), l1);
    writefile(w.path("l2.dat"), l2);
    writefile(w.path("t.mdmt"),
              "#NOKT MDM CREATION TEMPLATE\nrawdattype:ascii\nnuml1var:6\nnuml2var:1\nl1format:(A3,6F12.4)\n"
              "l2format:(A3,F12.3)\nl1fname:l1.dat\nl2fname:l2.dat\nmdmname:b.mdm\n*begin l1vars\ny\ntime\no1\no2\no3\no4\n"
              "*end l1vars\n*begin l2vars\nw\n*end l2vars\n*begin indicvars\no1\no2\no3\no4\n*end indicvars\n");
    writefile(w.path("m.nkt"), std::string("LEVEL1:Y=INTRCPT1+TIME+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+RANDOM\n"
                                           "LEVEL2:TIME=INTRCPT2\nR_E_MODEL:HOMOL1VAR\n") +
                                   c.extra + "NUMIT:50\nLVR:N\nTITLE:t\nOUTPUT:o.txt\n");
    ASSERT_EQ(runin(w, "nokt", {"-r", "t.mdmt"}).exitcode, 0);
    expectstopped(w, runin(w, "nokt", {"b.mdm", "m.nkt"}), c.which);
  }
}

TEST(NoktExtremeValues, Nokt2StartUpEndsWithAMessage) {
  const std::string data = std::string(VEQ_TEST_DATA) + "/nokt2/";
  e2e::WorkDir w;
  std::string l1 = readfile(data + "l1.dat");
  l1.replace(7, 10, "     1e200");  // the first record's SCORE
  writefile(w.path("l1.dat"), l1);
  writefile(w.path("t.mdmt"), e2e::nokt2template(w.path("l1.dat")));
  writefile(w.path("m.nkt"),
            "LEVEL1:SCORE=INTRCPT1+TIME+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+RANDOM\nLEVEL3:INTRCPT2=INTRCPT3+RANDOM\n"
            "LEVEL2:TIME=INTRCPT2\nLEVEL3:INTRCPT2=INTRCPT3\n"
            "R_E_MODEL:HOMOL1VAR\nNUMIT:50\nTITLE:t\nHYPOTH:N\nOUTPUT:o.txt\n");
  ASSERT_EQ(runin(w, "nokt2", {"-r", "t.mdmt"}).exitcode, 0);
  expectstopped(w, runin(w, "nokt2", {"data.mdm", "m.nkt"}), "D(0)");
}

}  // namespace

namespace {

// The correlations the listing prints under every "(as correlations)" heading.
std::vector<double> listedcorrelations(const std::string& out) {
  std::vector<double> v;
  for (size_t at = out.find("(as correlations)"); at != std::string::npos; at = out.find("(as correlations)", at + 1)) {
    size_t line = out.find('\n', at);
    while (line != std::string::npos && line + 1 < out.size() && out[line + 1] != '\n') {
      const size_t end = out.find('\n', line + 1);
      std::string text = out.substr(line + 1, end - line - 1);
      size_t p = 0;
      while (p < text.size()) {
        const size_t b = text.find_first_not_of(' ', p);
        if (b == std::string::npos) break;
        const size_t e = text.find(' ', b);
        const std::string tok = text.substr(b, e == std::string::npos ? std::string::npos : e - b);
        char* stop = nullptr;
        const double x = std::strtod(tok.c_str(), &stop);
        // A correlation is printed "%6.3lf": one digit, a point and three decimals.
        const size_t dot = tok.find('.');
        if (!tok.empty() && *stop == '\0' && dot != std::string::npos && tok.size() - dot == 4 && dot <= 2) v.push_back(x);
        p = e == std::string::npos ? text.size() : e;
      }
      line = end;
    }
  }
  return v;
}

TEST(NoktExtremeValues, Nokt2ModelWithoutGroupVarianceListsNoImpossibleCorrelation) {
  // The fixture with its SCORE replaced by noise: tau(beta) has nothing to estimate and the steps
  // shrink it towards 0, next to the boundary of the covariance matrices; whether its steps reach
  // the maximum or cannot go on, the model is reported with its fixed effects and deviance, and
  // the correlations it lists are possible ones.
  const std::string data = std::string(VEQ_TEST_DATA) + "/nokt2/";
  e2e::WorkDir w;
  std::string l1 = readfile(data + "l1.dat"), noisy;
  unsigned long long x = 2;
  for (size_t a = 0; a < l1.size();) {
    const size_t b = l1.find('\n', a);
    std::string line = l1.substr(a, b - a);
    a = b == std::string::npos ? l1.size() : b + 1;
    if (line.empty()) continue;
    double s = 0.0;
    for (int k = 0; k < 3; ++k) {
      x = (x * 1103515245ULL + 12345ULL) % 2147483648ULL;
      s += static_cast<double>(x) / 2147483648.0;
    }
    char buf[16];
    std::snprintf(buf, sizeof buf, "%10.3f", 20.0 + 3.0 * (s - 1.5));
    line.replace(7, 10, buf);
    noisy += line + "\n";
  }
  writefile(w.path("l1.dat"), noisy);
  writefile(w.path("t.mdmt"), e2e::nokt2template(w.path("l1.dat")));
  writefile(w.path("m.nkt"),
            "LEVEL1:SCORE=INTRCPT1+TIME+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+RANDOM\nLEVEL3:INTRCPT2=INTRCPT3+RANDOM\n"
            "LEVEL2:TIME=INTRCPT2+RANDOM\nLEVEL3:INTRCPT2=INTRCPT3+RANDOM\n"
            "R_E_MODEL:HOMOL1VAR\nNUMIT:200\nTITLE:t\nHYPOTH:N\nOUTPUT:o.txt\n");
  ASSERT_EQ(runin(w, "nokt2", {"-r", "t.mdmt"}).exitcode, 0);
  const e2e::ProgResult r = runin(w, "nokt2", {"data.mdm", "m.nkt"});
  EXPECT_EQ(r.exitcode, 0) << r.out;
  const std::string out = readfile(w.path("o.txt"));
  const size_t homo = out.find("OUTPUT FOR RANDOM EFFECTS MODEL WITH HOMOGENEOUS LEVEL-1 VARIANCE");
  ASSERT_NE(homo, std::string::npos) << out;
  EXPECT_NE(out.find("Final estimation of fixed effects", homo), std::string::npos) << out;
  EXPECT_NE(out.find(" Deviance                       =", homo), std::string::npos) << out;
  EXPECT_NE(out.find("Summary of Model Fit", homo), std::string::npos) << out;
  const std::vector<double> c = listedcorrelations(out);
  EXPECT_FALSE(c.empty());
  for (double v : c) EXPECT_LE(std::fabs(v), 1.0) << out;
  EXPECT_FALSE(nonnumber(out)) << out;
}

}  // namespace
