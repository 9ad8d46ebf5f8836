// veq3 with an MDM file and a command file: the listing opening and the model section,
// newcmd.veq, the fit of a linear model from raw files to the listing, and the failure codes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "e2efixture.h"
#include "veq3support.h"

using e2e::binpath;
using e2e::exists;
using e2e::readfile;
using e2e::runprog;
using e2e::writefile;

namespace {

const std::string kModel =
    "NUMIT:50\n"
    "LEVEL1:MATH=INTRCPT1+SES,1+RANDOM\n"
    "LEVEL2:INTRCPT1=INTRCPT2+SIZE,2+RANDOM/\n"
    "LEVEL3:INTRCPT2=INTRCPT3+SECTOR,2+RANDOM/\n"
    "LEVEL3:SIZE=INTRCPT3/\n"
    "LEVEL2:SES=INTRCPT2+RANDOM/\n"
    "LEVEL3:INTRCPT2=INTRCPT3/\n"
    "LEVEL1DELETION:NONE\nRESFIL2:N\nRESFIL3:N\nCONSTRAIN:0,1,0,1\nHYPOTH:n\nLVR-BETA:N\nTITLE:e2e\n";

e2e::ProgResult veq3(const e2e::WorkDir& w, std::vector<std::string> args) {
  return e2e::runveq3(w, std::move(args), 30);
}

void setup(const e2e::WorkDir& w, const std::string& cmd) {
  writefile(w.path("small.mdm"), readfile(std::string(VEQ_TEST_DATA) + "/veq3/small.mdm"));
  writefile(w.path("model.veq"), cmd);
}


// The small file leaves no degrees of freedom for sigma2 (code 16) after the least squares, which
// mark the constrained gamma.
TEST(Veq3Analysis, ListingAndCommandFileOfAConstrainedModel) {
  e2e::WorkDir w;
  setup(w, kModel + "OUTPUT:out.lis\n");
  auto r = veq3(w, {"small.mdm", "model.veq"});
  EXPECT_EQ(r.exitcode, 16) << r.out;
  const std::string listing = readfile(w.path("out.lis"));
  EXPECT_NE(listing.find("        SECTOR, G001*"), std::string::npos) << listing;
  EXPECT_NE(listing.find(" Specifications for this VEQ3 run\n"), std::string::npos);
  EXPECT_NE(listing.find("\tG001 = G100\n"), std::string::npos) << listing;
  const std::string first = readfile(w.path("newcmd.veq"));
  EXPECT_EQ(first.rfind("#This command file was run with small.mdm\nNUMIT:50\n", 0), 0u) << first;
  EXPECT_NE(first.find("\nCONSTRAIN:0,1,0,1\n"), std::string::npos) << first;
  // The command file the run wrote repeats the run: run again from it, the same file comes out.
  writefile(w.path("again.veq"), first);
  r = veq3(w, {"small.mdm", "again.veq"});
  EXPECT_EQ(r.exitcode, 16) << r.out;
  EXPECT_EQ(readfile(w.path("newcmd.veq")), first);
}

// newcmd.veq as the command file: it is read whole before the run replaces it, so the run goes
// as from any other file and rewrites it. An output that is an input is still refused.
TEST(Veq3Analysis, NewcmdAsInputRunsAndIsRewritten) {
  e2e::WorkDir w;
  setup(w, kModel + "OUTPUT:out.lis\n");
  auto r = veq3(w, {"small.mdm", "model.veq"});
  const std::string fromother = readfile(w.path("newcmd.veq"));
  const int code = r.exitcode;
  writefile(w.path("newcmd.veq"), kModel + "OUTPUT:out.lis\n");
  r = veq3(w, {"small.mdm", "newcmd.veq"});
  EXPECT_EQ(r.exitcode, code) << r.out;
  EXPECT_EQ(r.out.find("same file"), std::string::npos) << r.out;
  EXPECT_EQ(readfile(w.path("newcmd.veq")), fromother);
  writefile(w.path("self.veq"), kModel + "OUTPUT:self.veq\n");
  r = veq3(w, {"small.mdm", "self.veq"});
  EXPECT_EQ(r.exitcode, 100) << r.out;
  EXPECT_NE(r.out.find("same file"), std::string::npos) << r.out;
  EXPECT_EQ(readfile(w.path("self.veq")), kModel + "OUTPUT:self.veq\n");
}

// Two outputs of one name, or an output named like the run's command file: refused before
// anything is written, the message naming both.
TEST(Veq3Analysis, OutputsOfOneNameAreRefused) {
  struct Case {
    const char* name;
    std::string lines;
    const char* message;
  } cases[] = {
      {"residual file is the listing", "RESFIL2:Y\nRESFIL2NAME:./out.lis\n",
       "The output files out.lis and ./out.lis are the same file. Unable to continue\n"},
      {"two residual files of one name", "RESFIL2:Y\nRESFIL2NAME:r.dat\nRESFIL3:Y\nRESFIL3NAME:r.dat\n",
       "The output files r.dat and r.dat are the same file. Unable to continue\n"},
      {"residual file is newcmd.veq", "RESFIL3:Y\nRESFIL3NAME:newcmd.veq\n",
       "The output files newcmd.veq and newcmd.veq are the same file. Unable to continue\n"},
      {"residual file is the command file", "RESFIL3:Y\nRESFIL3NAME:model.veq\n",
       "The output file model.veq is the same file as the input file model.veq. Unable to continue\n"},
      {"starting-values file is a residual file", "RESFIL2:Y\nRESFIL2NAME:r.dat\nSTARTVALS:./r.dat\n",
       "The output files r.dat and ./r.dat are the same file. Unable to continue\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    e2e::WorkDir w;
    setup(w, kModel + c.lines + "OUTPUT:out.lis\n");
    auto r = veq3(w, {"small.mdm", "model.veq"});
    EXPECT_EQ(r.exitcode, 100) << r.out;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    for (const char* f : {"out.lis", "newcmd.veq", "r.dat"}) EXPECT_FALSE(exists(w.path(f))) << f;
  }
}

TEST(Veq3Analysis, CommandFileErrorsEndWithTheirCodes) {
  struct Case {
    const char* text;
    int code;
    const char* message;
  };
  const Case cases[] = {
      {"#\nNUMIT:5\nACCEL: 5\n", 8, " Error in batch file at line   3\n"},
      {"LEVEL1:NOPE=INTRCPT1\n", 9, "Batch file outvar specification invalid\nNOPE=INTRCPT1 does not exist\n"},
      {"LEVEL1:MATH=INTRCPT1+SES+MATH\n", 10, "Level 1 variables must be specified in the order given in the mdm file\n"},
      {"MACROIT:5\n", 100, "If non-linear iterations desired, the type must be specified\n"},
      // The model dialogue asks for the rest; standard input is empty.
      {"NUMIT:5\n", 100, "Do you want to do a non-linear analysis? \nLEVEL1: not given and no console input\n"},
  };
  for (const Case& c : cases) {
    e2e::WorkDir w;
    setup(w, c.text);
    auto r = veq3(w, {"small.mdm", "model.veq"});
    EXPECT_EQ(r.exitcode, c.code) << c.text << r.out;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << c.text << r.out;
    EXPECT_FALSE(exists(w.path("newcmd.veq")));
  }
}

TEST(Veq3Analysis, FailedPqlHtmlListingEndsWithClosingTags) {
  e2e::WorkDir w;
  setup(w, "NONLIN:BERNOULLI\nMACROIT:5\nMICROIT:5\n" + kModel.substr(9) + "OUTPUT:out.html\n");
  auto r = veq3(w, {"small.mdm", "model.veq"});
  EXPECT_EQ(r.exitcode, 100) << r.out;
  const std::string html = readfile(w.path("out.html"));
  ASSERT_GT(html.size(), 16u);
  EXPECT_EQ(html.substr(html.size() - 15), "</body></html>\n");
  EXPECT_EQ(html.find("</body></html>\n"), html.size() - 15);
  EXPECT_NE(html.find("<h2>Specifications for this Overdispersed Bernoulli VEQ3 run</h2>"), std::string::npos);
  EXPECT_NE(readfile(w.path("newcmd.veq")).find("\nNONLIN:BERNOULLI\nLAPLACE:n,50\n"), std::string::npos);
}

TEST(Veq3Analysis, ImputationRunNumbersItsListingAndStartsTheStateFile) {
  e2e::WorkDir w;
  setup(w, kModel + "OUTPUT:out.lis\n");
  auto r = veq3(w, {"-mi0", "small.mdm", "model.veq"});
  EXPECT_EQ(r.exitcode, 16) << r.out;
  EXPECT_TRUE(exists(w.path("out.1")));
  const std::string state = readfile(w.path("mixyzzy.dat"));
  ASSERT_EQ(state.size(), 132u);
  EXPECT_EQ(state.substr(0, 4), std::string("\x01\0\0\0", 4));
  EXPECT_EQ(state.substr(4), std::string(128, '\0'));  // the failed run's flag stays 0
}

}  // namespace

// Random intercepts at both levels (tools/veq3/veq3_lmer_fixtures.R): raw files of three levels
// with numeric IDs of different widths in character fields, the MDM build, the command file and
// the fit, as a user runs them; the listing's deviance and fixed effects equal lmer(REML = FALSE).
TEST(Veq3Analysis, LinearFitFromRawFilesAgreesWithLmer) {
  e2e::WorkDir w;
  std::ifstream in(std::string(VEQ_TEST_DATA) + "/veq3/v3_ri.csv");
  std::string line;
  std::getline(in, line);
  std::string l1, l2, l3;
  int last2 = -1, last3 = -1;
  char buf[128];
  while (std::getline(in, line)) {
    int k3, k2;
    double y, x, w2, z3;
    ASSERT_EQ(std::sscanf(line.c_str(), "%d,%d,%lf,%lf,%lf,%lf", &k3, &k2, &y, &x, &w2, &z3), 6) << line;
    std::snprintf(buf, sizeof buf, "%4d%4d%10.4f%10.4f\n", k3, k2, y, x);
    l1 += buf;
    if (k2 != last2 || k3 != last3) {
      std::snprintf(buf, sizeof buf, "%4d%4d%10.4f\n", k3, k2, w2);
      l2 += buf;
    }
    if (k3 != last3) {
      std::snprintf(buf, sizeof buf, "%4d%10.4f\n", k3, z3);
      l3 += buf;
    }
    last2 = k2;
    last3 = k3;
  }
  writefile(w.path("l1.dat"), l1);
  writefile(w.path("l2.dat"), l2);
  writefile(w.path("l3.dat"), l3);
  writefile(w.path("t.mdmt"),
            "#VEQ3 MDM CREATION TEMPLATE\nrawdattype:ascii\nl1fname:l1.dat\nl2fname:l2.dat\nl3fname:l3.dat\n"
            "numl1var:2\nnuml2var:1\nnuml3var:1\nl1format:(A4,A4,2F10.4)\nl2format:(A4,A4,F10.4)\n"
            "l3format:(A4,F10.4)\nl1missing:n\nmdmname:ri.mdm\n*begin l1vars\nY\nX\n*end l1vars\n"
            "*begin l2vars\nW2\n*end l2vars\n*begin l3vars\nZ3\n*end l3vars\n");
  auto b = veq3(w, {"-r", "t.mdmt"});
  ASSERT_EQ(b.exitcode, 0) << b.out;
  writefile(w.path("ri.veq"),
            "NUMIT:2000\nSTOPVAL:0.0000000001\nLEVEL1:Y=INTRCPT1+X+RANDOM\n"
            "LEVEL2:INTRCPT1=INTRCPT2+RANDOM/\nLEVEL3:INTRCPT2=INTRCPT3+Z3+RANDOM/\n"
            "LEVEL2:X=INTRCPT2/\nLEVEL3:INTRCPT2=INTRCPT3/\n"
            "LEVEL1DELETION:NONE\nRESFIL2:N\nRESFIL3:N\nHYPOTH:n\nCONSTRAIN:N\nLVR-BETA:N\nFULLOUTPUT:N\n"
            "OUTPUT:ri.lis\nTITLE:random intercepts\n");
  auto r = veq3(w, {"ri.mdm", "ri.veq"});
  ASSERT_EQ(r.exitcode, 0) << r.out;
  const std::string lis = readfile(w.path("ri.lis"));
  auto ref = e2e::readrefs("veq3/v3_ri.ref");
  const std::string key = " Deviance                       = ";
  size_t p = lis.find(key);
  ASSERT_NE(p, std::string::npos) << lis;
  std::vector<double> dev = e2e::numbers(lis.substr(p + key.size()));
  ASSERT_FALSE(dev.empty());
  EXPECT_NEAR(dev[0], ref["deviance"][0], 1e-4 * ref["deviance"][0]);
  // The fixed effects of the final table, as printed (6 places): each of lmer's equals one of them.
  p = lis.find("Final estimation of fixed effects:");
  ASSERT_NE(p, std::string::npos) << lis;
  const std::string table = lis.substr(p, lis.find("The outcome variable", p) - p);
  std::vector<double> printed;
  for (const char* label : {"INTRCPT3, G000", "Z3, G001", "INTRCPT3, G100"}) {
    std::vector<double> row = e2e::numbersafter(table, label);
    ASSERT_FALSE(row.empty()) << label << "\n" << table;
    printed.push_back(row[0]);
  }
  for (double g : ref["gamma"]) {
    double nearest = 1e300;
    for (double x : printed) nearest = std::min(nearest, std::fabs(x - g));
    EXPECT_LT(nearest, 2e-6) << g << "\n" << table;
  }
}
