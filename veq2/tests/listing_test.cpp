// The opening of the listing: its name and mode, the run header, the echo of the model and
// the model summary, checked against golden files (clock injected through VEQ_NOW).
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "common/io/outfiles.h"
#include "common/run/runheader.h"
#include "veq2/driver/listing.h"
#include "veq2/results/notation.h"
#include "veq2/driver/postprocess.h"
#include "veq2/driver/summary.h"
#include "veq2/tests/modelfixture.h"
#include "tests/support/testsupport.h"

namespace veq2::testing {
namespace {

// Runs the listing steps of an analysis pass in the test's directory and returns the text.
class ListingTest : public CmdFileTest {
 protected:
  // The working directory the process had before the test. It is kept so that TearDown can go back
  // to it, since the directory belongs to the whole process and would otherwise carry over into
  // later tests.
  std::filesystem::path home;
  // The base SetUp runs before the move into dir, which this class does not set itself. From then
  // on the relative names in the OUTPUT commands land in that directory. The two runfiles names
  // are fixed values, so that the header in the golden files does not depend on where the test
  // runs.
  void SetUp() override {
    CmdFileTest::SetUp();
    home = std::filesystem::current_path();
    std::filesystem::current_path(dir);
    // The last argument makes this replace a value already in the environment, so the time printed
    // in the listing is the same on every run.
    setenv("VEQ_NOW", "2026-03-04T05:06:07", 1);
    runfiles.datasource = "hsb.mdm";
    runfiles.cmdecho = "hsb.veq";
  }
  // Undoes SetUp in reverse order, with the base TearDown last. A listing is still open here only
  // when a test stopped between openlisting and the close in opening; stdout is left alone because
  // the process still needs it.
  void TearDown() override {
    if (veq::outfile && veq::outfile != stdout) veq::closeoutput(veq::outfile);
    veq::outfile = nullptr;
    std::filesystem::current_path(home);
    unsetenv("VEQ_NOW");
    CmdFileTest::TearDown();
  }
  // parse, post-process, open the listing and write the opening; returns the listing text with
  // the module line (executable name and build version) made neutral.
  std::string opening(const std::string& cmd, const std::function<void()>& adjust = {}) {
    parse(cmd);
    postprocessmodel();
    // The adjustment comes after post-processing and before the listing is opened. A test can
    // therefore set state that its commands do not set, such as category names or the spatial
    // switch, and the writers below will see it.
    if (adjust) adjust();
    openlisting();
    writemodelsummary();
    gammabookkeeping();
    // The file is closed before it is read back, so that buffered text is on disk. Clearing the
    // pointer keeps TearDown from closing it a second time.
    veq::closeoutput(veq::outfile);
    veq::outfile = nullptr;
    // The name is taken from outname and not from the OUTPUT command, because a series run changes
    // it: pv.html is written as pv_1.html.
    std::string text = read(veq::outname);
    const std::string module = veq::progfilename() + " (" + veq::progversion() + ")";
    // Each search starts again at the beginning of the text, so the loop ends only because the
    // replacement does not itself contain the module text. Keep that true when changing either
    // string.
    for (size_t p; (p = text.find(module)) != std::string::npos;) text.replace(p, module.size(), "veq2 (version)");
    return text;
  }
  // Compares the text with the golden file of that name under veq2/listing/.
  void golden(const std::string& name, const std::string& text) { veqtest::comparegolden(text, "veq2/listing/" + name); }

};

// A random slope (SES), a fixed slope (FEMALE), group and grand-mean centring, a title.
const std::string kRun =
    "NUMIT:100\nSTOPVAL:0.000001\nNONLIN:n\n"
    "LEVEL1:MATHACH=INTRCPT1+FEMALE,2+SES,1+RANDOM\n"
    "LEVEL2:INTRCPT1=INTRCPT2+SECTOR+MEANSES,2+RANDOM/\n"
    "LEVEL2:FEMALE=INTRCPT2/\n"
    "LEVEL2:SES=INTRCPT2+SECTOR+MEANSES,2+RANDOM/\n"
    "TITLE:maths achievement with a random SES slope\n";

TEST_F(ListingTest, TextOpening) { golden("opening.lis", opening(kRun + "OUTPUT:hsb1.lis\n")); }

TEST_F(ListingTest, HtmlOpening) {
  // The capital extension checks on a full run that the listing goes to HTML whatever the case of
  // the name.
  const std::string text = opening(kRun + "OUTPUT:hsb1.HTM\n");
  EXPECT_EQ(veq::htmlmode, 1);
  golden("opening.html", text);
}

// A nonlinear model with a level-2 weight and a constraint, which brings parts of the opening into
// the golden file that the linear kRun model does not ask for.
TEST_F(ListingTest, BernoulliWeightedOpening) {
  golden("bernoulli.lis",
         opening("NONLIN:BERNOULLI\nMACROIT:20\nMICROIT:10\nLEVEL1:MINORITY=INTRCPT1+SES+RANDOM\n"
                 "LEVEL2:INTRCPT1=INTRCPT2+SECTOR+RANDOM/\nLEVEL2:SES=INTRCPT2/\nLEVEL2WEIGHT:SIZE\n"
                 "CONSTRAIN:1,0,1\nTITLE:bernoulli\nOUTPUT:bern.lis\n"));
}

// The extension need only begin with .htm, so out.htmx counts as HTML as well. It is looked for in
// the last part of the path: dir.html/out is text although its directory ends in .html.
TEST(ListingName, ModeFollowsTheExtensionInAnyCase) {
  struct Case {
    const char* name;
    int html;
  } cases[] = {{"out.html", 1}, {"OUT.HTM", 1}, {"a.b/out.Html", 1}, {"out.htmx", 1},
               {"out.txt", 0},  {"out", 0},     {"stdout", 0},      {"dir.html/out", 0}};
  for (const Case& c : cases) EXPECT_EQ(htmlname(c.name), c.html) << c.name;
}

// The index counts from 0 and the name from 1, so miindex 2 gives number 3. An HTML name keeps its
// extension and takes the number before it (out_3.html), so that it is still recognised as HTML;
// in other names the number replaces the extension (out.3) or is added when there is none.
TEST(ListingName, NumberedNamesOfSeries) {
  resetrunstate();
  struct Case {
    int miindex;
    const char *name, *numbered;
  } mis[] = {{2, "out.html", "out_3.html"}, {2, "out.lis", "out.3"}, {2, "out", "out.3"}, {0, "a.HTM", "a_1.html"}};
  for (const Case& c : mis) {
    // Starting from a clean state keeps the series settings of one case out of the next.
    resetrunstate();
    mi.mirun = 1;
    mi.miindex = c.miindex;
    EXPECT_EQ(listingname(c.name), c.numbered) << c.name;
  }
  resetrunstate();
  // The first pass of a plausible value series: only the last dot starts the extension, so
  // my.results stays whole and becomes my.results_1.html.
  pv.pvrun = 1;
  pv.pvfirst = 1;
  EXPECT_EQ(listingname("my.results.html"), "my.results_1.html");
  pv.pvfirst = 0;
  // Index 1 is the second pass. The name passed in already carries the first pass's number, and
  // the result must be my.results_2.html and not my.results_1_2.html.
  pv.pvindex = 1;
  // Later passes keep the base name and the form of the first.
  EXPECT_EQ(listingname("my.results_1.html"), "my.results_2.html");
  // With neither series running, the name comes back unchanged.
  resetrunstate();
  EXPECT_EQ(listingname("plain.lis"), "plain.lis");
}

TEST_F(ListingTest, PlausibleValueListingsAreNumbered) {
  // PLAUSVALS alone starts the series, so even the first listing is numbered. The test sets no pv
  // state by hand, unlike the name test above.
  const std::string text = opening(kRun + "PLAUSVALS:PV1,PV2\nOUTPUT:pv.html\n");
  EXPECT_EQ(veq::outname, "pv_1.html");
  EXPECT_NE(text.find("This is part of a plausible value analysis using the following variables:<br>\n"
                      "         PV1<br>\n         PV2<br>\n"),
            std::string::npos)
      << text;
}

// The outcome line names the plausible value only when the plausible values are the outcome.
TEST_F(ListingTest, OutcomeLineOfPlausibleValueSeries) {
  // In the first model PV1 is the outcome and is named. In the second it is a level-1 predictor,
  // so the outcome line must keep MATHACH even though a plausible value series is running.
  struct Case {
    const char* model;
    const char* line;
  } cases[] = {{"LEVEL1:PV1=INTRCPT1+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+RANDOM/\n", "\n  The outcome variable is  PV1\n"},
               {"LEVEL1:MATHACH=INTRCPT1+PV1+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+RANDOM/\nLEVEL2:PV1=INTRCPT2/\n",
                "\n  The outcome variable is MATHACH\n"}};
  for (const Case& c : cases) {
    // Every pass through the loop parses a new model into the same global state, so the fixture's
    // data set is set up afresh and the data source name given again, as SetUp did for the first.
    setupmdm();
    runfiles.datasource = "hsb.mdm";
    const std::string text = opening(std::string("NUMIT:10\n") + c.model +
                                     "PLAUSVALS:PV1,PV2\nOUTPUT:pv.lis\nTITLE:t\n");
    EXPECT_NE(text.find(c.line), std::string::npos) << c.model << text;
  }
}

TEST_F(ListingTest, ImputationListingIsNumbered) {
  // The series state is set before the commands are parsed, so the test also relies on parsing and
  // post-processing to leave it alone. Index 2 turns imp.lis into imp.3.
  mi.mirun = 1;
  mi.miindex = 2;
  const std::string text = opening(kRun + "OUTPUT:imp.lis\n");
  EXPECT_EQ(veq::outname, "imp.3");
  EXPECT_NE(text.find("\n  This is part of a multiple imputation analysis\n"), std::string::npos);
}

TEST_F(ListingTest, EchoNamesTheDistribution) {
  // A level-1 variance fixed at 1.0 gives the plain binomial heading; without the FIXSIGMA2 line
  // the variance is free and the heading says overdispersed. The distribution line further down is
  // the same for both.
  struct Case {
    const char* sigma;
    const char* heading;
  } cases[] = {{"FIXSIGMA2:1.0\n", " Specifications for this Binomial VEQ2 run\n"},
               {"", " Specifications for this Overdispersed Binomial VEQ2 run\n"}};
  for (const Case& c : cases) {
    setupmdm();
    runfiles.datasource = "hsb.mdm";
    const std::string text = opening(std::string("NONLIN:BINOMIAL,TRIALS\nMACROIT:20\nMICROIT:10\n") +
                                     "LEVEL1:MATHACH=INTRCPT1+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+RANDOM/\n" + c.sigma +
                                     "OUTPUT:b.lis\nTITLE:t\n");
    EXPECT_NE(text.find(c.heading), std::string::npos) << text;
    EXPECT_NE(text.find("  Distribution at Level-1: Binomial\n"), std::string::npos);
  }
}

TEST_F(ListingTest, PrecisionOnlyWeightingTable) {
  // VARIANCEKNOWN names PV1 as the precision variable and no level weight is given, so the table
  // must still appear with "no" for both levels and the name in the precision row alone.
  const std::string text = opening(kRun + "VARIANCEKNOWN:PV1\nOUTPUT:p.lis\n");
  EXPECT_NE(text.find(" Level 1        no       \n Level 2        no       \n Precision     yes            PV1         no\n"),
            std::string::npos)
      << text;
}

TEST_F(ListingTest, ModelSummaryOfTheClassicModel) {
  const std::string text =
      opening("NUMIT:10\nLEVEL1:MATHACH=INTRCPT1+SES+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+SECTOR+RANDOM/\n"
              "LEVEL2:SES=INTRCPT2+SECTOR+RANDOM/\nOUTPUT:c.lis\nTITLE:t\n");
  EXPECT_NE(text.find("\tMATHACH = B0 + B1*(SES) + r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\tB0 = G00 + G01*(SECTOR) + u0\n\tB1 = G10 + G11*(SECTOR) + u1\n"), std::string::npos);
  // The mixed model is the level-2 equations put into the level-1 equation. B1*(SES) with B1 = G10
  // + G11*(SECTOR) + u1 becomes G10*SES + G11*SECTOR*SES, and its random part becomes u1*SES.
  EXPECT_NE(text.find("    MATHACH = G00 + G01*SECTOR \n    + G10*SES + G11*SECTOR*SES \n     + u0 + u1*SES + r\n"),
            std::string::npos);
}

TEST_F(ListingTest, ModelSummaryWithoutInterceptAndLongEquation) {
  const std::string text = opening(
      "NUMIT:10\nLEVEL1:MATHACH=SES+RANDOM\nLEVEL2:SES=INTRCPT2+SECTOR+MEANSES+SIZE+W1+RANDOM/\nOUTPUT:c.lis\nTITLE:t\n");
  // Number 0 stays reserved for the intercept. With no intercept in the model, SES is still B1,
  // and its gammas start at G10.
  EXPECT_NE(text.find("\tMATHACH = B1*(SES) + r\n"), std::string::npos) << text;
  // The equation breaks after its fourth gamma term, and G14 with the random effect goes on an
  // indented second line.
  EXPECT_NE(text.find("\tB1 = G10 + G11*(SECTOR) + G12*(MEANSES) + G13*(SIZE) \n         + G14*(W1) + u1\n"),
            std::string::npos);
}

// The level-1 equation stays open so that the level-2 heading leaves one blank line; the
// spatial line is a tab and the equation in text, the equation alone in HTML.
TEST_F(ListingTest, LevelOneEquationAndSpatialLine) {
  struct Case {
    const char* output;
    const char* level1;
    const char* spatial;
  } cases[] = {{"OUTPUT:s.lis\n", "\tMATHACH = B0 + r\n\nLevel-2 Model\n",
                "\nSpatial Dependence\n\tb0 = rho*W*b0 + u0\n\n"},
               {"OUTPUT:s.html\n", " + <i>r</i><sub><small><i>ij</i></small></sub><h4>Level-2 Model</h4>\n",
                "<br>\nSpatial Dependence<br>\nb<sub><small><i>0</i></small></sub> = &rho;*W*b<sub><small><i>0</i></small></sub>"
                " + <i>u</i><sub><small><i>0</i></small></sub><br>\n<br>\n"}};
  for (const Case& c : cases) {
    setupmdm();
    runfiles.datasource = "hsb.mdm";
    // No command here asks for the spatial model; the adjustment turns it on after
    // post-processing, so that the same commands serve for both output forms.
    const std::string text =
        opening(std::string("NUMIT:10\nLEVEL1:MATHACH=INTRCPT1+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+RANDOM/\nTITLE:t\n") +
                    c.output,
                [] { settings.dospatial = 1; });
    EXPECT_NE(text.find(c.level1), std::string::npos) << text;
    EXPECT_NE(text.find(c.spatial), std::string::npos) << text;
  }
}

// A multinomial model: one logit per category but the last; the category follows each symbol, as a
// subscript in HTML.
TEST_F(ListingTest, ModelSummaryOfMultinomial) {
  // The equations of one logit. Three categories give two logits, so the model below holds this
  // set twice.
  const std::string set = "LEVEL1:MATHACH=INTRCPT1+SES+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+SECTOR+RANDOM/\n"
                          "LEVEL2:SES=INTRCPT2/\n";
  const std::string model = "NONLIN:MULTINOMIAL,3\nMACROIT:5\nMICROIT:5\n" + set + set;
  // Stands in for category names that the commands do not give. The list is cleared first because
  // opening runs twice in this test; the last name, HIGH, becomes the reference category.
  const auto categories = [] {
    flags.catnames.clear();
    for (const char* c : {"LOW", "MID", "HIGH"}) flags.catnames.push_back(veq::makename(c, 8));
  };
  const std::string text = opening(model + "OUTPUT:m.lis\nTITLE:t\n", categories);
  EXPECT_NE(text.find("    Prob[MATHACH(HIGH) = 1|B] = P(HIGH) = 1 - P(LOW) - P(MID)\n"
                      "    log[P(LOW)/P(HIGH)] = B0(LOW) + B1(LOW)*(SES) \n"
                      "    log[P(MID)/P(HIGH)] = B0(MID) + B1(MID)*(SES) \n"),
            std::string::npos)
      << text;
  // SES has no RANDOM in its level-2 equation, so B1(MID) ends without a u1 term while B0(MID) has
  // u0(MID).
  EXPECT_NE(text.find("\tB0(MID) = G00(MID) + G01(MID)*(SECTOR) + u0(MID)\n\tB1(MID) = G10(MID) \n"),
            std::string::npos)
      << text;
  // The second run writes the same model as HTML, from a data set set up afresh.
  setupmdm();
  runfiles.datasource = "hsb.mdm";
  const std::string page = opening(model + "OUTPUT:m.html\nTITLE:t\n", categories);
  EXPECT_NE(page.find("&nbsp;&nbsp;&nbsp;&nbsp;<i>&beta;</i><sub><small><i>0ij</i></small></sub>"
                      "<sub><small><i>(MID)</i></small></sub> = <i>&gamma;</i><sub><small><i>00</i></small></sub>"
                      "<sub><small><i>(MID)</i></small></sub> + <i>&gamma;</i><sub><small><i>01</i></small></sub>"
                      "<sub><small><i>(MID)</i></small></sub>*(<i>SECTOR</i>) + <i>u</i><sub><small><i>0ij</i></small></sub>"
                      "<sub><small><i>(MID)</i></small></sub><br>\n"),
            std::string::npos)
      << page;
}

TEST_F(ListingTest, LevelOneVarianceOfBernoulli) {
  for (const char* sigma : {"FIXSIGMA2:1.0\n", ""}) {
    setupmdm();
    runfiles.datasource = "hsb.mdm";
    const std::string text = opening(std::string("NONLIN:BERNOULLI\nMACROIT:20\nMICROIT:10\n") +
                                     "LEVEL1:MINORITY=INTRCPT1+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+RANDOM/\n" + sigma +
                                     "OUTPUT:b.lis\nTITLE:t\n");
    // The test on *sigma is false for the empty string, that is when no FIXSIGMA2 was given. The
    // variance then carries the factor sigma^2; with sigma^2 fixed at 1 the factor is 1 and is
    // left out.
    EXPECT_NE(text.find(*sigma ? "Level-1 variance = 1/[P(1-P)]\n" : "Level-1 variance = sigma^2/[P(1-P)]\n"),
              std::string::npos)
        << text;
  }
}

TEST_F(ListingTest, UnopenableListingEndsWithCode100) {
  ::testing::internal::CaptureStdout();
  // The steps are called one by one inside exitof, which hands back the exit code, because the run
  // is expected to end in openlisting and opening would go on to write and close a listing.
  auto [code, text] = exitof([&] {
    parse(kRun + "OUTPUT:no/such/dir/x.lis\n");
    postprocessmodel();
    openlisting();
  });
  // The capture is ended before the checks, so that their own failure messages reach the real
  // output.
  const std::string said = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(code, 100);
  EXPECT_NE(said.find("Unable to open no/such/dir/x.lis for writing\n"), std::string::npos) << said;
}

// Sets the type and the mode by hand and calls setsymbols, which must fill the notation and also
// copy the sigma^2 symbol to veq::sigma2symbol. Type 3 has an empty coefficient symbol.
TEST(Notation, SymbolsByMdmTypeAndMode) {
  resetmdmstate();
  struct Case {
    int type, html;
    const char *coef, *gamma, *sigma2, *sub;
  } cases[] = {{0, 0, "B", "G", "sigma^2", "ij"},
               {0, 1, "<i>&beta;</i>", "<i>&gamma;</i>", "&sigma;<sup>2</sup>", "ij"},
               {1, 0, "Psi", "G", "sigma^2(epsilon)", "mj"},
               {2, 1, "<i>&pi;</i>", "<i>&beta;</i>", "&sigma;<sup>2</sup>", "ti"},
               {3, 0, "", "P", "sigma^2(epsilon)", "mt"}};
  for (const Case& c : cases) {
    mdmflags.mdmtype = c.type;
    veq::htmlmode = c.html;
    setsymbols();
    EXPECT_EQ(notation.symcoef, c.coef);
    EXPECT_EQ(notation.symgamma, c.gamma);
    EXPECT_EQ(notation.symsigma2, c.sigma2);
    EXPECT_EQ(notation.symsub, c.sub);
    EXPECT_EQ(veq::sigma2symbol, c.sigma2);
  }
  // Checked after the loop, so it holds for the last case, type 3 in text mode.
  EXPECT_EQ(notation.symcoef2, "B");
  // The mode and the type are globals shared with the other tests in the program, so they go back
  // to 0.
  veq::htmlmode = 0;
  mdmflags.mdmtype = 0;
}

}  // namespace
}  // namespace veq2::testing
