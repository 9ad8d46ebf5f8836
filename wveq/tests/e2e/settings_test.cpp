// The settings dialogs' forms on models of the bundled examples: the command-file lines each
// dialog's settings produce (golden diffs against the file written before), the GAMMA lines of a
// hypothesis read back, and the console programs running the files with the settings applied.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "cmdmodels.h"
#include "examples.h"
#include "wveq/cmdfile/cmdread.h"
#include "wveq/cmdfile/cmdwrite.h"
#include "wveq/model/countmodel.h"
#include "wveq/model/document.h"
#include "wveq/model/showmsg.h"
#include "wveq/settings/basicform.h"
#include "wveq/settings/glhform.h"
#include "wveq/settings/otherforms.h"

using namespace wveq;
using namespace wveqtest;
namespace fs = std::filesystem;

namespace {

std::string slurp(const std::string& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream is(text);
  std::string l;
  while (std::getline(is, l)) out.push_back(l);
  return out;
}

// The lines of after that are not in before ("+") and those of before gone from after ("-").
std::string linediff(const std::string& before, const std::string& after) {
  const auto a = lines(before), b = lines(after);
  const std::multiset<std::string> sa(a.begin(), a.end()), sb(b.begin(), b.end());
  std::string out;
  for (const std::string& l : a)
    if (!sb.count(l)) out += "-" + l + "\n";
  for (const std::string& l : b)
    if (!sa.count(l)) out += "+" + l + "\n";
  return out;
}

void comparegolden(const std::string& text, const std::string& name) {
  const std::string path = std::string(VEQ_TEST_DATA) + "/wveq/settings/" + name;
  if (std::getenv("VEQ_UPDATE_GOLDEN")) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
    return;
  }
  ASSERT_TRUE(fs::exists(path)) << path;
  EXPECT_EQ(text, slurp(path)) << "golden file " << path;
}

const FamilyModel& family(const char* name) {
  for (const FamilyModel& f : familymodels())
    if (std::strcmp(f.example, name) == 0) return f;
  throw std::runtime_error(name);
}
class SettingsFiles : public testing::Test {
 protected:
  void SetUp() override {
    resetall();
    setmsgsink([this](const std::string& m) { msgs.push_back(m); });
    setenv("VEQ_NOW", "2026-01-02T03:04:05", 1);
  }
  void TearDown() override {
    unsetenv("VEQ_NOW");
    setmsgsink(nullptr);
    resetall();
  }
  void open(const char* name) {
    const FamilyModel& f = family(name);
    buildexample(example(name));
    ASSERT_EQ(openmdm(std::string(name) + ".mdm"), 0) << (msgs.empty() ? "" : msgs.back());
    f.build();
    paths.outputpath = "front.lis";
    paths.curdir = ".";
    runsettings.makegraph = 0;
    runsettings.graphgammas.clear();
    modelcounts = countmodel();
  }
  // Writes the command file and runs the console program on it; returns the listing.
  std::string runfile(const char* program, const char* name) {
    EXPECT_EQ(writecmdfile("front.cmd"), 0);
    const int rc = run(std::string(VEQ_BIN_DIR) + "/" + program + " -nowait " + name + ".mdm front.cmd");
    EXPECT_EQ(rc, 0) << slurp("run.log");
    return slurp(paths.outputpath);
  }
  // Fills contrast rows of hypothesis slot k through the grid: contrasts[c] = {row, value} pairs.
  void hypothesis(int k, const std::vector<std::vector<std::pair<int, const char*>>>& contrasts) {
    Form h = hypothesisform();
    hypothesisclick(h, kFirstHypButton + k);
    GlhForm g = glhform();
    for (size_t c = 0; c < contrasts.size(); ++c) {
      if (c > 0) glhradio(g, static_cast<int>(c));
      for (const auto& [row, v] : contrasts[c]) g.cells[static_cast<size_t>(row)][c] = v;
    }
    glhok(g);
    hypothesisafter(h, kFirstHypButton + k);
    ASSERT_TRUE(hypothesisok(h));
  }
  std::vector<std::string> msgs;
};

