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
  for (const char* f : {"examples/demo.mdmt", "examples/demo_spss.mdmt", "examples/demo.veq", "examples/bern.veq", "examples/cross.veq",
                        "examples/cross3.veq", "examples/rowcol.veq",
                        "examples/occ.nkt", "examples/pers.nkt"})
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

// The fixed-effects rows of a listing after position from, each against the reference's
// gamma (and, with se, its standard error) in the same order.
void expectfixed(const std::string& lis, size_t from, const std::vector<const char*>& rows,
                 std::map<std::string, std::vector<double>>& ref, bool se) {
  ASSERT_EQ(ref["gamma"].size(), rows.size());
  for (size_t k = 0; k < rows.size(); ++k) {
    std::vector<double> v = e2e::numbersafter(lis, rows[k], from);
    ASSERT_GE(v.size(), se ? 2u : 1u) << rows[k];
    EXPECT_NEAR(v[0], ref["gamma"][k], 1e-5) << rows[k];
    if (se) EXPECT_NEAR(v[1], ref["se"][k], 1e-5) << rows[k];
  }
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
  expectfixed(lis, fe, {"INTERCEPT,theta0", "W1, G01", "Z1, B01", "INTERCEPT,theta1"}, ref, false);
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

// The cross-classified example with clusters of columns that the rows cross (the full engine):
// every estimate and standard error as lme4 gives it (tools/examples/cross3_lmer.R).
TEST(ReadmeExample, CrossClassifiedWithClustersBlockMatchesLmer) {
  const std::string lis = runblock("cross-classified with clusters", "mycross3/cross3.lis");
  auto ref = e2e::readrefs("examples/cross3_lmer.ref");
  ASSERT_EQ(ref["gamma"].size(), 5u);
  const size_t fe = lis.find("Final estimation of fixed effects:");
  ASSERT_NE(fe, std::string::npos);
  expectfixed(lis, fe, {"theta0,D000", "Z,D001", "W,D010", "V,D020", "theta1,D100"}, ref, true);
  // The variance components tables: standard deviation, then variance.
  const struct {
    const char* table;
    const char* row;
    const char* ref;
  } comps[] = {{"Final estimation of row and level-1", "theta0,b00", "taurows"},
               {"Final estimation of column level", "theta0,c00", "taucols"},
               {"Final estimation of cluster level", "theta0,d00", "tauclus"}};
  for (const auto& c : comps) {
    const size_t at = lis.find(c.table);
    ASSERT_NE(at, std::string::npos) << c.table;
    std::vector<double> v = e2e::numbersafter(lis, c.row, at);
    ASSERT_GE(v.size(), 2u) << c.row;
    EXPECT_NEAR(v[1], ref[c.ref][0], 2e-5) << c.row;
  }
  EXPECT_NEAR(e2e::numbersafter(lis, "sigma^2 =")[0], ref["sigma2"][0], 2e-5);
  EXPECT_NEAR(e2e::numbersafter(lis, "Deviance                       =")[0], ref["deviance"][0], 1e-4);
}

// The veqzuk example, units in row-by-column cells with predictors at every level: every
// estimate and standard error, tau with its covariance, omega and Delta as lme4 gives them
// (tools/examples/rowcol_lmer.R).
TEST(ReadmeExample, UnitsByRowsAndColumnsBlockMatchesLmer) {
  const std::string lis = runblock("units by rows and columns", "myrowcol/rowcol.lis");
  auto ref = e2e::readrefs("examples/rowcol_lmer.ref");
  ASSERT_EQ(ref["gamma"].size(), 5u);
  const size_t fe = lis.find("Final estimation of fixed effects:");
  ASSERT_NE(fe, std::string::npos);
  expectfixed(lis, fe, {"INTERCEPT, theta00", "W1, G001", "Z1, B002", "INTERCEPT, theta01", "INTERCEPT, theta10"},
              ref, true);
  // The final tau matrix below its heading, row after row.
  const std::string head = "INTRCPT2,e0 INTRCPT2,e1";
  const size_t tau = lis.find(head, lis.find("\ntau\n"));
  ASSERT_NE(tau, std::string::npos) << lis;
  std::vector<double> t = e2e::numbers(lis.substr(tau + head.size()));
  ASSERT_EQ(t.size(), 4u);
  EXPECT_NEAR(t[0], ref["tau"][0], 2e-5);
  EXPECT_NEAR(t[1], ref["tau"][1], 2e-5);
  EXPECT_NEAR(t[3], ref["tau"][2], 2e-5);
  // The variance components tables: standard deviation, then variance.
  std::vector<double> row = e2e::numbersafter(lis, "ICPTROW,b000", lis.find("Final estimation of row level"));
  std::vector<double> col = e2e::numbersafter(lis, "ICPTCOL,c000", lis.find("Final estimation of column level"));
  ASSERT_GE(row.size(), 2u);
  ASSERT_GE(col.size(), 2u);
  EXPECT_NEAR(row[1], ref["omega"][0], 2e-5);
  EXPECT_NEAR(col[1], ref["delta"][0], 2e-5);
  EXPECT_NEAR(e2e::numbersafter(lis, "sigma^2 =")[0], ref["sigma2"][0], 2e-5);
  EXPECT_NEAR(e2e::numbersafter(lis, "Deviance                       =")[0], ref["deviance"][0], 1e-4);
}

// The nokt2 example, occasions in persons in groups with one level-1 variance: the homogeneous
// model's estimates and standard errors, tau(pi), tau(beta), sigma2 and deviance as nlme gives
// them (tools/examples/occ_lme.R).
TEST(ReadmeExample, OccasionsBlockMatchesLme) {
  const std::string lis = runblock("occasions in persons in groups", "myocc/occ.lis");
  auto ref = e2e::readrefs("examples/occ_lme.ref");
  ASSERT_EQ(ref["gamma"].size(), 4u);
  const size_t homo = lis.find("OUTPUT FOR RANDOM EFFECTS MODEL WITH HOMOGENEOUS LEVEL-1 VARIANCE");
  ASSERT_NE(homo, std::string::npos) << lis;
  const size_t fe = lis.find("Final estimation of fixed effects:", homo);
  ASSERT_NE(fe, std::string::npos);
  expectfixed(lis, fe, {"INTRCPT3, G000", "G, G001", "INTRCPT3, G010", "INTRCPT3, G100"}, ref, true);
  const size_t taupi = lis.find("\ntau(pi)\n", homo);
  ASSERT_NE(taupi, std::string::npos);
  std::vector<double> p0 = e2e::numbersafter(lis, "INTRCPT1,r0", taupi), p1 = e2e::numbersafter(lis, "TIME,r1", taupi);
  ASSERT_EQ(p0.size(), 2u);
  ASSERT_EQ(p1.size(), 2u);
  EXPECT_NEAR(p0[0], ref["taupi"][0], 2e-5);
  EXPECT_NEAR(p0[1], ref["taupi"][1], 2e-5);
  EXPECT_NEAR(p1[1], ref["taupi"][2], 2e-5);
  const std::string head = "INTRCPT2,B00 INTRCPT2,B10";
  const size_t taubeta = lis.find(head, lis.find(" tau(beta)\n", homo));
  ASSERT_NE(taubeta, std::string::npos);
  std::vector<double> b = e2e::numbers(lis.substr(taubeta + head.size()));
  ASSERT_GE(b.size(), 4u);
  EXPECT_NEAR(b[0], ref["taubeta"][0], 2e-5);
  EXPECT_NEAR(b[1], ref["taubeta"][1], 2e-5);
  EXPECT_NEAR(b[3], ref["taubeta"][2], 2e-5);
  EXPECT_NEAR(e2e::numbersafter(lis, " sigma^2 =", homo)[0], ref["sigma2"][0], 2e-5);
  EXPECT_NEAR(e2e::numbersafter(lis, "Deviance                       =", homo)[0], ref["deviance"][0], 1e-4);
}

// The nokt example, occasions in persons with one level-1 variance: the homogeneous model's
// estimates and standard errors, tau, sigma2 and deviance as nlme gives them
// (tools/examples/pers_lme.R).
TEST(ReadmeExample, OccasionsInPersonsBlockMatchesLme) {
  const std::string lis = runblock("occasions in persons", "mypers/pers.lis");
  auto ref = e2e::readrefs("examples/pers_lme.ref");
  ASSERT_EQ(ref["gamma"].size(), 4u);
  const size_t homo = lis.find("OUTPUT FOR RANDOM EFFECTS MODEL WITH HOMOGENEOUS LEVEL-1 VARIANCE");
  ASSERT_NE(homo, std::string::npos) << lis;
  const size_t fe = lis.find("Final estimation of fixed effects:", homo);
  ASSERT_NE(fe, std::string::npos);
  expectfixed(lis, fe, {"INTRCPT2, B00", "W, B01", "INTRCPT2, B10", "INTRCPT2, B20"}, ref, true);
  const size_t tau = lis.find("\ntau\n", homo);
  ASSERT_NE(tau, std::string::npos);
  std::vector<double> t0 = e2e::numbersafter(lis, "INTRCPT1,r0", tau), t1 = e2e::numbersafter(lis, "TIME,r1", tau);
  ASSERT_EQ(t0.size(), 2u);
  ASSERT_EQ(t1.size(), 2u);
  EXPECT_NEAR(t0[0], ref["tau"][0], 2e-5);
  EXPECT_NEAR(t0[1], ref["tau"][1], 2e-5);
  EXPECT_NEAR(t1[1], ref["tau"][2], 2e-5);
  EXPECT_NEAR(e2e::numbersafter(lis, " sigma^2 =", homo)[0], ref["sigma2"][0], 2e-5);
  EXPECT_NEAR(e2e::numbersafter(lis, "Deviance                       =", homo)[0], ref["deviance"][0], 1e-4);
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
