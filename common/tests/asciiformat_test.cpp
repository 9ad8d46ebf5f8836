// Format statements and the ASCII record reader.
#include "common/rawdata/asciiformat.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "common/run/fatal.h"
#include "common/io/names.h"
#include "common/rawdata/rawfile.h"
#include "common/run/runinit.h"
#include "tests/support/testsupport.h"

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
      // A minus would be passed over, reading -3F10.4 as 3F10.4 and F-8.2 as F8.2.
      {"(A6,-3F10.4)", 0},               {"(A6,F-8.2)", 0},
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

// An ID of every width from 1 to 12 places: read, read again unchanged (the last one kept),
// then one that differs only at its last place, and one that differs only at its first.
TEST(ReadAsciiRecord, IdsOfEveryWidth) {
  for (int w = 1; w <= 12; ++w) {
    const std::string id = std::string("abcdefghijkl").substr(0, static_cast<size_t>(w));
    std::string last = id, first = id;
    last.back() = 'z';
    first.front() = '9';
    const std::string text = id + " 1\n" + id + " 2\n" + last + " 3\n" + first + " 4\n";
    AsciiFile f(text, "(A" + std::to_string(w) + ",F2.0)", 1);
    const auto upper = [&](std::string s) {
      for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      return std::string(12 - s.size(), ' ') + s;
    };
    for (const std::string& want : {id, id, last, first}) {
      ASSERT_EQ(f.next(), 0) << w;
      EXPECT_EQ(f.idtext(), upper(want)) << w;
    }
    EXPECT_EQ(f.next(), -1) << w;
  }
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

// Wide fields: runs of blanks and tabs of every length before the number (read eight places at
// a time), a field of blanks only, and a zero byte after blanks (no value either).
TEST(ReadAsciiRecord, BlanksAndTabsBeforeTheNumber) {
  struct Case {
    std::string field;  // 20 places
    double expect;
  };
  std::vector<Case> cases;
  for (int lead = 0; lead <= 18; ++lead) {
    std::string f(static_cast<size_t>(lead), ' ');
    for (int i = 1; i < lead; i += 3) f[static_cast<size_t>(i)] = '\t';
    cases.push_back({(f + "-7.5").substr(0, 20), lead <= 16 ? -7.5 : -7.0});
  }
  cases.push_back({std::string(20, ' '), missingval});
  cases.push_back({std::string(20, '\t'), missingval});
  cases.push_back({std::string(9, ' ') + '\0' + "12" + std::string(8, ' '), missingval});
  std::string text;
  for (const Case& c : cases) {
    std::string f = c.field;
    f.resize(20, ' ');
    text += "ID" + f + "\n";
  }
  AsciiFile f(text, "(A2,F20.0)", 1);
  for (const Case& c : cases) {
    ASSERT_EQ(f.next(), 0);
    EXPECT_EQ(f.values[0], c.expect) << "[" << c.field << "]";
  }
  EXPECT_EQ(f.next(), -1);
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
      {"AB 1\n", "(3X,F2.0)", 1},               // no ID field
      {"AB 1\n", "(F2.0,/,F2.0)", 1},           // no ID field, a case over two lines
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

// A statement without an A item would give every case the blank ID; the refusal names the
// statement and the file before a case is used.
TEST(ReadAsciiRecord, AStatementWithoutAnIdFieldIsRefused) {
  AsciiFile f("AB 1\nCD 2\n", "(3X,F2.0)", 1);
  createsettings.raw[kRawLevel1].fname = "l1.dat";
  testing::internal::CaptureStdout();
  int code = -1;
  try {
    f.next();
  } catch (const FatalExit& e) {
    code = e.code;
  }
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(code, 100);
  EXPECT_NE(out.find("The format (3X,F2.0) of l1.dat has no ID field"), std::string::npos) << out;
}

// A raw file whose read fails (here a folder opened as a file) ends the build with code 4 and
// the file's name, never as a file that has simply ended.
TEST(ReadAsciiRecord, AFailedReadIsNoEndOfTheData) {
  AsciiFile f("", "(A2,F2.0)", 1);
  RawFileState& rf = createsettings.raw[kRawLevel1];
  std::fclose(rf.fp);
  rf.fp = std::fopen(".", "r");
  ASSERT_NE(rf.fp, nullptr);
  rf.fname = "folder.dat";
  try {
    f.next();
    ADD_FAILURE() << "a failed read was taken for the end of the file";
  } catch (const FatalExit& e) {
    EXPECT_EQ(e.code, kExitEof);
    EXPECT_EQ(e.text, "folder.dat");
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

namespace {

using namespace std::string_literals;

// A line that ends before a field of the format starts reads that field as missing, and says
// so naming the file and the first such line; the end of the data counts them. A blank field
// inside its line, or a last field cut by the line end, is no short line.
TEST(ReadAsciiRecord, LinesCutShortAreNamed) {
  struct Case {
    const char* name;
    std::string text;
    const char* fmt;
    std::vector<double> values;  // the last value of each case
    const char* said;
  } cases[] = {
      {"whole lines", "A1  1  2\nA2  3  4\n", "(A2,2F3.0)", {2, 4}, ""},
      {"a blank field inside its line", "A1  1   \nA2  3  4\n", "(A2,2F3.0)", {missingval, 4}, ""},
      {"a last field cut by the line end", "A1  1  2\nA2  3 4\n", "(A2,2F3.0)", {2, 4}, ""},
      {"one line cut short", "A1  1  2\nA2  3\nA3  5  6\n", "(A2,2F3.0)", {2, missingval, 6},
       "Warning: line 2 of short.dat ends before the fields of the format do; they are read as missing.\n"},
      {"three lines cut short", "A1  1\nA2  3  4\nA3\nA4  7\n", "(A2,2F3.0)", {missingval, 4, missingval, missingval},
       "Warning: line 1 of short.dat ends before the fields of the format do; they are read as missing.\n"
       "Warning: 3 lines of short.dat end before the fields of the format do.\n"},
      {"the second line of a case", "A1  1\n  2\nA2  3\n\n", "(A2,F3.0,/,2F3.0)", {2, missingval},
       "Warning: line 4 of short.dat ends before the fields of the format do; they are read as missing.\n"},
  };
  for (const auto& c : cases) {
    testing::internal::CaptureStdout();
    {
      AsciiFile f(c.text, c.fmt, 2);
      createsettings.raw[kRawLevel1].fname = "short.dat";
      for (double v : c.values) {
        EXPECT_EQ(f.next(), 0) << c.name;
        EXPECT_EQ(f.values[1], v) << c.name;
      }
      EXPECT_EQ(f.next(), -1) << c.name;
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.said) << c.name;
  }
}

// Every kind of line end, alone and mixed: each case's values in file order.
TEST(ReadAsciiRecord, EveryKindOfLineEnd) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<double> values;
  } cases[] = {
      {"newline", "A1 1\nA2 2\nA3 3\n", {1, 2, 3}},
      {"carriage return and newline", "A1 1\r\nA2 2\r\nA3 3\r\n", {1, 2, 3}},
      {"carriage return alone", "A1 1\rA2 2\rA3 3\r", {1, 2, 3}},
      {"no end after the last line", "A1 1\rA2 2\rA3 3", {1, 2, 3}},
      {"mixed", "A1 1\r\nA2 2\rA3 3\nA4 4\r", {1, 2, 3, 4}},
      {"newline then carriage return: an empty line", "A1 1\n\rA2 2\n\r", {1, 2}},
      {"empty lines of each kind", "\r\n\n\rA1 1\r\r\n\n\rA2 2\r\r", {1, 2}},
      {"a zero byte inside a line", "A1 1\nA2 2\0z\nA3 3\n"s, {1, 2, 3}},
      {"a zero byte in a field", "A1 1\nA2\0 2\rA3 3\r"s, {1, missingval, 3}},
      {"a zero byte before the line end", "A1 1\nA2 \0\nA3 3\r"s, {1, missingval, 3}},
  };
  for (const auto& c : cases) {
    AsciiFile f(c.text, "(A2,F2.0)", 1);
    for (double v : c.values) {
      ASSERT_EQ(f.next(), 0) << c.name;
      EXPECT_EQ(f.values[0], v) << c.name;
    }
    EXPECT_EQ(f.next(), -1) << c.name;
  }
}

// Files whose lines end in carriage returns only, or whose lines pass the end of a piece read at
// once, read line by line; a line longer than kAsciiLineMax ends the run naming its number.
TEST(ReadAsciiRecord, LongFilesAndLongLines) {
  for (const char* end : {"\r", "\n", "\r\n"}) {
    std::string text;
    for (int i = 1; i <= 6000; ++i) text += "A" + std::to_string(i % 10) + std::to_string(i % 100 / 10) + end;
    AsciiFile f(text, "(A1,F2.0)", 1);
    for (int i = 1; i <= 6000; ++i) {
      ASSERT_EQ(f.next(), 0) << i;
      ASSERT_EQ(f.values[0], (i % 10) * 10 + i % 100 / 10) << i;
    }
    EXPECT_EQ(f.next(), -1);
  }
  struct Case {
    std::string text;
    bool refused;
  } cases[] = {
      {"A1 1\n" + std::string(static_cast<size_t>(kAsciiLineMax), '1') + "\rA2 2\n", false},
      {"A1 1\n" + std::string(static_cast<size_t>(kAsciiLineMax), '1') + "\r\nA2 2\n", false},
      {"A1 1\n" + std::string(static_cast<size_t>(kAsciiLineMax), '1'), false},
      {"A1 1\r" + std::string(static_cast<size_t>(kAsciiLineMax) + 1, '1') + "\r", true},
      {"A1 1\r\n" + std::string(static_cast<size_t>(kAsciiLineMax) * 3, '1') + "\n", true},
      {"A1 1\n" + std::string(static_cast<size_t>(kAsciiLineMax) + 1, '\0'), true},
  };
  for (const auto& c : cases) {
    AsciiFile f(c.text, "(A2,F2.0)", 1);
    ASSERT_EQ(f.next(), 0);
    std::string out;
    const int code = std::max(0, veqtest::capturedcode([&] { f.next(); }, out));
    if (c.refused) {
      EXPECT_EQ(code, 100);
      EXPECT_EQ(out, "\nLine 2 of  is longer than " + std::to_string(kAsciiLineMax) + " characters\n");
    } else {
      EXPECT_EQ(code, 0) << out;
    }
  }
}

// The file is read in blocks: a carriage return and its newline in two blocks are one line end,
// so that the line numbers of the messages stay right. The line after the pair is cut short,
// and the warning names it.
TEST(ReadAsciiRecord, ALineEndAcrossTwoBlocks) {
  for (size_t crat : {kAsciiReadBlock - 2, kAsciiReadBlock - 1, kAsciiReadBlock, kAsciiReadBuffer - 2,
                      kAsciiReadBuffer - 1, kAsciiReadBuffer}) {
    std::string text;
    long lines = 0;
    while (text.size() + 100 < crat) {
      text += "A1 1\r\n";
      ++lines;
    }
    // One long line whose carriage return lands at crat.
    text += "A2 2" + std::string(crat - text.size() - 4, ' ') + "\r\nA\nA3 3\n";
    ASSERT_EQ(text[crat], '\r');
    AsciiFile f(text, "(A2,F2.0)", 1);
    std::fflush(stdout);
    testing::internal::CaptureStdout();
    for (long i = 0; i <= lines + 2; ++i) ASSERT_EQ(f.next(), 0) << i;
    EXPECT_EQ(f.values[0], 3.0);
    EXPECT_EQ(f.next(), -1);
    std::fflush(stdout);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "Warning: line " + std::to_string(lines + 2) +
                       " of  ends before the fields of the format do; they are read as missing.\n")
        << crat;
  }
}

// A stream opened after another (the same file read again, here at whatever address the new
// stream gets) is read from its own start, not from what was left of the one before.
TEST(ReadAsciiRecord, AStreamOpenedAgainReadsFromItsStart) {
  AsciiFile f("A1 1\nA2 2\nA3 3\n", "(A2,F2.0)", 1);
  ASSERT_EQ(f.next(), 0);
  EXPECT_EQ(f.values[0], 1.0);
  RawFileState& rf = createsettings.raw[kRawLevel1];
  std::fclose(rf.fp);
  rf.fp = std::tmpfile();
  const std::string again = "B7 7\nB8 8\n";
  std::fwrite(again.data(), 1, again.size(), rf.fp);
  std::rewind(rf.fp);
  asciistreambuffer(rf.fp, kRawLevel1);
  ASSERT_EQ(f.next(), 0);
  EXPECT_EQ(f.values[0], 7.0);
  EXPECT_EQ(f.idtext(), "          B7");
  ASSERT_EQ(f.next(), 0);
  EXPECT_EQ(f.values[0], 8.0);
  EXPECT_EQ(f.next(), -1);
}

// The same double, bit for bit, from the record reader's conversion and the exact one, and the
// same fields refused.
void expectsame(const std::string& s) {
  double fast = 1.25, exact = 1.25;
  const bool a = asciifieldnumber(s.data(), s.data() + s.size(), &fast);
  const bool b = asciifieldnumberexact(s.data(), s.data() + s.size(), &exact);
  ASSERT_EQ(a, b) << s;
  if (a) {
    EXPECT_EQ(std::memcmp(&fast, &exact, sizeof fast), 0) << s << ": " << fast << " against " << exact;
  }
}

TEST(AsciiFieldNumber, AgreesWithTheExactReaderOnTrickyFields) {
  const char* cases[] = {
      "0", "-0", "-0.00", "0.1", "0.3", "1.", ".5", "-.5", "-", ".", "-.", "--1", "+1", "1.2.3", "12.5 ", "1 2",
      "9007199254740991", "9007199254740992", "9007199254740993", "0.9007199254740993", "900719925474099.3",
      "123456789012345678", "1234567890123456789", "12345678901234567890", "0.0000000000000000000001",
      "0.00000000000000000000001", "1.0000000000000000000000", "4.35", "2.675", "1.005", "8.2", "0.1e1", "1E5",
      "1e", "1.5e+", "0x10", "0X1p3", "1x", "inf", "-inf", "nan", "infinity", "1e400", "1e-400", "\t7", "7\t",
      "3,5", "17a", "4.9406564584124654e-324", "2.2250738585072011e-308", "179769313486231570000000000000",
      "0.000001", "99999999999999.99", "-25.25", "00000000000000000001.5", "1.7976931348623157e308",
      // Four places at a time: bytes just beside the digits, runs of four cut short.
      "1234", "1234.5678", "12345678.12345678", "123:", "1234:", "12/4", "/234", "1234.567:", "0000.0000",
      "1234567890123456789.5", "1234567890123456.7890", "-9999.9999", "    12.3456", "\t\t  \t   1.25",
  };
  for (const char* c : cases) expectsame(c);
}

TEST(AsciiFieldNumber, AgreesWithTheExactReaderOnRandomDecimals) {
  veqtest::XorShift next{88172645463325252ull};
  char buf[64];
  for (int i = 0; i < 200000; ++i) {
    const uint64_t r = next();
    const int ndig = static_cast<int>(r % 21) + 1;          // 1 to 21 digits
    const int point = static_cast<int>((r >> 8) % (ndig + 2)) - 1;  // -1: no point
    int n = 0;
    if ((r >> 16) & 1) buf[n++] = '-';
    uint64_t d = next();
    for (int k = 0; k < ndig; ++k) {
      if (k == point) buf[n++] = '.';
      buf[n++] = static_cast<char>('0' + d % 10);
      d = d / 10 ? d / 10 : next();
    }
    if (point == ndig) buf[n++] = '.';
    expectsame(std::string(buf, static_cast<size_t>(n)));
  }
}

}  // namespace

namespace {

using namespace std::string_literals;

// What the record reader must give for a number field: missing when it is blank (or holds a zero
// byte after its blanks), else the exact reader's double from its first place that is no blank;
// nullopt when the exact reader finds no number there.
std::optional<double> fieldvalue(const std::string& field) {
  size_t b = 0;
  while (b < field.size() && (field[b] == ' ' || field[b] == '\t')) ++b;
  if (b == field.size() || field[b] == '\0') return missingval;
  double v = 0.0;
  if (!asciifieldnumberexact(field.data() + b, field.data() + field.size(), &v)) return std::nullopt;
  return v;
}

// The field read at the start of a file by (A2,Fw.0), where fewer than 16 bytes of the buffer
// stand before its end when it is narrow, and by (A2,14X,Fw.0), where 16 do: the same double bit
// for bit as the exact reader's, or the same refusal.
void expectfieldread(const std::string& field) {
  const std::optional<double> want = fieldvalue(field);
  const std::string item = "F" + std::to_string(field.size()) + ".0)";
  for (const std::string skip : {"", "14X,"}) {
    const std::string line = "ID" + std::string(skip.empty() ? 0 : 14, '-') + field + "\n";
    AsciiFile f(line + line, "(A2," + skip + item, 1);
    if (!want) {
      std::string out;
      const int code = veqtest::capturedcode([&] { f.next(); }, out);
      EXPECT_EQ(out, "\n\nData do not match format at " + item + "\n");
      EXPECT_EQ(code, 100) << "[" << field << "] was accepted after " << skip;
      continue;
    }
    for (int n = 0; n < 2; ++n) {
      ASSERT_EQ(f.next(), 0) << "[" << field << "]";
      EXPECT_EQ(std::memcmp(&f.values[0], &*want, sizeof(double)), 0)
          << "[" << field << "] after " << skip << ": " << f.values[0] << " against " << *want;
    }
  }
}

// Lines of one length are found by the length of the one before; a shorter line among them (here
// two, the newline of the second where the long lines' length would put the first's) or one
// ending in a carriage return is found as it is.
TEST(ReadAsciiRecord, LinesOfOneLengthAndOthers) {
  const std::string wide = "               \n";  // 20 places with the fields
  const std::string text = "A1  1" + wide + "A1  2" + wide + "A2  3    \nA3  4     \n" + "A4  5" + wide +
                           "A5  6               \r\n" + "A6  7" + wide + "A7  8\n" + "A8  9" + wide;
  AsciiFile f(text, "(A2,F3.0)", 1);
  for (int v = 1; v <= 9; ++v) {
    ASSERT_EQ(f.next(), 0) << v;
    EXPECT_EQ(f.values[0], v);
  }
  EXPECT_EQ(f.idtext(), "          A8");
  EXPECT_EQ(f.next(), -1);
}

// Fields of at most 16 places written the usual way (blanks, a minus, digits and a point up to
// the field's end) are converted whole; each is beside a field just past a limit of that road,
// which the general reader takes.
TEST(ReadAsciiRecord, NarrowNumberFieldsAtTheLimitsOfTheirRoad) {
  const std::string cases[] = {
      // Taken whole.
      "   -1.2345", "    1.2345", "12345.6789", "-0.0000", "0", "7", "1.", ".5", "-.5", "  -.5", "   00012.50",
      "9007199254740991", "0.12345678901234", "123456789012345.", "-123456789012345", "-.00000000000001",
      "  999999999999.9",
      // Beyond it: 2^53 and more, wider than 16 places, no digit, trailing places, a second point or
      // minus, a plus, tabs, exponents (E and D), hexadecimal, a zero byte, letters.
      "9007199254740992", "9999999999999999", "-9007199254740993", "900719925474099.3", "-90071992547409.95",
      "9.007199254740993", "                1", "12345678901234567",
      "  0.123456789012345", " ", "          ", "\t\t", "-", ".", "-.", " - ", "12.5 ", "1 2", "1.2.3", "1-", "--1",
      "-1-", "+1", "  +1.5", "\t7.25", " \t-7.25", "1e5", "1E-2", "-2.5e+3", "1d5", "1D5", "0x10", "1x", "x1",
      "  \0 12"s, "12\0"s, "1\0002"s, "17a", "ab", "inf", "nan", "1..", "..1",
  };
  for (const std::string& c : cases) expectfieldread(c);
}

// Random fields of 1 to 18 places from digits, blanks, points and minus signs (now and then a
// plus, a tab, an exponent or a letter): the record reader agrees with the exact reader on each.
TEST(ReadAsciiRecord, RandomNumberFieldsAgreeWithTheExactReader) {
  veqtest::XorShift next{0x9E3779B97F4A7C15ull};
  const char rare[] = "+\teEdx.-a";
  for (int width = 1; width <= 18; ++width) {
    std::string text;
    std::vector<std::optional<double>> want;
    std::vector<std::string> fields;
    for (int i = 0; i < 3000; ++i) {
      std::string field(static_cast<size_t>(width), ' ');
      const uint64_t r = next();
      const size_t lead = static_cast<size_t>(r % static_cast<uint64_t>(width + 1));
      const size_t point = static_cast<size_t>((r >> 8) % static_cast<uint64_t>(width + 2));
      for (size_t k = lead; k < field.size(); ++k) field[k] = static_cast<char>('0' + (next() % 10));
      if (point < field.size() && point >= lead) field[point] = '.';
      if ((r >> 16) % 3 == 0 && lead < field.size()) field[lead] = '-';
      if ((r >> 20) % 8 == 0) field[(r >> 24) % field.size()] = rare[(r >> 32) % (sizeof rare - 1)];
      const std::optional<double> v = fieldvalue(field);
      if (!v) continue;  // refusals are in the table above
      text += "ID              " + field + "\n";
      want.push_back(v);
      fields.push_back(field);
    }
    AsciiFile f(text, "(A2,14X,F" + std::to_string(width) + ".0)", 1);
    for (size_t i = 0; i < want.size(); ++i) {
      ASSERT_EQ(f.next(), 0);
      ASSERT_EQ(std::memcmp(&f.values[0], &*want[i], sizeof(double)), 0)
          << "[" << fields[i] << "]: " << f.values[0] << " against " << *want[i];
    }
    EXPECT_EQ(f.next(), -1);
  }
}

// A file's cases as readasciirecord reads them one at a time: ID and values, case by case.
using CaseList = std::vector<std::pair<std::string, std::vector<double>>>;
CaseList singlecases(const std::string& text, const char* fmt, int nvals) {
  CaseList single;
  AsciiFile f(text, fmt, nvals);
  while (f.next() == 0) single.emplace_back(f.idtext(), f.values);
  return single;
}

// Case i of the block: the stride values from i * stride on.
std::vector<double> caseof(const std::vector<double>& block, size_t stride, size_t i) {
  return std::vector<double>(block.begin() + static_cast<long>(i * stride),
                             block.begin() + static_cast<long>((i + 1) * stride));
}

// The same IDs and the same bits of the first nvals values, case by case.
void expectsamecases(const CaseList& got, const CaseList& single, int nvals, const std::string& what) {
  ASSERT_EQ(got.size(), single.size()) << what;
  for (size_t i = 0; i < single.size(); ++i) {
    EXPECT_EQ(got[i].first, single[i].first) << what << " case " << i;
    for (int v = 0; v < nvals; ++v)
      EXPECT_EQ(std::memcmp(&got[i].second[static_cast<size_t>(v)], &single[i].second[static_cast<size_t>(v)],
                            sizeof(double)),
                0)
          << what << " case " << i << " value " << v;
  }
}

// The cases of a file read one at a time and, where the ID repeats, in runs of at most `most`
// (readasciirun after each single case, with and without the case of another ID that ends a
// run): the same IDs and values, case by case, for statements the run takes on its short road
// (narrow number fields, one after a skip), on the general one (a field whose value is not kept)
// and not at all (a case over two lines); a value that is not finite ends its run.
TEST(ReadAsciiRun, GivesTheCasesTheSingleReaderGives) {
  const std::string text = "A1  1 2.5\nA1  2 3.5\nA1  3    \nA1  4 4.5\r\nA1  5 5.5\na1  6 6.5\nA1  7 7.5\n"
                           "A2  8\nA2  9 9.5\nA2 10 1.0\nA2 11 1.5\nA2 12 2.0\nA2 13 2.5\nA3 14 3.0\n\nA3 15 3.5\n"
                           "A3-16 4.0\nA4 17 4.5\nA4inf 4.7\nA4 18 5.0\nb1 19 1.5\nB2 20 2.5\nb3 21 3.5\n";
  const std::string twolines = "A1  1\n 2.5\nA1  2\n 3.5\nA2  3\n 4.5\nA2  4\n 5.5\n";
  struct Case {
    const std::string& text;
    const char* fmt;
    int nvals;
    bool runs;
  } cases[] = {{text, "(A2,F3.0,F4.1)", 2, true},
               {text, "(A2,F3.0,1X,F3.1)", 2, true},
               {text, "(A2,F3.0,F4.1)", 1, true},
               {twolines, "(A2,F3.0,/,F4.1)", 2, false}};
  for (const Case& c : cases)
    for (size_t most : {size_t{1}, size_t{2}, size_t{100}})
      for (bool withnext : {false, true}) {
        const std::string what = std::string(c.fmt) + " most " + std::to_string(most) + (withnext ? " next" : "");
        CaseList runs;
        size_t inruns = 0, nexts = 0;
        {
          AsciiFile f(c.text, c.fmt, c.nvals);
          const size_t stride = f.values.size();
          std::vector<double> block(stride * (most + 1), -1.0);
          const auto caseat = [&](size_t i) { return caseof(block, stride, i); };
          bool more = f.next() == 0;
          std::string id = f.idtext();
          std::vector<double> values = f.values;
          while (more) {
            runs.emplace_back(id, values);
            for (;;) {
              char nextid[1][13] = {};
              bool next = false;
              const size_t k = withnext ? readasciirun(block.data(), stride, most, kRawLevel1, nextid, &next)
                                        : readasciirun(block.data(), stride, most, kRawLevel1);
              inruns += k;
              for (size_t i = 0; i < k; ++i) runs.emplace_back(id, caseat(i));
              if (next) {
                ++nexts;
                id = std::string(nextid[0], 12);
                values = caseat(k);
                break;
              }
              if (k == 0) {
                more = f.next() == 0;
                id = f.idtext();
                values = f.values;
                break;
              }
            }
          }
        }
        EXPECT_EQ(inruns > 0, c.runs) << what;
        EXPECT_EQ(nexts > 0, c.runs && withnext) << what;
        expectsamecases(runs, singlecases(c.text, c.fmt, c.nvals), c.nvals, what);
      }
}

// The cases of a file read one at a time and in blocks of at most `most` whatever their IDs
// (readasciicases, a single case read where it leaves the next line): the same IDs and values,
// case by case, over lines the block reader leaves (an empty line, a carriage return, a short
// line, a field that holds no plain decimal, a value that is not finite, which ends its block)
// and for a case over two lines, which it never takes.
TEST(ReadAsciiCases, GivesTheCasesTheSingleReaderGives) {
  const std::string text = "A1  1 2.5\nA2  2 3.5\nA3  3    \nA4  4 4.5\r\nA5  5 5.5\na6  6 6.5\nA7  7 7.5\n"
                           "A8  8\nA9  9 9.5\nB1 10 1.0\nB2 12+1.5\nB3 12 2.0\n\nB4 13 2.5\nB5-14 3.0\nB6inf 3.2\nb6 15 3.5\n";
  const std::string twolines = "A1  1\n 2.5\nA2  2\n 3.5\nA3  3\n 4.5\n";
  struct Case {
    const std::string& text;
    const char* fmt;
    int nvals;
    bool blocks;
  } cases[] = {{text, "(A2,F3.0,F4.1)", 2, true},
               {text, "(A2,F3.0,1X,F3.1)", 2, true},
               {text, "(A2,F3.0,F4.1)", 1, true},
               {twolines, "(A2,F3.0,/,F4.1)", 2, false}};
  for (const Case& c : cases)
    for (size_t most : {size_t{1}, size_t{2}, size_t{100}}) {
      const std::string what = std::string(c.fmt) + " most " + std::to_string(most);
      CaseList blocks;
      size_t inblocks = 0;
      {
        AsciiFile f(c.text, c.fmt, c.nvals);
        const size_t stride = f.values.size();
        std::vector<double> block(stride * most, -1.0);
        std::vector<char> ids(13 * most, 'x');
        for (;;) {
          const size_t k =
              readasciicases(block.data(), stride, most, kRawLevel1, 1, reinterpret_cast<char(*)[13]>(ids.data()));
          inblocks += k;
          for (size_t i = 0; i < k; ++i)
            blocks.emplace_back(std::string(ids.data() + 13 * i, 12), caseof(block, stride, i));
          if (k > 0) continue;
          if (f.next() != 0) break;
          blocks.emplace_back(f.idtext(), f.values);
        }
      }
      EXPECT_EQ(inblocks > 0, c.blocks) << what;
      expectsamecases(blocks, singlecases(c.text, c.fmt, c.nvals), c.nvals, what);
    }
}

}  // namespace
