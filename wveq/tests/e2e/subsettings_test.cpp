// Settings made through the residual-file dialog and the estimation sub-dialogs (on their records)
// come out as the command-file lines of the goldens, and the console program reads that file and
// applies them: the constrained gammas, the level-2 residual file, the latent variable regression
// and the heterogeneous level-1 variance show in its listing or its files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "cmdmodels.h"
#include "examples.h"
#include "wveq/cmdfile/cmdwrite.h"
#include "wveq/cmdfile/runprogram.h"
#include "wveq/model/countmodel.h"
#include "wveq/model/document.h"
#include "wveq/model/edit.h"
#include "wveq/model/showmsg.h"
#include "wveq/settings/estforms.h"
#include "wveq/settings/residforms.h"

using namespace wveq;
using namespace wveqtest;
namespace fs = std::filesystem;

namespace {

std::string slurp(const std::string& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

void comparegolden(const std::string& text, const std::string& name) {
  const std::string path = std::string(VEQ_TEST_DATA) + "/wveq/cmdfile/" + name;
  if (std::getenv("VEQ_UPDATE_GOLDEN")) {
    std::ofstream(path, std::ios::binary) << text;
    return;
  }
  ASSERT_TRUE(fs::exists(path)) << path;
  EXPECT_EQ(text, slurp(path)) << "golden file " << path;
}

class SubSettings : public testing::Test {
 protected:
  void SetUp() override {
    resetall();
    setmsgsink([this](const std::string& m) { msgs.push_back(m); });
    setrunner(nullptr);
    setenv("VEQ_NOW", "2026-01-02T03:04:05", 1);
    // The VEQ2 example's model.
    const FamilyModel& f = familymodels()[0];
    findprograms(VEQ_BIN_DIR "/wveq", "", "/tmp");
    buildexample(examples()[0]);
    ASSERT_EQ(openmdm("demo.mdm"), 0);
    f.build();
    // The labels window's marks of the model's variables (the builder does not click them).
    for (const char* v : {"Y", "X"}) mdm.levels[0].labelitems[static_cast<size_t>(var(0, v))].role = 1;
    mdm.levels[1].labelitems[static_cast<size_t>(var(1, "W"))].role = 1;
    docstate.outcomeindex = var(0, "Y");
    modelcounts = countmodel();
    modelcounts.prevngammas = modelcounts.ngammas;
    paths.outputpath = "front.lis";
    runsettings.makegraph = 0;
  }
  void TearDown() override {
    unsetenv("VEQ_NOW");
    setmsgsink(nullptr);
    resetall();
  }
  // Writes the command file, compares it with its golden and runs the console program on it.
  std::string run(const std::string& golden) {
    comparegolden(cmdfiletext(), golden);
    EXPECT_EQ(writecmdfile("front.cmd"), 0);
    paths.cmdpath = "front.cmd";
    EXPECT_EQ(runanalysis(), 0) << (msgs.empty() ? "" : msgs.back());
    return slurp("front.lis");
  }
  std::vector<std::string> msgs;
};

TEST_F(SubSettings, ConstraintAndLevelTwoResidualFile) {
  // The level-2 residual file: W, the only level-2 variable, is in the model and written anyway.
  ResidForm r;
  ASSERT_TRUE(openresidform(134, r));
  r.type = 2;
  r.name = "res2.dat";
  applyresidform(r);
  // The two W gammas constrained equal.
  ConstrainForm c;
  openconstrainform(c);
  ASSERT_EQ(c.fields.size(), 4u);
  c.fields = {"0", "1", "0", "1"};
  closeconstrainform(c, true);
  EXPECT_EQ(runsettings.nconstraints, 1);
  EXPECT_EQ(docstate.savestate, 1);

  const std::string listing = run("subsettings.cmd");
  EXPECT_TRUE(msgs.empty()) << msgs.front();
  EXPECT_NE(listing.find("The \"*\" gammas have been constrained."), std::string::npos) << listing;
  ASSERT_TRUE(fs::exists("res2.dat"));
  // Every statistic of the demo's units is computed, so that the listing has no note of missing ones.
  EXPECT_EQ(listing.find("A residual file, called res2.dat, has been created."), std::string::npos);
  // The names, then one line per level-2 unit; W comes with the residuals.
  const std::string res = slurp("res2.dat");
  EXPECT_EQ(std::count(res.begin(), res.end(), '\n'), 161);
  EXPECT_EQ(res.substr(0, res.find('\n')).substr(res.find('\n') - 2), ",W");
}

TEST_F(SubSettings, LevelOneResidualFileWithAChosenVariable) {
  ResidForm r;
  ASSERT_TRUE(openresidform(141, r));
  residmove(r, 0, false, "Z");
  r.type = 2;
  r.name = "res1.dat";
  applyresidform(r);
  const std::string listing = run("subresid1.cmd");
  EXPECT_TRUE(msgs.empty()) << msgs.front();
  const std::string res = slurp("res1.dat");
  EXPECT_EQ(res.substr(0, res.find('\n')), "L2ID,L1RESID,FITVAL,SIGMA,Y,X,Z,W");
}

TEST_F(SubSettings, LatentVariableRegression) {
  // The intercept predicts the slope.
  LvrForm l;
  ASSERT_TRUE(openlvrform(l));
  ASSERT_EQ(l.n, 2);
  l.roles[0] = 2;
  l.roles[1] = 1;
  closelvrform(l, true);
  EXPECT_EQ(docstate.savestate, 1);
  const std::string listing = run("sublvr.cmd");
  EXPECT_TRUE(msgs.empty()) << msgs.front();
  EXPECT_NE(listing.find("Latent Variable Regression Results"), std::string::npos) << listing;
}

TEST_F(SubSettings, HeterogeneousSigmaSquared) {
  VarPredForm v;
  openvarpredform(v, true);
  varpredmove(v, false, "Z");
  v.macroit = "20";
  closevarpredform(v, true);
  EXPECT_EQ(runsettings.mlf, 1);
  EXPECT_EQ(runsettings.fishertype, 1);
  const std::string listing = run("subhetero.cmd");
  EXPECT_TRUE(msgs.empty()) << msgs.front();
  EXPECT_NE(listing.find("Heterogeneous sigma_squared specified"), std::string::npos) << listing;
  EXPECT_NE(listing.find("RESULTS FOR HETEROGENEOUS SIGMA-SQUARED"), std::string::npos);
  EXPECT_NE(listing.find("        Z    ,alpha1"), std::string::npos);
}

// NOKT with an unrestricted level-1 variance: the occasions of the latent variable regression.
TEST(SubSettingsNokt, UnrestrictedLatentVariableRegression) {
  resetall();
  std::vector<std::string> msgs;
  setmsgsink([&msgs](const std::string& m) { msgs.push_back(m); });
  setrunner(nullptr);
  findprograms(VEQ_BIN_DIR "/wveq", "", "/tmp");
  buildexample(examples()[2]);
  ASSERT_EQ(openmdm("pers.mdm"), 0);
  // The labels window's commands: the outcome, the four indicators, the intercept out.
  auto command = [](const char* name, int cmd) {
    const int i = var(0, name);
    labstate.curlevel = 1;
    labstate.selindex = i;
    labstate.selitem = &mdm.levels[0].labelitems[static_cast<size_t>(i)];
    labelcommand(cmd);
  };
  command("Y", cmdoutcome);
  for (const char* o : {"O1", "O2", "O3", "O4"}) command(o, cmdaddl1);
  command("INTRCPT1", cmddell1);
  // Each occasion's coefficient random, as clicks on its level-2 equation make it.
  for (ModelTerm* t = tree.modelroot->next; t->varcode != 999; t = t->next) setrandom(t->sub[0], roles.errsym[1], 1);
  runsettings.r_e_model = 420;
  runsettings.numit = 200;
  runsettings.title = "lvr of occasions";
  runsettings.makegraph = 0;
  paths.outputpath = "front.lis";
  LvrForm l;
  ASSERT_TRUE(openlvrform(l));
  ASSERT_TRUE(l.unrestricted);
  l.roles[0] = 1;
  l.roles[3] = 2;
  closelvrform(l, true);
  comparegolden(cmdfiletext(), "sublvrnokt.cmd");
  ASSERT_EQ(writecmdfile("front.cmd"), 0);
  paths.cmdpath = "front.cmd";
  EXPECT_EQ(runanalysis(), 0);
  EXPECT_TRUE(msgs.empty()) << msgs.front();
  EXPECT_NE(slurp("front.lis").find("Latent Variable Regression Results"), std::string::npos);
  setmsgsink(nullptr);
  resetall();
}

}  // namespace
