// The README's worked example as a user follows it: its example files are those of examples/, its
// commands run as they stand (data from the generator), and the report holds the lines the README
// shows, with estimates that agree with lme4 (tools/examples/demo_lmer.R). The SPSS template of
// examples/ gives the same fit from SPSS twins of the data (tools/examples/demo_sav.R).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "e2efixture.h"

namespace {

namespace fs = std::filesystem;

const std::string kSource = fs::path(VEQ_TEST_DATA).parent_path().parent_path().string();
const std::string kBuild = fs::path(VEQ_BIN_DIR).parent_path().string();

std::string rtrim(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\r')) s.pop_back();
  return s;
}

std::vector<std::string> splitlines(const std::string& text) {
  std::vector<std::string> v;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) v.push_back(rtrim(l));
  return v;
}

// The fenced block that follows the README line "<!-- marker -->", as text.
std::string readmeblock(const std::string& marker) {
  std::vector<std::string> lines = splitlines(e2e::readfile(kSource + "/README.md"));
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i] != "<!-- " + marker + " -->") continue;
    size_t j = i + 1;
    if (j >= lines.size() || lines[j] != "```") break;
    for (++j; j < lines.size() && lines[j] != "```"; ++j) out += lines[j] + "\n";
    return out;
  }
  ADD_FAILURE() << "README has no block after <!-- " << marker << " -->";
  return out;
}

TEST(ReadmeExample, ShowsTheExampleFilesAsTheyAre) {
  for (const char* f : {"examples/demo.mdmt", "examples/demo.veq", "examples/bern.veq", "examples/cross.veq"})
    EXPECT_EQ(readmeblock(std::string("file ") + f), e2e::readfile(kSource + "/" + f)) << f;
}

TEST(ReadmeExample, EveryCommandRunsAndTheReportHoldsTheShownEstimates) {
  e2e::WorkDir w;
  // The commands run from a folder beside examples/ and build/, as in a checkout.
  fs::create_directory_symlink(kSource + "/examples", w.path("examples"));
  fs::create_directory_symlink(kBuild, w.path("build"));
  std::string commands = readmeblock("commands");
  ASSERT_NE(commands.find("veq2"), std::string::npos);
  e2e::ProgOptions o;
  o.cwd = w.dir;
  o.env = {"VEQ_NOW=2026-01-02T03:04:05"};
  o.timeout = 120;
  e2e::ProgResult r = e2e::runprog({"/bin/bash", "-e", "-c", commands}, o);
  ASSERT_EQ(r.exitcode, 0) << r.out;
  std::string lis = e2e::readfile(w.path("mywork/demo.lis"));
  ASSERT_FALSE(lis.empty()) << r.out;
  std::vector<std::string> have = splitlines(lis);
  for (const std::string& want : splitlines(readmeblock("report"))) {
    if (want.empty()) continue;
    bool found = false;
    for (const std::string& l : have) found = found || l == want;
    EXPECT_TRUE(found) << "README line not in the report: [" << want << "]\n" << lis;
  }
  // The estimates against lme4.
  auto ref = e2e::readrefs("examples/demo_lmer.ref");
  ASSERT_EQ(ref["gamma"].size(), 4u);
  size_t fe = lis.find("Final estimation of fixed effects:");
  ASSERT_NE(fe, std::string::npos);
  const char* rows[] = {"INTRCPT2, G00", "W, G01", "INTRCPT2, G10", "W, G11"};
  for (int k = 0; k < 4; ++k) {
    std::vector<double> v = e2e::numbersafter(lis, rows[k], fe);
    ASSERT_GE(v.size(), 2u) << rows[k];
    EXPECT_NEAR(v[0], ref["gamma"][k], 1e-5) << rows[k];
    EXPECT_NEAR(v[1], ref["se"][k], 2e-4 * ref["se"][k]) << rows[k];
  }
  std::vector<double> b0 = e2e::numbersafter(lis, "INTRCPT1,B0"), b1 = e2e::numbersafter(lis, "X,B1");
  ASSERT_EQ(b0.size(), 2u);
  ASSERT_EQ(b1.size(), 2u);
  EXPECT_NEAR(b0[0], ref["tau"][0], 1e-4);
  EXPECT_NEAR(b0[1], ref["tau"][1], 1e-4);
  EXPECT_NEAR(b1[1], ref["tau"][2], 1e-4);
  EXPECT_NEAR(e2e::numbersafter(lis, "sigma^2 =")[0], ref["sigma2"][0], 1e-5);
  EXPECT_NEAR(e2e::numbersafter(lis, "Deviance                       =")[0], ref["deviance"][0], 1e-3);
}

