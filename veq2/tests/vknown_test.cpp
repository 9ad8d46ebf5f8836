// The known-variance exploratory table and level-2 residual file on hand-made final estimates.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/stats/distrib.h"
#include "common/io/names.h"
#include "common/report/output.h"
#include "veq2/model/modelspec.h"
#include "veq2/model/mdmstate.h"
#include "veq2/nonlinear/vknown.h"

namespace {

using namespace veq2;

// J units of one statistic, n2 level-2 variables x_jv = (v + 1) * j + j * j % 5; u_j given.
void setup(int n2, const std::vector<double>& u, const std::vector<char>& usable, const char* coefname) {
  resetmodelspec();
  resetmdmstate();
  const long J = static_cast<long>(u.size());
  counts.n2 = n2;
  counts.J = J;
  varnames.l2names.assign(static_cast<size_t>(n2) + 1, veq::blankname);
  varnames.l2names[0] = veq::makename("INTRCPT2", 8);
  for (int v = 1; v <= n2; ++v) varnames.l2names[static_cast<size_t>(v)] = veq::makename("V" + std::to_string(v), 8);
  l2.l2data.assign(static_cast<size_t>(J) * n2, 0.0);
  for (long j = 0; j < J; ++j)
    for (int v = 0; v < n2; ++v) l2.l2data[static_cast<size_t>(j) * n2 + v] = (v + 1) * j + (j * j) % 5;
  mia.coefnames = {veq::makename(coefname, 8)};
  mia.nl2extra.assign(2, 0);
  mia.l2extra.assign(24, -99);
  mia.l2resuse.assign(static_cast<size_t>(n2) + 1, 0);
  VknownData& d = vkdata;
  d = VknownData{};
  d.Q = 1;
  d.F = 1;
  d.J = J;
  d.usable = usable;
  d.n = 0;
  for (char c : usable) d.n += c ? 1 : 0;
  d.u = u;
  d.bhat.assign(static_cast<size_t>(J), 0.0);
  d.fit.assign(static_cast<size_t>(J), 0.0);
  for (long j = 0; j < J; ++j) {
    d.bhat[static_cast<size_t>(j)] = 1.0 + u[static_cast<size_t>(j)] + 0.5;
    d.fit[static_cast<size_t>(j)] = 1.0;
    char id[13];
    std::snprintf(id, sizeof id, "%12s", ("U" + std::to_string(j)).c_str());
    std::memcpy(d.ids.emplace_back().c, id, 13);
  }
  d.Dinv.assign(static_cast<size_t>(J), 4.0);
}

std::string capture(void (*f)()) {
  FILE* out = std::tmpfile();
  veq::outfile = out;
  veq::htmlmode = 0;
  f();
  std::fflush(out);
  std::rewind(out);
  std::string s;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, out)) > 0) s.append(buf, n);
  std::fclose(out);
  veq::outfile = nullptr;
  return s;
}

TEST(VknownExploratory, EightCandidatesPrintInGroupsOfSixAndTwo) {
  setup(8, {0.3, -0.2, 0.5, 0.1, -0.4, 0.2, 0.0, -0.1}, std::vector<char>(8, 1), "Y");
  mia.nl2extra[0] = 8;
  for (int m = 0; m < 8; ++m) mia.l2extra[static_cast<size_t>(m)] = m + 1;
  const std::string s = capture(vkexploratory);
  const std::string pad(25, ' ');
  const size_t g1 = s.find("\n" + pad + "       V1       V2       V3       V4       V5       V6\n        Y, B0\n");
  const size_t g2 = s.find("\n" + pad + "       V7       V8\n        Y, B0\n");
  ASSERT_NE(g1, std::string::npos) << s;
  ASSERT_NE(g2, std::string::npos) << s;
  EXPECT_LT(g1, g2);
  EXPECT_EQ(s.find(" Level-1 Coefficient      Potential Level-2 Predictors\n"), s.find(" Level-1 Coefficient"));
}

