#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "common/run/fatal.h"
#include "common/run/prompt.h"
#include "tests/support/testsupport.h"

namespace {

// Replaces standard input by the given text for the duration of a test.
class StdinFrom {
 public:
  explicit StdinFrom(const std::string& text) {
    path_ = testing::TempDir() + "/veq_stdin" + std::to_string(getpid()) + ".txt";
    FILE* fp = std::fopen(path_.c_str(), "wb");
    std::fwrite(text.data(), 1, text.size(), fp);
    std::fclose(fp);
    EXPECT_NE(std::freopen(path_.c_str(), "r", stdin), nullptr);
  }
  ~StdinFrom() { std::remove(path_.c_str()); }

 private:
  std::string path_;
};

TEST(Prompts, AskyesnoAcceptsYesAndNoInAnyCase) {
  testing::internal::CaptureStdout();
  {
    StdinFrom in("Yes\n");
    EXPECT_EQ(veq::askyesno("Q?"), 1);
  }
  {
    StdinFrom in("x\nNO\n");
    EXPECT_EQ(veq::askyesno("Q?"), 0);
  }
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "Q? Q? Q? ");
}

TEST(Prompts, TenthReadingIsTheLast) {
  testing::internal::CaptureStdout();
  {
    StdinFrom in("x\nx\nx\nx\nx\nx\nx\nx\nx\ny\n");
    EXPECT_EQ(veq::askyesno("Q?"), 1);
  }
  {
    StdinFrom in("x\nx\nx\nx\nx\nx\nx\nx\nx\nx\ny\n");
    EXPECT_EQ(veqtest::fatalcode([] { veq::askyesno("Q?"); }), 100);
  }
  {
    StdinFrom in("");  // end of input counts as an unusable answer
    EXPECT_EQ(veqtest::fatalcode([] { veq::askyesno("Q?"); }), 100);
  }
  testing::internal::GetCapturedStdout();
}

// The iteration-limit question: end of input is the answer no (-1), wherever it comes; a console
// user's answers count as with askyesno.
TEST(Prompts, AskyesnoeofTakesEndOfInputAsNo) {
  const struct {
    const char* input;
    int answer;
    const char* console;
  } cases[] = {
      {"", -1, "Q? \n"},
      {"x\n", -1, "Q? Q? \n"},
      {"y\n", 1, "Q? "},
      {"x\nNo\n", 0, "Q? Q? "},
      {"yes", 1, "Q? "},  // a last line without its line end
  };
  for (const auto& c : cases) {
    testing::internal::CaptureStdout();
    int a;
    {
      StdinFrom in(c.input);
      a = veq::askyesnoeof("Q?");
    }
    EXPECT_EQ(a, c.answer) << c.input;
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.console) << c.input;
  }
  testing::internal::CaptureStdout();
  {
    StdinFrom in("x\nx\nx\nx\nx\nx\nx\nx\nx\nx\n");
    EXPECT_EQ(veqtest::fatalcode([] { veq::askyesnoeof("Q?"); }), 100);
  }
  testing::internal::GetCapturedStdout();
}

TEST(Prompts, AsklongAndAskdoubleBounds) {
  testing::internal::CaptureStdout();
  {
    StdinFrom in("0\n6\nabc\n5\n");
    EXPECT_EQ(veq::asklong("n?", 1, 5), 5);
  }
  {
    StdinFrom in("abc\n");  // not a number counts as 0
    EXPECT_EQ(veq::asklong("n?", 0, 1), 0);
  }
  {
    StdinFrom in("1.5e9\n0.25\r\n");
    EXPECT_DOUBLE_EQ(veq::askdouble("x?", 0, 1), 0.25);
  }
  {
    StdinFrom in("3\n");  // a last line without its line end is still an answer
    EXPECT_EQ(veq::asklong("n?", 1, 5), 3);
  }
  testing::internal::GetCapturedStdout();
}

// An answer by its first letter: only the letters offered count; ten unusable readings end the run.
TEST(Prompts, AskletterTakesAnOfferedFirstLetter) {
  testing::internal::CaptureStdout();
  {
    StdinFrom in("\n3\n2nd\n");
    EXPECT_EQ(veq::askletter("c?", "012"), '2');
  }
  {
    StdinFrom in("1\n1\n1\n1\n1\n1\n1\n1\n1\n1\n0\n");
    EXPECT_EQ(veqtest::fatalcode([] { veq::askletter("c?", "02"); }), 100);
  }
  EXPECT_EQ(testing::internal::GetCapturedStdout().substr(0, 12), "c? c? c? c? ");
}

// Roles o, p, i in either case; invalid answers (end of input too) are counted across the calls
// that share the counter, and the one past ten ends the run with the caller's code.
TEST(Prompts, AskroleCountsInvalidAnswersAcrossQuestions) {
  testing::internal::CaptureStdout();
  {
    StdinFrom in("x\nOut\np\n\nI\n");
    int bad = 0;
    EXPECT_EQ(veq::askrole("r?", bad, 14), 1);
    EXPECT_EQ(veq::askrole("r?", bad, 14), 2);
    EXPECT_EQ(veq::askrole("r?", bad, 14), 0);
    EXPECT_EQ(bad, 2);
  }
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "r? Invalid response\nr? r? r? Invalid response\nr? ");
  testing::internal::CaptureStdout();
  {
    StdinFrom in("x\nx\nx\nx\nx\nx\n");  // then end of input
    int bad = 5;
    EXPECT_EQ(veqtest::fatalcode([&] { veq::askrole("r?", bad, 14); }), 14);
    EXPECT_EQ(bad, 11);
  }
  testing::internal::GetCapturedStdout();
}

