// The specification section of VEQ4's listing: three models in text and HTML as goldens, and the
// coefficient numbers that the section stores in the term tables for the reports.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "common/report/output.h"
#include "common/report/strfmt.h"
#include "tests/support/testsupport.h"
#include "veq4/driver/analysis.h"
#include "veq4/model/notation.h"
#include "veq4/model/runstate.h"
#include "veq4/results/speclisting.h"
#include "veq4/tests/veq4fixture.h"

namespace {

using namespace veq4;

// One case of the golden test: the command text is read against an in-memory header and the
// resulting section is compared with two files, golden plus .txt and golden plus .html.
struct Model {
  const char* golden;  // base name of the golden files
  int mdmtype;
  std::string cmd;
};

// Order matters, because the label test picks models 0 and 1 by index. The command lines nest:
// each term of a LEVEL2: line is followed by its LEVEL3: line, and each term of that by its
// LEVEL4: line. In the first model INTRCPT2 thus brings LEVEL4: lines for INTRCPT3, W1 and W2
// before Z1 gets its LEVEL3: line.
const Model kModels[] = {
    {"linear_full", 0,
     "TITLE:three random effects\nNUMIT:100\nOUTPUT:four.txt\n"
     "LEVEL1:Y=INTRCPT1+X1,2+X2,3+X3,4+X4+X5+X6,G+RANDOM\n"
     "LEVEL2:INTRCPT1=INTRCPT2+Z1,4+Z2,G+RANDOM\n"
     "LEVEL3:INTRCPT2=INTRCPT3+W1,4+W2,G+RANDOM\n"
     "LEVEL4:INTRCPT3=INTRCPT4+V1,G+RANDOM\n"
     "LEVEL4:W1=INTRCPT4\n"
     "LEVEL4:W2=INTRCPT4+V2\n"
     "LEVEL3:Z1=INTRCPT3\nLEVEL4:INTRCPT3=INTRCPT4\n"
     "LEVEL3:Z2=INTRCPT3+RANDOM\nLEVEL4:INTRCPT3=INTRCPT4\n"
     "LEVEL2:X1=INTRCPT2+Z1+RANDOM\nLEVEL3:INTRCPT2=INTRCPT3\nLEVEL4:INTRCPT3=INTRCPT4\n"
     "LEVEL3:Z1=INTRCPT3\nLEVEL4:INTRCPT3=INTRCPT4+V2\n"
     "LEVEL2:X2=INTRCPT2\nLEVEL3:INTRCPT2=INTRCPT3\nLEVEL4:INTRCPT3=INTRCPT4\n"
     "LEVEL2:X3=INTRCPT2\nLEVEL3:INTRCPT2=INTRCPT3\nLEVEL4:INTRCPT3=INTRCPT4\n"
     "LEVEL2:X4=INTRCPT2\nLEVEL3:INTRCPT2=INTRCPT3\nLEVEL4:INTRCPT3=INTRCPT4\n"
     "LEVEL2:X5=INTRCPT2\nLEVEL3:INTRCPT2=INTRCPT3\nLEVEL4:INTRCPT3=INTRCPT4\n"
     "LEVEL2:X6=INTRCPT2\nLEVEL3:INTRCPT2=INTRCPT3\nLEVEL4:INTRCPT3=INTRCPT4\n"},
    {"bernoulli_placeholders", 0,
     "TITLE:placeholders\nMACROIT:20\nMICROIT:50\nNONLIN:BERNOULLI\nOUTPUT:four.txt\n"
     "LEVEL1:Y=INTRCPT1+X1+RANDOM\n"
     "LEVEL2:INTRCPT1=INTRCPT2+Z1+RANDOM\n"
     "LEVEL3:INTRCPT2=W1+RANDOM\n"
     "LEVEL4:W1=V1+RANDOM\n"
     "LEVEL3:Z1=INTRCPT3\nLEVEL4:INTRCPT3=INTRCPT4\n"
     "LEVEL2:X1=RANDOM\n"},
    {"poisson_nointercept", 1,
     "TITLE:no intercept\nMACROIT:10\nMICROIT:40\nNONLIN:POISSON\nFIXSIGMA2:1\nOUTPUT:four.txt\n"
     "LEVEL1:Y=X1+X2,G+RANDOM\n"
     "LEVEL2:X1=INTRCPT2+Z1+RANDOM\nLEVEL3:INTRCPT2=INTRCPT3+RANDOM\nLEVEL4:INTRCPT3=INTRCPT4+V1\n"
     "LEVEL3:Z1=INTRCPT3\nLEVEL4:INTRCPT3=INTRCPT4\n"
     "LEVEL2:X2=INTRCPT2\nLEVEL3:INTRCPT2=INTRCPT3\nLEVEL4:INTRCPT3=INTRCPT4+RANDOM\n"},
};

// Reads the model and writes the specification section of a listing in the given mode.
std::string section(const Model& m, int html) {
  // Resets the run state, so it must come before every other setting here. The level-1 names are
  // given in full because the first model uses X4 to X6, which the default header lacks.
  v4test::setheader({"Y", "X1", "X2", "X3", "X4", "X5", "X6"});
  mdm.mdmtype = m.mdmtype;
  const v4test::ReadResult r = v4test::readcmd(m.cmd);
  // A code of -1 means that the reader returned normally; otherwise the captured console output is
  // shown. The check doesn't stop the function.
  EXPECT_EQ(r.code, -1) << m.golden << r.out;
  runfiles.datasource = "four.mdm";
  runfiles.cmdecho = "cmd.veq";
  countmodel();
  setrunflags();
  // Set after the command file is read, so that this name stands whatever the OUTPUT: line gave.
  veq::outname = html ? "four.html" : "four.txt";
  veq::htmlmode = html;
  FILE* fp = std::tmpfile();
  veq::outfile = fp;
  if (html) veq::writehtmlprologue(fp);
  setsymbols();
  buildgammalabels();
  writespecification();
  // The output globals outlive this call, so they are put back before the stream is closed.
  veq::outfile = nullptr;
  veq::htmlmode = 0;
  // A stream that was written must be flushed or repositioned before it is read.
  std::fflush(fp);
  std::rewind(fp);
  std::string text;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, fp)) > 0) text.append(buf, n);
  std::fclose(fp);
  return text;
}

