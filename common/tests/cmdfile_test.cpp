// The command-file kit: line reading, the colon rule, keyword tables, value parsers and the
// writer's keyword lines.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/cmdfile/cmdlines.h"
#include "common/cmdfile/cmdvalues.h"
#include "common/cmdfile/cmdwrite.h"
#include "common/run/fatal.h"
#include "common/run/prompt.h"
#include "tests/support/testsupport.h"

namespace {

using veq::CmdStream;
using veq::kCmdLineMax;

// A command file in a temporary stream.
FILE* textfile(const std::string& text) {
  // The stream is open for both reading and writing, and its file disappears when it is closed, so
  // whoever calls this must fclose the result.
  FILE* fp = std::tmpfile();
  std::fwrite(text.data(), 1, text.size(), fp);
  // Reading may not directly follow writing on one stream without repositioning, and the reader
  // has to start at the first byte.
  std::rewind(fp);
  return fp;
}

// The handler is given only the line number and does not return, so the number it saw is left here
// for the test to look at.
int toolongat = 0;
[[noreturn]] void toolong(int lineno) {
  // Stored before fatalexit, because nothing after that call runs.
  toolongat = lineno;
  veq::fatalexit(veq::kExitMessage);
}

// The lines readcmdline returns, with their numbers, and the exit that ended the reading (-1:
// none).
struct ReadResult {
  std::vector<std::string> lines;
  std::vector<int> numbers;
  int code = -1;
  std::string text;
};

// Calls readcmdline until it returns false or the run exits. Lines read before an exit stay in the
// result, so a test can check both what was accepted and where reading stopped. A null handler
// leaves the reader's own reaction to a long line in place.
ReadResult readall(const std::string& text, bool crcounts, veq::CmdTooLong handler = nullptr) {
  ReadResult r;
  CmdStream s;
  s.fp = textfile(text);
  s.crcounts = crcounts;
  s.toolong = handler;
  std::string line;
  try {
    while (veq::readcmdline(s, line)) {
      r.lines.push_back(line);
      // linecount is taken straight after the read, while it still belongs to the line just
      // returned; lines and numbers therefore stay parallel.
      r.numbers.push_back(s.linecount);
    }
  } catch (const veq::FatalExit& e) {
    r.code = e.code;
    r.text = e.text;
  }
  // Placed after the catch so that the stream is closed whether the reading ended normally or by
  // an exit.
  std::fclose(s.fp);
  return r;
}

TEST(CmdLines, LineEndsCarriageReturnsAndTrailingBlanks) {
  // These lines are far from the length limit, so counting the carriage return or not must make no
  // difference to what is returned.
  for (bool crcounts : {false, true}) {
    // The mark is a literal of its own because a hex escape takes as many hex digits as follow,
    // and the A, C, C and E of ACCEL would be read into it. The last line has no line end and must
    // still be returned.
    const ReadResult r =
        readall("\xEF\xBB\xBF" "ACCEL:5  \r\n#comment\n\nTITLE:two words \nLEVEL1:Y=X+RANDOM\t \t\nLAST:1", crcounts);
    EXPECT_EQ(r.lines, (std::vector<std::string>{"ACCEL:5", "#comment", "", "TITLE:two words", "LEVEL1:Y=X+RANDOM", "LAST:1"}));
    // The remark and the empty line are returned and numbered like the others; leaving them out is
    // the caller's job, with skippedline.
    EXPECT_EQ(r.numbers, (std::vector<int>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(r.code, -1);
  }
  EXPECT_TRUE(veq::skippedline(""));
  EXPECT_TRUE(veq::skippedline(" ACCEL:5"));
  EXPECT_TRUE(veq::skippedline("#ACCEL:5"));
  EXPECT_FALSE(veq::skippedline("ACCEL:5"));
}

TEST(CmdLines, LineLengthLimit) {
  // Exactly as long as a line may be, so one further counted character must end the run.
  const std::string longest(kCmdLineMax, 'B');
  struct Case {
    const char* what;
    std::string line;  // the second line of the file
    bool crcounts;
    int code;          // -1: read whole
  };
  // With crcounts the carriage return uses up one character: the longest line plus CR counts as
  // kCmdLineMax + 1 and exits with 8, while without crcounts the same bytes are read whole. The
  // last case has no line end within three times the limit, so the refusal cannot depend on
  // finding one.
  const Case cases[] = {
      {"longest line", longest + "\n", false, -1},
      {"longest line, crcounts", longest + "\n", true, -1},
      {"longest line with CR", longest + "\r\n", false, -1},
      {"longest line with CR, crcounts", longest + "\r\n", true, 8},
      {"one more", longest + "B\n", false, 8},
      {"one more, crcounts", longest + "B\n", true, 8},
      {"no line end at all", std::string(3 * kCmdLineMax, 'C'), false, 8},
  };
  for (const Case& c : cases) {
    // A short line goes first so that the tested line is number 2, which shows that the exit text
    // carries the line's number and not a constant.
    const ReadResult r = readall("ACCEL:5\n" + c.line, c.crcounts);
    EXPECT_EQ(r.code, c.code) << c.what;
    if (c.code < 0) {
      // An assertion that leaves the test, since lines[1] below would be out of range if the
      // second line had not been read.
      ASSERT_EQ(r.lines.size(), 2u) << c.what;
      EXPECT_EQ(r.lines[1], longest) << c.what;
    } else {
      // The exit text is the line number with blanks in front, here two blanks and the digit.
      EXPECT_EQ(r.text, "  2") << c.what;
    }
  }
  // The first line: a UTF-8 mark before it does not count; its carriage return still does.
  const ReadResult marked = readall("\xEF\xBB\xBF" + longest + "\n", false);
  // Three bytes of mark plus kCmdLineMax characters are accepted, so the limit is measured after
  // the mark is taken off.
  EXPECT_EQ(marked.code, -1);
  EXPECT_EQ(marked.lines, std::vector<std::string>{longest});
  EXPECT_EQ(readall("\xEF\xBB\xBF" + longest + "\r\n", true).code, 8);
  EXPECT_EQ(readall(longest + "\r\n", true).code, 8);
  EXPECT_EQ(readall(longest + "BBB\n", false).code, 8);
  // The program's own reaction, with the number of the line.
  toolongat = 0;
  const ReadResult r = readall("A:1\nB:2\n" + longest + "B\n", false, toolong);
  EXPECT_EQ(r.code, veq::kExitMessage);
  EXPECT_EQ(toolongat, 3);
}

TEST(CmdLines, LevelLineTakenOrGivenBack) {
  CmdStream s;
  // The file has five lines with remarks at 2 and 4, each standing between a model line and the
  // line that may continue it.
  s.fp = textfile("LEVEL1:Y=INTRCPT1\n#remark\nlevel2:INTRCPT1=INTRCPT2\n#remark\nOUTPUT:a\n");
  std::string line;
  ASSERT_TRUE(veq::readcmdline(s, line));
  ASSERT_TRUE(veq::takelinestarting(s, "LEVEL2:", line));
  EXPECT_EQ(line, "level2:INTRCPT1=INTRCPT2");
  EXPECT_EQ(s.linecount, 3);
  // Not a LEVEL2: line: the remark and the line are read again, with their numbers.
  EXPECT_FALSE(veq::takelinestarting(s, "LEVEL2:", line));
  EXPECT_EQ(s.linecount, 3);
  ASSERT_TRUE(veq::readcmdline(s, line));
  EXPECT_EQ(line, "#remark");
  ASSERT_TRUE(veq::readcmdline(s, line));
  EXPECT_EQ(line, "OUTPUT:a");
  EXPECT_EQ(s.linecount, 5);
  // At the end of the file there is nothing to take, and the answer is the same false as for a
  // line that does not match.
  EXPECT_FALSE(veq::takelinestarting(s, "LEVEL2:", line));
  std::fclose(s.fp);
}

TEST(CmdLines, ColonRule) {
  struct Case {
    const char* line;
    int code;
  };
  // A colon must be there and be followed directly by a value: a blank after it, nothing after it,
  // or no colon at all gives code 8. TITLE is exempt in either case of letters, with or without a
  // colon, and may be empty.
  const Case cases[] = {
      {"ACCEL:5", -1}, {"ACCEL: 5", 8}, {"ACCEL:", 8},  {"ACCEL5", 8},
      {"TITLE My study", -1}, {"TITLE:", -1}, {"title:x", -1}, {"LEVEL2:A=B", -1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(veqtest::fatalcode([&] { veq::checkcolon(c.line, 7); }), c.code) << c.line;
  // The loop above has already established that this line exits, so only the text of the exit is
  // looked at here.
  try {
    veq::checkcolon("ACCEL: 5", 7);
  } catch (const veq::FatalExit& e) {
    EXPECT_EQ(e.text, "  7");
  }
}

TEST(CmdLines, KeywordTableFirstPrefixWins) {
  // Each entry gives the word, how many of its characters are compared, and the offset at which
  // the value starts. GAMMA compares five characters and its value starts at five, so the row
  // number stays in the value: GAMMA2:1,0 yields 2:1,0. LEVEL1WEIGHT: may follow LEVEL1: because
  // the two differ at the seventh character, W against the colon.
  const veq::CmdKeyword table[] = {
      {"LEVEL1:", 7, 7}, {"STOPMICRO:", 8, 10}, {"GAMMA", 5, 5}, {"LEVEL1WEIGHT:", 13, 13}, {"ACCEL:", 6, 6},
      {"GAMMAS:", 7, 7},
  };
  struct Case {
    const char* line;
    int k;
    const char* value;
  };
  const Case cases[] = {
      {"level1:Y=INTRCPT1", 0, "Y=INTRCPT1"},
      {"STOPMICRXY0.5", 1, "0.5"},    // eight characters decide; the value starts after ten
      {"GAMMA2:1,0", 2, "2:1,0"},
      {"GAMMAS:1", 2, "S:1"},         // the earlier keyword is its prefix and wins
      {"LEVEL1WEIGHT:W", 3, "W"},
      {"ACCEL:", 4, ""},
      {"ACCE", -1, ""},
      {"BOGUS:1", -1, ""},
  };
  for (const Case& c : cases) {
    // The result is the index of the first matching entry, or -1, so the order of the table is
    // part of its meaning.
    const int k = veq::matchkeyword(c.line, table);
    EXPECT_EQ(k, c.k) << c.line;
    // Without a match k is -1 and must not be used as an index into the table.
    if (k >= 0) {
      EXPECT_EQ(veq::keywordvalue(c.line, table[k]), c.value) << c.line;
    }
  }
}

TEST(CmdLines, KeywordLinesAndUnrecognizedOnes) {
  const veq::CmdKeyword table[] = {{"ACCEL:", 6, 6}, {"TITLE:", 6, 6}};
  CmdStream s;
  // Of these six lines the remark, the empty line and the indented TITLE are passed over, FOO is
  // unknown, and only ACCEL:5 and TITLE:t reach the callback.
  s.fp = textfile("#remark\nACCEL:5\n\nFOO:1\n TITLE:indented\nTITLE:t\n");
  std::vector<std::string> seen;
  // The list of ignored lines is shared by the whole program, so it is emptied before the check
  // and again afterwards to keep the tests independent of their order.
  veq::batchignored.clear();
  testing::internal::CaptureStdout();
  // Not at a terminal: nothing is read from standard input.
  if (!isatty(STDIN_FILENO))
    veq::readkeywordlines(s, table, veq::CmdUnknownWait::kTerminalOnly,
                          [&](int k, const std::string& line) { seen.push_back(std::to_string(k) + line); });
  const std::string said = testing::internal::GetCapturedStdout();
  std::fclose(s.fp);
  // The skip comes only after the capture has been ended and the stream closed, since it leaves
  // the test at once.
  if (isatty(STDIN_FILENO)) GTEST_SKIP() << "standard input is a terminal";
  // The digit in front is the table index passed to the callback.
  EXPECT_EQ(seen, (std::vector<std::string>{"0ACCEL:5", "1TITLE:t"}));
  EXPECT_EQ(said, "Unrecognized control word, ignored: FOO:1\nHit return to continue ");
  EXPECT_EQ(veq::batchignored, (std::vector<std::string>{"FOO:1"}));
  veq::batchignored.clear();
  // A malformed line is code 8 with its number.
  CmdStream bad;
  // The bad line is the third: the empty line before it is skipped but still counted, hence the
  // three in the exit text.
  bad.fp = textfile("ACCEL:5\n\nACCEL: 6\n");
  try {
    veq::readkeywordlines(bad, table, veq::CmdUnknownWait::kTerminalOnly, [](int, const std::string&) {});
    // Reached only when the blank after the colon was let through.
    ADD_FAILURE() << "accepted";
  } catch (const veq::FatalExit& e) {
    EXPECT_EQ(e.code, veq::kExitCmdFile);
    EXPECT_EQ(e.text, "  3");
  }
  std::fclose(bad.fp);
}

// Runs f and returns what it printed and the code it ended with (-1: none).
std::pair<std::string, int> outcome(const std::function<void()>& f) {
  // The capture is started first and collected after fatalcode has returned the exit code, so
  // output printed before an exit is kept too. Captures cannot be nested, so f must not start one
  // itself.
  testing::internal::CaptureStdout();
  const int code = veqtest::fatalcode(f);
  return {testing::internal::GetCapturedStdout(), code};
}

// Level lines whose model line is missing: right after a mistyped model line they end the run at
// their line; after anything else they are unknown lines like any other.
TEST(CmdLines, LevelLinesWithoutTheirModelLine) {
  // Checked before anything is read, because an unknown line would otherwise wait for a key at the
  // terminal.
  if (isatty(STDIN_FILENO)) GTEST_SKIP() << "standard input is a terminal";
  // LEVEL2: is deliberately absent from the table: a level line that arrives here was not taken by
  // its model line and so goes the way of unknown lines.
  const veq::CmdKeyword table[] = {{"LEVEL1:", 7, 7}, {"NUMIT:", 6, 6}};
  static constexpr const char* kContinued[] = {"LEVEL2:"};
  struct Case {
    const char* text;
    int code;
    const char* out;
  } cases[] = {
      {"NUMIT:5\nLEVL1:Y=INTRCPT1+X\n#note\nLEVEL2:INTRCPT1=INTRCPT2/\nLEVEL2:X=INTRCPT2/\n", veq::kExitCmdFile,
       "Unrecognized control word, ignored: LEVL1:Y=INTRCPT1+X\nHit return to continue "
       "The model line that line 4 continues is missing or mistyped: LEVEL2:INTRCPT1=INTRCPT2/\n"},
      // A level line after a known line (an empty line ended the level lines) stays an unknown one.
      {"LEVEL1:Y=INTRCPT1\n\nLEVEL2:INTRCPT1=INTRCPT2/\n", -1,
       "Unrecognized control word, ignored: LEVEL2:INTRCPT1=INTRCPT2/\nHit return to continue "},
      {"FOO:1\nNUMIT:5\nLEVEL2:INTRCPT1=INTRCPT2/\n", -1,
       "Unrecognized control word, ignored: FOO:1\nHit return to continue "
       "Unrecognized control word, ignored: LEVEL2:INTRCPT1=INTRCPT2/\nHit return to continue "},
  };
  for (const Case& c : cases) {
    // A new stream for each case, so that neither the line count nor the memory of a preceding
    // unknown line carries over.
    CmdStream s;
    s.continued = kContinued;
    s.fp = textfile(c.text);
    const auto [said, code] = outcome([&] {
      // The callback does nothing, not even read on after LEVEL1:, which leaves the level lines to
      // the reader itself.
      veq::readkeywordlines(s, table, veq::CmdUnknownWait::kTerminalOnly, [](int, const std::string&) {});
    });
    std::fclose(s.fp);
    // Each case adds its unknown lines to the shared list, which would otherwise grow into the
    // following tests.
    veq::batchignored.clear();
    EXPECT_EQ(code, c.code) << c.text;
    EXPECT_EQ(said, c.out) << c.text;
  }
}

TEST(CmdValues, CountsAndCriteria) {
  // Counts are returned as double as well, so that one table can serve both kinds of parser; an
  // int fits into a double exactly.
  struct Case {
    const char* what;
    std::function<double()> f;
    double value;      // when accepted
    int code;          // -1 accepted
    const char* said;  // what the refusal prints
  };
  // Starts at a value that neither Y nor N produces, so a policy that was never stored would show.
  // The lambdas hold it by reference.
  int policy = 2;
  // Limits are tried just past their edge: 100000001 is one over the largest count. A count below
  // the range of int is not refused but held at the smallest int, -2147483648. The fixed sigma2
  // lambdas return -2 when the function answers false, which keeps "turned off" apart from the
  // starting x of -1.
  const Case cases[] = {
      {"count", [] { return veq::iterationcount("250", "numit"); }, 250, -1, ""},
      {"count too large", [] { return veq::iterationcount("100000001", "numit"); }, 0, 100,
       "numit must be at most 100000000!\n"},
      {"count beyond int", [] { return veq::iterationcount("-99999999999", "numit"); }, -2147483648.0, -1, ""},
      {"count with policy", [&] { return veq::iterationswithpolicy("30,y", "macroit", policy); }, 30, -1, ""},
      {"criterion", [] { return veq::criterion("1e-6", "stopval"); }, 1e-6, -1, ""},
      {"negative criterion", [] { return veq::criterion("-1", "stopmicro"); }, 0, 100,
       "stopmicro must be a number of 0 or more!\n"},
      {"criterion not finite", [] { return veq::criterion("nan", "stopval"); }, 0, 100,
       "stopval must be a number of 0 or more!\n"},
      {"finite value", [] { return veq::finitevalue("2.5", 4); }, 2.5, -1, ""},
      {"infinite value", [] { return veq::finitevalue("inf", 4); }, 0, 8, ""},
      // Only a whole number is a count: the rest of the value is not dropped.
      {"count not a number", [] { return veq::iterationcount("abc", "microit"); }, 0, 100,
       "microit must be a whole number, optionally followed by ,Y or ,N, not \"abc\"!\n"},
      {"count in exponent form", [] { return veq::iterationcount("1e308", "NUMIT:"); }, 0, 100,
       "NUMIT: must be a whole number, optionally followed by ,Y or ,N, not \"1e308\"!\n"},
      {"count with a fraction", [] { return veq::iterationcount("5.5", "microit"); }, 0, 100,
       "microit must be a whole number, optionally followed by ,Y or ,N, not \"5.5\"!\n"},
      {"count with a policy that has no effect", [] { return veq::iterationcount("5,N", "microit"); }, 5, -1, ""},
      {"policy of another letter", [&] { return veq::iterationswithpolicy("5,X", "numit", policy); }, 0, 100,
       "numit must be a whole number, optionally followed by ,Y or ,N, not \"5,X\"!\n"},
      {"policy without a count", [&] { return veq::iterationswithpolicy(",Y", "numit", policy); }, 0, 100,
       "numit must be a whole number, optionally followed by ,Y or ,N, not \",Y\"!\n"},
      {"criterion not a number", [] { return veq::criterion("abc", "stopval"); }, 0, 100,
       "stopval must be a number of 0 or more!\n"},
      {"criterion with junk", [] { return veq::criterion("0.001x", "STOPVAL:"); }, 0, 100,
       "STOPVAL: must be a number of 0 or more!\n"},
      {"criterion with trailing blanks", [] { return veq::criterion("0.001  ", "stopval"); }, 0.001, -1, ""},
      {"value not a number", [] { return veq::finitevalue("abc", 4); }, 0, 8, ""},
      {"value with junk", [] { return veq::finitevalue("2.5;", 4); }, 0, 8, ""},
      {"value beyond a double", [] { return veq::finitevalue("1e999", 4); }, 0, 8, ""},
      {"value largest double", [] { return veq::finitevalue("1e308", 4); }, 1e308, -1, ""},
      {"fixed sigma2", [] { double x = -1; return veq::fixsigma2value("0.5", 3, x, "FIXSIGMA2:") ? x : -2.0; }, 0.5, -1, ""},
      {"fixed sigma2 turned off", [] { double x = -1; return veq::fixsigma2value("No", 3, x, "FIXSIGMA2:") ? x : -2.0; }, -2, -1,
       ""},
      {"fixed sigma2 nan", [] { double x = -1; return veq::fixsigma2value("nan", 3, x, "FIXSIGMA2:") ? x : -2.0; }, 0, 8, ""},
      {"fixed sigma2 not a number", [] { double x = -1; return veq::fixsigma2value("abc", 3, x, "FIXSIGMA2:") ? x : -2.0; }, 0, 8,
       ""},
      {"fixed sigma2 largest", [] { return veq::fixedsigma2("1e100", 3, "FIXSIGMA2:"); }, 1e100, -1, ""},
      {"fixed sigma2 too large", [] { return veq::fixedsigma2("1e308", 3, "FIXSIGMA2:"); }, 0, 100,
       "FIXSIGMA2: must be a number from 0 to 1e+100!\n"},
      {"fixed sigma2 negative", [] { return veq::fixedsigma2("-0.5", 3, "FIXSIGMA2:"); }, 0, 100,
       "FIXSIGMA2: must be a number from 0 to 1e+100!\n"},
      {"user count", [] { return veq::usercount("7", "AGQ:", "quadrature points", 1, 300); }, 7, -1, ""},
      {"user count out of range", [] { return veq::usercount("0", "AGQ:", "quadrature points", 1, 300); }, 0, 100,
       "\nAGQ: the number of quadrature points must be a whole number from 1 to 300, not \"0\".\n"},
  };
  for (const Case& c : cases) {
    // When f exits, the assignment never happens and got keeps this 0, which is why the value is
    // compared only for accepted cases.
    double got = 0;
    const auto [said, code] = outcome([&] { got = c.f(); });
    EXPECT_EQ(code, c.code) << c.what;
    EXPECT_EQ(said, c.said) << c.what;
    if (code < 0) {
      // Compared exactly: the parsed text must give the same double as the literal in the table.
      EXPECT_EQ(got, c.value) << c.what;
    }
  }
  // The lower-case y of the accepted case stored 1, and the refused 5,X that ran later did not
  // alter it.
  EXPECT_EQ(policy, 1);
  veq::iterationswithpolicy("30,N", "macroit", policy);
  EXPECT_EQ(policy, 0);
  // A comma with nothing after it is accepted, and the policy is still 0 afterwards.
  veq::iterationswithpolicy("30,", "macroit", policy);
  EXPECT_EQ(policy, 0);
}

TEST(CmdValues, KindsAndLists) {
  struct Case {
    const char* what;
    std::function<std::string()> f;
    std::string value;
    int code;
    const char* said;
  };
  // Joins both fields into one string. The last three kinds share 3 and differ only in cat:
  // multinomial gives 3,0, ordinal 3,1 and qorva 3,2. The flag decides whether QORVA is known at
  // all.
  auto kind = [](const char* v, bool qorva) {
    const veq::NonlinType t = veq::nonlintype(v, qorva);
    return std::to_string(t.kind) + "," + std::to_string(t.cat);
  };
  // The whole-word lookup has a numbering of its own: Poisson is 3 here but kind 2 above, so the
  // two results must not be interchanged.
  auto word = [](const char* v) { return std::to_string(static_cast<int>(veq::nonlinword(v))); };
  // Both outputs start at -1, so the expected 0:-1,-1 for N shows that they are left untouched
  // when the method is not asked for.
  auto agq = [](const char* v) {
    int it = -1, points = -1;
    const bool read = veq::agqvalue(v, it, points, "AGQ:");
    return std::to_string(read) + ":" + std::to_string(it) + "," + std::to_string(points);
  };
  // The role lookup gives 1, 2 and 0 for o, p and i, and -1 for a position past the end of the
  // list; joined, that reads 120-1.
  const Case cases[] = {
      {"bernoulli", [&] { return kind("bernoulli", false); }, "1,0", -1, ""},
      {"binomial with its count", [&] { return kind("BINOMIAL,TRIALS", false); }, "1,0", -1, ""},
      {"poisson", [&] { return kind("Poisson", false); }, "2,0", -1, ""},
      {"multinomial", [&] { return kind("MULTINOMIAL,3", false); }, "3,0", -1, ""},
      {"ordinal", [&] { return kind("ordinal,4", false); }, "3,1", -1, ""},
      {"qorva where it is a kind", [&] { return kind("QORVA,4", true); }, "3,2", -1, ""},
      {"qorva where it is not", [&] { return kind("QORVA,4", false); }, "", 100,
       "Incorrect non-linear type: QORVA,4\n"},
      {"whole word bernoulli", [&] { return word("Bernoulli"); }, "1", -1, ""},
      {"whole word poisson", [&] { return word("POISSON"); }, "3", -1, ""},
      {"a word with more is none", [&] { return word("POISSONS"); }, "0", -1, ""},
      {"a count variable is none", [&] { return word("BINOMIAL,TRIALS"); }, "0", -1, ""},
      {"resfiltype", [] { return std::to_string(veq::resfiltypecode("stata")); }, "8", -1, ""},
      {"resfiltype sas", [] { return std::to_string(veq::resfiltypecode("SAS")); }, "5", -1, ""},
      {"bad resfiltype", [] { return std::to_string(veq::resfiltypecode("EXCEL")); }, "", 100,
       "Invalid resfiltype.\n"},
      {"agq", [&] { return agq("y,10,7"); }, "1:10,7", -1, ""},
      {"agq not asked for", [&] { return agq("N"); }, "0:-1,-1", -1, ""},
      {"agq without points", [&] { return agq("Y,10"); }, "", 100,
       "\nMaximum number of iterations and quadrature points must be specified.\n"},
      {"agq too many points", [&] { return agq("Y,10,301"); }, "", 100,
       "\nAGQ: the number of quadrature points must be a whole number from 1 to 300, not \"301\".\n"},
      {"lvr roles", [] { return std::to_string(veq::lvrrole("o,p,i", 0)) + std::to_string(veq::lvrrole("o,p,i", 1)) +
                                std::to_string(veq::lvrrole("o,p,i", 2)) + std::to_string(veq::lvrrole("o,p,i", 3)); },
       "120-1", -1, ""},
      {"bad lvr role", [] { veq::badlvrrole("x,i"); return std::string(); }, "", 8, "lvr must be specifed as o, p or i"},
      {"unknown name", [] { veq::invalidname("level2", "XYZ"); return std::string(); }, "", 9,
       "Batch file level2 specification invalid\n"},
      {"list", [] {
         // The brackets make empty parts visible: A,,B, has three commas and so four parts, the
         // second and the last of them empty. By the same rule an empty text is one empty part,
         // not none.
         std::string s;
         for (const std::string& x : veq::splitlist("A,,B,", ',')) s += "[" + x + "]";
         return s;
       }, "[A][][B][]", -1, ""},
      {"empty list", [] { return std::to_string(veq::splitlist("", ',').size()); }, "1", -1, ""},
      {"output name", [] { return veq::leadingblanksdropped("  a.lis"); }, "a.lis", -1, ""},
  };
  for (const Case& c : cases) {
    // Stays empty when f exits, and is then not compared.
    std::string got;
    const auto [said, code] = outcome([&] { got = c.f(); });
    EXPECT_EQ(code, c.code) << c.what;
    EXPECT_EQ(said, c.said) << c.what;
    if (code < 0) {
      EXPECT_EQ(got, c.value) << c.what;
    }
  }
}

// What f writes to a file.
std::string written(const std::function<void(FILE*)>& f) {
  FILE* fp = std::tmpfile();
  f(fp);
  // After writing, the position equals the number of bytes, so it has to be read before the rewind
  // sets it to zero.
  std::string s(static_cast<size_t>(std::ftell(fp)), '\0');
  std::rewind(fp);
  // Cut to what was actually read, so a short read shows as a shorter text and not as trailing
  // null characters.
  s.resize(std::fread(s.data(), 1, s.size(), fp));
  std::fclose(fp);
  return s;
}

TEST(CmdWrite, KeywordLines) {
  // The -1 is there for its sign: the constraint line prints it as 1, giving 1,1,0,3.
  const std::vector<int> codes{1, -1, 0, 3};
  // Serves two writers: as roles, 1, 2 and 0 print as O, P and I, the reverse of what lvrrole
  // reads; through name they become V1, V2 and V0.
  const std::vector<int> roles{1, 2, 0};
  // The third value has more digits than are written: with four decimals 0.123456 becomes 0.1235.
  const std::vector<double> row{1.0, -0.5, 0.123456};
  auto name = [](int v) { return "V" + std::to_string(v); };
  struct Case {
    const char* what;
    std::function<void(FILE*)> f;
    const char* text;
  };
  // An empty expected text means that the writer leaves the line out altogether, as for an unknown
  // package number or a sigma2 of 0. An empty name inside a list keeps its place instead, so SES,
  // nothing and X give SES//X.
  const Case cases[] = {
      {"header", [](FILE* fp) { veq::writecmdheader(fp, "hsb.mdm"); }, "#This command file was run with hsb.mdm\n"},
      {"key", [](FILE* fp) { veq::writekeyline(fp, "OUTPUT:", "a.lis"); }, "OUTPUT:a.lis\n"},
      {"yes or no", [](FILE* fp) { veq::writeynline(fp, "FULLOUTPUT:", false); }, "FULLOUTPUT:N\n"},
      {"no names", [](FILE* fp) { veq::writenamesline(fp, "LEVEL1WEIGHT:", ""); }, "LEVEL1WEIGHT:NONE\n"},
      {"names", [&](FILE* fp) { veq::writenamesline(fp, "PLAUSVALS:", veq::joinnames(roles, name)); },
       "PLAUSVALS:V1,V2,V0\n"},
      {"macro iterations", [](FILE* fp) { veq::writemacrolines(fp, veq::ProgramId::veq2, 1e-6, 1e-4, 100, 50, 1); },
       "STOPMICRO:0.0000010000\nSTOPMACRO:0.0001000000\nMACROIT:100,Y\nMICROIT:50\n"},
      {"linear iterations", [](FILE* fp) { veq::writelinearlines(fp, veq::ProgramId::veq2, 100, 1e-6, 2); },
       "NUMIT:100\nSTOPVAL:0.0000010000\nNONLIN:n\n"},
      {"package", [](FILE* fp) { veq::writeresfiltypeline(fp, veq::ProgramId::veq2, 3); }, "RESFILTYPE:SYSTAT\n"},
      {"unknown package", [](FILE* fp) { veq::writeresfiltypeline(fp, veq::ProgramId::veq2, 7); }, ""},
      {"residual file", [](FILE* fp) { veq::writeresfillines(fp, veq::ProgramId::veq2, 1, true, {"SES", "", "X"}, "r1.sav"); },
       "RESFIL1:Y/SES//X\nRESFIL1NAME:r1.sav\n"},
      {"no residual file", [](FILE* fp) { veq::writeresfillines(fp, veq::ProgramId::veq3, 3, false, {"X"}, "r3.sav"); }, "RESFIL3:N\n"},
      {"gamma row", [&](FILE* fp) { veq::writegammaline(fp, veq::ProgramId::veq2, 2, row); }, "GAMMA2:1.0000,-0.5000,0.1235\n"},
      {"constraints", [&](FILE* fp) { veq::writeconstrainline(fp, veq::ProgramId::veq2, false, codes); }, "CONSTRAIN:1,1,0,3\n"},
      {"no constraints", [&](FILE* fp) { veq::writeconstrainline(fp, veq::ProgramId::veq2, true, codes); }, "CONSTRAIN:N\n"},
      {"lvr roles", [&](FILE* fp) { veq::writelvrline(fp, "LVR-BETA:", true, roles); }, "LVR-BETA:O,P,I\n"},
      {"no lvr", [&](FILE* fp) { veq::writelvrline(fp, "LVR:", false, roles); }, "LVR:N\n"},
      {"sigma2 free", [](FILE* fp) { veq::writefixsigma2line(fp, veq::ProgramId::veq2, 0.0); }, ""},
      {"sigma2 fixed", [](FILE* fp) { veq::writefixsigma2line(fp, veq::ProgramId::veq2, 1.0); }, "FIXSIGMA2:1.000000\n"},
      {"deviance", [](FILE* fp) { veq::writedeviancelines(fp, veq::ProgramId::veq2, 1234.5, 4); }, "DEVIANCE:1234.500000\nDF:4\n"},
  };
  // The whole text is compared, so the order of the lines and the final line end are checked as
  // well.
  for (const Case& c : cases) EXPECT_EQ(written(c.f), c.text) << c.what;
}

}  // namespace
