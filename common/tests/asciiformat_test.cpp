// Format statements and the ASCII record reader.
#include "common/rawdata/asciiformat.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/run/fatal.h"
#include "common/io/names.h"
#include "common/rawdata/rawfile.h"
#include "common/run/runinit.h"

namespace {

using namespace veq;

// The level-1 raw file of the build reads `text` by `fmt` with nvals values per case.
struct AsciiFile {
  AsciiFile(const std::string& text, const std::string& fmt, int nvals) {
    resetcreatesettings();
    FILE* fp = std::tmpfile();
    std::fwrite(text.data(), 1, text.size(), fp);
    std::rewind(fp);
    createsettings.raw[kRawLevel1].fp = fp;
    createsettings.raw[kRawLevel1].nvars = nvals;
    createsettings.raw[kRawLevel1].format = fmt;
    values.assign(static_cast<size_t>(nvals) + 1, 0.0);
  }
  ~AsciiFile() { resetcreatesettings(); }
  int next() { return readasciirecord(values.data(), kRawLevel1, id); }
  std::string idtext() const { return std::string(id, 12); }
  std::vector<double> values;
  char id[13] = {};
};

TEST(CheckFormat, AcceptsAndRefusesStatements) {
  struct Case {
    const char* fmt;
    int ok;
  } cases[] = {
      {"(A6,2X,F8.2,3F5.0,/,E12.4)", 1}, {"()", 1},         {"A4,F3.0)", 0},   {"(A4,F3.0", 0},
      {"(A4,(F3.0))", 0},                {"(A4,/F3.0)", 0}, {"(A4,F3.0/,)", 0}, {"", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(checkformat(c.fmt), c.ok) << c.fmt;
}

TEST(FormatItem, ParsesRepeatTypeWidthAndConsumed) {
  struct Case {
    const char* text;
    int repeat, type, width, consumed;
  } cases[] = {
      {"(A6,", 1, 1, 6, 4}, {"3f5.0,x", 3, 2, 5, 6}, {"5X,A4)", 5, 6, 1, 3}, {"/,F3", 1, 5, 1, 2},
      {"E12.4)", 1, 3, 12, 6}, {"2G7)", 2, 4, 7, 4},   {",", 1, 0, 1, 1},     {"Q5,", 1, 0, 5, 3},
  };
  for (const auto& c : cases) {
    std::string s = c.text;
    FormatItem it = *formatitem(s.data());
    EXPECT_EQ(it.repeat, c.repeat) << c.text;
    EXPECT_EQ(it.type, c.type) << c.text;
    EXPECT_EQ(it.width, c.width) << c.text;
    EXPECT_EQ(it.consumed, c.consumed) << c.text;
  }
  std::string lower = "(a6,f4.1)";
  formatitem(lower.data());
  EXPECT_EQ(lower, "(A6,f4.1)");
}

// What the parser and the reader print about items they cannot use.
TEST(FormatItem, ReportsUnusableAndDoubleLetters) {
  struct Case {
    const char* text;
    int type;
    const char* console;
  } cases[] = {
      {"Q5,", 0, " Unusable format type: Q\n"},
      {"FE4,", 3, "Something wrong. 2 format codes\n"},
      {"FQ4,", 2, " Unusable format type: Q\nSomething wrong. 2 format codes\n"},
      {"QF4,", 2, " Unusable format type: Q\nSomething wrong. 2 format codes\n"},
  };
  for (const auto& c : cases) {
    std::string s = c.text;
    std::fflush(stdout);
    testing::internal::CaptureStdout();
    FormatItem it = *formatitem(s.data());
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.console) << c.text;
    EXPECT_EQ(it.type, c.type) << c.text;
  }

  // An item without a usable letter is reported with the statement, upper-cased as parsed.
  AsciiFile f("AB 1\n", "(a2,q,f2.0)", 1);
  std::fflush(stdout);
  testing::internal::CaptureStdout();
  EXPECT_EQ(f.next(), 0);
  std::fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            " Unusable format type: Q\nproblem with format\n(A2,Q,f2.0)\n");
  EXPECT_DOUBLE_EQ(f.values[0], 1);
}

TEST(ReadAsciiRecord, ReadsFieldsByTheStatement) {
  AsciiFile f("AB12  12.5\n", "(A6,F4.1)", 1);
  ASSERT_EQ(f.next(), 0);
  EXPECT_EQ(f.idtext(), "        AB12");
  EXPECT_DOUBLE_EQ(f.values[0], 12.5);
  EXPECT_EQ(f.next(), -1);
}

TEST(ReadAsciiRecord, SkipsAndReadsCasesOverTwoLines) {
  AsciiFile f("ID01xx 12 34\nID02yy  5  6\n", "(A4,2X,2F3.0)", 2);
  ASSERT_EQ(f.next(), 0);
  EXPECT_EQ(f.idtext(), "        ID01");
  EXPECT_DOUBLE_EQ(f.values[0], 12);
  EXPECT_DOUBLE_EQ(f.values[1], 34);
  ASSERT_EQ(f.next(), 0);
  EXPECT_DOUBLE_EQ(f.values[1], 6);

  AsciiFile g("ab  1\n  2\ncd  3\n  4\n", "(A4,F3.0,/,F3.0)", 2);
  ASSERT_EQ(g.next(), 0);
  EXPECT_EQ(g.idtext(), "          AB");
  EXPECT_DOUBLE_EQ(g.values[1], 2);
  ASSERT_EQ(g.next(), 0);
  EXPECT_DOUBLE_EQ(g.values[0], 3);
  EXPECT_DOUBLE_EQ(g.values[1], 4);
  EXPECT_EQ(g.next(), -1);

  AsciiFile h("xxxxxABCD\n", "(5X,A4)", 0);
  ASSERT_EQ(h.next(), 0);
  EXPECT_EQ(h.idtext(), "        ABCD");
}

// Line ends written on other systems, a last line without its end, and blank fields.
TEST(ReadAsciiRecord, LineEndsAndBlankFields) {
  AsciiFile f("A1 1\r\nA2 2\rA3  \nA4 4", "(A2,F2.0)", 1);
  const double expect[] = {1, 2, missingval, 4};
  for (double e : expect) {
    ASSERT_EQ(f.next(), 0);
    EXPECT_EQ(f.values[0], e);
  }
  EXPECT_EQ(f.next(), -1);

  // A case whose second line is missing at the end of the file is no case.
  AsciiFile g("A1 1\n", "(A2,F2.0,/,F2.0)", 2);
  EXPECT_EQ(g.next(), -1);
}

TEST(ReadAsciiRecord, RefusesBadFieldsWithCode100) {
  struct Case {
    const char* text;
    const char* fmt;
    int nvals;
  } cases[] = {
      {"ABCDEFGHIJKLMN 1\n", "(A13,F2.0)", 1},  // ID wider than 12
      {"AB CD 1\n", "(A2,1X,A2,F2.0)", 1},      // two ID fields
      {"AB x1\n", "(A2,F3.0)", 1},              // not a number
  };
  for (const auto& c : cases) {
    AsciiFile f(c.text, c.fmt, c.nvals);
    try {
      f.next();
      ADD_FAILURE() << c.fmt << " was accepted";
    } catch (const FatalExit& e) {
      EXPECT_EQ(e.code, 100) << c.fmt;
    }
  }
}

// Inputs found by fuzzing the statement parser with the reader.
TEST(ReadAsciiRecord, FuzzRegressions) {
  const char* fmts[] = {"(99999999999999999999X,A2)", "(A2,99999999F9999999)", "(", "(,,,,/,/,)"};
  for (const char* fmt : fmts) {
    AsciiFile f("AB 1\nCD 2\n", fmt, 1);
    try {
      while (f.next() == 0) {
      }
    } catch (const FatalExit& e) {
      EXPECT_EQ(e.code, 100) << fmt;
    }
  }
}

}  // namespace