TEST(Veq4Specification, SectionsOfThreeModels) {
  for (const Model& m : kModels) {
    // Each call of section rebuilds the whole state, so the HTML pass owes nothing to the text
    // pass.
    veqtest::comparegolden(section(m, 0), std::string("veq4/front/spec_") + m.golden + ".txt");
    veqtest::comparegolden(section(m, 1), std::string("veq4/front/spec_") + m.golden + ".html");
  }
}

// The numbers p, q, s stored in the level tables are those the equations show.
TEST(Veq4Specification, StoredCoefficientNumbersAreThePrintedOnes) {
  for (const Model& m : kModels) {
    // The term tables and the notation stay filled after the call, so the loops below check the
    // same run that produced the text.
    const std::string text = section(m, 0);
    for (int r = 0; r < terms.l2.used(); ++r) {
      const TermRecord& e = terms.l2.rec[static_cast<size_t>(r)];
      // The leading tab and the closing " = " delimit the number, so coefficient 1 can't be found
      // inside 10.
      const std::string eq = veq::strfmt("\t%s%d = ", notation.coef[0].c_str(), e.coef[0]);
      EXPECT_NE(text.find(eq), std::string::npos) << m.golden << " level-2 equation " << r << ": " << eq;
      // A zero in fixed marks an equation with a random effect, whose residual carries the
      // coefficient's own number.
      if (e.fixed == 0) {
        const std::string re = veq::strfmt(" + %s%d", notation.resid[1].c_str(), e.coef[0]);
        EXPECT_NE(text.find(re), std::string::npos) << m.golden << re;
      }
    }
    for (int r = 0; r < terms.l3.used(); ++r) {
      const TermRecord& e = terms.l3.rec[static_cast<size_t>(r)];
      const std::string eq = veq::strfmt("\t%s%d%d = ", notation.coef[1].c_str(), e.coef[0], e.coef[1]);
      EXPECT_NE(text.find(eq), std::string::npos) << m.golden << " level-3 equation " << r << ": " << eq;
    }
    for (int r = 0; r < terms.l4.used(); ++r) {
      const TermRecord& e = terms.l4.rec[static_cast<size_t>(r)];
      // A level-4 equation is identified by all three numbers p, q and r, written without
      // separators.
      const std::string eq = veq::strfmt("\t%s%d%d%d = ", notation.coef[2].c_str(), e.coef[0], e.coef[1], e.coef[2]);
      EXPECT_NE(text.find(eq), std::string::npos) << m.golden << " level-4 equation " << r << ": " << eq;
      if (e.fixed == 0) {
        const std::string re = veq::strfmt(" + %s%d%d%d", notation.resid[3].c_str(), e.coef[0], e.coef[1], e.coef[2]);
        EXPECT_NE(text.find(re), std::string::npos) << m.golden << re;
      }
    }
  }
}

