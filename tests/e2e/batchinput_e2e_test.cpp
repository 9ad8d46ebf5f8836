// Batch runs as a new user makes them: the demo's template and command file with one mistake each,
// run with an empty standard input. Each run ends once, with the code and the message that names
// the mistake; a run may repeat the command file it wrote (newcmd.veq).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "runprog.h"

namespace {

namespace fs = std::filesystem;

const std::string kExamples = fs::path(VEQ_TEST_DATA).parent_path().parent_path().string() + "/examples/";

// text with the first occurrence of from replaced by to (from must occur).
std::string edited(std::string text, const std::string& from, const std::string& to) {
  size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

struct Mistake {
  const char* name;
  int levels;        // 2: veq2 and the demo, 3: veq3 and demo3
  bool intemplate;   // the edit is made in the template (else in the command file)
  const char* from;  // text of the example file ...
  const char* to;    // ... replaced by this
  int code;          // exit code of the run that meets the mistake
  const char* said;  // on the console
};

void PrintTo(const Mistake& m, std::ostream* os) { *os << m.name; }

class BatchMistake : public testing::TestWithParam<Mistake> {};

// Builds the demo MDM file from the (edited) template, then fits the (edited) command file.
TEST_P(BatchMistake, EndsOnceNamingIt) {
  const Mistake& m = GetParam();
  e2e::WorkDir w;
  e2e::ProgOptions o;
  o.cwd = w.dir;
  o.timeout = 60;
  const std::string prog = m.levels == 2 ? "veq2" : "veq3";
  const std::string stem = m.levels == 2 ? "demo" : "demo3";
  if (m.levels == 2) ASSERT_EQ(e2e::runprog({e2e::binpath("gendemo"), "20", "6", "7", "."}, o).exitcode, 0);
  else ASSERT_EQ(e2e::runprog({e2e::binpath("gendemo3"), "6", "3", "5", "7", "."}, o).exitcode, 0);
  fs::create_directory(w.path("adir"));
  std::string templ = e2e::readfile(kExamples + stem + ".mdmt");
  std::string cmd = e2e::readfile(kExamples + stem + ".veq");
  if (m.intemplate) templ = edited(templ, m.from, m.to);
  else cmd = edited(cmd, m.from, m.to);
  e2e::writefile(w.path("t.mdmt"), templ);
  e2e::writefile(w.path("c.veq"), cmd);
  e2e::ProgResult r = e2e::runprog({e2e::binpath(prog), "-nowait", "-r", "t.mdmt"}, o);
  if (!m.intemplate || m.code == 0) {
    ASSERT_EQ(r.exitcode, 0) << r.out;
    if (m.intemplate) {
      EXPECT_NE(r.out.find(m.said), std::string::npos) << r.out;
    }
    r = e2e::runprog({e2e::binpath(prog), "-nowait", stem + ".mdm", "c.veq"}, o);
    if (m.intemplate) {
      EXPECT_EQ(r.exitcode, 0) << r.out;
      return;
    }
  }
  EXPECT_EQ(r.exitcode, m.code) << r.out;
  EXPECT_NE(r.out.find(m.said), std::string::npos) << r.out;
  // Said once, not asked again and again.
  if (m.code == 100) {
    EXPECT_EQ(r.out.find("Unable to get a proper response"), std::string::npos) << r.out;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BatchMistake,
    testing::Values(
        Mistake{"v2keywordmissing", 2, false, "HETEROL1VAR:N\n", "", 100,
                "\nHETEROL1VAR: not given and no console input\n"},
        Mistake{"v2outputmissing", 2, false, "OUTPUT:demo.lis\n", "", 100, "\nOUTPUT: not given and no console input\n"},
        // The mistyped model line is ignored; its first LEVEL2: line ends the run, naming itself.
        Mistake{"v2misspelledlevel1", 2, false, "LEVEL1:", "LEVL1:", 8,
                "Unrecognized control word, ignored: LEVL1:Y=INTRCPT1+X+RANDOM\nHit return to continue "
                "The model line that line 6 continues is missing or mistyped: LEVEL2:INTRCPT1=INTRCPT2+W+RANDOM/\n"},
        Mistake{"v2bernoullioutcomenot01", 2, false, "NUMIT:1000,N\nSTOPVAL:0.0000001\nNONLIN:N\n",
                "MACROIT:5,N\nMICROIT:5\nNONLIN:BERNOULLI\n", 100,
                "\nThe outcome variable must have values between 0 and 1.\n"},
        Mistake{"v2misspelledmissing", 2, true, "L1MISSING:N", "L1MISING:N", 0,
                "Warning: line 9 of t.mdmt holds no template keyword and is ignored: L1MISING:N\n"},
        Mistake{"v2formatcount", 2, true, "L1FORMAT:(A6,3F10.4)", "L1FORMAT:(A6,2F10.4)", 100,
                "The level-1 format (A6,2F10.4) reads 2 values but NUML1VAR: gives 3!\n"},
        Mistake{"v2level2format", 2, true, "L2FORMAT:(A6,F10.4)", "L2FORMAT:(A6,2F10.4)", 100,
                "The level-2 format (A6,2F10.4) reads 2 values but NUML2VAR: gives 1!\n"},
        Mistake{"v2rawdirectory", 2, true, "L1FNAME:demo_l1.dat", "L1FNAME:adir", 100, "adir is a directory\n"},
        Mistake{"v2rawmissing", 2, true, "L2FNAME:demo_l2.dat", "L2FNAME:none.dat", 9, "none.dat does not exist\n"},
        Mistake{"v2librarydevice", 2, true, "RAWDATTYPE:ASCII\nL1FNAME:demo_l1.dat",
                "RAWDATTYPE:OTHER\nL1FNAME:/dev/urandom/delim", 100, "/dev/urandom cannot be opened for reading!\n"},
        Mistake{"v2librarydirectory", 2, true, "RAWDATTYPE:ASCII\nL1FNAME:demo_l1.dat",
                "RAWDATTYPE:OTHER\nL1FNAME:adir/delim", 100, "adir is a directory\n"},
        Mistake{"v3keywordmissing", 3, false, "HYPOTH:N\n", "", 100, "\nHYPOTH: not given and no console input\n"},
        // The question stands for the keyword VEQ3 reads.
        Mistake{"v3lvrmissing", 3, false, "LVR-BETA:N\n", "", 100, "\nLVR-BETA: not given and no console input\n"},
        Mistake{"v3misspelledlevel1", 3, false, "LEVEL1:", "LEVL1:", 8,
                "Unrecognized control word, ignored: LEVL1:Y=INTRCPT1+X+RANDOM\nHit return to continue "
                "The model line that line 5 continues is missing or mistyped: LEVEL2:INTRCPT1=INTRCPT2+W+RANDOM/\n"},
        Mistake{"v3misspelledmissing", 3, true, "L1MISSING:N", "L1MISING:N", 0,
                "Warning: line 12 of t.mdmt holds no template keyword and is ignored: L1MISING:N\n"},
        Mistake{"v3formatcount", 3, true, "NUML3VAR:1", "NUML3VAR:2", 100,
                "The level-3 format (A6,F10.4) reads 1 values but NUML3VAR: gives 2!\n"},
        Mistake{"v3rawmissing", 3, true, "L3FNAME:demo3_l3.dat", "L3FNAME:none.dat", 9, "none.dat does not exist\n"}),
    [](const testing::TestParamInfo<Mistake>& i) { return std::string(i.param.name); });

// The command file the README presents as the one that repeats a run may be given back to the
// program: it is read whole before newcmd.veq is replaced. The fit is the same.
TEST(BatchInput, NewcmdRepeatsTheRun) {
  for (int levels : {2, 3}) {
    e2e::WorkDir w;
    e2e::ProgOptions o;
    o.cwd = w.dir;
    o.env = {"VEQ_NOW=2026-01-02T03:04:05"};
    const std::string prog = e2e::binpath(levels == 2 ? "veq2" : "veq3");
    const std::string stem = levels == 2 ? "demo" : "demo3";
    if (levels == 2) ASSERT_EQ(e2e::runprog({e2e::binpath("gendemo"), "20", "6", "7", "."}, o).exitcode, 0);
    else ASSERT_EQ(e2e::runprog({e2e::binpath("gendemo3"), "6", "3", "5", "7", "."}, o).exitcode, 0);
    for (const char* ext : {".mdmt", ".veq"}) fs::copy_file(kExamples + stem + ext, w.path(stem + ext));
    ASSERT_EQ(e2e::runprog({prog, "-nowait", "-r", stem + ".mdmt"}, o).exitcode, 0);
    e2e::ProgResult r = e2e::runprog({prog, "-nowait", stem + ".mdm", stem + ".veq"}, o);
    ASSERT_EQ(r.exitcode, 0) << r.out;
    const std::string first = e2e::readfile(w.path(stem + ".lis"));
    const std::string cmd = e2e::readfile(w.path("newcmd.veq"));
    r = e2e::runprog({prog, "-nowait", stem + ".mdm", "newcmd.veq"}, o);
    ASSERT_EQ(r.exitcode, 0) << levels << "\n" << r.out;
    EXPECT_EQ(e2e::readfile(w.path("newcmd.veq")), cmd) << levels;
    EXPECT_EQ(edited(first, stem + ".veq", "newcmd.veq"), e2e::readfile(w.path(stem + ".lis"))) << levels;
    // An output that is an input is still refused: the listing named as the command file.
    e2e::writefile(w.path("self.veq"), edited(cmd, "OUTPUT:" + stem + ".lis", "OUTPUT:self.veq"));
    r = e2e::runprog({prog, "-nowait", stem + ".mdm", "self.veq"}, o);
    EXPECT_EQ(r.exitcode, 100) << r.out;
    EXPECT_NE(r.out.find("is the same file as the input file"), std::string::npos) << r.out;
  }
}

}  // namespace
