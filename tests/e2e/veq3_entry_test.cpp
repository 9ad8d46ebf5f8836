// The run frame of veq3 seen from outside: options, job choice, the MDM file, exit codes.
#include <dirent.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runprog.h"

using e2e::binpath;
using e2e::runprog;

namespace {

// One run of veq3: the arguments and standard input to give it, and the exit code and output text
// to check. Both texts are matched as substrings, so the rest of the output may change freely.
struct Veq3Case {
  const char* name;
  std::vector<std::string> args;  // "@small.mdm" is the fixture copied into the work folder
  std::string input;
  // In the cases below, 14 goes with input that ends at a file name prompt, and 100 with the other
  // endings, including -v.
  int exitcode;
  const char* expect;  // must appear in the output
  const char* absent;  // must not appear (or nullptr)
};

// GoogleTest finds this overload by argument-dependent lookup and shows the case name in failures
// instead of a dump of the struct's bytes.
void PrintTo(const Veq3Case& c, std::ostream* os) { *os << c.name; }

class Veq3Entry : public testing::TestWithParam<Veq3Case> {};

TEST_P(Veq3Entry, ExitCodeAndMessage) {
  const Veq3Case& c = GetParam();
  e2e::WorkDir w;
  e2e::writefile(w.path("small.mdm"), e2e::readfile(std::string(VEQ_TEST_DATA) + "/veq3/small.mdm"));
  e2e::writefile(w.path("model.veq"), "LEVEL1:MATH=INTRCPT1+SES+RANDOM\n");
  e2e::writefile(w.path("notmdm.mdm"), "SSVEQ2 this is not a three-level file\n");
  e2e::writefile(w.path("tmpl.mdmt"), "#veq3 mdm creation template\n");
  // Answers for the responsefile case: n declines raw data, none.mdm does not exist, small.mdm is
  // accepted, and the answers run out at the non-linear question.
  e2e::writefile(w.path("answers.txt"), "n\nnone.mdm\nsmall.mdm\n");
  std::vector<std::string> args{binpath("veq3")};
  args.insert(args.end(), c.args.begin(), c.args.end());
  e2e::ProgOptions o;
  o.input = c.input;
  // The cases name their files without a folder, so the program has to run inside the work folder.
  o.cwd = w.dir;
  o.timeout = 20;
  auto r = runprog(args, o);
  EXPECT_EQ(r.exitcode, c.exitcode) << r.out;
  EXPECT_NE(r.out.find(c.expect), std::string::npos) << r.out;
  // The null check must come first, since std::string::find needs a valid C string.
  if (c.absent) {
    EXPECT_EQ(r.out.find(c.absent), std::string::npos) << r.out;
  }
  // Nothing but the inputs is left in the folder (no state file without -mi, no newcmd.veq from an
  // incomplete command file; a template that was read is written back as creatmdm.mdmt).
  DIR* d = opendir(w.dir.c_str());
  int files = 0;
  // Skipping names with a leading dot also drops the "." and ".." entries that readdir returns.
  while (dirent* e = readdir(d))
    if (e->d_name[0] != '.' && std::string(e->d_name) != "creatmdm.mdmt") ++files;
  closedir(d);
  // The five files written above; adding another input file means raising this number.
  EXPECT_EQ(files, 5);
}

// The usage text starts with the same binpath value that is passed as the program's first
// argument. The illegal case keeps a pointer into this string, so it must outlive the tests.
const std::string kUsage =
    "usage: " + binpath("veq3") + " [-p priority] [-r respfile] [-i 0|1] [-v] [-w] [-nowait] [mdm file] [command file]\n";

// GoogleTest builds test names from the lambda's result, so each case name must be unique and free
// of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Cases, Veq3Entry,
    testing::Values(
        Veq3Case{"version", {"-v", "-nowait"}, "", 100, "VEQ3 version 7.01\n\n", nullptr},
        Veq3Case{"illegal", {"-nowait", "-x"}, "", 100, kUsage.c_str(), nullptr},
        Veq3Case{"lastwithoutmi", {"-nowait", "-e"}, "", 100,
                 "-e (last multiple imputation) specified, but -m (multiple imputation) was not!\n", nullptr},
        Veq3Case{"miout", {"-nowait", "-mi200"}, "", 100, "usage: ", nullptr},
        Veq3Case{"minegative", {"-nowait", "-m", "i-1"}, "", 100, "usage: ", nullptr},
        Veq3Case{"emptystdin", {"-nowait"}, "", 100, "Unable to get a proper response!\n", nullptr},
        Veq3Case{"mdmaskedthenend", {"-nowait"}, "n\n", 14, "Unable to get a proper response\n", nullptr},
        Veq3Case{"mdmaskednames", {"-nowait"}, "n\nnone.mdm\n\nsmall.mdm\n", 100,
                 " none.mdm does not exist.", nullptr},
        Veq3Case{"responsefile", {"-nowait", "-r", "answers.txt"}, "", 100,
                 "Do you want to do a non-linear analysis? Unable to get a proper response!\n", nullptr},
        Veq3Case{"template", {"-nowait", "-r", "tmpl.mdmt"}, "", 100,
                 "You must select at least one level-2 variable!\n", nullptr},
        Veq3Case{"rawdata", {"-nowait"}, "y\n", 100, "Unable to get a proper response!\n", nullptr},
        Veq3Case{"missingmdm", {"-nowait", "gone.mdm"}, "", 14,
                 "mdm file gone.mdm does not exist.\n Enter new file name: ", nullptr},
        Veq3Case{"missingcmd", {"-nowait", "small.mdm", "gone.veq"}, "", 14,
                 "Batch file gone.veq does not exist.\n Enter new file name: ", nullptr},
        Veq3Case{"notmdm", {"-nowait", "notmdm.mdm"}, "", 100, "Not a valid mdm file: notmdm.mdm\n", nullptr},
        Veq3Case{"withcmd", {"-nowait", "small.mdm", "model.veq"}, "", 100,
                 "\n\nLevel-2 predictor variable specification\n", "non-linear"},
        Veq3Case{"mifirst", {"-nowait", "-mi0", "small.mdm"}, "", 100, "Do you want to do a non-linear analysis?",
                 "usage"}),
    [](const testing::TestParamInfo<Veq3Case>& i) { return std::string(i.param.name); });

}  // namespace
