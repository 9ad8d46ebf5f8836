// The run specification and the table of the fixed-effects model, text and HTML, against goldens.
#include <cstdio>
#include <string>

#include "common/report/output.h"
#include "nokt/model/labels.h"
#include "nokt/model/notation.h"
#include "nokt/results/modellisting.h"
#include "nokt/tests/nkunit.h"

namespace {

using namespace nokt;
using nkunit::NkTest;

// Every marker of the table: a coefficient fixed for its group-mean centring (#, *), a grand-mean
// centred one (%), a grand-mean centred level-2 predictor ($).
const char* const kModel =
    "LEVEL1:Y=INTRCPT1+O2,2+TIME,1+RANDOM\n"
    "LEVEL2:INTRCPT1=INTRCPT2+W1,2+RANDOM\n"
    "LEVEL2:O2=INTRCPT2+W2+RANDOM\n"
    "LEVEL2:TIME=INTRCPT2+RANDOM\n"
    "NUMIT:25\nTITLE:growth & <change>\nOUTPUT:out.txt\n";

std::string listing(int html) {
  veq::htmlmode = html;
  runfiles.mdmname = "growth.mdm";
  runfiles.cmdecho = "growth.nkt";
  setsymbols();
  buildlabels();
  veq::outfile = std::fopen("listing", "w");
  writemodelspec();
  std::fclose(veq::outfile);
  veq::outfile = nullptr;
  veq::htmlmode = 0;
  const std::string text = nkunit::readfile("listing");
  std::remove("listing");
  return text;
}

TEST_F(NkTest, RunSpecificationText) {
  ASSERT_EQ(nkunit::readtext(kModel).code, -1);
  veqtest::comparegolden(listing(0), "nokt/modelspec.txt");
}

TEST_F(NkTest, RunSpecificationHtml) {
  ASSERT_EQ(nkunit::readtext(kModel).code, -1);
  veqtest::comparegolden(listing(1), "nokt/modelspec.html");
}

TEST_F(NkTest, NoInterceptNumbersCoefficientsFromOne) {
  ASSERT_EQ(nkunit::readtext("LEVEL1:Y=TIME\nLEVEL2:TIME=INTRCPT2+W1\n").code, -1);
  const std::string text = listing(0);
  EXPECT_NE(text.find("#      TIME slope, P1      INTRCPT2, B10\n"), std::string::npos) << text;
  EXPECT_NE(text.find("                                 W1, B11\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("'*'"), std::string::npos) << text;
}

}  // namespace
