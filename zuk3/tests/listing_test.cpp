// The specification section of the listing: the weighting table, the continuation of a long
// level-1 equation, and the numbers that tie the terms of the summary to the report's labels.
#include <cstdio>
#include <string>

#include "zuk3/model/labels.h"
#include "zuk3/model/notation.h"
#include "zuk3/results/modellisting.h"
#include "zuk3/tests/z3unit.h"

namespace {

using namespace zuk3;
using z3unit::readtext;
using z3unit::Z3Test;

// The specification section of the model of text, in the mode html.
std::string section(const std::string& text, int html) {
  const z3unit::Result r = readtext(text);
  EXPECT_EQ(r.code, -1) << r.out;
  // The mode must be set before the symbols and labels are built, so that they and the writer
  // below agree on text or HTML.
  veq::htmlmode = html;
  setsymbols();
  buildlabels();
  labels.outcomename = listname(kL1, options.outcomevar);
  // writemodelspec writes to the global veq::outfile, so a temporary file is put there. The
  // pointer is cleared before the file is closed, so that no later writer meets a closed stream.
  std::FILE* fp = std::tmpfile();
  veq::outfile = fp;
  writemodelspec();
  veq::outfile = nullptr;
  std::rewind(fp);
  std::string s;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, fp)) > 0) s.append(buf, n);
  std::fclose(fp);
  veq::htmlmode = 0;
  return s;
}

// Ends with a line end, so that a test can append a setting line to it.
const char* const kSmall = "LEVEL1:Y=INTRCPT1+RANDOM\nROWCOL:INTRCPT1=THETA+RANDOMB\nCLUS:THETA=ICPTCLUS\n";

TEST_F(Z3Test, WeightingTableOnlyWhenAWeightIsNamed) {
  // One named weight is enough for the table; the two levels without a weight are still listed,
  // marked no.
  const std::string rowonly = section(std::string(kSmall) + "ROWWEIGHT:W1\n", 0);
  EXPECT_NE(rowonly.find("\n Weighting Specification\n -----------------------\n"), std::string::npos) << rowonly;
  EXPECT_NE(rowonly.find(" Level 1        no       \n Row-level     yes             W1        yes\n"
                         " Cluster-level  no       \n"),
            std::string::npos)
      << rowonly;
  const std::string none = section(kSmall, 1);
  EXPECT_EQ(none.find("Weighting"), std::string::npos);
  EXPECT_EQ(none.find("<table"), std::string::npos);
  const std::string html = section(std::string(kSmall) + "CLUSTERWEIGHT:Z2\n", 1);
  EXPECT_NE(html.find(">Cluster level</td><td align=center style='border:none;padding:0in 5.4pt 0in 5.4pt'>yes</td>"
                      "<td align=right style='border:none;padding:0in 5.4pt 0in 5.4pt'>Z2</td>"),
            std::string::npos)
      << html;
}

TEST_F(Z3Test, ALongLevel1EquationContinuesBeforeP5P9AndP13) {
  z3test::MdmLayout m;
  m.l1 = {"Y"};
  std::string line = "LEVEL1:Y=INTRCPT1";
  for (int k = 1; k <= 20; ++k) {
    m.l1.push_back("X" + std::to_string(k));
    line += "+X" + std::to_string(k);
  }
  // A record needs 21 values, Y and the 20 predictors, to match the names in m.l1.
  for (auto& b : m.blocks)
    for (auto& r : b) r.values.assign(21, 1.0);
  ASSERT_EQ(z3unit::loadheader(m), -1);
  const std::string s = section(line + "+RANDOM\n", 0);
  const size_t at = s.find("\tY = P0 ");
  ASSERT_NE(at, std::string::npos) << s;
  // Cut down to the equation, from P0 to the error term, so that the searches below cannot match
  // elsewhere in the section.
  const std::string eq = s.substr(at, s.find("+ e\n", at) - at);
  EXPECT_NE(eq.find("P4*(X4) \n               + P5*(X5)"), std::string::npos) << eq;
  EXPECT_NE(eq.find("P8*(X8) \n               + P9*(X9)"), std::string::npos) << eq;
  EXPECT_NE(eq.find("P12*(X12) \n               + P13*(X13)"), std::string::npos) << eq;
  // The breaks do not go on every four terms: P17 stays on the line that P13 began.
  EXPECT_NE(eq.find("P16*(X16) + P17*(X17)"), std::string::npos) << eq;
}

TEST_F(Z3Test, LabelsOfTheFixedAndRandomTerms) {
  // Called for the labels it leaves in the global state; the returned text is not used.
  section("LEVEL1:Y=INTRCPT1+X1+RANDOM\n"
          "ROWCOL:INTRCPT1=THETA+W1(RANDOM)+V1+W2*V2+RANDOMB+RANDOMC\n"
          "CLUS:THETA=ICPTCLUS+Z1+RANDOMD\nCLUS:W1=ICPTCLUS\nCLUS:V1=ICPTCLUS\nCLUS:W2*V2=ICPTCLUS+RANDOMD\n"
          "ROWCOL:X1=THETA+RANDOMB\nCLUS:THETA=ICPTCLUS\n",
          0);
  // The digits count the level-1 coefficient, the term of its ROWCOL: line and the term of its
  // CLUS: line: D001 is Z1 on THETA of INTRCPT1, D030 the intercept of W2*V2, D100 the THETA of
  // X1.
  EXPECT_EQ(labels.fixedsymbol, (std::vector<std::string>{"D000", "D001", "D010", "D020", "D030", "D100"}));
  EXPECT_EQ(labels.fixed[1][0], "INTERCEPT");
  EXPECT_EQ(labels.fixed[2][0], "theta0,D000");
  EXPECT_EQ(labels.fixed[2][4], "W2*V2,D030");
  EXPECT_EQ(labels.fixed[0][5], "X1");
  // Random rows: P0's intercept, V1's slope (the mark of W1 holds for it), P1's intercept;
  // columns: P0's intercept, W1's slope; clusters: P0's theta and the product.
  EXPECT_EQ(labels.row[2], (std::vector<std::string>{"  theta0,b00", "V1,b01", "  theta1,b10"}));
  EXPECT_EQ(labels.row[1], (std::vector<std::string>{"", "INTRCPT1", "X1"}));
  EXPECT_EQ(labels.col[1], (std::vector<std::string>{"  theta0,c00", "W1,c01"}));
  // A product's label is split over two label lines: W2* stands above V2,d01.
  EXPECT_EQ(labels.clus[1], (std::vector<std::string>{"", "W2*"}));
  EXPECT_EQ(labels.clus[2], (std::vector<std::string>{"  theta0,d00", "V2,d01"}));
}

}  // namespace
