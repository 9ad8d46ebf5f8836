// zuk2 run in batch from a command file that lacks one keyword, with no console input: the run
// ends at once with code 100 naming the missing keyword, instead of ten unusable readings of a
// bare console question.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "../../zuk2/tests/fitdata.h"
#include "../support/testsupport.h"
#include "runprog.h"

using e2e::readfile;
using e2e::writefile;

namespace {

const std::string kData = std::string(VEQ_TEST_DATA) + "/zuk2/";

// A command file that answers every question of the dialogue, one line per keyword.
const char* const kComplete =
    "NUMIT:50,N\nNONLIN:n\nLEVEL1:Y=INTRCPT1+X1+RANDOM\nROWCOL:INTRCPT1=THETA+W1+Z1+RANDOMB+RANDOMC\n"
    "ROWCOL:X1=THETA\nDEFLECTION:INDEPENDENT\nHYPOTH:N\nRESFIL1:N\nRESROW:N\nRESCOL:N\nTITLE:qa\nOUTPUT:out.txt\n";

std::string without(const std::string& keyword) {
  std::string out, text = kComplete;
  for (size_t at = 0; at < text.size();) {
    const size_t end = text.find('\n', at) + 1;
    const std::string line = text.substr(at, end - at);
    if (line.rfind(keyword, 0) != 0) out += line;
    at = end;
  }
  return out;
}

TEST(Zuk2BatchRun, AMissingKeywordIsNamedWhenTheInputIsExhausted) {
  e2e::WorkDir w;
  writefile(w.path("data.mdm"), z2test::mdmbytes(zuk2fit::layout(kData, "fit_a")));
  e2e::ProgOptions o;
  o.cwd = w.dir;
  for (const char* key : {"DEFLECTION:", "HYPOTH:", "RESROW:", "RESCOL:", "NUMIT:", "TITLE:"}) {
    writefile(w.path("m.cmd"), without(key));
    const e2e::ProgResult r = e2e::runprog({e2e::binpath("zuk2"), "-nowait", "data.mdm", "m.cmd"}, o);
    EXPECT_EQ(r.exitcode, 100) << key << r.out;
    EXPECT_NE(r.out.find(std::string(key) + " not given and no console input"), std::string::npos) << key << r.out;
    EXPECT_EQ(r.out.find("Unable to get a proper response"), std::string::npos) << key << r.out;
  }
  // A misspelt keyword is shown with the one the run missed.
  std::string typo = without("DEFLECTION:") + "DEFLECTON:INDEPENDENT\n";
  writefile(w.path("m.cmd"), typo);
  const e2e::ProgResult r = e2e::runprog({e2e::binpath("zuk2"), "-nowait", "data.mdm", "m.cmd"}, o);
  EXPECT_EQ(r.exitcode, 100) << r.out;
  EXPECT_NE(r.out.find("DEFLECTION: not given and no console input\nUnrecognized control word, ignored: DEFLECTON:INDEPENDENT"),
            std::string::npos)
      << r.out;
  // The complete file runs without a question.
  writefile(w.path("m.cmd"), kComplete);
  EXPECT_EQ(e2e::runprog({e2e::binpath("zuk2"), "-nowait", "data.mdm", "m.cmd"}, o).exitcode, 0);
}

// A non-linear run takes its iteration limit from MICROIT: (NUMIT: is refused there), so a
// command file without it is told so by name.
TEST(Zuk2BatchRun, ANonLinearRunWithoutMicroitNamesMicroit) {
  e2e::WorkDir w;
  writefile(w.path("data.mdm"), z2test::mdmbytes(zuk2fit::layout(kData, "fit_a")));
  std::string cmd = without("NUMIT:");
  cmd.replace(cmd.find("NONLIN:n\n"), 9, "NONLIN:BERNOULLI\nMACROIT:2\n");
  writefile(w.path("m.cmd"), cmd);
  e2e::ProgOptions o;
  o.cwd = w.dir;
  const e2e::ProgResult r = e2e::runprog({e2e::binpath("zuk2"), "-nowait", "data.mdm", "m.cmd"}, o);
  EXPECT_EQ(r.exitcode, 100) << r.out;
  EXPECT_NE(r.out.find("MICROIT: not given and no console input"), std::string::npos) << r.out;
}

// The manual repair of a starting tau ends as in the other programs: the gammas and sigma2 may
// be changed too, and the iterations start from the values typed.
TEST(Zuk2BatchRun, TheManualTauRepairOffersTheGammasAndSigma2) {
  e2e::WorkDir w;
  writefile(w.path("data.mdm"), z2test::mdmbytes(zuk2fit::layout(kData, "fit_a")));
  writefile(w.path("m.cmd"), std::string(kComplete) + "FIXTAUROWS:5\nFULLOUTPUT:Y\n");
  e2e::ProgOptions o;
  o.cwd = w.dir;
  // Menu: 2 (by hand); tau(rows) kept; the gammas: yes, the first becomes 7, the rest kept;
  // sigma2: yes, 2.5.
  o.input = "2\n\ny\n7\n\n\n\ny\n2.5\n";
  const e2e::ProgResult r = e2e::runprog({e2e::binpath("zuk2"), "-nowait", "data.mdm", "m.cmd"}, o);
  ASSERT_EQ(r.exitcode, 0) << r.out;
  for (const char* q : {"Manually reset values?", "Reset Tau(0,0) to (hit return to leave unchanged) ",
                        "Do you want to change the gammas?", " For INTRCPT1", "Reset gamma to (hit return to leave unchanged) ",
                        "Would you like to change it? ", "New sigma(0)_squared = 2.500000\n"})
    EXPECT_NE(r.out.find(q), std::string::npos) << q << "\n" << r.out;
}

// A multinomial or ordinal run cannot take the cumulative Z-structure, whether the command file
// or the console answers the question.
TEST(Zuk2BatchRun, ACategoricalRunRefusesTheCumulativeZStructure) {
  e2e::WorkDir w;
  writefile(w.path("data.mdm"), z2test::mdmbytes(zuk2fit::layout(kData, "fit_a")));
  const std::string model =
      "MACROIT:5\nMICROIT:5\nNONLIN:MULTINOMIAL,3\nLEVEL1:Y=INTRCPT1+RANDOM\nROWCOL:INTRCPT1=THETA+RANDOMB\n"
      "LEVEL1:Y=INTRCPT1+RANDOM\nROWCOL:INTRCPT1=THETA+RANDOMC\nHYPOTH:N\nRESFIL1:N\nRESROW:N\nRESCOL:N\n"
      "TITLE:cat\nOUTPUT:out.txt\n";
  for (const auto& [line, input] : {std::pair<std::string, std::string>{"DEFLECTION:CUMULATIVE\n", ""},
                                    std::pair<std::string, std::string>{"", "2\n"}}) {
    writefile(w.path("m.cmd"), model + line);
    e2e::ProgOptions o;
    o.cwd = w.dir;
    o.input = input;
    const e2e::ProgResult r = e2e::runprog({e2e::binpath("zuk2"), "-nowait", "data.mdm", "m.cmd"}, o);
    EXPECT_EQ(r.exitcode, 100) << r.out;
    EXPECT_NE(r.out.find("DEFLECTION:CUMULATIVE cannot be used with multinomial/ordinal models; use "
                         "DEFLECTION:INDEPENDENT.\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(readfile(w.path("out.txt")), "");
  }
}

}  // namespace