TEST(Veq4Specification, LabelsOfFixedEffectsAndCovarianceRows) {
  (void)section(kModels[0], 0);
  // Stops the test here, since an empty list would make the indexing below invalid.
  ASSERT_FALSE(labels.gammas.empty());
  const ReportLabels::Gamma& g0 = labels.gammas[0];
  EXPECT_EQ(g0.label[0], "INTRCPT1, P0");
  EXPECT_EQ(g0.label[1], "INTRCPT2, B00");
  EXPECT_EQ(g0.label[2], "INTRCPT3, G000");
  EXPECT_EQ(g0.label[3], "INTRCPT4, D(0,0,0,0)");
  EXPECT_EQ(g0.symbol[1], "D0000");
  // A later fixed effect of the same level-3 equation leaves the three lower labels blank.
  EXPECT_EQ(labels.gammas[1].label[0], std::string(127, ' '));
  EXPECT_EQ(labels.gammas[1].label[3], "      V1, D(0,0,0,1)");
  // Only INTRCPT1 and X1 have RANDOM in their level-2 equations, so X2 to X6 give no row.
  ASSERT_EQ(labels.taupi.size(), 2u);
  EXPECT_EQ(labels.taupi[1][0], "      X1,P1");
  ASSERT_EQ(labels.taubeta.size(), 2u);
  // Z1 has no RANDOM at level 3, so the second row belongs to Z2 and keeps its number 2.
  EXPECT_EQ(labels.taubeta[1][1], "      Z2,B02");
  ASSERT_EQ(labels.taugamma.size(), 1u);
  EXPECT_EQ(labels.taugamma[0][2], "INTRCPT3,G000");
  // With placeholders a fixed effect has the same name in the equations and in the labels.
  (void)section(kModels[1], 0);
  // X1=RANDOM adds no fixed effect, which leaves V1 in the equation of W1 and the intercept in
  // that of Z1.
  ASSERT_EQ(labels.gammas.size(), 2u);
  // Absent intercepts still hold number 0: W1 and V1 each stand first in their equations but are
  // numbered 1, hence 0, 0, 1, 1.
  EXPECT_EQ(labels.gammas[0].symbol[1], "D0011");
  EXPECT_EQ(labels.gammas[0].label[0], "INTRCPT1, P0");
  EXPECT_EQ(labels.gammas[0].label[2], "      W1, G001");
  EXPECT_EQ(labels.gammas[1].symbol[1], "D0100");
}

}  // namespace
