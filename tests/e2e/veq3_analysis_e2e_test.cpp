// veq3 with an MDM file and a command file: the listing opening and specification section,
// newcmd.veq, and (until the estimation exists) code 100 naming it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "runprog.h"

using e2e::binpath;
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
  args.insert(args.begin(), {binpath("veq3"), "-nowait"});
  e2e::ProgOptions o;
  o.cwd = w.dir;
  o.env = {"VEQ_NOW=2026-01-02T03:04:05"};
  o.timeout = 30;
  return runprog(args, o);
}

void setup(const e2e::WorkDir& w, const std::string& cmd) {
  writefile(w.path("small.mdm"), readfile(std::string(VEQ_TEST_DATA) + "/veq3/small.mdm"));
  writefile(w.path("model.veq"), cmd);
}

bool exists(const std::string& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0;
}

TEST(Veq3Analysis, ListingAndCommandFileThenEstimationIsNamed) {
  e2e::WorkDir w;
  setup(w, kModel + "OUTPUT:out.lis\n");
  auto r = veq3(w, {"small.mdm", "model.veq"});
  EXPECT_EQ(r.exitcode, 100) << r.out;
  EXPECT_NE(r.out.find("Computing . . ., please wait\nThe estimation is not available in this version of VEQ3.\n"),
            std::string::npos)
      << r.out;
  const std::string listing = readfile(w.path("out.lis"));
  EXPECT_NE(listing.find(" Specifications for this VEQ3 run\n"), std::string::npos);
  EXPECT_NE(listing.find("\tG001 = G100\n"), std::string::npos) << listing;
  const std::string first = readfile(w.path("newcmd.veq"));
  EXPECT_EQ(first.rfind("#This command file was run with small.mdm\nNUMIT:50\n", 0), 0u) << first;
  EXPECT_NE(first.find("\nCONSTRAIN:0,1,0,1\n"), std::string::npos) << first;
  // The command file the run wrote repeats the run: run again from it, the same file comes out.
  writefile(w.path("again.veq"), first);
  r = veq3(w, {"small.mdm", "again.veq"});
  EXPECT_EQ(r.exitcode, 100) << r.out;
  EXPECT_EQ(readfile(w.path("newcmd.veq")), first);
}

TEST(Veq3Analysis, NewcmdAsInputIsRefusedAndKept) {
  e2e::WorkDir w;
  setup(w, kModel + "OUTPUT:out.lis\n");
  writefile(w.path("newcmd.veq"), kModel + "OUTPUT:out.lis\n");
  auto r = veq3(w, {"small.mdm", "newcmd.veq"});
  EXPECT_EQ(r.exitcode, 100) << r.out;
  EXPECT_NE(r.out.find("same file"), std::string::npos) << r.out;
  EXPECT_EQ(readfile(w.path("newcmd.veq")), kModel + "OUTPUT:out.lis\n");
  EXPECT_FALSE(exists(w.path("out.lis")));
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
      {"NUMIT:5\n", 100, "The model dialogue is not available in this version of VEQ3.\n"},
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
  EXPECT_EQ(r.exitcode, 100) << r.out;
  EXPECT_TRUE(exists(w.path("out.1")));
  const std::string state = readfile(w.path("mixyzzy.dat"));
  ASSERT_EQ(state.size(), 132u);
  EXPECT_EQ(state.substr(0, 4), std::string("\x01\0\0\0", 4));
  EXPECT_EQ(state.substr(4), std::string(128, '\0'));  // the failed run's flag stays 0
}

}  // namespace
