// zuk2 run in batch from a command file that lacks one keyword, with no console input: the run
// ends at once with code 100 naming the missing keyword, instead of ten unusable readings of a
// bare console question.
#include <gtest/gtest.h>

#include <string>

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

}  // namespace
