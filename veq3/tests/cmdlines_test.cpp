// The line and keyword machinery of the command-file reader.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/run/fatal.h"
#include "tests/support/testsupport.h"
#include "veq3/cmdfile/cmdlines.h"

namespace {

using namespace veq3;

std::vector<std::string> lines(const std::string& text, std::vector<int>* numbers = nullptr) {
  CmdStream s;
  s.fp = std::tmpfile();
  std::fwrite(text.data(), 1, text.size(), s.fp);
  std::rewind(s.fp);
  std::vector<std::string> out;
  std::string line;
  while (readcmdline(s, line)) {
    out.push_back(line);
    if (numbers) numbers->push_back(s.linecount);
  }
  std::fclose(s.fp);
  return out;
}

TEST(Veq3CmdLines, LineEndsCarriageReturnsAndTrailingBlanks) {
  std::vector<int> numbers;
  const auto got = lines("ACCEL:5  \r\n#comment\n\nTITLE:two words \nLAST:1", &numbers);
  const std::vector<std::string> want{"ACCEL:5", "#comment", "", "TITLE:two words", "LAST:1"};
  EXPECT_EQ(got, want);
  EXPECT_EQ(numbers, (std::vector<int>{1, 2, 3, 4, 5}));
  EXPECT_TRUE(skippedline(""));
  EXPECT_TRUE(skippedline(" ACCEL:5"));
  EXPECT_TRUE(skippedline("#ACCEL:5"));
  EXPECT_FALSE(skippedline("ACCEL:5"));
}

TEST(Veq3CmdLines, OverlongLineIsCodeEightWithItsNumber) {
  const std::string longline(kCmdLineMax + 1, 'A');
  CmdStream s;
  s.fp = std::tmpfile();
  const std::string text = "ACCEL:5\n" + longline + "\n";
  std::fwrite(text.data(), 1, text.size(), s.fp);
  std::rewind(s.fp);
  std::string line;
  ASSERT_TRUE(readcmdline(s, line));
  try {
    readcmdline(s, line);
    ADD_FAILURE() << "accepted";
  } catch (const veq::FatalExit& e) {
    EXPECT_EQ(e.code, 8);
    EXPECT_EQ(e.text, "  2");
  }
  std::fclose(s.fp);
  // The longest line allowed, with a carriage return, is read whole.
  EXPECT_EQ(lines(std::string(kCmdLineMax, 'B') + "\r\n")[0].size(), kCmdLineMax);
}

TEST(Veq3CmdLines, ColonRule) {
  struct Case {
    const char* line;
    int code;
  };
  const Case cases[] = {
      {"ACCEL:5", -1}, {"ACCEL: 5", 8}, {"ACCEL:", 8},  {"ACCEL5", 8},
      {"TITLE My study", -1}, {"TITLE:", -1}, {"title:x", -1}, {"LEVEL2:A=B", -1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(veqtest::fatalcode([&] { checkcolon(c.line, 7); }), c.code) << c.line;
  try {
    checkcolon("ACCEL: 5", 7);
  } catch (const veq::FatalExit& e) {
    EXPECT_EQ(e.text, "  7");
  }
}

TEST(Veq3CmdLines, KeywordsByPrefixInTableOrder) {
  struct Case {
    const char* line;
    const char* keyword;  // nullptr: no keyword
    const char* value;
  };
  const Case cases[] = {
      {"stopmicro:0.001", "STOPMICRO:", "0.001"},
      {"STOPMICRXY0.5", "STOPMICRO:", "0.5"},
      {"STOPMACRO:0.01", "STOPMACRO:", "0.01"},
      {"STOPVAL:1e-6", "STOPVAL:", "1e-6"},
      {"GAMMA2:1,0,0", "GAMMA", "2:1,0,0"},
      {"CONSTRAIN:1,0,1", "CONSTRAIN", "1,0,1"},
      {"LEVEL1DELETION:NONE", "LEVEL1DELETION:", "NONE"},
      {"LEVEL1:Y=INTRCPT1", "LEVEL1:", "Y=INTRCPT1"},
      {"AGQDERIVLEVEL:1", "AGQDERIVLEVEL:", "1"},
      {"AGQ:Y,10,7", "AGQ:", "Y,10,7"},
      {"RESFIL1NAME:r1.sav", "RESFIL1NAME:", "r1.sav"},
      {"RESFIL1:Y", "RESFIL1:", "Y"},
      {"TITLE:", "TITLE:", ""},
      {"TITLE My study", nullptr, ""},
      {"LEVEL2:INTRCPT1=INTRCPT2", nullptr, ""},
      {"BOGUS:1", nullptr, ""},
  };
  for (const Case& c : cases) {
    const int k = matchkeyword(c.line);
    if (!c.keyword) {
      EXPECT_EQ(k, -1) << c.line;
      continue;
    }
    ASSERT_GE(k, 0) << c.line;
    EXPECT_STREQ(cmdkeywords[k].word, c.keyword) << c.line;
    EXPECT_EQ(keywordvalue(c.line, k), c.value) << c.line;
  }
}

}  // namespace
