// The model section of the listing, text and HTML, against golden listings.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <string>

#include "cmdtestutil.h"
#include "common/io/outfiles.h"
#include "common/report/output.h"
#include "veq3/driver/analysis.h"
#include "veq3/driver/listingopen.h"
#include "veq3/driver/modelsection.h"
#include "veq3/model/modelterms.h"

namespace {

using namespace veq3;

// One model: name is both the test's name and the stem of its two golden files, and text holds the
// commands that specify the model.
struct SectionCase {
  const char* name;
  std::string text;
  const char* expect;  // the text listing holds it
};

// googletest finds this by argument-dependent lookup and shows the case's name in its messages in
// place of the raw bytes of the struct.
void PrintTo(const SectionCase& c, std::ostream* os) { *os << c.name; }

// The listing of one model: opening, run header and model section.
std::string listing(const std::string& text, const std::string& outname) {
  // The order of the calls matters: the header gives the variable names the commands refer to, the
  // commands fill the model, and postprocess and setrunflags work on the model just read.
  cmdtest::setheader();
  runfiles.datasource = "data.mdm";
  runfiles.cmdecho = "model.veq";
  runfiles.mdmname = "data.mdm";
  auto r = cmdtest::readtext(text);
  EXPECT_EQ(r.code, -1) << r.out;
  postprocess();
  setrunflags();
  // model.outcome is an index into the level-1 names, so this has to follow the reading of the
  // commands.
  savedoutcome = veq::leftnamestr(mdm.names[0][static_cast<size_t>(model.outcome)]);
  veq::outname = outname;
  // The mode starts as text and the opening switches it by the extension of outname. The term
  // table is therefore built after openlisting, so that its labels are made in the mode of the
  // listing.
  veq::htmlmode = 0;
  setenv("VEQ_NOW", "2026-01-02T03:04:05", 1);
  openlisting(0, 1, 0);
  unsetenv("VEQ_NOW");
  buildtermtable();
  writemodelsection();
  FILE* fp = veq::outfile;
  // The global is cleared before the stream is closed, so nothing can write to a closed file;
  // slurp then reads the complete text.
  veq::outfile = nullptr;
  veq::closeoutput(fp);
  std::string s = cmdtest::slurp(outname);
  std::remove(outname.c_str());
  return s;
}

class Veq3ModelSection : public cmdtest::CmdTest, public testing::WithParamInterface<SectionCase> {
 protected:
  // An HTML listing leaves htmlmode set, which would carry over into later tests of the same
  // process.
  void TearDown() override {
    veq::htmlmode = 0;
    cmdtest::CmdTest::TearDown();
  }
};

// Each model is run twice from the header on, and only the extension of the output name differs.
// The expected phrase is looked for in the text listing alone; the HTML one must lack the text
// mode's heading for the fixed effects.
TEST_P(Veq3ModelSection, GoldenListings) {
  const SectionCase& c = GetParam();
  const std::string text = listing(c.text, "model.lis");
  const std::string html = listing(c.text, "model.html");
  EXPECT_NE(text.find(c.expect), std::string::npos) << text;
  EXPECT_EQ(html.find("The model specified for the fixed effects was"), std::string::npos);
  veqtest::comparegolden(text, std::string("veq3/modelsection/") + c.name + ".lis");
  veqtest::comparegolden(html, std::string("veq3/modelsection/") + c.name + ".html");
}

// The last argument makes the test names, so each name must be unique and made of letters, digits
// or underscores. CONSTRAIN in the linear model has one number for each of its six gammas in
// order: 0,1,0,1,0,0 puts 1 on V1 in the intercept's equation and on INTRCPT3 in that of X1. The
// multinomial model has three categories and so two LEVEL1 equations.
INSTANTIATE_TEST_SUITE_P(
    Models, Veq3ModelSection,
    testing::Values(
        SectionCase{"linear",
                 "NUMIT:100\nTITLE:linear with constraints\n"
                 "LEVEL1:Y=INTRCPT1+X1,1+X2,2\n"
                 "LEVEL2:INTRCPT1=INTRCPT2+Z1,1+RANDOM/Z2\nLEVEL3:INTRCPT2=INTRCPT3+V1,2+RANDOM/V2\nLEVEL3:Z1=INTRCPT3\n"
                 "LEVEL2:X1=INTRCPT2+RANDOM\nLEVEL3:INTRCPT2=INTRCPT3\n"
                 "LEVEL2:X2=INTRCPT2\nLEVEL3:INTRCPT2=INTRCPT3+V1\nCONSTRAIN:0,1,0,1,0,0\n"
                 "LEVEL1WEIGHT:W1\nLEVEL3WEIGHT:WT3\nVARIANCEKNOWN:TRIALS\n",
                 "   Coefficients           Predictors        Predictors       Constraints\n"},
        SectionCase{"bernoulli",
                 "NONLIN:BERNOULLI\nMACROIT:20\nMICROIT:10\nTITLE:overdispersed\n"
                 "LEVEL1:Y=INTRCPT1+X1+X2\nLEVEL2:INTRCPT1=INTRCPT2+Z1+RANDOM\nLEVEL3:INTRCPT2=INTRCPT3+RANDOM\n"
                 "LEVEL3:Z1=INTRCPT3\nLEVEL2:X1=INTRCPT2\nLEVEL3:INTRCPT2=INTRCPT3\nLEVEL2:X2=INTRCPT2\n"
                 "LEVEL3:INTRCPT2=INTRCPT3\n",
                 " Specifications for this Overdispersed Bernoulli VEQ3 run"},
        SectionCase{"ordinal",
                 "NONLIN:ORDINAL,4\nMACROIT:5\nMICROIT:5\nTITLE:ordinal\n"
                 "LEVEL1:Y=INTRCPT1+X1+THOLD2+THOLD3\nLEVEL2:INTRCPT1=INTRCPT2+RANDOM\n"
                 "LEVEL3:INTRCPT2=INTRCPT3+V1+RANDOM\nLEVEL2:X1=INTRCPT2\nLEVEL3:INTRCPT2=INTRCPT3\n",
                 "  Number of categories = 4"},
        SectionCase{"multinomial",
                 "NONLIN:MULTINOMIAL,3\nMACROIT:5\nMICROIT:5\nTITLE:multinomial\n"
                 "LEVEL1:Y=INTRCPT1+X1\nLEVEL2:INTRCPT1=INTRCPT2+RANDOM\nLEVEL3:INTRCPT2=INTRCPT3+RANDOM\n"
                 "LEVEL2:X1=INTRCPT2\nLEVEL3:INTRCPT2=INTRCPT3\n"
                 "LEVEL1:Y=INTRCPT1\nLEVEL2:INTRCPT1=INTRCPT2+Z2+RANDOM\nLEVEL3:INTRCPT2=INTRCPT3\nLEVEL3:Z2=INTRCPT3\n",
                 " Specifications for this Multinomial VEQ3 run"}),
    [](const testing::TestParamInfo<SectionCase>& i) { return std::string(i.param.name); });

// A TEST_F on the parameterized class has no parameter, so GetParam must not be called here. The
// listing's text is dropped; the test looks at the labels left in derived.
TEST_F(Veq3ModelSection, HtmlListingKeepsHtmlGammaLabels) {
  listing("NUMIT:5\nLEVEL1:Y=INTRCPT1+X1\nLEVEL2:INTRCPT1=INTRCPT2+RANDOM\nLEVEL3:INTRCPT2=INTRCPT3+V1\n"
          "LEVEL2:X1=INTRCPT2\nLEVEL3:INTRCPT2=INTRCPT3\n",
          "labels.html");
  // Three gammas: INTRCPT3 and V1 for the intercept, INTRCPT3 for X1. ASSERT stops the test before
  // the indexing below could run past the end.
  ASSERT_EQ(derived.gammalabels[0].size(), 3u);
  EXPECT_EQ(derived.gammalabels[0][0], "INTRCPT1, <i>&pi;</i><sub><small><i>0</i></small></sub>");
  // Gamma 1 belongs to the same level-1 coefficient as gamma 0, so its level-1 label is blank;
  // gamma 2 starts the X1 slope and has a label again.
  EXPECT_EQ(derived.gammalabels[0][1].substr(0, 12), std::string(12, ' '));  // only the first gamma
  EXPECT_EQ(derived.gammalabels[2][1], "      V1, <i>&gamma;</i><sub><small><i>001</i></small></sub>");
  EXPECT_EQ(derived.gammalabels[0][2], "      X1 slope, <i>&pi;</i><sub><small><i>1</i></small></sub>");
}

}  // namespace
