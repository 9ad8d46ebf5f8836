// The specification section of the listing: text and HTML goldens of a linear and a PQL model,
// and the symbols of the random effects it leaves for the reports.
#include <cstdio>
#include <string>

#include "common/report/strfmt.h"

#include "zuk2/model/labels.h"
#include "zuk2/model/notation.h"
#include "zuk2/results/modellisting.h"
#include "zuk2/tests/z2unit.h"

namespace {

using namespace zuk2;

// Reads command texts into zuk2's global state, writes the specification section from it and
// checks both the section and the labels left behind. listing() is the common path: it loads a
// header built from sevenvars(), reads the model, fills in by hand what the writer needs, sends
// the output to a temporary file and returns it as a string. The settings, lists and labels are
// globals, so the symbol tests call listing() first and look at labels afterwards. The centring
// test goes round this path and calls centernote directly.
z2test::MdmLayout sevenvars() {
  z2test::MdmLayout s;
  s.l1 = {"Y", "X1", "X2", "X3", "X4", "X5", "X6"};
  // Gives seven values to match the seven names above, so the data stay as wide as the level-1
  // list.
  for (auto& b : s.blocks)
    for (auto& r : b) r.second = {1, 2, 3, 4, 5, 6, 7};
  return s;
}

const char* const kLinear =
    "NUMIT:100\nLEVEL1:Y=INTRCPT1+X1,2+X2+X3+X4+X5+X6,D+RANDOM\n"
    "ROWCOL:INTRCPT1=THETA+W1(FIXED)+Z1(RANDOM)+RANDOMB+RANDOMC\n"
    "ROWCOL:X1=THETA+W1+W2(RANDOM)+W1*Z1\nROWCOL:X2=RANDOMB\nROWCOL:X3=Z2(RANDOM),2+RANDOMB\n"
    "LEVEL1WEIGHT:X6\nTITLE:a <linear> model\nOUTPUT:out\n";

const char* const kPql =
    "NONLIN:BINOMIAL,X6\nMACROIT:25\nMICROIT:14\nLEVEL1:Y=X1+X2+RANDOM\n"
    "ROWCOL:X1=THETA+W2,2+RANDOMB+RANDOMC\nROWCOL:X2=THETA+Z1\nROWWEIGHT:W2\nTITLE:pql\nOUTPUT:out\n";

// Four categories take two thresholds, THOLD2 and THOLD3, with a ROWCOL: line for each.
const char* const kOrdinal =
    "NONLIN:ORDINAL,4\nMACROIT:25\nMICROIT:14\nLEVEL1:Y=INTRCPT1+X1+THOLD2+THOLD3+RANDOM\n"
    "ROWCOL:INTRCPT1=THETA+W1+RANDOMB+RANDOMC\nROWCOL:X1=THETA\nROWCOL:THOLD2=THETA\nROWCOL:THOLD3=THETA\n"
    "TITLE:ordinal\nOUTPUT:out\n";

const char* const kMultinomial =
    "NONLIN:MULTINOMIAL,3\nMACROIT:25\nMICROIT:14\nLEVEL1:Y=INTRCPT1+X1+RANDOM\n"
    "ROWCOL:INTRCPT1=THETA+W1(RANDOM)+RANDOMB\nROWCOL:X1=THETA\nLEVEL1:Y=INTRCPT1+RANDOM\n"
    "ROWCOL:INTRCPT1=THETA+Z2+RANDOMC\nTITLE:multinomial\nOUTPUT:out\n";

// The section of the model in text as the listing writes it (html: as an HTML page's start).
std::string listing(const char* model, bool html) {
  EXPECT_EQ(z2unit::loadheader(sevenvars()), -1);
  // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and this function
  // returns a string.
  EXPECT_EQ(z2unit::readtext(model).code, -1);
  for (int k = 0; k < lists.l1slots; ++k) lists.l1centershow[static_cast<size_t>(k)] = lists.l1center[static_cast<size_t>(k)];
  veq::htmlmode = html;
  veq::outname = html ? "out.html" : "out.txt";
  setsymbols();
  // Needs both a macro count and a non-linear type. Type 3 sets catrun and another nonzero type
  // pqlrun; kLinear has no MACROIT, so neither is set here.
  if (settings.macroit && settings.nonlintype) (settings.nonlintype == 3 ? settings.catrun : settings.pqlrun) = 1;
  // The estimation names the categories by their values ("%4.0f").
  for (int m = 1; m <= settings.ncat; ++m) labels.catnames.push_back(veq::strfmt("%4.0f", 1.0 * m));
  runfiles.datasource = "cross.mdm";
  runfiles.cmdecho = "model.cmd";
  labels.outcomename = listname(0, settings.outcome);
  buildtaulabels();
  buildgammalabels();
  std::FILE* fp = std::tmpfile();
  veq::outfile = fp;
  if (html) std::fputs("<html lang=en>\n<body>\n", fp);
  writemodelspec();
  // Reset before the file is closed, so the global does not keep a dangling pointer.
  veq::outfile = nullptr;
  const long size = std::ftell(fp);
  // C requires a reposition between writing and reading the same stream; the size has to be taken
  // before it, while the position is still at the end.
  std::rewind(fp);
  std::string text(static_cast<size_t>(size), '\0');
  EXPECT_EQ(std::fread(text.data(), 1, text.size(), fp), text.size());
  std::fclose(fp);
  veq::htmlmode = 0;
  return text;
}

class Zuk2Listing : public z2unit::Z2Test {};

TEST_F(Zuk2Listing, GoldensOfTheSpecificationSection) {
  veqtest::comparegolden(listing(kLinear, false), "zuk2/front/spec_linear.txt");
  veqtest::comparegolden(listing(kLinear, true), "zuk2/front/spec_linear.html");
  veqtest::comparegolden(listing(kPql, false), "zuk2/front/spec_pql.txt");
  veqtest::comparegolden(listing(kPql, true), "zuk2/front/spec_pql.html");
  veqtest::comparegolden(listing(kOrdinal, false), "zuk2/front/spec_ordinal.txt");
  veqtest::comparegolden(listing(kOrdinal, true), "zuk2/front/spec_ordinal.html");
  veqtest::comparegolden(listing(kMultinomial, false), "zuk2/front/spec_multinomial.txt");
  veqtest::comparegolden(listing(kMultinomial, true), "zuk2/front/spec_multinomial.html");
}

TEST_F(Zuk2Listing, MultinomialSymbolsCarryTheirCategory) {
  listing(kMultinomial, false);
  EXPECT_EQ(labels.rowrandsymbols, (std::vector<std::string>{"b00(   1)"}));
  // W1(RANDOM) in the first equation varies over columns and gives c01 with category 1; RANDOMC in
  // the second gives c00 with category 2. The "%4.0f" names account for the three blanks.
  EXPECT_EQ(labels.colrandsymbols, (std::vector<std::string>{"c01(   1)", "c00(   2)"}));
}

TEST_F(Zuk2Listing, EveryRandomEffectKeepsItsOwnSymbol) {
  listing(kLinear, false);
  // Row table: INTRCPT1, Z1 over rows, X1's intercept (fixed), X2, X3's intercept (no theta),
  // Z2 over rows for X3.
  EXPECT_EQ(labels.rowrandsymbols, (std::vector<std::string>{"b00", "b01", "b20", "b30", "b31"}));
  EXPECT_EQ(labels.colrandsymbols, (std::vector<std::string>{"c00", "c12"}));
  // X2 has RANDOMB alone and adds no fixed effect, while X3 adds B31 for Z2 although it has no
  // theta.
  EXPECT_EQ(labels.gammasymbols,
            (std::vector<std::string>{"theta0", "G01", "B01", "theta1", "G11", "G12", "G14", "B31"}));
  EXPECT_EQ(labels.taurowlabels[1], (std::vector<std::string>{"ICPTROW", "Z1", "ICPTROW", "ICPTROW", "Z2"}));
  EXPECT_EQ(labels.gammalabels[0][3], "      X1, P1");
  // Index 6 is also where G14 stands in gammasymbols, as index 3 is that of theta1 above.
  EXPECT_EQ(labels.gammalabels[1][6], "        W1*Z1, G14");
}

TEST_F(Zuk2Listing, CentringNotes) {
  const struct {
    // One code per name, from INTRCPT1 on: {0, 1, 0, 3} puts 1 on Y and 3 on X2.
    std::vector<int> codes;
    bool level1;
    const char* want;
  } cases[] = {
      {{0, 0, 2, 2}, true, "\nX1 X2 have been centered around the grand mean.\n"},
      {{0, 0, 0, 2}, true, "\nX2 has been centered around the grand mean.\n"},
      {{0, 1, 0, 3}, true, "\nY has been centered around the cell mean.\n\nX2 has been double-mean centered.\n"},
      {{0, 0, 0, 3}, false, ""},
  };
  for (const auto& c : cases) {
    std::FILE* fp = std::tmpfile();
    veq::outfile = fp;
    centernote(4, c.codes, 0, c.level1);
    veq::outfile = nullptr;
    const long size = std::ftell(fp);
    std::rewind(fp);
    std::string text(static_cast<size_t>(size), '\0');
    // The last case writes nothing: the size is 0, fread returns 0 and the check still holds.
    EXPECT_EQ(std::fread(text.data(), 1, text.size(), fp), text.size());
    std::fclose(fp);
    EXPECT_EQ(text, c.want);
  }
}

}  // namespace
