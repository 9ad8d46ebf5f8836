// nokt and nokt2 at their default stopping rule (STOPVAL, 1000 iterations) on public growth and process data, against nlme's
// maximum-likelihood fits: a fit that says it converged lists the maximum to the printed digits;
// one whose maximum lies where the model cannot go (a tau(beta) of 0) says it did not converge.
//   Oxboys (26 boys x 9 occasions): unrestricted, homogeneous, HETL1VAR, AUTOREG whose maximum has
//     the intercept variance on its boundary 0 and rho = 0.995 (tools/nokt/oxboys.R);
//   Oxboys with occasions 7-9 of every third boy removed: unrestricted, and a drop-out that leaves
//     the likelihood without a maximum (tools/nokt/oxboys_dropout.R);
//   Orthodont with 16 records deleted: LOGLIN in AGE (tools/nokt/orthodont_loglin.R);
//   Wafer (5 voltages x 8 sites x 10 wafers): nokt2's AUTOREG, HETL1VAR and the unrestricted model,
//     whose 5 x 5 Delta is nearly singular at the maximum (eigenvalues 148 down to 1.3e-6) and
//     whose tau(beta) has its maximum at 0 (tools/nokt2/wafer.R); with the two highest voltages
//     removed at every third site, the homogeneous and AUTOREG models (tools/nokt2/waferdropout.R);
//   Oxboys with drop-out, the boys in six groups: nokt2's three models (tools/nokt2/oxboysgroups.R).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "e2efixture.h"
#include "noktfixtures.h"
#include "runprog.h"
#include "tests/support/testsupport.h"

