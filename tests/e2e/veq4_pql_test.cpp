// veq4 PQL fits of a Bernoulli and a Poisson outcome from raw ASCII files: the estimates of the
// last macro iteration against the PQL fixed point of an lme ML fit on the same working data
// (tools/veq4/make_pql_fixtures.R), the listing that keeps the linear model's results and the
// last macro iteration's only, and the macro WARNING at the limit.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "runprog.h"

namespace {

// Ends in a slash; build and expected append names made from the tag, such as bern1.dat or
// bern_expected.txt.
const std::string kPql = std::string(VEQ_TEST_DATA) + "/veq4/pql/";

// RANDOM stands in one equation per level, the intercept's, while the equations for Z and X have
// none. That gives three fixed effects and four variances, the seven numbers the expected files
// must hold.
const char* const kModel =
    "LEVEL1:Y=INTRCPT1+X+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+Z+RANDOM\nLEVEL3:INTRCPT2=INTRCPT3+RANDOM\n"
    "LEVEL4:INTRCPT3=INTRCPT4+RANDOM\nLEVEL3:Z=INTRCPT3\nLEVEL4:INTRCPT3=INTRCPT4\nLEVEL2:X=INTRCPT2\n"
    "LEVEL3:INTRCPT2=INTRCPT3\nLEVEL4:INTRCPT3=INTRCPT4\n";

// Arguments follow -nowait in the order given. No console input is set, so the command files must
// answer whatever the program might ask.
e2e::ProgResult runveq4(const e2e::WorkDir& w, const std::vector<std::string>& args) {
  std::vector<std::string> argv{e2e::binpath("veq4"), "-nowait"};
  argv.insert(argv.end(), args.begin(), args.end());
  e2e::ProgOptions o;
  o.cwd = w.dir;
  o.env = {"VEQ_NOW=2026-01-02T03:04:05"};
  o.timeout = 30;
  return e2e::runprog(argv, o);
}

// The raw files of tag ("bern", "pois") built into <tag>.mdm in w.
void build(const e2e::WorkDir& w, const std::string& tag) {
  // The template is copied with the data because the build runs inside w and names its files
  // there.
  for (const std::string& f : {tag + "1.dat", tag + "2.dat", tag + "3.dat", tag + "4.dat", tag + ".mdmt"})
    e2e::writefile(w.path(f), e2e::readfile(kPql + f));
  const e2e::ProgResult b = runveq4(w, {"-r", tag + ".mdmt"});
  // A fatal assertion needs a function returning void, and it leaves build alone: the calling test
  // carries on and then fails at its own exit-code check.
  ASSERT_EQ(b.exitcode, 0) << b.out;
}

// Values are known by position, not by name: three fixed effects, then sigma^2, then the variances
// of levels 2, 3 and 4. Blank lines and lines starting with # are skipped; any other line adds one
// value.
std::vector<double> expected(const std::string& tag) {
  std::istringstream in(e2e::readfile(kPql + tag + "_expected.txt"));
  std::vector<double> v;
  std::string line;
  while (std::getline(in, line))
    if (!line.empty() && line[0] != '#') v.push_back(std::strtod(line.c_str(), nullptr));
  return v;
}

// The number after the first occurrence of key in text.
double after(const std::string& text, const std::string& key) {
  const size_t at = text.find(key);
  // A missing key yields a number so large that EXPECT_NEAR fails, so callers need no check of
  // their own.
  if (at == std::string::npos) return 1e300;
  // strtod skips leading white space and stops at the first character that is not part of the
  // number, so padding and further columns do no harm.
  return std::strtod(text.c_str() + at + key.size(), nullptr);
}

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(Veq4PqlE2e, EstimatesMatchThePqlFixedPoint) {
  struct Case {
    const char* tag;
    const char* dist;
    const char* heading;
  };
  for (const Case& c : {Case{"bern", "BERNOULLI", "RESULTS FOR NON-LINEAR MODEL WITH THE LOGIT LINK FUNCTION:\n"},
                        Case{"pois", "POISSON", "RESULTS FOR NON-LINEAR MODEL WITH THE LOG LINK FUNCTION:\n"}}) {
    SCOPED_TRACE(c.tag);
    e2e::WorkDir w;
    build(w, c.tag);
    // The stopping values lie far below the 1e-4 tolerance used later, so that stopping early does
    // not show up as a difference from the expected estimates. The high limits leave room to get
    // there.
    e2e::writefile(w.path("m.veq"), std::string("NONLIN:") + c.dist +
                                        "\nMACROIT:100\nMICROIT:5000\nSTOPMICRO:0.0000000001\nSTOPMACRO:0.00000001\n"
                                        "OUTPUT:out.txt\n" + kModel);
    const e2e::ProgResult r = runveq4(w, {std::string(c.tag) + ".mdm", "m.veq"});
    ASSERT_EQ(r.exitcode, 0) << r.out;
    EXPECT_NE(r.out.find("\n                         MACRO ITERATION 2\n\n"), std::string::npos) << r.out;
    const std::string listing = e2e::readfile(w.path("out.txt"));
    // The linear model's results once, then the last macro iteration's only.
    EXPECT_EQ(count(listing, "\fRESULTS FOR LINEAR MODEL WITH THE IDENTITY LINK FUNCTION\n\n"), 1u) << listing;
    EXPECT_EQ(count(listing, c.heading), 1u) << listing;
    EXPECT_EQ(count(listing, "(Unit-specific model)"), 1u) << listing;
    EXPECT_EQ(listing.find("nan"), std::string::npos);
    EXPECT_EQ(listing.find("WARNING: the macro"), std::string::npos);
    const std::string macro = "Unit-Specific Model, PQL Estimation - (macro iteration ";
    const size_t nl = listing.find(macro);
    ASSERT_NE(nl, std::string::npos);
    // The heading gives the number of the final macro iteration, and atoi stops at the first
    // character after its digits. If it reads 7, the console must show iteration 7 and must not
    // show 8.
    const int last = std::atoi(listing.c_str() + nl + macro.size());
    // The newline closes the number, so a search for iteration 1 cannot match iteration 10.
    EXPECT_NE(r.out.find("MACRO ITERATION " + std::to_string(last) + "\n"), std::string::npos);
    EXPECT_EQ(r.out.find("MACRO ITERATION " + std::to_string(last + 1) + "\n"), std::string::npos);

    const std::vector<double> e = expected(c.tag);
    // Fatal because the checks below index e[0] to e[6].
    ASSERT_EQ(e.size(), 7u);
    // The linear model's table comes earlier in the listing with the same row names. Since after
    // takes the first match, the text must start at the unit-specific table.
    const std::string fin = listing.substr(listing.find("(Unit-specific model)"));
    EXPECT_NEAR(after(fin, "INTRCPT4, D(0,0,0,0)"), e[0], 1e-4);
    EXPECT_NEAR(after(fin, "INTRCPT4, D(0,1,0,0)"), e[1], 1e-4);
    EXPECT_NEAR(after(fin, "INTRCPT4, D(1,0,0,0)"), e[2], 1e-4);
    // Starts at the macro iteration's heading for the same reason: a search of the whole listing
    // could find the linear model's sigma^2.
    const std::string res = listing.substr(nl);
    EXPECT_NEAR(after(res, " sigma^2 = "), e[3], 1e-4);
    EXPECT_NEAR(after(res, " INTRCPT1,P0 "), e[4], 1e-4);
    // This key ends in a newline because the value stands on the line below its label; the same
    // holds for the level-4 variance.
    EXPECT_NEAR(after(res, "INTRCPT2,B00 \n"), e[5], 1e-4);
    EXPECT_NEAR(after(res, "INTRCPT3,G000 \n"), e[6], 1e-4);
  }
}

TEST(Veq4PqlE2e, MacroLimitStopsAfterTheLinearStepWithTheWarning) {
  e2e::WorkDir w;
  build(w, "bern");
  // The N after the limit answers the question about continuing in advance, so the run ends by
  // itself. The linear step counts as the first macro iteration, so a limit of 1 allows nothing
  // after it.
  e2e::writefile(w.path("m.veq"), std::string("NONLIN:BERNOULLI\nMACROIT:1,N\nMICROIT:200\nOUTPUT:out.txt\n") + kModel);
  const e2e::ProgResult r = runveq4(w, {"bern.mdm", "m.veq"});
  ASSERT_EQ(r.exitcode, 0) << r.out;
  EXPECT_EQ(r.out.find("Do you want to continue"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("MACRO ITERATION 2"), std::string::npos) << r.out;
  const std::string listing = e2e::readfile(w.path("out.txt"));
  EXPECT_NE(listing.find("\nWARNING: the macro iterations were stopped prior to convergence.\nYou may want to re-run "
                         "the analysis with a higher number of macro iterations.\n"),
            std::string::npos)
      << listing;
  // "RESULTS FOR" has to be part of the search, since "LINEAR MODEL WITH" alone would also match
  // inside the non-linear heading.
  EXPECT_NE(listing.find("RESULTS FOR LINEAR MODEL WITH THE IDENTITY LINK FUNCTION"), std::string::npos);
  EXPECT_EQ(listing.find("NON-LINEAR MODEL WITH"), std::string::npos);

  // The same limit in HTML: the warning in bold.
  e2e::writefile(w.path("h.veq"), std::string("NONLIN:BERNOULLI\nMACROIT:1,N\nMICROIT:200\nOUTPUT:out.html\n") + kModel);
  // Uses the bern.mdm built at the top of the test; just the command file and the output name are
  // new.
  const e2e::ProgResult h = runveq4(w, {"bern.mdm", "h.veq"});
  ASSERT_EQ(h.exitcode, 0) << h.out;
  const std::string page = e2e::readfile(w.path("out.html"));
  EXPECT_NE(page.find("<br><b>WARNING: the macro iterations were stopped prior to convergence.&nbsp;&nbsp;You may "
                      "want to re-run the analysis with a higher number of macro iterations.</b><br>"),
            std::string::npos);
  // The linear step's results are headed as final here, because no later macro iteration replaced
  // them.
  EXPECT_NE(page.find("<h2>Final Results for Linear Model with the Identity Link Function</h2>"), std::string::npos);
}

}  // namespace
