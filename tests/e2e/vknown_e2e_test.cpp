// Known level-1 variances as a user meets them: the v-known MDM build (template and dialogue),
// the analysis of such a file against metafor (fixtures of tools/veq2/vknown/vknown_fixtures.R), its
// level-2 residual file, and VARIANCEKNOWN: in an ordinary run.
// Set VEQ_UPDATE_GOLDEN=1 to rewrite the golden listings after a deliberate change of format.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "e2efixture.h"
#include "runprog.h"
#include "tests/support/testsupport.h"

namespace {

using e2e::readfile;
using e2e::WorkDir;
using e2e::writefile;

// VEQ_TEST_DATA is the root of the stored fixtures. Every reference, raw file and expected MDM
// file that these tests read through this helper lies under veq2/vknown there.
std::string datafile(const std::string& name) { return std::string(VEQ_TEST_DATA) + "/veq2/vknown/" + name; }

// The copy keeps its bare name, so that a template can refer to it without a path.
void copyin(const WorkDir& w, const std::string& name) { writefile(w.path(name), readfile(datafile(name))); }

// The whole token must be a number: "G00" or "INTRCPT2," leaves characters unread and is refused.
// The explicit test for an empty string is needed because strtod then stops on the terminating
// zero and would look successful. v is written even when the result is false, so callers must test
// the result first.
bool isnumber(const std::string& s, double& v) {
  char* end = nullptr;
  v = std::strtod(s.c_str(), &end);
  return !s.empty() && end && *end == '\0';
}

// The numbers of each line (after the last occurrence of heading) that holds ", G": gamma, SE, t, ...
std::vector<std::vector<double>> fixedeffects(const std::string& text, const std::string& heading) {
  // The result stays empty when the heading is missing, so callers check the number of rows before
  // they index into it.
  std::vector<std::vector<double>> rows;
  size_t p = text.rfind(heading);
  if (p == std::string::npos) return rows;
  std::stringstream in(text.substr(p));
  std::string line;
  // Drops the heading's own line, which would otherwise be examined as a row.
  std::getline(in, line);
  // Reading stops once three dashed lines have gone by. This keeps ", G" rows of later tables in
  // the listing out of the result.
  int rules = 0;
  while (std::getline(in, line) && rules < 3) {
    if (line.find("-----") != std::string::npos) ++rules;
    if (line.find(", G") == std::string::npos) continue;
    std::vector<double> nums;
    std::stringstream ls(line);
    for (std::string t; ls >> t;) {
      // Tokens that are not numbers are skipped, so the labels at the start of a row do not shift
      // the positions: index 0 is the coefficient and index 1 its standard error, however many
      // words the label has.
      double v;
      if (isnumber(t, v)) nums.push_back(v);
    }
    rows.push_back(nums);
  }
  return rows;
}

// The lower triangle, row by row, of the last "tau" block of the listing.
std::vector<double> lasttau(const std::string& text) {
  // An empty result means that no block was found; the callers' size checks turn that into a
  // failure.
  std::vector<double> out;
  size_t p = text.rfind("\ntau\n");
  if (p == std::string::npos) return out;
  // The 5 is the length of "\ntau\n", so the stream starts at the first matrix row. The block ends
  // at the first empty line.
  std::stringstream in(text.substr(p + 5));
  std::string line;
  for (int r = 0; std::getline(in, line) && !line.empty(); ++r) {
    std::stringstream ls(line);
    std::vector<double> nums;
    for (std::string t; ls >> t;) {
      double v;
      if (isnumber(t, v)) nums.push_back(v);
    }
    // Row r gives its first r + 1 numbers, so whatever the row prints beyond the diagonal is left
    // out. A 2 by 2 matrix yields T00, T10, T11, three values, which is the order the reference
    // values are compared in.
    for (int c = 0; c <= r && c < static_cast<int>(nums.size()); ++c) out.push_back(nums[static_cast<size_t>(c)]);
  }
  return out;
}

// Reads the number that follows the last occurrence of label; atof skips the blanks before it and
// stops at the first character that does not belong to it. A missing label gives NAN, which fails
// every EXPECT_NEAR because no comparison with NAN holds.
double after(const std::string& text, const std::string& label) {
  size_t p = text.rfind(label);
  if (p == std::string::npos) return NAN;
  return std::atof(text.c_str() + p + label.size());
}

// The iteration number follows this text, so the value cannot be read directly behind it as
// after() does.
const char* const kLoglik = "The value of the log-likelihood function at iteration ";

// Finds the last iteration reported, then skips over its number to the " = " in front of the
// value. NAN for a listing without any such line makes the comparison fail.
double lastloglik(const std::string& text) {
  size_t p = text.rfind(kLoglik);
  if (p == std::string::npos) return NAN;
  size_t eq = text.find(" = ", p);
  return std::atof(text.c_str() + eq + 3);
}

// A v-known MDM built by a template from the named raw file.
int buildvk(const WorkDir& w, const std::string& dat, const std::string& format, const std::vector<std::string>& l1,
            const std::vector<std::string>& l2, const std::string& mdm, std::string* console = nullptr) {
  // The variable counts come from the sizes of l1 and l2, so they agree with the name blocks; an
  // empty list gives a count of 0 and an empty block. A record holds the ID, the Q statistics, the
  // lower triangle of their covariance matrix and the level-2 variables. With Q = 2 and one
  // level-2 variable that is 2 + 3 + 1 = 6 numbers, hence formats such as (A4,6F8.3).
  std::string t = "#VEQ2 MDM CREATION TEMPLATE\nVKNOWN:Y\nRAWDATTYPE:ASCII\nNUML1VAR:" + std::to_string(l1.size()) +
                  "\nNUML2VAR:" + std::to_string(l2.size()) + "\nL1FORMAT:" + format + "\nL1FNAME:" + dat +
                  "\nMDMNAME:" + mdm + "\n*BEGIN L1VARS\n";
  for (const auto& n : l1) t += n + "\n";
  t += "*END L1VARS\n*BEGIN L2VARS\n";
  for (const auto& n : l2) t += n + "\n";
  t += "*END L2VARS\n";
  writefile(w.path("vk.mdmt"), t);
  e2e::ProgResult r = e2e::runveq2(w, "-r vk.mdmt");
  // The console text is handed over whatever the exit code, since the tests of failing builds look
  // for their message in it.
  if (console) *console = r.out;
  return r.exitcode;
}

// ---------------------------------------------------------------------------------------------
// The build.

TEST(VknownBuild, HandFilesGiveTheBytesOfTheLayout) {
  // The formats follow from the variable lists: two statistics and W need 2 + 3 + 1 = 6 fields, no
  // statistic with P and Q needs 2, and one statistic with W needs 1 + 1 + 1 = 3. A file without
  // any case is still a valid build that reports 0 groups.
  struct Case {
    const char* dat;
    const char* format;
    std::vector<std::string> l1, l2;
    const char* mdm;
    const char* processed;
  } cases[] = {
      {"hand_n2.dat", "(A4,6F8.3)", {"D1", "D2"}, {"W"}, "hand_n2.mdm", "      2 groups have been processed\n"},
      {"hand_n0.dat", "(A4,2F8.3)", {}, {"P", "Q"}, "hand_n0.mdm", "      3 groups have been processed\n"},
      {"hand_empty.dat", "(A4,3F8.3)", {"D1"}, {"W"}, "hand_empty.mdm", "      0 groups have been processed\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dat);
    WorkDir w;
    copyin(w, c.dat);
    std::string console;
    // The file built is named out.mdm in every case, while c.mdm names the stored file whose bytes
    // it must equal.
    ASSERT_EQ(buildvk(w, c.dat, c.format, c.l1, c.l2, "out.mdm", &console), 0) << console;
    EXPECT_NE(console.find(c.processed), std::string::npos) << console;
    EXPECT_EQ(readfile(w.path("out.mdm")), readfile(datafile(c.mdm)));
    // The rewritten template repeats the build byte for byte.
    const std::string first = readfile(w.path("out.mdm"));
    // The build leaves creatmdm.mdmt behind, which names the same raw file and the same MDM file,
    // so this run writes out.mdm again.
    ASSERT_EQ(e2e::runveq2(w, "-r creatmdm.mdmt").exitcode, 0);
    EXPECT_EQ(readfile(w.path("out.mdm")), first);
  }
}

// A case that runs out of data must stop the build with an error instead of being dropped or
// filled up. In the first file B22 has two of its six numbers. In the second the "/" of the format
// spreads each case over two lines, and the second line of B22 is absent. Cases are counted from 1
// in the message.
TEST(VknownBuild, AnIncompleteCaseEndsTheBuild) {
  struct Case {
    const char* name;
    std::string raw, format;
  } cases[] = {
      {"short last line", "A1    1.500  -0.500   0.200   0.050   0.300   2.000\nB22   0.700   0.100\n", "(A4,6F8.3)"},
      {"missing second line", "A1    1.500  -0.500\n   0.200   0.050   0.300   2.000\nB22   0.700   0.100\n",
       "(A4,2F8.3,/,4F8.3)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WorkDir w;
    writefile(w.path("raw.dat"), c.raw);
    std::string console;
    EXPECT_EQ(buildvk(w, "raw.dat", c.format, {"D1", "D2"}, {"W"}, "out.mdm", &console), 100);
    EXPECT_NE(console.find("Error in reading case 2 (ID B22) of raw.dat"), std::string::npos) << console;
  }
}

TEST(VknownBuild, DialogueAndItsTemplateGiveTheSameFile) {
  WorkDir w;
  copyin(w, "hand_n2.dat");
  e2e::ProgOptions o;
  o.cwd = w.dir;
  // After the opening answers come 2 statistics and 1 level-2 variable. D1 is accepted; the empty
  // name, d1 (a repeat, as case does not count) and D<2 are refused before D2 is taken. W follows.
  // The format without its closing parenthesis, the file none.dat and the empty MDM name are each
  // refused once and then answered properly. Changing the order of the questions means changing
  // this string.
  o.input = "y\ny\n2\n1\nD1\n\nd1\nD<2\nD2\nW\n(A4,6F8.3\n(A4,6F8.3)\nnone.dat\nhand_n2.dat\n\nvk.mdm\n";
  e2e::ProgResult r = e2e::runprog({e2e::binpath("veq2"), "-nowait"}, o);
  ASSERT_EQ(r.exitcode, 0) << r.out;
  for (const char* said : {"How many level-1 statistics are there? ", " Enter 8 character name for level-1 variable number 2: ",
                           " Invalid response. Try again.\n",
                           " Variable d1 is named already at this level. Try again.\n",
                           " Variable name D<2 holds '<', '>' or '&', which no name may hold. Try again.\n",
                           " Input format of raw data file (the first field must be the character ID)\n format: ",
                           " What file contains the data? ", "\nEnter name of MDM file: ",
                           "      2 groups have been processed\n"})
    EXPECT_NE(r.out.find(said), std::string::npos) << said;
  // The dialogue must record the accepted answers only; none of the refused ones may show up in
  // the template.
  EXPECT_EQ(readfile(w.path("creatmdm.mdmt")),
            "#VEQ2 MDM CREATION TEMPLATE\nvknown:y\nmdmtype:0\nrawdattype:ascii\nl1fname:hand_n2.dat\nnuml1var:2\n"
            "numl2var:1\nl1format:(A4,6F8.3)\nl1missing:n\ntimeofdeletion:analysis\nmdmname:vk.mdm\n*begin l1vars\n"
            "      D1    \n      D2    \n*end l1vars\n*begin l2vars\n       W    \n*end l2vars\n");
  const std::string first = readfile(w.path("vk.mdm"));
  // The dialogue's file differs from the template default only in the time of deletion.
  std::string expect = readfile(datafile("hand_n2.mdm"));
  // The sizes are compared first, so that the single-byte change below is made to a file of the
  // same length.
  ASSERT_EQ(first.size(), expect.size());
  // The dialogue records timeofdeletion:analysis, as the template above shows, so this byte is 0
  // here while the stored file, built from a template without that keyword, has it set.
  expect[30] = 0;  // deletenow
  EXPECT_EQ(first, expect);
  // Without the removal, the bytes of the dialogue's own file could be read back and pass for the
  // result of the second build.
  std::remove(w.path("vk.mdm").c_str());
  ASSERT_EQ(e2e::runveq2(w, "-r creatmdm.mdmt").exitcode, 0);
  EXPECT_EQ(readfile(w.path("vk.mdm")), first);
}

// Each input answers properly up to one question and then repeats an answer that is refused there:
// 26 times for a variable name, 10 times for the format, the data file and the MDM name.
TEST(VknownBuild, RetryLimitsEndTheDialogueWithCode15) {
  auto times = [](const std::string& s, int n) {
    std::string r;
    for (int i = 0; i < n; ++i) r += s;
    return r;
  };
  struct Case {
    const char* name;
    std::string input;
  } cases[] = {
      {"empty names", "y\ny\n1\n0\n" + times("\n", 26)},
      {"refused formats", "y\ny\n1\n0\nD1\n" + times("A4,3F8.3\n", 10)},
      {"missing files", "y\ny\n1\n0\nD1\n(A4,3F8.3)\n" + times("none.dat\n", 10)},
      {"empty MDM names", "y\ny\n1\n0\nD1\n(A4,3F8.3)\nraw.dat\n" + times("\n", 10)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WorkDir w;
    // The data file has to exist, or the last case would be held up at the question for the data
    // file and not reach the one for the MDM name.
    writefile(w.path("raw.dat"), "A1       1.0     0.5\n");
    e2e::ProgOptions o;
    o.cwd = w.dir;
    // A usable name follows the refused answers. In the last case a program that went on asking
    // would accept it as the eleventh answer, so code 15 shows that the limit took effect before
    // that.
    o.input = c.input + "vk.mdm\n";
    EXPECT_EQ(e2e::runprog({e2e::binpath("veq2"), "-nowait"}, o).exitcode, 15);
  }
}

// ---------------------------------------------------------------------------------------------
// The analysis.

const char* const kCmdTail = "HYPOTH:n\nLEV1OLS:0\nTITLE:v-known\n";

// The fitted values are read from the printed listing and the residual file, not from inside the
// program, so this also covers how they are written out. The reference files hold the values
// computed in R.
TEST(VknownAnalysis, OneStatisticAgreesWithMetaforRma) {
  WorkDir w;
  copyin(w, "vk1.dat");
  ASSERT_EQ(buildvk(w, "vk1.dat", "(A4,4F14.8)", {"Y"}, {"X", "Z"}, "vk1.mdm"), 0);
  // The statistic's own name stands as its level-1 term, and its level-2 equation models the true
  // effect behind it. X is in the model; Z after the slash is only a candidate for the exploratory
  // regression. The small STOPVAL with a large NUMIT brings the fit close enough to its maximum
  // for tolerances of 1e-5.
  writefile(w.path("m.veq"), std::string("NUMIT:20000\nSTOPVAL:0.000000001\nLEVEL1:Y=Y+RANDOM\nLEVEL2:Y=INTRCPT2+X+RANDOM/Z\n") +
                                 kCmdTail + "RESFIL2:Y\nRESFILTYPE:SYSTAT\nOUTPUT:vk1.lis\n");
  e2e::ProgResult r = e2e::runveq2(w, "vk1.mdm m.veq");
  ASSERT_EQ(r.exitcode, 0) << r.out;
  const std::string lis = readfile(w.path("vk1.lis"));
  auto ref = e2e::readrefs("veq2/vknown/vk1.ref");
  auto fe = fixedeffects(lis, " Final estimation of fixed effects:");
  // Two rows are expected, the intercept and X. The assertion also protects the indexing below.
  ASSERT_EQ(fe.size(), 2u) << lis;
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_NEAR(fe[i][0], ref["gamma"][i], 1e-5);
    EXPECT_NEAR(fe[i][1], ref["se"][i], 1e-5);
  }
  auto T = lasttau(lis);
  ASSERT_EQ(T.size(), 1u);
  EXPECT_NEAR(T[0], ref["tau2"][0], 1e-5);
  // The reported log-likelihood is the restricted one of the explicit formula, and the deviance
  // is -2 times it.
  EXPECT_NEAR(lastloglik(lis), ref["loglik"][0], 1e-5 * std::fabs(ref["loglik"][0]));
  EXPECT_NEAR(after(lis, " Deviance                       = "), -2.0 * ref["loglik"][0], 1e-4);
  // Under restricted likelihood only the variance components count: the 1 by 1 tau gives 1, and
  // the two fixed effects are left out.
  EXPECT_NE(lis.find(" Number of estimated parameters = 1\n"), std::string::npos);
  // The exploratory regression of the EB residuals on Z equals lm(u ~ z) in R.
  size_t p = lis.find("    Coefficient         ");
  // The three rows are looked up from the first coefficient row onwards, and the assertion keeps
  // substr from being given npos.
  ASSERT_NE(p, std::string::npos);
  std::vector<double> ex;
  for (const char* row : {"    Coefficient         ", "    Standard Error      ", "    t value             "})
    ex.push_back(after(lis.substr(p), row));
  EXPECT_NEAR(ex[0], ref["explor_z"][0], 6e-4);
  EXPECT_NEAR(ex[1], ref["explor_z"][1], 6e-4);
  EXPECT_NEAR(ex[2], ref["explor_z"][2], 6e-4);
  EXPECT_EQ(lis.find("have been deleted"), std::string::npos);

  // The level-2 residual file: MDIST by hand in R, CHIPCT = qchisq((l + 0.5)/n, 1), the residuals.
  std::ifstream in(w.path("RESFIL2.CMD"));
  std::string line;
  // Skips the commands at the head of the file; the data records start after RUN. If the file ends
  // without that line, the assertion that follows fails.
  while (std::getline(in, line) && line != "RUN") {
  }
  ASSERT_EQ(line, "RUN");
  std::ifstream rr(datafile("vk1_resid.ref"));
  int units = 0;
  std::vector<std::pair<double, double>> ranked;
  std::string id;
  double mdist, chipct, eb, ols, fv;
  // The reference file sets the pace: for each unit it lists, five lines are taken from the
  // residual file, so both must hold the units in the same order.
  while (rr >> id >> mdist >> chipct >> eb >> ols >> fv) {
    SCOPED_TRACE(id);
    std::string l1, l2, l3, l4, l5;
    // The first line holds the ID, the percentile and then the distance, the reverse of the order
    // in the reference file. The next three begin with the empirical Bayes residual, the least
    // squares residual and the fitted value. The fifth is not compared but must be read, or the
    // following unit would start one line too early.
    ASSERT_TRUE(std::getline(in, l1) && std::getline(in, l2) && std::getline(in, l3) && std::getline(in, l4) &&
                std::getline(in, l5));
    std::stringstream s1(l1);
    std::string fid;
    double fchi, fmd;
    s1 >> fid >> fchi >> fmd;
    EXPECT_EQ(fid, id);
    // The tolerance is nearly absolute for small distances and relative for large ones: 0.001 at a
    // distance of 0 and 0.01 at a distance of 9.
    EXPECT_NEAR(fmd, mdist, 1e-3 * (1 + mdist));
    // The chi-square percentiles of the common library are the starting approximation of AS 91;
    // the ranking itself is checked exactly below.
    EXPECT_NEAR(fchi, chipct, 0.12 * chipct + 0.005);
    ranked.emplace_back(mdist, fchi);
    EXPECT_NEAR(std::atof(l2.c_str()), eb, 1e-4);
    EXPECT_NEAR(std::atof(l3.c_str()), ols, 1e-4);
    EXPECT_NEAR(std::atof(l4.c_str()), fv, 1e-4);
    ++units;
  }
  // The loop above also ends when the reference file cannot be opened or parsed, so the count
  // shows that all 40 units were really compared.
  EXPECT_EQ(units, 40);
  // CHIPCT grows with MDIST: the units are ranked by their distances.
  std::sort(ranked.begin(), ranked.end());
  // With 40 units the probabilities (l + 0.5)/n run from 0.0125 to 0.9875 in steps of 0.025, so no
  // two percentiles may be equal and the comparison is strict.
  for (size_t k = 1; k < ranked.size(); ++k) EXPECT_LT(ranked[k - 1].second, ranked[k].second);
}

TEST(VknownAnalysis, TwoStatisticsAgreeWithMetaforRmaMv) {
  WorkDir w;
  copyin(w, "vk2.dat");
  ASSERT_EQ(buildvk(w, "vk2.dat", "(A4,6F14.8)", {"B1", "B2"}, {"X"}, "vk2.mdm"), 0);
  // Both statistics are terms of the one level-1 equation, and each has its own level-2 equation
  // with X, which gives the four fixed effects expected below. The empty list after each slash
  // names no candidates for the exploratory regression.
  writefile(w.path("m.veq"),
            std::string("NUMIT:100000\nSTOPVAL:0.00000001\nLEVEL1:B1=B1+B2+RANDOM\nLEVEL2:B1=INTRCPT2+X+RANDOM/\n"
                        "LEVEL2:B2=INTRCPT2+X+RANDOM/\n") +
                kCmdTail + "RESFIL2:N\nOUTPUT:vk2.lis\n");
  e2e::ProgResult r = e2e::runveq2(w, "vk2.mdm m.veq");
  ASSERT_EQ(r.exitcode, 0) << r.out;
  const std::string lis = readfile(w.path("vk2.lis"));
  auto ref = e2e::readrefs("veq2/vknown/vk2.ref");
  auto fe = fixedeffects(lis, " Final estimation of fixed effects:");
  ASSERT_EQ(fe.size(), 4u) << lis;
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_NEAR(fe[i][0], ref["gamma"][i], 1e-4);
    EXPECT_NEAR(fe[i][1], ref["se"][i], 1e-4);
  }
  auto T = lasttau(lis);
  ASSERT_EQ(T.size(), 3u);
  for (size_t i = 0; i < 3; ++i) EXPECT_NEAR(T[i], ref["T"][i], 1e-4);
  EXPECT_NEAR(lastloglik(lis), ref["loglik"][0], 1e-6 * std::fabs(ref["loglik"][0]));
  // Two variances and one covariance in the 2 by 2 tau; the four fixed effects are not counted.
  EXPECT_NE(lis.find(" Number of estimated parameters = 3\n"), std::string::npos);
}

// Ten units of one statistic; units 3 and 7 (0-based) have no usable variance.
std::string tenunits(double v3, double v7) {
  std::string s;
  const double y[10] = {0.5, 1.2, -0.3, 0.8, 1.9, 0.1, 0.7, 1.4, -0.6, 0.9};
  const double x[10] = {0.1, 0.9, -1.2, 0.4, 1.5, -0.7, 0.2, 1.1, -1.6, 0.3};
  for (int j = 0; j < 10; ++j) {
    char line[80];
    // The usable variances rise from 0.10 for unit 0 to 0.55 for unit 9, so the units carry
    // different weights in the fit.
    double v = j == 3 ? v3 : j == 7 ? v7 : 0.1 + 0.05 * j;
    // A record is 3 + 10 + 10 + 10 = 33 characters and a newline, read by (A3,3F10.4) as ID,
    // statistic, variance and X. UnusableUnitsAndIterationLimits relies on this width when it
    // overwrites the variances.
    std::snprintf(line, sizeof line, "T%02d%10.4f%10.4f%10.4f\n", j, y[j], v, x[j]);
    s += line;
  }
  return s;
}

TEST(VknownAnalysis, UnusableUnitsAndIterationLimits) {
  // The raw text of the last three cases is left empty here and filled in below, by index, so
  // reordering the cases means changing those assignments too. Code 16 is expected where no unit
  // is left to analyse.
  struct Case {
    const char* name;
    std::string raw, format, cmd;
    std::vector<std::string> l1;
    int code;
    std::vector<std::string> listed, absent;
  } cases[] = {
      {"singular V_j at 3 and 7 are listed", tenunits(0.0, -0.2), "(A3,3F10.4)", "LEVEL1:Y=Y+RANDOM\n", {"Y"}, 0,
       {"The following groups have been deleted from the analysis:\n3, 7, \n"}, {}},
      {"all V_j singular", "", "(A3,3F10.4)", "LEVEL1:Y=Y+RANDOM\n", {"Y"}, 16, {}, {}},
      // D2 has no variance, so every full V_j is singular; without D2 in the model all units count.
      {"statistic outside the model", "", "(A3,6F10.4)", "LEVEL1:Y=Y+RANDOM\n", {"Y", "D2"}, 0, {}, {"deleted"}},
      {"statistic inside the model", "", "(A3,6F10.4)", "LEVEL1:Y=Y+D2+RANDOM\nLEVEL2:D2=INTRCPT2+RANDOM/\n",
       {"Y", "D2"}, 16, {}, {}},
  };
  // The two-statistic file: V_j = [v 0; 0 0].
  std::string two;
  for (int j = 0; j < 10; ++j) {
    char line[100];
    // The fields are Y, D2, the three covariance entries V11, V21, V22, and X. With V21 and V22 at
    // 0 the full matrix is singular, yet V11 alone is positive and usable when only Y is modelled.
    std::snprintf(line, sizeof line, "T%02d%10.4f%10.4f%10.4f%10.4f%10.4f%10.4f\n", j, 0.2 * j - 0.5, 0.3,
                  0.1 + 0.05 * j, 0.0, 0.0, 0.1 * j);
    two += line;
  }
  cases[2].raw = two;
  cases[3].raw = two;
  cases[1].raw = tenunits(0.0, 0.0);
  for (int j = 0; j < 10; ++j) {
    // every unit singular
    size_t at = static_cast<size_t>(j) * 34 + 13;
    // Each record takes 34 bytes and its variance starts at byte 13, so unit 2 is changed at 2 *
    // 34 + 13 = 81. The new text is 10 characters like the old, which keeps the offsets of the
    // later records right.
    cases[1].raw.replace(at, 10, "    0.0000");
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WorkDir w;
    writefile(w.path("raw.dat"), c.raw);
    ASSERT_EQ(buildvk(w, "raw.dat", c.format, c.l1, {"X"}, "t.mdm"), 0);
    std::string cmd = "NUMIT:200\nSTOPVAL:0.000001\n" + c.cmd;
    // The equation for Y goes directly behind the LEVEL1 line, so it comes before the equation for
    // D2 in the last case. The +1 steps over the newline that ends the LEVEL1 line.
    if (c.cmd.find("LEVEL2:Y") == std::string::npos) cmd.insert(cmd.find("\n", cmd.find("LEVEL1")) + 1, "LEVEL2:Y=INTRCPT2+X+RANDOM/\n");
    writefile(w.path("m.veq"), cmd + kCmdTail + "RESFIL2:N\nOUTPUT:t.lis\n");
    e2e::ProgResult r = e2e::runveq2(w, "t.mdm m.veq");
    EXPECT_EQ(r.exitcode, c.code) << r.out;
    const std::string lis = readfile(w.path("t.lis"));
    for (const auto& s : c.listed) EXPECT_NE(lis.find(s), std::string::npos) << lis;
    for (const auto& s : c.absent) EXPECT_EQ(lis.find(s), std::string::npos) << lis;
  }
}

TEST(VknownAnalysis, OneIterationPrintsItsBlockAsTheLast) {
  WorkDir w;
  writefile(w.path("raw.dat"), tenunits(0.2, 0.3));
  ASSERT_EQ(buildvk(w, "raw.dat", "(A3,3F10.4)", {"Y"}, {"X"}, "t.mdm"), 0);
  writefile(w.path("m.veq"), std::string("NUMIT:1\nLEVEL1:Y=Y+RANDOM\nLEVEL2:Y=INTRCPT2+X+RANDOM/\n") + kCmdTail +
                                 "RESFIL2:N\nOUTPUT:t.lis\n");
  ASSERT_EQ(e2e::runveq2(w, "t.mdm m.veq").exitcode, 0);
  const std::string lis = readfile(w.path("t.lis"));
  // With NUMIT:1 the first iteration is also the last, so its block must come after the three
  // dotted lines and the form feed that lead in the last iteration.
  const std::string dots = std::string(51, ' ') + ".\n";
  EXPECT_NE(lis.find(dots + dots + dots + "\f******* ITERATION 1 *******\n"), std::string::npos) << lis;
  EXPECT_EQ(lis.find("Iterations stopped"), std::string::npos);
  EXPECT_EQ(lis.find("ITERATION 2"), std::string::npos);
  // No candidate level-2 variables: no exploratory table.
  EXPECT_EQ(lis.find("Exploratory"), std::string::npos);
}

// The analysis is restricted maximum likelihood, unweighted, one outcome per run, without latent
// variable regression or an integration stage: a run that asks for any of these ends before any
// fit, without a listing.
TEST(VknownAnalysis, WhatTheRestrictedFitCannotGiveIsRefused) {
  // before goes ahead of NUMIT: and after follows the level-2 equation, so each keyword stands at
  // a plausible place in the command file. The last case checks that it is the value that is
  // refused, not the mere presence of the keyword.
  struct Case {
    const char* name;
    std::string before, after;
    int code;
    const char* console;
  } cases[] = {
      {"MLF:Y", "MLF:Y\n", "", 100, "MLF:Y cannot be used with an MDM file of known level-1 variances"},
      {"level-2 weights", "LEVEL2WEIGHT:X\n", "", 100, "Sampling weights (LEVEL1WEIGHT:, LEVEL2WEIGHT:) cannot be used"},
      {"level-1 weights", "LEVEL1WEIGHT:Y\n", "", 100, "Sampling weights (LEVEL1WEIGHT:, LEVEL2WEIGHT:) cannot be used"},
      {"plausible values", "", "PLAUSVALS:Y\n", 100,
       "Plausible values (PLAUSVALS:) cannot be analysed with an MDM file of known level-1 variances"},
      {"latent variable regression", "", "LVR:O\n", 100, "LVR:, LAPLACE6:, LAPLACE8:, EMLAPLACE or AGQ: cannot be used"},
      {"EM-Laplace", "", "LAPLACE:Y\n", 100, "LVR:, LAPLACE6:, LAPLACE8:, EMLAPLACE or AGQ: cannot be used"},
      {"quadrature", "", "AGQ:Y,5,5\n", 100, "LVR:, LAPLACE6:, LAPLACE8:, EMLAPLACE or AGQ: cannot be used"},
      {"the same keywords turned off still run", "MLF:N\nLEVEL2WEIGHT:NONE\n", "PLAUSVALS:N\nLVR:N\nLAPLACE:N\nAGQ:N\n", 0, ""},
  };
  // One MDM file serves all cases, as they differ only in the command file.
  WorkDir w;
  writefile(w.path("raw.dat"), tenunits(0.2, 0.3));
  ASSERT_EQ(buildvk(w, "raw.dat", "(A3,3F10.4)", {"Y"}, {"X"}, "t.mdm"), 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one directory, so output left by an earlier run would be taken for output of
    // the present one.
    std::remove(w.path("t.lis").c_str());
    std::remove(w.path("pv.avg").c_str());
    writefile(w.path("m.veq"), c.before + "NUMIT:200\nLEVEL1:Y=Y+RANDOM\nLEVEL2:Y=INTRCPT2+X+RANDOM/\n" + c.after + kCmdTail +
                                   "RESFIL2:N\nOUTPUT:t.lis\n");
    e2e::ProgResult r = e2e::runveq2(w, "t.mdm m.veq");
    EXPECT_EQ(r.exitcode, c.code) << r.out;
    // The wrong code is already reported, and the checks below would only add failures that follow
    // from it.
    if (r.exitcode != c.code) continue;
    if (c.code == 0) {
      const std::string lis = readfile(w.path("t.lis"));
      EXPECT_NE(lis.find("Method of estimation: restricted maximum likelihood"), std::string::npos) << lis;
      EXPECT_NE(lis.find(" Number of estimated parameters = 1\n"), std::string::npos) << lis;
      continue;
    }
    EXPECT_NE(r.out.find(c.console), std::string::npos) << r.out;
    // A stream that cannot be opened is not good(), which here means that the refused run left no
    // such file.
    EXPECT_FALSE(std::ifstream(w.path("t.lis")).good());
    EXPECT_FALSE(std::ifstream(w.path("pv.avg")).good());
  }
}

TEST(VknownAnalysis, GoldenListingsWithDeletedGroups) {
  for (bool html : {false, true}) {
    SCOPED_TRACE(html ? "html" : "text");
    WorkDir w;
    // Units 3 and 7 get a zero and a negative variance, so the golden files also fix how deleted
    // groups appear in the listing and in the residual file.
    writefile(w.path("raw.dat"), tenunits(0.0, -0.2));
    ASSERT_EQ(buildvk(w, "raw.dat", "(A3,3F10.4)", {"Y"}, {"X"}, "t.mdm"), 0);
    const std::string out = html ? "t.html" : "t.lis";
    writefile(w.path("m.veq"), std::string("NUMIT:50\nSTOPVAL:0.000001\nLEVEL1:Y=Y+RANDOM\nLEVEL2:Y=INTRCPT2+RANDOM/X\n") +
                                   kCmdTail + "RESFIL2:Y/X\nRESFILTYPE:SYSTAT\nOUTPUT:" + out + "\n");
    ASSERT_EQ(e2e::runveq2(w, "t.mdm m.veq").exitcode, 0);
    veqtest::comparegolden(readfile(w.path(out)), html ? "veq2/golden/vknown.html" : "veq2/golden/vknown.txt");
    if (!html) veqtest::comparegolden(readfile(w.path("RESFIL2.CMD")), "veq2/golden/vknown_resfil2.cmd");
  }
}

// ---------------------------------------------------------------------------------------------
// VARIANCEKNOWN: in an ordinary run.

int buildordinary(const WorkDir& w) {
  // An ordinary build reads level 1 and level 2 from separate files and has no VKNOWN: line. The
  // known variance V is just the third level-1 variable here; it gets its role from VARIANCEKNOWN:
  // in the analysis.
  writefile(w.path("t.mdmt"),
            "#VEQ2 MDM CREATION TEMPLATE\nRAWDATTYPE:ASCII\nL1FNAME:vkv_l1.dat\nL2FNAME:vkv_l2.dat\nNUML1VAR:3\n"
            "NUML2VAR:1\nL1FORMAT:(A4,3F14.6)\nL2FORMAT:(A4,F14.6)\nL1MISSING:N\nMDMNAME:vkv.mdm\n*BEGIN L1VARS\nY\nX\nV\n"
            "*END L1VARS\n*BEGIN L2VARS\nW\n*END L2VARS\n");
  return e2e::runveq2(w, "-r t.mdmt").exitcode;
}

// This is appended to the model equations, so the text before it must end with a newline. The
// listing is named here, which is why the tests below read o.lis.
const char* const kOrdinaryTail =
    "VARIANCEKNOWN:V\nLEV1OLS:0\nHYPOTH:n\nCONSTRAIN:N\nHETEROL1VAR:n\nLVR:n\nRESFIL1:N\nRESFIL2:N\nFULLOUTPUT:N\n"
    "TITLE:known variances\nOUTPUT:o.lis\n";

TEST(VarianceKnown, AgreesWithTheRestrictedLikelihoodInR) {
  struct Case {
    const char* name;
    std::string model;
    const char* ref;
    double tol;
  } cases[] = {
      {"random intercept (metafor rma.mv)", "LEVEL1:Y=INTRCPT1+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+W+RANDOM/\n", "vkv_ri.ref",
       1e-5},
      {"random slope (optim of the REML criterion)",
       "LEVEL1:Y=INTRCPT1+X+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+W+RANDOM/\nLEVEL2:X=INTRCPT2+W+RANDOM/\n", "vkv_rs.ref", 1e-4},
  };
  // The same steps serve both models because the expected sizes come from the reference file: the
  // random intercept has two fixed effects and one tau value, the random slope four and three.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WorkDir w;
    copyin(w, "vkv_l1.dat");
    copyin(w, "vkv_l2.dat");
    ASSERT_EQ(buildordinary(w), 0);
    writefile(w.path("m.veq"), "NUMIT:100000\nSTOPVAL:0.0000000001\n" + c.model + kOrdinaryTail);
    e2e::ProgResult r = e2e::runveq2(w, "vkv.mdm m.veq");
    ASSERT_EQ(r.exitcode, 0) << r.out;
    const std::string lis = readfile(w.path("o.lis"));
    auto ref = e2e::readrefs(std::string("veq2/vknown/") + c.ref);
    auto fe = fixedeffects(lis, " Final estimation of fixed effects:");
    ASSERT_EQ(fe.size(), ref["gamma"].size()) << lis;
    for (size_t i = 0; i < fe.size(); ++i) {
      EXPECT_NEAR(fe[i][0], ref["gamma"][i], c.tol);
      EXPECT_NEAR(fe[i][1], ref["se"][i], c.tol);
    }
    auto T = lasttau(lis);
    // The reference files store the level-2 variance under either "T" or "tau". Testing with count
    // matters, since looking up a missing key with [] would insert an empty entry.
    const auto& rt = ref.count("T") ? ref["T"] : ref["tau"];
    ASSERT_EQ(T.size(), rt.size());
    for (size_t i = 0; i < T.size(); ++i) EXPECT_NEAR(T[i], rt[i], c.tol);
    // The level-1 variance must be shown as given by V and not as an estimate.
    EXPECT_NE(lis.find(" sigma^2 = V (Known)\n"), std::string::npos) << lis;
  }
}

TEST(VarianceKnown, AVarianceThatIsNotPositiveEndsTheRun) {
  WorkDir w;
  std::string l1 = readfile(datafile("vkv_l1.dat"));
  // The first record's variance becomes 0.
  l1.replace(l1.find('\n') - 14, 14, "      0.000000");
  writefile(w.path("vkv_l1.dat"), l1);
  copyin(w, "vkv_l2.dat");
  // The build still succeeds, because V is plain data to it; the zero matters only once the
  // analysis uses V as a variance.
  ASSERT_EQ(buildordinary(w), 0);
  writefile(w.path("m.veq"), std::string("NUMIT:100\nLEVEL1:Y=INTRCPT1+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+RANDOM/\n") +
                                 kOrdinaryTail);
  e2e::ProgResult r = e2e::runveq2(w, "vkv.mdm m.veq");
  EXPECT_EQ(r.exitcode, 100);
  EXPECT_NE(r.out.find("Variance known weights must be positive!\n"), std::string::npos) << r.out;
  // The message has to reach the listing as well as the console, so a user who keeps only the
  // listing can see why the run ended.
  EXPECT_NE(readfile(w.path("o.lis")).find("Variance known weights must be positive!\n"), std::string::npos);
}

}  // namespace
