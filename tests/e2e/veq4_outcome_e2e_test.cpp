// veq4 on data a non-linear model cannot take: a Bernoulli outcome of 2 or -1 and a negative
// count are refused record by record before the first working data are made, with the message of
// the other programs, in the listing and on the console.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "runprog.h"

namespace fs = std::filesystem;

namespace {

const std::string kPql = std::string(VEQ_TEST_DATA) + "/veq4/pql/";

e2e::ProgResult run(const e2e::WorkDir& w, const std::vector<std::string>& args) {
  e2e::ProgOptions o;
  o.cwd = w.dir;
  o.env = {"VEQ_NOW=2026-01-02T03:04:05"};
  std::vector<std::string> all = {e2e::binpath("veq4"), "-nowait"};
  all.insert(all.end(), args.begin(), args.end());
  return e2e::runprog(all, o);
}

TEST(Veq4PqlData, OutcomesOutOfRangeAreRefusedBeforeTheWorkingData) {
  struct Case {
    const char* nonlin;
    size_t record;
    const char* value;  // the outcome's field, 10 places
    const char* must;
  } cases[] = {
      {"BERNOULLI", 0, "     2.000", "between 0 and 1."},
      {"BERNOULLI", 5, "    -1.000", "between 0 and 1."},
      {"POISSON", 3, "    -3.000", "non-negative."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.nonlin) + c.value);
    e2e::WorkDir w;
    for (const char* f : {"bern.mdmt", "bern2.dat", "bern3.dat", "bern4.dat"}) fs::copy_file(kPql + f, w.path(f));
    std::istringstream in(e2e::readfile(kPql + "bern1.dat"));
    std::string out;
    size_t i = 0;
    for (std::string l; std::getline(in, l); ++i) out += (i == c.record ? l.replace(12, 10, c.value) : l) + "\n";
    e2e::writefile(w.path("bern1.dat"), out);
    const e2e::ProgResult b = run(w, {"-r", "bern.mdmt"});
    ASSERT_EQ(b.exitcode, 0) << b.out;
    e2e::writefile(w.path("m.veq"),
                   std::string("NONLIN:") + c.nonlin +
                       "\nMACROIT:5,N\nMICROIT:50\nLEVEL1:Y=INTRCPT1+X+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+Z+RANDOM\n"
                       "LEVEL3:INTRCPT2=INTRCPT3+RANDOM\nLEVEL4:INTRCPT3=INTRCPT4+RANDOM\nLEVEL3:Z=INTRCPT3\n"
                       "LEVEL4:INTRCPT3=INTRCPT4\nLEVEL2:X=INTRCPT2\nLEVEL3:INTRCPT2=INTRCPT3\n"
                       "LEVEL4:INTRCPT3=INTRCPT4\nOUTPUT:out.txt\nTITLE:t\n");
    const e2e::ProgResult r = run(w, {"bern.mdm", "m.veq"});
    EXPECT_EQ(r.exitcode, 100) << r.out;
    const std::string said = std::string("Please check your data.  The outcome variable Y must be ") + c.must;
    EXPECT_NE(r.out.find(said + "\n"), std::string::npos) << r.out;
    const std::string l = e2e::readfile(w.path("out.txt"));
    EXPECT_NE(l.find("\n" + said + "\n\n"), std::string::npos) << l;
    // No macro iteration went on from the linear step.
    EXPECT_EQ(r.out.find("For macro 2/"), std::string::npos) << r.out;
  }
}

}  // namespace
