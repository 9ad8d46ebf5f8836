// The keyword table of the command-file reader.
#include <gtest/gtest.h>

#include <string>

#include "common/cmdfile/cmdkeys.h"

namespace {

// Runs sample command lines through the keyword lookup and checks both the table entry found and
// the text left over as its value. The table is cut off before the level-2 entry, so LEVEL2 and
// LEVEL3 lines must find nothing, just like an unknown word.
TEST(Veq3CmdLines, KeywordsByPrefixInTableOrder) {
  struct Case {
    const char* line;
    const char* keyword;  // nullptr: no keyword
    // Not compared when keyword is nullptr.
    const char* value;
  };
  // Case is ignored, and a match need not cover the whole word: STOPMICRXY0.5 shares only its
  // first 8 characters with STOPMICRO:, yet the value starts after the word's full 10, giving 0.5.
  // GAMMA has no colon, so GAMMA2:1,0,0 keeps the 2: in its value.
  const Case cases[] = {
      {"stopmicro:0.001", "STOPMICRO:", "0.001"},
      {"STOPMICRXY0.5", "STOPMICRO:", "0.5"},
      {"STOPMACRO:0.01", "STOPMACRO:", "0.01"},
      {"STOPVAL:1e-6", "STOPVAL:", "1e-6"},
      {"GAMMA2:1,0,0", "GAMMA", "2:1,0,0"},
      {"CONSTRAIN:1,0,1", "CONSTRAIN:", "1,0,1"},
      {"LEVEL1DELETION:NONE", "LEVEL1DELETION:", "NONE"},
      {"LEVEL1:Y=INTRCPT1", "LEVEL1:", "Y=INTRCPT1"},
      {"AGQDERIVLEVEL:1", "AGQDERIVLEVEL:", "1"},
      {"AGQ:Y,10,7", "AGQ:", "Y,10,7"},
      {"RESFIL1NAME:r1.sav", "RESFIL1NAME:", "r1.sav"},
      {"RESFIL1:Y", "RESFIL1:", "Y"},
      {"TITLE:", "TITLE:", ""},
      {"TITLE My study", nullptr, ""},
      {"LEVEL2:INTRCPT1=INTRCPT2", nullptr, ""},
      {"LEVEL3:INTRCPT2=INTRCPT3", nullptr, ""},
      {"BOGUS:1", nullptr, ""},
  };
  // A line is matched against the table without the lines that only a model line reads.
  const auto cmdkeywords = veq::cmdkeysbefore(veq::cmdkeys(veq::ProgramId::veq3), veq::CmdKey::level2);
  for (const Case& c : cases) {
    const int k = veq::matchkeyword(c.line, cmdkeywords);
    if (!c.keyword) {
      EXPECT_EQ(k, -1) << c.line;
      continue;
    }
    // Must stop the test here, since k indexes the table below and -1 would read before its start.
    ASSERT_GE(k, 0) << c.line;
    EXPECT_STREQ(cmdkeywords[k].word, c.keyword) << c.line;
    EXPECT_EQ(veq::keywordvalue(c.line, cmdkeywords[k]), c.value) << c.line;
  }
}

}  // namespace