// Runs the README block "commands NAME" from a folder beside examples/ and build/, as in a checkout,
// and checks that the listing it writes holds every line of the block "report NAME"; the listing.
std::string runblock(const std::string& name, const std::string& listing) {
  e2e::WorkDir w;
  fs::create_directory_symlink(kSource + "/examples", w.path("examples"));
  fs::create_directory_symlink(kBuild, w.path("build"));
  e2e::ProgOptions o;
  o.cwd = w.dir;
  o.env = {"VEQ_NOW=2026-01-02T03:04:05"};
  o.timeout = 120;
  e2e::ProgResult r = e2e::runprog({"/bin/bash", "-e", "-c", readmeblock("commands " + name)}, o);
  EXPECT_EQ(r.exitcode, 0) << r.out;
  std::string lis = e2e::readfile(w.path(listing));
  EXPECT_FALSE(lis.empty()) << r.out;
  std::vector<std::string> have = splitlines(lis);
  for (const std::string& want : splitlines(readmeblock("report " + name))) {
    if (want.empty()) continue;
    bool found = false;
    for (const std::string& l : have) found = found || l == want;
    EXPECT_TRUE(found) << name << ": README line not in the report: [" << want << "]\n" << lis;
  }
  return lis;
}

// The Bernoulli example: PQL as glmmPQL with the level-1 variance fixed at 1, then adaptive
// quadrature as glmer with nAGQ = 10, whose -2 log-likelihood lacks the N ln(2 pi) of the
// report's deviance (tools/examples/bern_glmer.R).
TEST(ReadmeExample, BernoulliBlockMatchesGlmmpqlAndGlmer) {
  const std::string lis = runblock("bernoulli", "mybern/bern.lis");
  auto ref = e2e::readrefs("examples/bern_glmer.ref");
  ASSERT_EQ(ref["agq_gamma"].size(), 3u);
  const char* rows[] = {"INTRCPT2, G00", "W, G01", "INTRCPT2, G10"};
  const size_t pql = lis.find("Final estimation of fixed effects: (Unit-specific model)");
  const size_t agq = lis.find("ADAPTIVE GAUSSIAN QUADRATURE", lis.find("Final estimation of variance components"));
  ASSERT_NE(pql, std::string::npos);
  ASSERT_NE(agq, std::string::npos);
  for (int k = 0; k < 3; ++k) {
    std::vector<double> p = e2e::numbersafter(lis, rows[k], pql), a = e2e::numbersafter(lis, rows[k], agq);
    ASSERT_GE(p.size(), 2u);
    ASSERT_GE(a.size(), 2u);
    // The two PQL iterations stop at their own criteria.
    EXPECT_NEAR(p[0], ref["pql_gamma"][k], 1e-4) << rows[k];
    EXPECT_NEAR(a[0], ref["agq_gamma"][k], 1e-5) << rows[k];
    EXPECT_NEAR(a[1], ref["agq_se"][k], 1e-5) << rows[k];
  }
  EXPECT_NEAR(e2e::numbersafter(lis, "INTRCPT1,B0", agq)[0], ref["agq_tau"][0], 1e-4);
  const double dev = e2e::numbersafter(lis, "Deviance                       =", agq)[0];
  EXPECT_NEAR(dev - ref["n"][0] * std::log(2.0 * M_PI), ref["agq_m2loglik"][0], 1e-3);
}