// Every dialog of a two-level model: the lines its settings change, then one run with all of them.
TEST_F(SettingsFiles, EachDialogOfATwoLevelModelWritesItsLinesAndTheProgramAppliesThem) {
  open("demo");
  std::string before = cmdfiletext();
  std::string diffs;
  auto step = [&](const char* dialog, const std::function<void()>& apply) {
    apply();
    EXPECT_EQ(docstate.savestate, 1) << dialog;
    docstate.savestate = 0;
    const std::string after = cmdfiletext();
    diffs += std::string("## ") + dialog + "\n" + linediff(before, after);
    before = after;
  };
  step("basic", [] {
    Form f = basicform();
    f.at(120).text = "settings demo";
    f.at(119).text = "settings.lis";
    f.at(155).checked = true;
    basicclick(f, 155);
    ASSERT_TRUE(basicok(f));
  });
  step("iteration", [] {
    Form f = iterationform();
    f.at(192).text = "500";
    f.at(126).text = "0.00001";
    f.at(148).text = "3";
    f.tick(150);
    f.tick(131);
    ASSERT_TRUE(iterationok(f));
  });
  step("estimation", [] {
    Form f = estimationform();
    f.tick(395);
    f.at(501).checked = true;
    ASSERT_TRUE(estimationok(f));
  });
  step("hypothesis", [&] {
    // Contrast 1: W on the intercept; contrast 2: W on the X slope.
    hypothesis(0, {{{1, "1"}}, {{3, "1"}}});
    Form f = hypothesisform();
    f.at(129).text = "5000";
    f.at(130).text = "6";
    f.at(124).checked = true;
    ASSERT_TRUE(hypothesisok(f));
  });
  step("output", [] {
    Form f = outputform();
    f.at(119).checked = false;
    f.at(138).checked = true;
    f.at(123).text = "2";
    ASSERT_TRUE(outputok(f));
  });
  comparegolden(diffs, "demo.diff");

  // The GAMMA lines (and the rest) read back into the same settings.
  const std::string text = cmdfiletext();
  const Hypothesis h = runsettings.hypotheses[0];
  ASSERT_EQ(writecmdfile("front.cmd"), 0);
  resetall();
  ASSERT_EQ(readcmdfile("front.cmd", [](std::string&) { return -1; }), 1) << (msgs.empty() ? "" : msgs.back());
  EXPECT_EQ(runsettings.hypotheses[0].nrows, 2);
  EXPECT_EQ(runsettings.hypotheses[0].matrix, h.matrix);
  EXPECT_EQ(runsettings.hypotheses[1].nrows, 0);
  EXPECT_EQ(cmdfiletext(), text);

  const std::string lis = runfile("veq2", "demo");
  for (const char* shown : {"Problem Title: settings demo", "The maximum number of iterations = 500",
                            "Method of estimation: restricted maximum likelihood", "Results of General Linear Hypothesis Testing",
                            "W, G01                   1.926273        1.000     0.000", "Variance-Covariance components test",
                            "Test of homogeneity of level-1 variance", "gamvc.dat, containing"})
    EXPECT_NE(lis.find(shown), std::string::npos) << shown;
  EXPECT_TRUE(fs::exists("grapheq.geq"));
}

// A four-level model: the grid lists the level-4 fixed effects, its GAMMA line reads back, and the
// four-level program tests the hypothesis.
TEST_F(SettingsFiles, AFourLevelHypothesisRunsInTheFourLevelProgram) {
  open("demo4");
  const auto ls = glhlines();
  int rows = 0;
  std::string names;
  for (const GlhLine& l : ls)
    if (l.row >= 0) {
      ++rows;
      names += l.name;
    }
  EXPECT_EQ(rows, modelcounts.ngammas);
  EXPECT_EQ(names, "INTRCPT4, V, INTRCPT4, INTRCPT4, INTRCPT4, ");
  const std::string before = cmdfiletext();
  hypothesis(0, {{{1, "1"}}});  // V on the level-3 intercept
  comparegolden(linediff(before, cmdfiletext()), "demo4.diff");
  const Hypothesis h = runsettings.hypotheses[0];
  ASSERT_EQ(writecmdfile("front.cmd"), 0);
  resetall();
  ASSERT_EQ(readcmdfile("front.cmd", [](std::string&) { return -1; }), 1) << (msgs.empty() ? "" : msgs.back());
  EXPECT_EQ(runsettings.hypotheses[0].matrix, h.matrix);
  const std::string lis = runfile("veq4", "demo4");
  EXPECT_NE(lis.find("Results of General Linear Hypothesis Testing"), std::string::npos);
  EXPECT_NE(lis.find("V, D(0,0,0,1)        0.350429    1.000"), std::string::npos);
}