TEST(VknownExploratory, TwoUsableUnitsTakeTheFixedResidualVariance) {
  // Unit 1 is not usable: it enters neither the means nor the sums.
  setup(1, {-1.0, 50.0, 1.0}, {1, 0, 1}, "Y");
  mia.nl2extra[0] = 1;
  mia.l2extra[0] = 1;
  // x = 0 and 2 for the usable units: b = 1, S_xx = 2, s^2 = 1e-7, SE = sqrt(5e-8), t = b / SE.
  l2.l2data = {0.0, 99.0, 2.0};
  const std::string s = capture(vkexploratory);
  EXPECT_NE(s.find("    Coefficient             1.000\n"), std::string::npos) << s;
  EXPECT_NE(s.find("    Standard Error          0.000\n"), std::string::npos) << s;
  EXPECT_NE(s.find("    t value              4472.136\n"), std::string::npos) << s;
}

struct ResidCase {
  const char* name;
  int nres;
  std::vector<char> usable;
  std::vector<bool> dmissing;
  std::string expect;  // the file, with @0 and @1 for the CHIPCT values of the ranks 0 and 1 of two
};

TEST(VknownResidFile, SystatCommandFile) {
  int err = 0;
  const double c0 = veq::chisqpct(0.25, 1, veq::lngamma(0.5), &err);
  const double c1 = veq::chisqpct(0.75, 1, veq::lngamma(0.5), &err);
  auto f11 = [](double x) {
    char b[32];
    std::snprintf(b, sizeof b, "%11.4lf", x);
    return std::string(b);
  };
  // Three units: u = 0.5, -1, 0.25 with D_j = 4 (MDIST 1, 4, 0.25); unit 2 without D_j.
  const std::string head = "SAVE RESFIL2\nLRECL=255\nINPUT (ID$,CHIPCT,MDIST,\nEB   SES,\nOL   SES,\nFV   SES,\n";
  // With no level-2 variable the format has no group for them and the units no line.
  const std::string none = head + "\n),($12,2*#11,/ 1*#11/ 1*#11/ 1*#11)\nRUN\n" +
                           "          U0" + f11(c0) + f11(1.0) + "\n     0.5000\n     1.0000\n     1.0000\n" +
                           "          U1" + f11(c1) + f11(4.0) + "\n    -1.0000\n    -0.5000\n     1.0000\n" +
                           "          U2" + f11(-99) + f11(-99) + "\n     0.2500\n     0.7500\n     1.0000\n";
  // Twenty-two level-2 variables: their line would pass LRECL=255, so it wraps at seven values.
  std::string names;
  for (int m = 0; m < 22; ++m) {
    char b[16];
    std::snprintf(b, sizeof b, "%8.8s, ", veq::makename("V" + std::to_string(m + 1), 8).c);
    names += b;
    if (m % 7 == 0) names += "\n";
  }
  std::string wide = head + names + "\n),($12,2*#11,/ 1*#11/ 1*#11/ 1*#11,/ 7*#12/ 7*#12/ 7*#12/ 1*#12)\nRUN\n";
  ResidCase cases[] = {
      {"no level-2 variables", 0, {1, 1, 1}, {false, false, true}, none},
      {"wrapped level-2 line", 22, {1, 0, 1}, {false, false, false}, wide},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    setup(c.nres, {0.5, -1.0, 0.25}, c.usable, "SES");
    for (int m = 0; m < c.nres; ++m) mia.l2resuse[static_cast<size_t>(m)] = m + 1;
    mc.nl2res = c.nres;
    for (size_t j = 0; j < c.dmissing.size(); ++j)
      if (c.dmissing[j]) vkdata.Dinv[j] = -99.0;
    settings.resfil2name = "RESFIL2.CMD";
    vkresidfile();
    std::ifstream in("RESFIL2.CMD", std::ios::binary);
    const std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (c.nres == 0) {
      EXPECT_EQ(got, c.expect);
      continue;
    }
    // Units 0 and 2 (unit 1 is not usable), each with four lines of 7, 7, 7 and 1 level-2 values.
    ASSERT_EQ(got.substr(0, c.expect.size()), c.expect);
    std::string rest = got.substr(c.expect.size());
    EXPECT_EQ(rest.substr(0, 12), "          U0");
    int lines = 0;
    for (char ch : rest) lines += ch == '\n' ? 1 : 0;
    EXPECT_EQ(lines, 2 * (4 + 4));
    size_t l2at = 0;
    for (int k = 0; k < 4; ++k) l2at = rest.find('\n', l2at) + 1;
    EXPECT_EQ(rest.substr(l2at, rest.find('\n', l2at) - l2at).size(), 7u * 12u);
    EXPECT_EQ(rest.find("U1"), std::string::npos);
  }
}

}  // namespace
