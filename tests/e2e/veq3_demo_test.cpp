// The three-level demo of `make demo` (examples/demo3.*, data from gendemo3): built and fitted as
// examples/demo.sh runs it, its report holds lmer's estimates (tools/examples/demo3_lmer.R).
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "e2efixture.h"

namespace {

// Two steps up from VEQ_TEST_DATA reach the directory that holds examples/. A trailing slash in
// the macro would use up one of the steps.
const std::string kSource = std::filesystem::path(VEQ_TEST_DATA).parent_path().parent_path().string();

TEST(Veq3Demo, ReportHoldsLmerEstimates) {
  e2e::WorkDir w;
  e2e::ProgOptions o;
  o.cwd = w.dir;
  o.env = {"VEQ_NOW=2026-01-02T03:04:05"};
  for (const char* f : {"demo3.mdmt", "demo3.veq"})
    e2e::writefile(w.path(f), e2e::readfile(kSource + "/examples/" + f));
  // Runs before the build, since "." puts its output in the work directory, the cwd of each
  // program here.
  ASSERT_EQ(e2e::runprog({e2e::binpath("gendemo3"), "40", "5", "12", "2026", "."}, o).exitcode, 0);
  e2e::ProgResult r = e2e::runprog({e2e::binpath("veq3"), "-nowait", "-r", "demo3.mdmt"}, o);
  ASSERT_EQ(r.exitcode, 0) << r.out;
  r = e2e::runprog({e2e::binpath("veq3"), "-nowait", "demo3.mdm", "demo3.veq"}, o);
  ASSERT_EQ(r.exitcode, 0) << r.out;
  const std::string lis = e2e::readfile(w.path("demo3.lis"));
  auto ref = e2e::readrefs("examples/demo3_lmer.ref");
  // Printed to 6 decimals (gammas) and 5 (variances): agreement to the last printed place.
  const size_t fe = lis.find("Final estimation of fixed effects:");
  ASSERT_NE(fe, std::string::npos) << lis;
  const char* labels[] = {"INTRCPT3, G000", "Z, G001", "INTRCPT3, G010", "INTRCPT3, G100"};
  for (int i = 0; i < 4; ++i) {
    // Each search starts one character past the previous row's label, so the four rows must stand
    // in this order below the heading; "Z, G001" is sought only after "INTRCPT3, G000".
    std::vector<double> row = e2e::numbersafter(lis, labels[i], i == 0 ? fe : lis.find(labels[i - 1], fe) + 1);
    ASSERT_GE(row.size(), 2u) << labels[i];
    EXPECT_NEAR(row[0], ref["gamma"][i], 2e-6) << labels[i];
    EXPECT_NEAR(row[1], ref["se"][i], 2e-5) << labels[i];
  }
  // at(0) throws when no number was found, which fails the test instead of reading past the end.
  EXPECT_NEAR(e2e::numbersafter(lis, " sigma^2 = ").at(0), ref["sigma2"][0], 1e-5);
  // The reference holds tau(pi) as three values: the first row's two, then the second row's
  // diagonal, hence at(1) against element 2 below.
  std::vector<double> tp = e2e::numbersafter(lis, " INTRCPT1,P0 ", lis.find("tau(pi)\n"));
  ASSERT_EQ(tp.size(), 2u);
  EXPECT_NEAR(tp[0], ref["taupi"][0], 1e-5);
  EXPECT_NEAR(tp[1], ref["taupi"][1], 1e-5);
  EXPECT_NEAR(e2e::numbersafter(lis, "        X,P1 ", lis.find("tau(pi)\n")).at(1), ref["taupi"][2], 1e-5);
  const size_t tb = lis.find("tau(beta)\n");
  ASSERT_NE(tb, std::string::npos);
  // The 13 is the length of the label with its newline, so reading starts on the line below it.
  std::istringstream after(lis.substr(lis.find("INTRCPT2,B00\n", tb) + 13));
  double taubeta = 0.0;
  after >> taubeta;
  EXPECT_NEAR(taubeta, ref["taubeta"][0], 1e-5);
  EXPECT_NEAR(e2e::numbersafter(lis, " Deviance                       = ").at(0), ref["deviance"][0], 1e-5);
}

}  // namespace