TEST(ReadmeExample, ThreeLevelBlockRuns) {
  const std::string lis = runblock("three-level", "mywork3/demo3.lis");
  EXPECT_NE(lis.find("tau(beta)"), std::string::npos);
}

// The cross-classified example through the whole program, a grand-mean centred level-1
// predictor included: every estimate as lme4 gives it (tools/examples/cross_lmer.R).
TEST(ReadmeExample, CrossClassifiedBlockMatchesLmer) {
  const std::string lis = runblock("cross-classified", "mycross/cross.lis");
  auto ref = e2e::readrefs("examples/cross_lmer.ref");
  ASSERT_EQ(ref["gamma"].size(), 4u);
  const size_t fe = lis.find("Final estimation of fixed effects:");
  ASSERT_NE(fe, std::string::npos);
  const char* rows[] = {"INTERCEPT,theta0", "W1, G01", "Z1, B01", "INTERCEPT,theta1"};
  for (int k = 0; k < 4; ++k) {
    std::vector<double> v = e2e::numbersafter(lis, rows[k], fe);
    ASSERT_GE(v.size(), 1u) << rows[k];
    EXPECT_NEAR(v[0], ref["gamma"][k], 1e-5) << rows[k];
  }
  // The variance components tables: standard deviation, then variance.
  std::vector<double> row = e2e::numbersafter(lis, "ICPTROW,b00", lis.find("Final estimation of row and level-1"));
  std::vector<double> col = e2e::numbersafter(lis, "ICPTCOL,c00", lis.find("Final estimation of column level"));
  ASSERT_GE(row.size(), 2u);
  ASSERT_GE(col.size(), 2u);
  EXPECT_NEAR(row[1], ref["taurows"][0], 2e-5);
  EXPECT_NEAR(col[1], ref["taucols"][0], 2e-5);
  EXPECT_NEAR(e2e::numbersafter(lis, "sigma^2 =")[0], ref["sigma2"][0], 2e-5);
  EXPECT_NEAR(e2e::numbersafter(lis, "Deviance                       =")[0], ref["deviance"][0], 1e-4);
}

TEST(ReadmeExample, FourLevelBlockRuns) {
  const std::string lis = runblock("four-level", "mywork4/demo4.lis");
  EXPECT_NE(lis.find("tau(gamma)"), std::string::npos);
}

// The SPSS-input template reads SPSS twins of a small generated data set; the fit equals the
// fit of the same data read by the fixed-format template.
TEST(ReadmeExample, SpssTemplateGivesTheFitOfTheTextFiles) {
  e2e::WorkDir w;
  e2e::ProgOptions o;
  o.cwd = w.dir;
  ASSERT_EQ(e2e::runprog({e2e::binpath("gendemo"), "20", "6", "7", "."}, o).exitcode, 0);
  for (const char* f : {"demo.mdmt", "demo_spss.mdmt", "demo.veq"})
    fs::copy_file(kSource + "/examples/" + f, w.path(f));
  for (const char* f : {"demo_l1.sav", "demo_l2.sav"})
    fs::copy_file(std::string(VEQ_TEST_DATA) + "/examples/" + f, w.path(f));
  std::string lis[2];
  const char* templ[] = {"demo.mdmt", "demo_spss.mdmt"};
  for (int k = 0; k < 2; ++k) {
    e2e::ProgResult r = e2e::runveq2(w, std::string("-r ") + templ[k]);
    ASSERT_EQ(r.exitcode, 0) << templ[k] << "\n" << r.out;
    r = e2e::runveq2(w, "demo.mdm demo.veq");
    ASSERT_EQ(r.exitcode, 0) << templ[k] << "\n" << r.out;
    lis[k] = e2e::readfile(w.path("demo.lis"));
  }
  EXPECT_NE(lis[0].find("Final estimation of fixed effects:"), std::string::npos);
  EXPECT_EQ(lis[0], lis[1]);
}

}  // namespace