// Settings of other families: the level-1 variance of a multivariate model and the covariance
// options of a cross-classified one, written, read by their programs and shown in the listings.
TEST_F(SettingsFiles, OtherFamiliesTakeTheirSettings) {
  struct Case {
    const char* example;
    const char* program;
    std::function<void()> apply;
    std::vector<const char*> shown;
  };
  const Case cases[] = {
      {"pers", "nokt",
       [] {
         Form f = basicform();
         f.tick(422);
         EXPECT_EQ(basicclick(f, 422), 0);
         f.at(427).checked = true;
         ASSERT_TRUE(basicok(f));
       },
       {"OUTPUT FOR RANDOM EFFECTS MODEL WITH HETEROGENEOUS LEVEL-1 VARIANCE", "2. Heterogeneous sigma_squared"}},
      {"cross", "zuk2",
       [] {
         Form f = estimationform();
         f.at(501).checked = true;
         f.at(125).text = "2.5";
         ASSERT_TRUE(estimationok(f));
         f = iterationform();
         f.at(192).text = "40";
         ASSERT_TRUE(iterationok(f));
       },
       {"The maximum number of iterations = 40"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.example);
    resetall();
    open(c.example);
    const std::string before = cmdfiletext();
    c.apply();
    comparegolden(linediff(before, cmdfiletext()), std::string(c.example) + ".diff");
    const std::string lis = runfile(c.program, c.example);
    for (const char* shown : c.shown) EXPECT_NE(lis.find(shown), std::string::npos) << shown;
    if (std::strcmp(c.example, "pers") == 0) EXPECT_EQ(lis.find("UNRESTRICTED"), std::string::npos);  // skipped
  }
}

// A Bernoulli outcome chosen in the basic settings of a two-level model: the non-linear lines, and
// the program fits the model by penalized quasi-likelihood.
TEST_F(SettingsFiles, ABernoulliOutcomeFromTheBasicSettings) {
  buildexample(example("demo"));
  {
    std::ifstream in("demo_l1.dat");
    std::ofstream out("bern_l1.dat");
    std::string l;
    while (std::getline(in, l)) {
      const double y = std::atof(l.substr(6, 10).c_str());
      char b[8];
      std::snprintf(b, sizeof b, "%3d", y > 10 ? 1 : 0);
      out << l << b << "\n";
    }
  }
  fs::copy_file(fs::path(VEQ_EXAMPLES) / "bern.mdmt", "bern.mdmt", fs::copy_options::overwrite_existing);
  ASSERT_EQ(run(std::string(VEQ_BIN_DIR) + "/veq2 -nowait -r bern.mdmt"), 0) << slurp("run.log");
  ASSERT_EQ(openmdm("bern.mdm"), 0);
  start("PASS");
  ModelTerm* i = l1(nullptr);
  l1("X");
  put(i->sub[0], 1, "W", 0);
  paths.outputpath = "bern.lis";
  runsettings.makegraph = 0;
  const std::string before = cmdfiletext();
  Form f = basicform();
  f.tick(398);
  basicclick(f, 398);
  ASSERT_TRUE(basicok(f));
  EXPECT_TRUE(msgs.empty()) << msgs.front();
  comparegolden(linediff(before, cmdfiletext()), "bern.diff");
  const std::string lis = runfile("veq2", "bern");
  EXPECT_NE(lis.find("Distribution at Level-1: Bernoulli"), std::string::npos);
}

}  // namespace
