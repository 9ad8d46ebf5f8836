// The averaged fixed effects of a linear imputation series over three MDM files, checked against
// the three runs' own listings: the estimate is the mean of the runs', its variance the mean of
// the runs' covariance matrices divided by sigma2, times the mean sigma2, plus (1 + 1/M) times
// the between-run variance. With sigma2 estimated that differs from Rubin's mean of the runs'
// variances by the runs' covariance of sigma2 and V / sigma2 (README).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "e2efixture.h"
#include "veq3support.h"

namespace {

TEST(Veq3MiSeries, AveragedStandardErrorsFromTheRunsListings) {
  e2e::WorkDir w;
  const std::vector<std::vector<double>> rows = e2e::readcsv("veq3/bslope3.csv");
  for (int k = 1; k <= 3; ++k) {
    std::string l1, l2, l3;
    char buf[96];
    int last2 = -1, last3 = -1;
    for (size_t i = 0; i < rows.size(); ++i) {
      const int k3 = static_cast<int>(rows[i][0]), k2 = static_cast<int>(rows[i][1]);
      const double y = rows[i][2] + 0.3 * k * (static_cast<double>(i % 7) - 3.0) / 3.0;
      std::snprintf(buf, sizeof buf, "%4d%4d%14.4f%14.4f\n", k3, k2, y, rows[i][3]);
      l1 += buf;
      if (k2 != last2) {
        std::snprintf(buf, sizeof buf, "%4d%4d%14.4f\n", k3, k2, k2 / 1000.0);
        l2 += buf;
      }
      if (k3 != last3) {
        std::snprintf(buf, sizeof buf, "%4d%14.4f\n", k3, k3 / 1000.0);
        l3 += buf;
      }
      last2 = k2;
      last3 = k3;
    }
    e2e::makemdm3(w, l1, l2, l3,
                  "#VEQ3 MDM CREATION TEMPLATE\nrawdattype:ascii\nl1fname:l1.dat\nl2fname:l2.dat\nl3fname:l3.dat\n"
                  "numl1var:2\nnuml2var:1\nnuml3var:1\nl1format:(A4,A4,2F14.4)\nl2format:(A4,A4,F14.4)\n"
                  "l3format:(A4,F14.4)\nl1missing:n\nmdmname:mi" + std::to_string(k) +
                      ".mdm\n*begin l1vars\nY\nX\n*end l1vars\n*begin l2vars\nW\n*end l2vars\n*begin l3vars\nZ\n"
                      "*end l3vars\n");
  }
  e2e::writefile(w.path("mi.veq"),
                 "NUMIT:1000\nSTOPVAL:0.0000000001\nLEVEL1:Y=INTRCPT1+X+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+RANDOM/\n"
                 "LEVEL3:INTRCPT2=INTRCPT3+RANDOM/\nLEVEL2:X=INTRCPT2/\nLEVEL3:INTRCPT2=INTRCPT3/\n"
                 "LEVEL1DELETION:NONE\nRESFIL2:N\nRESFIL3:N\nHYPOTH:n\nCONSTRAIN:N\nLVR-BETA:N\nFULLOUTPUT:N\n"
                 "OUTPUT:mi.lis\nTITLE:mi\n");
  for (int k = 0; k < 3; ++k) {
    std::vector<std::string> args{"-mi" + std::to_string(k)};
    if (k == 2) args.push_back("-e");
    args.push_back("mi" + std::to_string(k + 1) + ".mdm");
    args.push_back("mi.veq");
    e2e::ProgResult r = e2e::runveq3(w, args, 60);
    ASSERT_EQ(r.exitcode, 0) << k << r.out;
  }
  const char* rowsof[] = {"INTRCPT3, G000", "INTRCPT3, G100"};
  const std::string avg = e2e::readfile(w.path("mi.avg"));
  for (const char* row : rowsof) {
    SCOPED_TRACE(row);
    const int M = 3;
    std::vector<double> g, se, s2;
    for (int k = 1; k <= M; ++k) {
      const std::string lis = e2e::readfile(w.path("mi." + std::to_string(k)));
      std::vector<double> s = e2e::numbersafter(lis, " sigma^2 =");
      std::vector<double> v = e2e::numbersafter(lis, row, lis.find("Final estimation of fixed effects"));
      ASSERT_FALSE(s.empty());
      ASSERT_GE(v.size(), 2u);
      s2.push_back(s[0]);
      g.push_back(v[0]);
      se.push_back(v[1]);
    }
    double gbar = 0.0, s2bar = 0.0, vs = 0.0, w0 = 0.0, b = 0.0;
    for (int k = 0; k < M; ++k) {
      gbar += g[k] / M;
      s2bar += s2[k] / M;
      vs += se[k] * se[k] / s2[k] / M;
      w0 += se[k] * se[k] / M;
    }
    for (int k = 0; k < M; ++k) b += (g[k] - gbar) * (g[k] - gbar) / (M - 1);
    std::vector<double> a = e2e::numbersafter(avg, row, avg.find("Final estimation of fixed effects"));
    ASSERT_GE(a.size(), 2u) << avg;
    EXPECT_NEAR(a[0], gbar, 1e-6);
    // The printed values carry 6 places: allow their rounding through the formula.
    EXPECT_NEAR(a[1], std::sqrt(s2bar * vs + (1.0 + 1.0 / M) * b), 3e-6);
    // Rubin's rule of the listed values, for the record: it differs in the 4th digit here.
    RecordProperty(std::string("rubin_") + row, std::to_string(std::sqrt(w0 + (1.0 + 1.0 / M) * b)));
  }
}

}  // namespace
