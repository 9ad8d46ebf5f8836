/*
 * Checks how a command line is split into option letters, arguments and a stopping index, and how
 * the file given to -r is told apart as a template or console input. Each table row runs the
 * option loop to its end and compares everything it yielded, printed messages included. Both parts
 * work on process-wide state: the parser's position lives in veq::opt, and a response file takes
 * over stdin.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/run/options.h"

namespace {

// results and optargs run in parallel, one entry per call that returned something other than -1;
// optind counts the program name as index 0.
struct OptCase {
  const char* name;
  std::vector<std::string> args;  // without argv[0]
  std::string results;            // option letters returned, '?' for errors
  std::vector<std::string> optargs;  // argument of each result ("" for none)
  int optind;                     // after the last call
  std::string printed;
};

// GoogleTest finds this overload through the argument's namespace and shows the row's name when a
// case fails.
void PrintTo(const OptCase& c, std::ostream* os) { *os << c.name; }

class GetoptCases : public testing::TestWithParam<OptCase> {};

TEST_P(GetoptCases, SplitsTheCommandLine) {
  const OptCase& c = GetParam();
  std::vector<std::string> store{"veq2"};
  store.insert(store.end(), c.args.begin(), c.args.end());
  std::vector<char*> argv;
  // The pointers refer into the strings of store, so store must not grow or change from here on.
  for (auto& s : store) argv.push_back(s.data());
  argv.push_back(nullptr);
  // The parser carries its place from call to call, so each row has to start from a fresh state.
  veq::opt = veq::OptState{};
  testing::internal::CaptureStdout();
  std::string got;
  std::vector<std::string> args;
  int ch;
  while ((ch = veq::getopt(static_cast<int>(store.size()), argv.data())) != -1) {
    got.push_back(static_cast<char>(ch));
    args.push_back(veq::opt.optarg && ch != '?' ? veq::opt.optarg : "");
    // Ends the loop if the parser never returns -1; no row expects more than two results.
    if (got.size() > 10) break;
  }
  std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(got, c.results);
  EXPECT_EQ(args, c.optargs);
  EXPECT_EQ(veq::opt.optind, c.optind);
  EXPECT_EQ(printed, c.printed);
}

// A letter that takes an argument swallows the rest of its word: -nowait gives n with "owait", and
// a.mdm stays at index 2. A double dash is consumed (index 2), a lone dash is left as an operand
// (index 1).
INSTANTIATE_TEST_SUITE_P(
    Table, GetoptCases,
    testing::Values(
        OptCase{"separate", {"-v", "-w", "file"}, "vw", {"", ""}, 3, ""},
        OptCase{"grouped", {"-vw"}, "vw", {"", ""}, 2, ""},
        OptCase{"missingarg", {"-r"}, "?", {""}, 2, "option requires an argument -- r\n"},
        OptCase{"illegal", {"-x"}, "?", {""}, 2, "illegal option -- x\n"},
        OptCase{"colon", {"-:"}, "?", {""}, 2, "illegal option -- :\n"},
        OptCase{"doubledash", {"--", "-v"}, "", {}, 2, ""},
        OptCase{"lonedash", {"-", "-v"}, "", {}, 1, ""},
        OptCase{"argseparate", {"-p", "h"}, "p", {"h"}, 3, ""},
        OptCase{"argjoined", {"-ph"}, "p", {"h"}, 2, ""},
        OptCase{"nowait", {"-nowait", "a.mdm"}, "n", {"owait"}, 2, ""},
        OptCase{"mijoined", {"-mi3", "-e"}, "me", {"i3", ""}, 3, ""},
        OptCase{"uppercase", {"-V", "-R", "f"}, "VR", {"", "f"}, 4, ""},
        OptCase{"noopts", {"a.mdm", "b.veq"}, "", {}, 1, ""}),
    [](const testing::TestParamInfo<OptCase>& i) { return std::string(i.param.name); });

}  // namespace

namespace {

// -r F: a creation template (header matched in either case, at the start of its first line) is
// left to the caller; any other file becomes the console input.
TEST(OptionR, TellsATemplateFromAResponseFile) {
  // The process id keeps test processes running at the same time off each other's file.
  const std::string dir = testing::TempDir() + "/veq_optr" + std::to_string(getpid());
  struct Case {
    const char* first;
    bool istemplate;
  } cases[] = {{"#VEQ9 MDM CREATION TEMPLATE\n", true},
               {"#veq9 mdm creation template, more\n", true},
               {" #VEQ9 MDM CREATION TEMPLATE\n", false},
               {"y\n", false},
               {"", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first);
    const std::string f = dir + ".txt";
    FILE* fp = std::fopen(f.c_str(), "wb");
    ASSERT_NE(fp, nullptr);
    std::fputs(c.first, fp);
    std::fputs("second line\n", fp);
    std::fclose(fp);
    EXPECT_EQ(veq::templateorresponse(f.c_str(), "#VEQ9 MDM CREATION TEMPLATE"), c.istemplate);
    if (!c.istemplate) {
      // The response file is read from its first line on.
      char line[80] = {0};
      ASSERT_NE(std::fgets(line, sizeof line, stdin), nullptr);
      // With an empty first string the file begins at "second line".
      EXPECT_EQ(std::string(line), *c.first ? std::string(c.first) : std::string("second line\n"));
    }
    // stdin may still be open on this file; POSIX lets the name go while the open stream stays
    // usable.
    std::remove(f.c_str());
  }
}

}  // namespace