TEST(Prompts, AskresfiltypeGivesTheKindCodes) {
  const int codes[6] = {0, 3, 5, 6, 8, 2};  // SYSTAT, SAS, SPSS, Stata, free format
  for (int k = 1; k <= 5; ++k) {
    testing::internal::CaptureStdout();
    int code;
    {
      StdinFrom in("9\n" + std::to_string(k) + "\n");
      code = veq::askresfiltype();
    }
    EXPECT_EQ(code, codes[k]);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.rfind("Enter type of stat package you will use:\n   for SYSTAT      enter 1\n", 0), 0u) << out;
    EXPECT_EQ(out.substr(out.size() - 12), "Type? Type? ");
  }
}

TEST(Prompts, AskresfiltypeWithoutFreeFormatEndsAtStata) {
  const int codes[5] = {0, 3, 5, 6, 8};  // SYSTAT, SAS, SPSS, Stata
  for (int k = 1; k <= 4; ++k) {
    testing::internal::CaptureStdout();
    int code;
    {
      StdinFrom in("5\n" + std::to_string(k) + "\n");
      code = veq::askresfiltype(false);
    }
    EXPECT_EQ(code, codes[k]);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Enter type of stat package you will use:\n   for SYSTAT      enter 1\n   for SAS         enter 2\n"
              "   for SPSS        enter 3\n   for Stata       enter 4\nType? Type? ");
  }
}

TEST(Prompts, ChoicemenuLayout) {
  veq::VarName13 list[] = {veq::makename("INTRCPT1"), veq::makename("A"), veq::makename("B"),
                           veq::makename("C"), veq::makename("D")};
  testing::internal::CaptureStdout();
  veq::choicemenu("Pick one", 4, list, 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "\nPick one\n The choices are: \n"
            " For        A enter  1    For        B enter  2    For        C enter  3   \n"
            " For        D enter  4   \n\n");
  testing::internal::CaptureStdout();
  veq::choicemenu("Pick", 3, list, 2);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "\nPick\n The choices are: \n"
            " For        A enter  1   " + std::string(25, ' ') + " For        C enter  3   \n\n");
  testing::internal::CaptureStdout();
  veq::choicemenu("Pick", 3, list, 3);  // an excluded last entry ends the menu
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "\nPick\n The choices are: \n"
            " For        A enter  1    For        B enter  2   \n\n");
}

}  // namespace

namespace {

// Console and response-file lines are capped like command-file lines: the longest line is taken
// (with or without a carriage return before its newline), one character more ends the run.
TEST(Prompts, LongestConsoleLine) {
  const std::string most(veq::kConsoleLineMax, 'a');
  struct {
    std::string input;
    int code;  // -1: the line is read
  } cases[] = {
      {most + "\n", -1},
      {most + "\r\n", -1},
      {most + "a\n", 100},
      {most + "aa", 100},
  };
  for (const auto& c : cases) {
    StdinFrom in(c.input);
    std::string line;
    testing::internal::CaptureStdout();
    const int code = veqtest::fatalcode([&] { veq::readconsoleline(line); });
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(code, c.code) << c.input.size();
    if (c.code < 0) {
      EXPECT_EQ(line, most);
    } else {
      EXPECT_NE(out.find("of the console input is longer than 16383 characters\n"), std::string::npos) << out;
    }
  }
}

}  // namespace

namespace {

// A file name asked for again until an existing file is named; ten readings, then the caller's
// code for no proper response. Both questions print the name that was not found.
struct FileAnswerCase {
  const char* given;     // name from the command line or the options ("" none); "@" the existing file
  const char* answers;   // console lines; "@" stands for the existing file
  bool mdmquestion;      // askmdmname instead of askexistingfile
  const char* expected;  // the name returned ("@" the existing file), or "" when the run ends
  const char* console;   // what the question printed
};

std::string withfile(std::string s, const std::string& file) {
  for (size_t p; (p = s.find('@')) != std::string::npos;) s.replace(p, 1, file);
  return s;
}

TEST(Prompts, FileQuestionsAskUntilTheFileExists) {
  const std::string file = testing::TempDir() + "/veq_exists" + std::to_string(getpid()) + ".dat";
  FILE* fp = std::fopen(file.c_str(), "wb");
  ASSERT_NE(fp, nullptr);
  std::fclose(fp);
  std::string nine, ten;
  for (int i = 0; i < 9; ++i) nine += "no : ";
  for (int i = 0; i < 10; ++i) ten += "\nEnter name of MDM file: ";
  const std::string noanswer = "no no.dat: " + nine;
  const FileAnswerCase cases[] = {
      {"@", "", false, "@", ""},
      {"no.dat", "@\n", false, "@", "no no.dat: "},
      {"", "x.dat\n@\n", false, "@", "no : no x.dat: "},
      {"no.dat", "", false, "", noanswer.c_str()},
      {"", "\nx.dat\n@\n", true, "@",
       "\nEnter name of MDM file: \nEnter name of MDM file:  x.dat does not exist.\nEnter name of MDM file: "},
      {"", "", true, "", ten.c_str()},
  };
  for (const FileAnswerCase& c : cases) {
    SCOPED_TRACE(std::string(c.given) + "|" + c.answers);
    testing::internal::CaptureStdout();
    std::string got;
    int code = 0;
    {
      StdinFrom in(withfile(c.answers, file));
      code = veqtest::fatalcode([&] {
        got = c.mdmquestion ? veq::askmdmname(14) : veq::askexistingfile("no %s: ", withfile(c.given, file), 14);
      });
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), withfile(c.console, file));
    EXPECT_EQ(code, *c.expected ? -1 : 14);
    if (*c.expected) {
      EXPECT_EQ(got, withfile(c.expected, file));
    }
  }
  std::remove(file.c_str());
}

}  // namespace
