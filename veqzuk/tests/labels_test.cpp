// The labels of the fixed effects (heading, sub-heading, row and symbol) and the factor names of
// the random effects, as the hypothesis questions and the report tables show them.
#include <string>
#include <vector>

#include "common/report/output.h"
#include "veqzuk/model/labels.h"
#include "veqzuk/model/notation.h"
#include "veqzuk/tests/vzunit.h"

namespace {

using namespace veqzuk;
using vzunit::readtext;
using vzunit::VzTest;

// Reads small command files into the shared model state, builds the labels from it and compares
// the resulting global lists entry by entry. The model must be read before either builder runs,
// and the fixed-effect labels also need setsymbols to have run for the current HTML mode.
TEST_F(VzTest, LabelsOfTheFixedEffects) {
  const struct {
    const char* what;
    const char* text;
    // Four parallel lists with one entry per fixed effect. A heading or sub-heading is blank where
    // it would repeat the one above: in the second case X1 has four effects but shows its name
    // only on the first.
    FixedEffectLabels want;
  } cases[] = {
      {"intercepts only",
       "LEVEL1:Y=INTRCPT1+RANDOM\nlevel2:INTRCPT1=INTRCPT2+random\nROWCOL:INTRCPT2=THETA+RANDOMB+RANDOMC\n",
       {{"INTRCPT1, pi0"}, {"INTRCPT2, "}, {"INTERCEPT, theta00"}, {"theta00"}}},
      {"no intercept: coefficients from 1; row and column predictors, a product",
       "LEVEL1:Y=X1+X2+RANDOM\nlevel2:X1=INTRCPT2+SES\nROWCOL:INTRCPT2=THETA+R1+C2\nROWCOL:SES=R2*C1\n"
       "level2:X2=INTRCPT2\nROWCOL:INTRCPT2=THETA\n",
       {{"      X1, pi1", "", "", "", "      X2, pi2"},
        {"INTRCPT2, ", "", "", "     SES, ", "INTRCPT2, "},
        {"INTERCEPT, theta10", "      R1, G101", "      C2, B102", "      R2*      C1, G110", "INTERCEPT, theta20"},
        {"theta10", "G101", "B102", "G110", "theta20"}}},
  };
  for (const auto& c : cases) {
    // Code -1 means that reading returned without a program exit.
    ASSERT_EQ(readtext(c.text).code, -1) << c.what;
    veq::htmlmode = 0;
    setsymbols();
    buildfixedlabels();
    EXPECT_EQ(fixedlabels.heading, c.want.heading) << c.what;
    EXPECT_EQ(fixedlabels.subheading, c.want.subheading) << c.what;
    EXPECT_EQ(fixedlabels.row, c.want.row) << c.what;
    EXPECT_EQ(fixedlabels.symbol, c.want.symbol) << c.what;
  }
  // Switching the mode changes nothing by itself, so symbols and labels are both rebuilt. The
  // model is still the second case's, whose entry 1 is the R1 effect, G101 in plain text.
  veq::htmlmode = 1;
  setsymbols();
  buildfixedlabels();
  EXPECT_EQ(fixedlabels.symbol[1], "<i>&gamma;</i><sub><small><i>101</i></small></sub>");
  veq::htmlmode = 0;
}

TEST_F(VzTest, FactorNamesOfTheRandomEffects) {
  ASSERT_EQ(readtext("LEVEL1:Y=INTRCPT1+X1+RANDOM\nlevel2:INTRCPT1=INTRCPT2+random\n"
                     "ROWCOL:INTRCPT2=THETA+R1(RANDOM)+RANDOMB\nlevel2:X1=INTRCPT2+random\nROWCOL:INTRCPT2=C1(RANDOM)\n")
                .code,
            -1);
  buildrandomnames();
  // The two tau lists run in parallel: the level-1 coefficient, then the level-2 term that varies.
  EXPECT_EQ(randomlabels.tau[0], (std::vector<std::string>{"INTRCPT1    ", "      X1    "}));
  EXPECT_EQ(randomlabels.tau[1], (std::vector<std::string>{"INTRCPT2    ", "INTRCPT2    "}));
  // A random column predictor varies over rows and so joins omega, next to the row intercept from
  // RANDOMB; the random row predictor R1 goes to delta.
  EXPECT_EQ(randomlabels.omega[2], (std::vector<std::string>{" ICPTROW    ", "      C1    "}));
  EXPECT_EQ(randomlabels.delta[2], (std::vector<std::string>{"      R1    "}));
}

}  // namespace