namespace {

using e2e::readfile;
using e2e::writefile;

const std::string kData = std::string(VEQ_TEST_DATA);

using e2e::after;

// stem: "ox" for the complete records, "oxd" for those with drop-out.
std::string oxboystemplate(const std::string& stem = "ox") {
  const std::string d = kData + "/nokt/";
  std::string occ;
  for (int t = 1; t <= 9; ++t) occ += "o" + std::to_string(t) + "\n";
  return "#NOKT MDM CREATION TEMPLATE\nrawdattype:spss\nl1fname:" + d + stem + "1.sav\nl2fname:" + d + stem +
         "2.sav\nmdmname:ox.mdm\n*begin l1vars\nlevel2id:id\nheight\nage\n" + occ +
         "*end l1vars\n*begin l2vars\nlevel2id:id\nhalf\n*end l2vars\n*begin indicvars\n" + occ + "*end indicvars\n";
}

// stem: "wafer" for the complete records, "waferd" for those with drop-out (and SVOLT).
std::string wafertemplate(const std::string& stem = "wafer") {
  const std::string d = kData + "/nokt2/";
  std::string occ;
  for (int t = 1; t <= 5; ++t) occ += "o" + std::to_string(t) + "\n";
  return "#NOKT2 MDM CREATION TEMPLATE\nrawdattype:spss\nl1fname:" + d + stem + "1.sav\nl2fname:" + d + stem +
         "2.sav\nl3fname:" + d + stem +
         "3.sav\nmdmname:w.mdm\n*begin l1vars\nlevel3id:wafer\nlevel2id:site\ncurrent\nvolt\nvolt2\n" +
         (stem == "waferd" ? "svolt\n" : "") + occ +
         "*end l1vars\n*begin l2vars\nlevel3id:wafer\nlevel2id:site\nedge\n*end l2vars\n"
         "*begin l3vars\nlevel3id:wafer\nhalf\n*end l3vars\n*begin indicvars\n" + occ + "*end indicvars\n";
}

// The listing of one nokt run on Oxboys (HEIGHT on AGE, a random intercept) with R_E_MODEL:model.
std::string oxboysrun(const std::string& model, const std::string& agerandom = "", const std::string& stem = "ox") {
  e2e::WorkDir w;
  writefile(w.path("t.mdmt"), oxboystemplate(stem));
  writefile(w.path("m.nkt"), "LEVEL1:HEIGHT=INTRCPT1+AGE+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+RANDOM\nLEVEL2:AGE=INTRCPT2" +
                                 agerandom + "\nR_E_MODEL:" + model + "\nNUMIT:1000,N\nLVR:N\nTITLE:oxboys\nOUTPUT:out.txt\n");
  EXPECT_EQ(e2e::runin(w, "nokt", {"-r", "t.mdmt"}).exitcode, 0);
  const e2e::ProgResult r = e2e::runin(w, "nokt", {"ox.mdm", "m.nkt"});
  EXPECT_EQ(r.exitcode, 0) << r.out;
  EXPECT_EQ(r.out.find("Unable to compute valid new phi."), std::string::npos) << r.out;
  return readfile(w.path("out.txt"));
}

// The part of a listing from heading on, and whether it says it converged.
struct Part {
  std::string text;
  bool converged;
};
Part partof(const std::string& out, const std::string& heading) {
  const size_t at = out.find(heading);
  EXPECT_NE(at, std::string::npos) << heading;
  if (at == std::string::npos) return {"", false};
  const size_t next = out.find("\f OUTPUT FOR", at + heading.size());
  std::string text = out.substr(at, next == std::string::npos ? std::string::npos : next - at);
  const bool converged = text.find("Iterations stopped due to small change in likelihood function") != std::string::npos;
  EXPECT_EQ(converged, text.find("WARNING: the iterations were stopped prior to convergence.") == std::string::npos);
  EXPECT_EQ(text.find("unable to produce acceptable estimates"), std::string::npos);
  return {text, converged};
}

constexpr const char* kUnr = "OUTPUT FOR UNRESTRICTED MODEL";
constexpr const char* kHomo = "OUTPUT FOR RANDOM EFFECTS MODEL WITH HOMOGENEOUS LEVEL-1 VARIANCE";
constexpr const char* kHet = "OUTPUT FOR RANDOM EFFECTS MODEL WITH HETEROGENEOUS LEVEL-1 VARIANCE";
constexpr const char* kAr = "FIRST-ORDER AUTOREGRESSIVE MODEL\n FOR LEVEL-1 VARIANCE";
constexpr const char* kLoglin = "OUTPUT FOR RANDOM EFFECTS MODEL FOR LOG-LINEAR MODEL FOR LEVEL-1 VARIANCE";
constexpr const char* kDeviance = "Deviance                       =";

TEST(NoktMaxima, OxboysEveryModelAtTheMaximumToItsPrintedDigits) {
  const auto ref = e2e::readrefs("nokt/oxboys.ref");
  const auto v = [&](const std::string& k) { return ref.at(k).at(0); };
  // The deviance and gammas print six decimals, the variance parameters five.
  {
    const std::string out = oxboysrun("HETL1VAR");
    const Part unr = partof(out, kUnr), homo = partof(out, kHomo), het = partof(out, kHet);
    ASSERT_TRUE(unr.converged && homo.converged && het.converged);
    EXPECT_NEAR(after(unr.text, "INTRCPT2, B00", 0), v("unr.gamma0"), 1.5e-6);
    EXPECT_NEAR(after(unr.text, "INTRCPT2, B10", 0), v("unr.gamma1"), 1.5e-6);
    EXPECT_NEAR(after(unr.text, kDeviance, 0), v("unr.deviance"), 1.5e-6);
    EXPECT_NEAR(after(homo.text, "INTRCPT2, B00", 0), v("homo.gamma0"), 1.5e-6);
    EXPECT_NEAR(after(homo.text, " sigma^2 =", 0), v("homo.sigma2"), 1e-5);
    EXPECT_NEAR(after(homo.text, kDeviance, 0), v("homo.deviance"), 1.5e-6);
    EXPECT_NEAR(after(het.text, kDeviance, 0), v("het.deviance"), 1.5e-6);
    EXPECT_NEAR(after(het.text, "\ntau\n INTRCPT1,r0", 0), v("het.tau"), 1e-5);
    const size_t table = het.text.find("squared      Standard Error");
    ASSERT_NE(table, std::string::npos);
    for (int t = 1; t <= 9; ++t) {
      const std::vector<double> row = e2e::numbersafter(het.text, "       O" + std::to_string(t) + " ", table);
      ASSERT_FALSE(row.empty()) << t;
      EXPECT_NEAR(row[0], v("het.sigma2." + std::to_string(t)), 1e-5) << t;
    }
  }
  {
    // The intercept variance goes to its boundary 0 while rho reaches 0.995.
    const Part ar = partof(oxboysrun("AUTOREG"), kAr);
    ASSERT_TRUE(ar.converged);
    EXPECT_NEAR(after(ar.text, kDeviance, 0), v("ar.deviance"), 1.5e-6);
    EXPECT_NEAR(after(ar.text, " rho           =", 0), v("ar.rho"), 1e-5);
    // With rho this near 1 sigma^2 and the intercept variance trade along a ridge on which the
    // deviance moves by less than 1e-7: lme stops at 67.70610 with tau 2.7e-5, gls (tau = 0) at
    // 67.70591.
    EXPECT_NEAR(after(ar.text, " sigma^2       =", 0), v("ar.sigma2"), 3e-4);
    EXPECT_NEAR(after(ar.text, "\ntau\n INTRCPT1,r0", 0), 0.0, 1e-5);
    EXPECT_NEAR(after(ar.text, "INTRCPT2, B00", 0), v("ar.gamma0"), 1.5e-6);
    EXPECT_NEAR(after(ar.text, "INTRCPT2, B10", 0), v("ar.gamma1"), 1.5e-6);
  }
}

TEST(NoktMaxima, ARandomSlopeOfAVariableThatDiffersBetweenPersonsIsDroppedInTheListingToo) {
  // The boys' ages differ at an occasion: the command file's random AGE slope cannot be fitted.
  const std::string out = oxboysrun("UNRESTRICTED", "+RANDOM");
  const size_t model = out.find("The model specified for the fixed effects");
  ASSERT_NE(model, std::string::npos);
  EXPECT_NE(out.find("AGE has been fixed because the variable is not homogeneous.", model), std::string::npos) << out;
  EXPECT_LT(out.find("AGE has been fixed because the variable is not homogeneous."), out.find(kUnr));
}

TEST(NoktMaxima, OrthodontWithMissingRecordsLogLinearModelAtTheMaximum) {
  const auto ref = e2e::readrefs("nokt/orthloglin.ref");
  const auto v = [&](const std::string& k) { return ref.at(k).at(0); };
  e2e::WorkDir w;
  writefile(w.path("t.mdmt"), e2e::orthodonttemplate());
  writefile(w.path("m.nkt"),
            "LEVEL1:DISTANCE=INTRCPT1+AGE+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+RANDOM\nLEVEL2:AGE=INTRCPT2+RANDOM\n"
            "R_E_MODEL:LOGLIN/AGE\nNUMIT:1000,N\nLVR:N\nTITLE:loglin\nOUTPUT:out.txt\n");
  ASSERT_EQ(e2e::runin(w, "nokt", {"-r", "t.mdmt"}).exitcode, 0);
  const e2e::ProgResult r = e2e::runin(w, "nokt", {"o.mdm", "m.nkt"});
  ASSERT_EQ(r.exitcode, 0) << r.out;
  const Part ll = partof(readfile(w.path("out.txt")), kLoglin);
  ASSERT_TRUE(ll.converged);
  EXPECT_NEAR(after(ll.text, kDeviance, 0), v("loglin.deviance"), 1.5e-6);
  EXPECT_NEAR(after(ll.text, " alpha0        =", 0), v("loglin.alpha0"), 1e-5);
  EXPECT_NEAR(after(ll.text, " alpha1        =", 0), v("loglin.alpha1"), 1e-5);
  EXPECT_NEAR(after(ll.text, "INTRCPT2, B00", 0), v("loglin.gamma0"), 1.5e-6);
  EXPECT_NEAR(after(ll.text, "INTRCPT2, B10", 0), v("loglin.gamma1"), 1.5e-6);
}

TEST(NoktMaxima, OxboysWithDropOutUnrestrictedModelAtTheMaximum) {
  // Every third boy misses occasions 7-9: each boy's V_j is his own occasions' block of Delta.
  const auto ref = e2e::readrefs("nokt/oxdrop.ref");
  const auto v = [&](const std::string& k) { return ref.at(k).at(0); };
  const std::string out = oxboysrun("UNRESTRICTED", "", "oxd");
  EXPECT_NE(out.find("The maximum number of level-1 units = 210"), std::string::npos);
  const Part unr = partof(out, kUnr);
  ASSERT_TRUE(unr.converged) << unr.text;
  EXPECT_NEAR(after(unr.text, kDeviance, 0), v("unr.deviance"), 1.5e-6);
  EXPECT_NEAR(after(unr.text, "INTRCPT2, B00", 0), v("unr.gamma0"), 1.5e-6);
  EXPECT_NEAR(after(unr.text, "INTRCPT2, B10", 0), v("unr.gamma1"), 1.5e-6);
  // The final D: its diagonal, the occasions the dropped boys miss among them.
  const size_t table = unr.text.find("\nD\n");
  ASSERT_NE(table, std::string::npos);
  for (int t = 1; t <= 9; ++t) {
    const std::vector<double> row = e2e::numbersafter(unr.text, "       O" + std::to_string(t) + " ", table);
    ASSERT_EQ(row.size(), 9u) << t;
    EXPECT_NEAR(row[static_cast<size_t>(t - 1)], v("unr.delta." + std::to_string(t)), 1e-5) << t;
  }
}

TEST(NoktMaxima, OxboysWithADropOutThatLeavesNoMaximumEndsWithoutClaimingConvergence) {
  // Only boy 1 is measured at occasion 9: the likelihood rises without bound as the variance of
  // occasion 9 given the others goes to 0. The run iterates, then says it cannot go on.
  e2e::WorkDir w;
  std::string t = oxboystemplate("oxd");
  t.replace(t.find("oxd1.sav"), 8, "oxu1.sav");
  writefile(w.path("t.mdmt"), t);
  writefile(w.path("m.nkt"), "LEVEL1:HEIGHT=INTRCPT1+AGE+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+RANDOM\nLEVEL2:AGE=INTRCPT2\n"
                             "R_E_MODEL:UNRESTRICTED\nNUMIT:1000,N\nLVR:N\nTITLE:oxboys\nOUTPUT:out.txt\n");
  ASSERT_EQ(e2e::runin(w, "nokt", {"-r", "t.mdmt"}).exitcode, 0);
  const e2e::ProgResult r = e2e::runin(w, "nokt", {"ox.mdm", "m.nkt"});
  EXPECT_EQ(r.exitcode, 14) << r.out;
  EXPECT_GT(veqtest::consolelogliks(r.out).size(), 10u);
  const std::string out = readfile(w.path("out.txt"));
  EXPECT_NE(out.find("NOKT is unable to estimate covariance components for the model specified."), std::string::npos);
  EXPECT_EQ(out.find("Iterations stopped due to small change in likelihood function"), std::string::npos);
  EXPECT_EQ(out.find(kDeviance), std::string::npos);
}

// nokt2 on Wafer: CURRENT on VOLT and VOLT2, random intercepts of site and wafer.
e2e::ProgResult waferrun(const e2e::WorkDir& w, const std::string& model, const std::string& extra,
                         const std::string& stem = "wafer") {
  writefile(w.path("t.mdmt"), wafertemplate(stem));
  writefile(w.path("m.nkt"),
            "LEVEL1:CURRENT=INTRCPT1+VOLT+VOLT2+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+RANDOM\nLEVEL3:INTRCPT2=INTRCPT3+RANDOM\n"
            "LEVEL2:VOLT=INTRCPT2\nLEVEL3:INTRCPT2=INTRCPT3\nLEVEL2:VOLT2=INTRCPT2\nLEVEL3:INTRCPT2=INTRCPT3\n"
            "R_E_MODEL:" +
                model + "\n" + extra + "HYPOTH:N\nTITLE:wafer\nOUTPUT:out.txt\n");
  EXPECT_EQ(e2e::runin(w, "nokt2", {"-r", "t.mdmt"}).exitcode, 0);
  return e2e::runin(w, "nokt2", {"w.mdm", "m.nkt"});
}

TEST(NoktMaxima, WaferStructuredModelsOfNokt2AtTheMaximum) {
  const auto ref = e2e::readrefs("nokt2/wafer.ref");
  const auto v = [&](const std::string& k) { return ref.at(k).at(0); };
  const struct {
    const char* model;
    const char* heading;
    const char* key;
  } cases[] = {{"AUTOREG", kAr, "ar"}, {"HETL1VAR", kHet, "het"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.model);
    e2e::WorkDir w;
    const e2e::ProgResult r = waferrun(w, c.model, "UNRESTRICTED:N\nNUMIT:1000,N\n");
    ASSERT_EQ(r.exitcode, 0) << r.out;
    EXPECT_EQ(r.out.find("Unable to compute valid new phi."), std::string::npos) << r.out;
    const std::string out = readfile(w.path("out.txt"));
    const Part homo = partof(out, kHomo), part = partof(out, c.heading);
    ASSERT_TRUE(homo.converged && part.converged);
    EXPECT_NEAR(after(homo.text, kDeviance, 0), v("homo.deviance"), 1.5e-6);
    EXPECT_NEAR(after(homo.text, "INTRCPT3, G000", 0), v("homo.gamma0"), 1.5e-6);
    EXPECT_NEAR(after(part.text, kDeviance, 0), v(std::string(c.key) + ".deviance"), 1.5e-6);
    if (std::string(c.key) == "ar") {
      EXPECT_NEAR(after(part.text, " rho           =", 0), v("ar.rho"), 1e-5);
      EXPECT_NEAR(after(part.text, " sigma^2       =", 0), v("ar.sigma2"), 1e-5);
      EXPECT_NEAR(after(part.text, "INTRCPT3, G000", 0), v("ar.gamma0"), 1.5e-6);
      EXPECT_NEAR(after(part.text, "INTRCPT3, G100", 0), v("ar.gamma1"), 1.5e-6);
      EXPECT_NEAR(after(part.text, "INTRCPT3, G200", 0), v("ar.gamma2"), 1.5e-6);
    }
  }
}

TEST(NoktMaxima, WaferWithDropOutStructuredModelOfNokt2AtTheMaximum) {
  // Every third site misses the two highest voltages: the sites' blocks differ in size.
  const auto ref = e2e::readrefs("nokt2/waferdrop.ref");
  const auto v = [&](const std::string& k) { return ref.at(k).at(0); };
  e2e::WorkDir w;
  const e2e::ProgResult r = waferrun(w, "AUTOREG", "UNRESTRICTED:N\nNUMIT:1000,N\n", "waferd");
  ASSERT_EQ(r.exitcode, 0) << r.out;
  const std::string out = readfile(w.path("out.txt"));
  EXPECT_NE(out.find("The maximum number of level-1 units = 348"), std::string::npos);
  const Part homo = partof(out, kHomo), ar = partof(out, kAr);
  ASSERT_TRUE(homo.converged && ar.converged);
  const struct {
    const Part& part;
    const char* key;
  } fits[] = {{homo, "homo"}, {ar, "ar"}};
  for (const auto& f : fits) {
    SCOPED_TRACE(f.key);
    const std::string k(f.key);
    EXPECT_NEAR(after(f.part.text, kDeviance, 0), v(k + ".deviance"), 1.5e-6);
    EXPECT_NEAR(after(f.part.text, "INTRCPT3, G000", 0), v(k + ".gamma0"), 1.5e-6);
    EXPECT_NEAR(after(f.part.text, "INTRCPT3, G100", 0), v(k + ".gamma1"), 1.5e-6);
    EXPECT_NEAR(after(f.part.text, "INTRCPT3, G200", 0), v(k + ".gamma2"), 1.5e-6);
  }
  EXPECT_NEAR(after(homo.text, " sigma^2 =", 0), v("homo.sigma2"), 1e-5);
  EXPECT_NEAR(after(ar.text, " rho           =", 0), v("ar.rho"), 1e-5);
  EXPECT_NEAR(after(ar.text, " sigma^2       =", 0), v("ar.sigma2"), 1e-5);
}

TEST(NoktMaxima, OxboysWithDropOutInGroupsEveryModelOfNokt2AtTheMaximum) {
  // Every third boy misses occasions 7-9; the boys sit in six groups: each group's V is made of
  // its boys' own occasions' blocks of Delta plus tau(beta).
  const auto ref = e2e::readrefs("nokt2/oxgroups.ref");
  const auto v = [&](const std::string& k) { return ref.at(k).at(0); };
  e2e::WorkDir w;
  const std::string d = kData + "/nokt2/";
  std::string occ;
  for (int t = 1; t <= 9; ++t) occ += "o" + std::to_string(t) + "\n";
  writefile(w.path("t.mdmt"), "#NOKT2 MDM CREATION TEMPLATE\nrawdattype:spss\nl1fname:" + d + "oxg1.sav\nl2fname:" + d +
                                  "oxg2.sav\nl3fname:" + d + "oxg3.sav\nmdmname:g.mdm\n*begin l1vars\nlevel3id:grp\n"
                                  "level2id:id\nheight\nage\n" + occ + "*end l1vars\n*begin l2vars\nlevel3id:grp\n"
                                  "level2id:id\nhalf\n*end l2vars\n*begin l3vars\nlevel3id:grp\nz\n*end l3vars\n"
                                  "*begin indicvars\n" + occ + "*end indicvars\n");
  ASSERT_EQ(e2e::runin(w, "nokt2", {"-r", "t.mdmt"}).exitcode, 0);
  writefile(w.path("m.nkt"), "LEVEL1:HEIGHT=INTRCPT1+AGE+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+RANDOM\n"
                             "LEVEL3:INTRCPT2=INTRCPT3+RANDOM\nLEVEL2:AGE=INTRCPT2\nLEVEL3:INTRCPT2=INTRCPT3\n"
                             "R_E_MODEL:AUTOREG\nNUMIT:1000,N\nHYPOTH:N\nTITLE:groups\nOUTPUT:out.txt\n");
  const e2e::ProgResult r = e2e::runin(w, "nokt2", {"g.mdm", "m.nkt"});
  ASSERT_EQ(r.exitcode, 0) << r.out;
  const std::string out = readfile(w.path("out.txt"));
  EXPECT_NE(out.find("The maximum number of level-1 units = 210"), std::string::npos);
  const Part unr = partof(out, kUnr), homo = partof(out, kHomo), ar = partof(out, kAr);
  ASSERT_TRUE(unr.converged && homo.converged && ar.converged);
  const struct {
    const Part& part;
    const char* key;
  } fits[] = {{unr, "unr"}, {homo, "homo"}, {ar, "ar"}};
  for (const auto& f : fits) {
    SCOPED_TRACE(f.key);
    const std::string k(f.key);
    EXPECT_NEAR(after(f.part.text, kDeviance, 0), v(k + ".deviance"), 1.5e-6);
    EXPECT_NEAR(after(f.part.text, "INTRCPT3, G000", 0), v(k + ".gamma0"), 1.5e-6);
    EXPECT_NEAR(after(f.part.text, "INTRCPT3, G100", 0), v(k + ".gamma1"), 1.5e-6);
  }
  EXPECT_NEAR(after(homo.text, " sigma^2 =", 0), v("homo.sigma2"), 1e-5);
  EXPECT_NEAR(after(ar.text, " rho           =", 0), v("ar.rho"), 1e-5);
}

TEST(NoktMaxima, Nokt2ListingNamesARandomSlopeDroppedBecauseItsVariableIsNotHomogeneous) {
  // SVOLT differs between sites at a voltage: its random slope is refused, in text and in HTML.
  const struct {
    const char* output;
    const char* line;
  } cases[] = {{"out.txt", "\n SVOLT has been fixed because the variable is not homogeneous.\n"},
               {"out.html", "\n SVOLT has been fixed because the variable is not homogeneous.<br>\n"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    e2e::WorkDir w;
    writefile(w.path("t.mdmt"), wafertemplate("waferd"));
    ASSERT_EQ(e2e::runin(w, "nokt2", {"-r", "t.mdmt"}).exitcode, 0);
    writefile(w.path("m.nkt"), std::string("LEVEL1:CURRENT=INTRCPT1+SVOLT+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+RANDOM\n"
                                           "LEVEL3:INTRCPT2=INTRCPT3+RANDOM\nLEVEL2:SVOLT=INTRCPT2+RANDOM\n"
                                           "LEVEL3:INTRCPT2=INTRCPT3\nR_E_MODEL:HOMOL1VAR\nUNRESTRICTED:N\n"
                                           "NUMIT:1000,N\nHYPOTH:N\nTITLE:svolt\nOUTPUT:") +
                                   c.output + "\n");
    const e2e::ProgResult r = e2e::runin(w, "nokt2", {"w.mdm", "m.nkt"});
    ASSERT_EQ(r.exitcode, 0) << r.out;
    EXPECT_NE(r.out.find("\nSVOLT has been fixed because the variable is not homogeneous.\n"), std::string::npos);
    const std::string out = readfile(w.path(c.output));
    // Among the notes of the model's table, before the first fit.
    const size_t at = out.find(c.line);
    ASSERT_NE(at, std::string::npos) << out;
    EXPECT_LT(out.find("The residual parameter variance for the parameter has been set to zero"), at);
    EXPECT_LT(at, out.find(std::string(c.output) == "out.txt" ? kHomo : "Output for Random Effects Model with Homogeneous"));
  }
}

TEST(NoktMaxima, WaferUnrestrictedModelOfNokt2ClimbsWithoutFallingAndSaysWhenItHasNotArrived) {
  const auto ref = e2e::readrefs("nokt2/wafer.ref");
  const auto v = [&](const std::string& k) { return ref.at(k).at(0); };
  // tau(beta) creeps towards 0: at the default limit the run warns; given time it reaches the
  // maximum. The likelihood never falls on the way, and Delta stays invertible.
  const struct {
    const char* numit;
    bool converged;
  } cases[] = {{"NUMIT:1000,N\n", false}, {"NUMIT:20000,N\n", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.numit);
    e2e::WorkDir w;
    const e2e::ProgResult r = waferrun(w, "UNRESTRICTED", c.numit);
    ASSERT_EQ(r.exitcode, 0) << r.out;
    EXPECT_EQ(r.out.find("is not invertible"), std::string::npos);
    const std::vector<double> L = veqtest::consolelogliks(r.out);
    ASSERT_GT(L.size(), 100u);
    // The console prints seven digits: a fall shows as a smaller printed value.
    for (size_t k = 1; k < L.size(); ++k) EXPECT_GE(L[k], L[k - 1]) << k;
    const Part unr = partof(readfile(w.path("out.txt")), kUnr);
    EXPECT_EQ(unr.converged, c.converged);
    const double dev = after(unr.text, kDeviance, 0);
    if (c.converged) {
      EXPECT_NEAR(dev, v("unr.deviance"), 1.5e-6);
      EXPECT_NEAR(after(unr.text, "INTRCPT3, G000", 0), v("unr.gamma0"), 1.5e-6);
      EXPECT_NEAR(after(unr.text, "INTRCPT3, G100", 0), v("unr.gamma1"), 1.5e-6);
      EXPECT_NEAR(after(unr.text, "INTRCPT3, G200", 0), v("unr.gamma2"), 1.5e-6);
    } else {
      EXPECT_GT(dev, v("unr.deviance"));
    }
  }
}

}  // namespace
