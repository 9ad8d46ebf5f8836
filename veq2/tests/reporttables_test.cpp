// Report tables: the cases of the fixed-effects, tau, variance-component and model-fit tables.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "common/report/output.h"
#include "veq2/model/modelspec.h"
#include "veq2/results/notation.h"
#include "veq2/model/estimstate.h"
#include "veq2/model/mdmstate.h"
#include "common/report/strfmt.h"
#include "veq2/results/reporttables.h"

namespace {

using namespace veq2;

// Captures what the report functions print: while it lives, veq::outfile points at its temporary
// file and veq::htmlmode holds the chosen mode. Both are globals and the destructor resets them,
// so two captures must not overlap; tests that need a second one close the first in an inner
// block.
struct Listing {
  FILE* fp = std::tmpfile();
  explicit Listing(int html) {
    veq::outfile = fp;
    veq::htmlmode = html;
    setsymbols();
  }
  // Reads the whole file from the start, so it can be called repeatedly and returns everything
  // printed so far. The flush comes first because the printed text may still sit in the stream's
  // buffer. The loop runs until fread returns 0, which leaves the position at the end again.
  std::string text() {
    std::fflush(fp);
    std::rewind(fp);
    std::string s;
    char b[4096];
    size_t n;
    while ((n = std::fread(b, 1, sizeof b, fp)) > 0) s.append(b, n);
    return s;
  }
  // Clears outfile along with closing the file, so that the global does not keep a pointer to a
  // closed stream.
  ~Listing() {
    std::fclose(fp);
    veq::outfile = nullptr;
    veq::htmlmode = 0;
  }
};

// Sets up the smallest state the tables need: F fixed gammas, f random coefficients named C0, C1
// and so on, 100 level-1 records and sigma2 = 1. It resets the model and estimation state first,
// so a test must set its flags, constraints and labels after this call.
void model(int F, int f) {
  resetmodelspec();
  resetestimstate();
  est.F = F;
  est.f = f;
  est.N = 100;
  est.sigma2 = 1.0;
  for (int a = 0; a < f; ++a) {
    est.randcoef.push_back(a);
    est.ransubs.push_back(std::to_string(a));
    mia.coefnames.push_back(veq::makename("C" + std::to_string(a)));
  }
  for (int i = 0; i < F; ++i) {
    mia.gammalabel1.push_back("");
    // Gives "INTRCPT2, G00   ", "INTRCPT2, G10   " and so on. The three trailing blanks are part
    // of the label, and the expected rows below count on them.
    mia.gammalabel2.push_back(veq::strfmt("%8.8s, G%d0   ", "INTRCPT2", i));
  }
}

TEST(FixedEffectsTable, TestsPValuesFlagsAndUnableToCompute) {
  model(4, 1);
  // A 4 x 4 matrix whose diagonal, the gamma variances, stands at indexes 0, 5, 10 and 15. The
  // standard error is the root, so 0.01 prints as 0.100000 and 0.25 as 0.500000.
  double V[16] = {0};
  V[0] = 0.01;   // t = 12.5 with 30 df: p < 0.001
  V[5] = 0.0;    // zero variance
  V[10] = 1.0;   // t = 0.5
  V[15] = 0.25;  // flagged gamma
  double gamma[4] = {1.25, 2.0, 0.5, -1.0};
  // The first four entries are degrees of freedom and the last four are flags, one for each gamma.
  // The 1 at index 7 therefore belongs to gamma 3, whose p-value gets the "#".
  int df[8] = {30, 30, 30, 1000, 0, 0, 0, 1};
  for (int html = 0; html < 2; ++html) {
    Listing l(html);
    printoutcome(V, gamma, 4, df, 1, "Y", 4);
    std::string t = l.text();
    if (html) {
      // The same tiny p-value is shown differently by mode: HTML gives an escaped "<0.001", plain
      // text the rounded 0.000.
      EXPECT_NE(t.find(">&lt;0.001</td>"), std::string::npos);
      EXPECT_NE(t.find("<td colspan=2 style='border:none;padding:0in 5.4pt 0in 5.4pt'>Unable to compute</td>"),
                std::string::npos);
    } else {
      EXPECT_NE(t.find("    INTRCPT2, G00           1.250000   0.100000    12.500        30    0.000\n"), std::string::npos) << t;
      // A zero variance gives no usable ratio: the row shows t as 0.000 and the message takes the
      // place of the degrees of freedom and p-value.
      EXPECT_NE(t.find("    INTRCPT2, G10           2.000000   0.000000     0.000  Unable to compute\n"), std::string::npos);
      EXPECT_NE(t.find("   -1.000000   0.500000    -2.000      1000    0.046#\n"), std::string::npos) << t;
      EXPECT_NE(t.find("             Approx."), std::string::npos);
    }
    EXPECT_NE(t.find(" The p-vals above marked with a \"#\" should regarded as a rough approximation."), std::string::npos);
  }
}

TEST(FixedEffectsTable, LeastSquaresRowsShowNMinusFDegreesOfFreedom) {
  model(4, 0);
  double V[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  double gamma[4] = {1, 2, 3, 4};
  // The 5s are decoys: kind 3 must ignore them and print N - F = 100 - 4 = 96 on every row.
  int df[8] = {5, 5, 5, 5, 0, 0, 0, 0};
  Listing l(0);
  printoutcome(V, gamma, 4, df, 3, "Y", 4);
  std::string t = l.text();
  EXPECT_EQ(t.find("Approx."), std::string::npos);
  size_t n = 0;
  // Counts the matches by searching again one place after each hit; four hits mean one for each
  // gamma.
  for (size_t p = t.find("        96    "); p != std::string::npos; p = t.find("        96    ", p + 1)) ++n;
  EXPECT_EQ(n, 4u);
}

TEST(OddsRatioTable, OnlyForNonLinearModels) {
  model(1, 1);
  double V[1] = {0.04}, gamma[1] = {0.5};
  int df[2] = {40, 0};
  {
    Listing l(0);
    printfixedeffects(V, gamma, 1, df, 1);
    // Without the non-linear flags the function prints nothing at all, not even a heading.
    EXPECT_EQ(l.text(), "");
  }
  flags.pqlmodel = 1;
  flags.nonlinkind = 1;
  Listing l(0);
  printfixedeffects(V, gamma, 1, df, 1);
  std::string t = l.text();
  EXPECT_NE(t.find("Odds         Confidence"), std::string::npos);
  // The ratio is exp(0.5) = 1.648721. The standard error is 0.2 and the two-sided 95% t point with
  // 40 df is about 2.021, so the limits are exp(0.5 - 0.404) = 1.101 and exp(0.5 + 0.404) = 2.470.
  EXPECT_NE(t.find("    INTRCPT2, G00           0.500000       1.648721     (1.101,2.470)\n"), std::string::npos) << t;
}

// A gamma whose degrees of freedom gammamap could only approximate keeps its "#" in the
// least-squares tables too, and the note follows the table.
TEST(FixedEffectsTable, LeastSquaresTableMarksFlaggedGammas) {
  model(2, 0);
  double V[4] = {1, 0, 0, 1};
  double gamma[2] = {3, 4};
  // Only the flag half matters here: the printed degrees of freedom are 100 - 2 = 98, not 5, while
  // the 1 in the last place still marks gamma 1.
  int df[4] = {5, 5, 0, 1};
  for (int kind : {3, 6}) {
    Listing l(0);
    printoutcome(V, gamma, 2, df, kind, "Y", 2);
    std::string t = l.text();
    EXPECT_NE(t.find("    INTRCPT2, G00           3.000000   1.000000     3.000        98    0.003\n"), std::string::npos) << t;
    EXPECT_NE(t.find("    INTRCPT2, G10           4.000000   1.000000     4.000        98    0.000#\n"), std::string::npos) << t;
    EXPECT_NE(t.find(" The p-vals above marked with a \"#\" should regarded as a rough approximation."), std::string::npos);
  }
}

// Gammas 0 and 2 of three are made equal: the remaining gamma 0 carries "*" in both tables of a
// non-linear model, and each table ends with the constraint note.
TEST(FixedEffectsTable, ConstrainedGammasAreStarredInBothTables) {
  model(2, 1);
  mia.gammalabel1[0] = "INTRCPT1, B0";
  flags.pqlmodel = 1;
  flags.nonlinkind = 2;
  cons.ndropped = 1;
  // The side is F + ndropped = 3, since F counts only the gammas that remain. Element (row, col)
  // is at row + 3 * col, so index 6 is row 0, column 2. Row 1 holds just its own 1 and gets no
  // star.
  cons.constraintmat = {1, 0, 0, 0, 1, 0, 1, 0, 0};  // 3 x 3 column-major: row 0 = gamma0 + gamma2
  double V[4] = {0.04, 0, 0, 0.01};
  double gamma[2] = {0.5, -0.2};
  int df[4] = {40, 40, 0, 0};
  const std::string note = " The \"*\" gammas have been constrained.  See the table on the header page.";
  {
    Listing l(0);
    printoutcome(V, gamma, 2, df, 1, "Y", 2);
    printfixedeffects(V, gamma, 2, df, 1);
    std::string t = l.text();
    EXPECT_NE(t.find("    INTRCPT2, G00   *       0.500000   0.200000     2.500        40    0.017\n"), std::string::npos) << t;
    EXPECT_NE(t.find("    INTRCPT2, G10          -0.200000   0.100000    -2.000        40    0.052\n"), std::string::npos) << t;
    EXPECT_NE(t.find("    INTRCPT2, G00   *       0.500000       1.648721     (1.101,2.470)\n"), std::string::npos) << t;
    // A negative gamma gives a ratio below one: exp(-0.2) = 0.818731, with limits exp(-0.2 -
    // 0.202) = 0.669 and exp(-0.2 + 0.202) = 1.002.
    EXPECT_NE(t.find("    INTRCPT2, G10          -0.200000       0.818731     (0.669,1.002)\n"), std::string::npos) << t;
    // nonlinkind 2 heads the ratio column "Event Rate", where nonlinkind 1 gives "Odds".
    EXPECT_NE(t.find("Event Rate   Confidence"), std::string::npos);
    size_t n = 0;
    for (size_t p = t.find(note); p != std::string::npos; p = t.find(note, p + 1)) ++n;
    // One note for each table: a note printed once for both, or once per starred row and table
    // plus more, would change this count.
    EXPECT_EQ(n, 2u);
  }
  Listing l(1);
  printoutcome(V, gamma, 2, df, 1, "Y", 2);
  printfixedeffects(V, gamma, 2, df, 1);
  std::string t = l.text();
  size_t n = 0;
  for (size_t p = t.find("INTRCPT2, G00   *</td>"); p != std::string::npos; p = t.find("INTRCPT2, G00   *</td>", p + 1)) ++n;
  EXPECT_EQ(n, 2u) << t;
  EXPECT_NE(t.find("<tr><td align=left colspan=6 style='border:none;padding:0in 5.4pt 0in 5.4pt'> For INTRCPT1, B0\n</td></tr>\n"),
            std::string::npos);
}

// A gamma that carries another through the constraints is marked in the ratio table too.
TEST(OddsRatioTable, ConstrainedGammaCarriesTheMark) {
  model(2, 1);
  flags.pqlmodel = 1;
  flags.nonlinkind = 1;
  cons.ndropped = 1;
  cons.constraintmat.assign(9, 0.0);  // rows of F + 1 = 3: gamma 0 carries the dropped gamma
  cons.constraintmat[0] = 1.0;
  cons.constraintmat[0 + 2 * 3] = 1.0;
  cons.constraintmat[1 + 1 * 3] = 1.0;
  double V[4] = {0.04, 0, 0, 0.04}, gamma[2] = {0.5, 0.25};
  int df[4] = {40, 40, 0, 0};
  for (int html = 0; html < 2; ++html) {
    Listing l(html);
    printfixedeffects(V, gamma, 2, df, 1);
    std::string t = l.text();
    if (html) {
      EXPECT_NE(t.find("INTRCPT2, G00   *</td>"), std::string::npos) << t;
      // An unmarked gamma gets a blank where the star would stand, so the label keeps its width in
      // both modes.
      EXPECT_NE(t.find("INTRCPT2, G10    </td>"), std::string::npos) << t;
    } else {
      EXPECT_NE(t.find("    INTRCPT2, G00   *  "), std::string::npos) << t;
      EXPECT_NE(t.find("    INTRCPT2, G10      "), std::string::npos) << t;
    }
    EXPECT_NE(t.find(" The \"*\" gammas have been constrained.  See the table on the header page."), std::string::npos);
  }
  // These globals outlive the test body, so the constraint and link settings are put back by hand.
  cons.ndropped = 0;
  cons.constraintmat.clear();
  flags.pqlmodel = 0;
  flags.nonlinkind = 0;
}

TEST(TauTable, EightRandomEffectsPrintInTwoBlocksWithOneHeading) {
  model(1, 8);
  std::vector<double> T(64, 0.0);
  // Step 9 walks the diagonal of the 8 x 8 matrix, giving variances 1 to 8 and zero covariances.
  for (int i = 0; i < 8; ++i) T[i * 9] = i + 1;
  Listing l(0);
  printnewtau(8, 0, 0, 1, 0, T.data());
  std::string t = l.text();
  EXPECT_EQ(t.find("tau\n"), 1u);
  // The first heading fills places 1 to 4, so a search from 5 finds only a repeated one.
  EXPECT_EQ(t.find("tau", 5), std::string::npos);
  size_t rows = 0;
  for (size_t p = t.find("      C7,B7"); p != std::string::npos; p = t.find("      C7,B7", p + 1)) ++rows;
  // Each block of columns lists the row labels again, so the last effect's label appears once in
  // each of the two blocks.
  EXPECT_EQ(rows, 2u);
}

TEST(VarianceComponents, DegreesOfFreedomAndPValues) {
  model(1, 2);
  mia.coefnames[0] = veq::makename("INTRCPT1");
  double T[4] = {4.0, 0.0, 0.0, 1.0}, chi[2] = {30.0, 100.0};
  // Each entry is taken from the 40 units: 40 - 2 = 38 degrees of freedom.
  int k[2] = {2, 2};
  Listing l(0);
  printvarcomp(2, 40, T, chi, k, 2.25);
  std::string t = l.text();
  // A chi-square of 30 lies below its 38 degrees of freedom, so the p-value is above one half and
  // prints as ">.500" instead of a number.
  EXPECT_NE(t.find(" INTRCPT1,       u0        2.00000       4.00000    38      30.00000    >.500\n"), std::string::npos) << t;
  EXPECT_NE(t.find("       C1 slope, u1        1.00000       1.00000    38     100.00000    0.000\n"), std::string::npos) << t;
  EXPECT_NE(t.find("  level-1,       r         1.50000       2.25000\n"), std::string::npos);
}

TEST(ModelFit, ParameterCountsByMethod) {
  model(5, 3);
  settings.fullml = 1;
  {
    Listing l(0);
    printmodelfit(-100.0, 0);
    // Full maximum likelihood counts the gammas: 3 * 4 / 2 = 6 variances and covariances, plus
    // sigma2, plus 5 gammas gives 12.
    EXPECT_NE(l.text().find(" Number of estimated parameters = 12\n"), std::string::npos);
    EXPECT_NE(l.text().find(" Deviance                       = 200.000000\n"), std::string::npos);
  }
  settings.fullml = 0;
  settings.deviance = 210.0;
  settings.devdf = 4;
  Listing l(0);
  printmodelfit(-100.0, 0);
  std::string t = l.text();
  // With fullml off the 5 gammas drop out of the count, leaving 6 + 1 = 7.
  EXPECT_NE(t.find(" Number of estimated parameters = 7\n"), std::string::npos);
  EXPECT_NE(t.find("\n Variance-Covariance components test\n"), std::string::npos);
  // The test compares with the deviance and parameter count in settings: 210 - 200 = 10 on 7 - 4 =
  // 3 degrees of freedom.
  EXPECT_NE(t.find(" Chi-square statistic   =     10.00000\n Degrees of freedom     =      3\n"), std::string::npos) << t;
}

// The spatial engines compare with the same model without spatial dependence, whether or not
// DEVIANCE: was given: 2 random effects count twice (6), plus sigma2 and 3 gammas; the
// reference model has 3 parameters fewer.
TEST(ModelFit, SpatialModelIsComparedWithTheModelWithoutSpatialDependence) {
  model(3, 2);
  // The reference deviance comes from est here, not from settings.deviance; 210 - 2 * 100 gives
  // the statistic of 10.
  est.nospatdev = 210.0;
  for (int html = 0; html < 2; ++html) {
    Listing l(html);
    printmodelfit(-100.0, 1);
    std::string t = l.text();
    const char* br = html ? "<br>\n" : "\n";
    EXPECT_NE(t.find(std::string(" Number of estimated parameters = 10") + br), std::string::npos) << t;
    if (html) {
      EXPECT_NE(t.find("<h5>&nbsp;&nbsp;&nbsp;&nbsp;Regular VEQ vs. VEQ with spatial dependence model comparison test</h5>\n"
                       "&nbsp;&nbsp;&nbsp;&nbsp; &chi;<sup>2</sup> statistic   =     10.00000<br>\n"
                       "&nbsp;&nbsp;&nbsp;&nbsp; Degrees of freedom     =      3<br>\n"
                       "&nbsp;&nbsp;&nbsp;&nbsp; <i>p</i>-value                =      0.018<br>\n"),
                std::string::npos)
          << t;
    } else {
      EXPECT_NE(t.find("\n Regular VEQ vs. VEQ with spatial dependence model comparison test\n"
                       " -----------------------------------\n"
                       " Chi-square statistic   =     10.00000\n"
                       " Degrees of freedom     =      3\n"
                       " P-value                =      0.018\n"),
                std::string::npos)
          << t;
    }
  }
}

TEST(ResultsHead, LinearPassOfANonLinearFit) {
  model(1, 1);
  flags.pqlmodel = 1;
  flags.nonlinkind = 1;
  flags.nonlinsetup = 1;
  settings.fulloutput = 1;
  est.sigma2 = 0.25;
  Listing l(0);
  printresultshead();
  // Compares the whole text, so any extra line in the heading fails the test. The form feed starts
  // a new page.
  EXPECT_EQ(l.text(), "\fRESULTS FOR LINEAR MODEL WITH THE IDENTITY LINK FUNCTION\n\n sigma^2 =      0.25000\n");
}

}  // namespace

namespace {

TEST(FitSummary, TwoVariancePredictorsAddTwoDegreesOfFreedom) {
  model(3, 1);
  veq2::flags.nhetl1vars = 2;
  Listing l(0);
  veq2::printfitsummary(-500.0, -490.0, 0.0);
  std::string t = l.text();
  // One variance, sigma2 and 3 gammas make 5 parameters, and the deviance is -2 * -500 = 1000. The
  // two variance predictors raise the count to 7 in the next row, so the comparison is 1000 - 980
  // = 20 on 2 degrees of freedom.
  EXPECT_NE(t.find(" 1. Homogeneous sigma_squared              5           1000.00000\n"), std::string::npos) << t;
  EXPECT_NE(t.find(" 2. Heterogeneous sigma_squared            7            980.00000\n"), std::string::npos);
  EXPECT_NE(t.find(" Model 1 vs Model 2                  20.00000       2     0.000\n"), std::string::npos) << t;
}

}  // namespace
