// The programs where the caller's standard streams and names are not the usual ones: standard
// input, output and error closed (`<&-`), a console pipe whose reader ends (`| head -c 1`), a
// name longer than its folder allows, and an output that cannot be created late in a run.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "runprog.h"

namespace {

namespace fs = std::filesystem;
using e2e::readfile;

const std::string kExamples = fs::path(VEQ_TEST_DATA).parent_path().parent_path().string() + "/examples/";

void copyexamples(const e2e::WorkDir& w, const std::vector<std::string>& names) {
  for (const std::string& n : names) fs::copy_file(kExamples + n, w.path(n));
}

// prog's command line run by the shell in w, with the shell's redirections after it.
e2e::ProgResult shell(const e2e::WorkDir& w, const std::string& line) {
  e2e::ProgOptions o;
  o.cwd = w.dir;
  o.env = {"VEQ_NOW=2026-01-02T03:04:05"};
  o.timeout = 60;
  return e2e::runprog({"/bin/bash", "-c", line}, o);
}

std::string bin(const std::string& prog) { return "'" + e2e::binpath(prog) + "' -nowait "; }

std::vector<std::string> filesin(const e2e::WorkDir& w) {
  std::vector<std::string> v;
  for (const auto& e : fs::directory_iterator(w.dir)) v.push_back(e.path().filename().string());
  return v;
}

// With standard input closed, the first file a run opens took its descriptor, and the console's
// questions read that file: the listing's name came from the bytes of the MDM file.
TEST(Streams, ClosedInputIsTheEndOfTheConsole) {
  const e2e::WorkDir w;
  copyexamples(w, {"cross3.mdmt", "cross3.veq", "cross3_l1.dat", "cross3_row.dat", "cross3_col.dat", "cross3_clus.dat"});
  ASSERT_EQ(shell(w, bin("zuk3") + "-r cross3.mdmt </dev/null").exitcode, 0);
  const std::string cmd = readfile(w.path("cross3.veq"));
  std::string noout;
  for (size_t at = 0; at < cmd.size();) {
    const size_t nl = cmd.find('\n', at);
    const std::string line = cmd.substr(at, nl == std::string::npos ? std::string::npos : nl - at + 1);
    if (line.rfind("OUTPUT:", 0) != 0) noout += line;
    at = nl == std::string::npos ? cmd.size() : nl + 1;
  }
  e2e::writefile(w.path("q.veq"), noout);
  const std::vector<std::string> before = filesin(w);
  const e2e::ProgResult r = shell(w, bin("zuk3") + "cross3.mdm q.veq <&-");
  EXPECT_EQ(r.exitcode, 100) << r.out;
  EXPECT_NE(r.out.find("no console input"), std::string::npos) << r.out;
  std::vector<std::string> after = filesin(w);
  std::sort(after.begin(), after.end());
  std::vector<std::string> want = before;
  std::sort(want.begin(), want.end());
  EXPECT_EQ(after, want);
}

// With all three closed, the MDM file being written took descriptor 1 and the console's
// statistics went into its middle; the build ended with 0. Now the file fits again.
TEST(Streams, ClosedOutputKeepsTheConsoleOutOfTheFiles) {
  const e2e::WorkDir w;
  copyexamples(w, {"occ.mdmt", "occ.nkt", "occ_l1.dat", "occ_l2.dat", "occ_l3.dat"});
  ASSERT_EQ(shell(w, bin("nokt2") + "-r occ.mdmt <&- >&- 2>&-").exitcode, 0);
  const std::string mdm = readfile(w.path("occ.mdm"));
  EXPECT_EQ(mdm.find("DESCRIPTIVE STATISTICS"), std::string::npos);
  ASSERT_EQ(shell(w, bin("nokt2") + "occ.mdm occ.nkt </dev/null >/dev/null").exitcode, 0);
  const std::string usual = readfile(w.path("occ.lis"));
  EXPECT_NE(usual.find("Summary of Model Fit"), std::string::npos) << usual;
  // The fit's console lines ("Computing . . ., please wait") went into its listing.
  EXPECT_EQ(shell(w, bin("nokt2") + "occ.mdm occ.nkt <&- >&- 2>&-").exitcode, 0);
  EXPECT_EQ(readfile(w.path("occ.lis")), usual);
}

// A console pipe whose reader has ended killed the run by SIGPIPE (exit 141) before its listing.
TEST(Streams, AConsolePipeThatEndsDoesNotEndTheRun) {
  const e2e::WorkDir w;
  copyexamples(w, {"occ.mdmt", "occ.nkt", "occ_l1.dat", "occ_l2.dat", "occ_l3.dat"});
  ASSERT_EQ(shell(w, bin("nokt2") + "-r occ.mdmt </dev/null").exitcode, 0);
  // Standard output a pipe whose reading end is closed before the run starts.
  const e2e::ProgResult r = shell(
      w, "python3 -c 'import os, subprocess, sys; r, w = os.pipe(); os.close(r); "
         "sys.exit(subprocess.run(sys.argv[1:], stdout=w, stdin=subprocess.DEVNULL).returncode % 256)' '" +
             e2e::binpath("nokt2") + "' -nowait occ.mdm occ.nkt");
  EXPECT_EQ(r.exitcode, 0) << r.out;
  EXPECT_NE(readfile(w.path("occ.lis")).find("Summary of Model Fit"), std::string::npos);
}

// An output name longer than the folder allows is refused before the fit, with the message of an
// output that cannot be created; it failed only at the end, as "Unable to write. Full disk?".
// A residual file that cannot be created late in the run leaves the reason in the listing.
TEST(Streams, OutputsThatCannotBeMadeAreRefusedWithTheirReason) {
  const e2e::WorkDir w;
  copyexamples(w, {"occ.mdmt", "occ.nkt", "occ_l1.dat", "occ_l2.dat", "occ_l3.dat"});
  ASSERT_EQ(shell(w, bin("nokt2") + "-r occ.mdmt </dev/null").exitcode, 0);
  const std::string cmd = readfile(w.path("occ.nkt"));
  const std::string longname = std::string(300, 'L') + ".lis";
  std::string withlong = cmd;
  const size_t at = withlong.find("OUTPUT:");
  ASSERT_NE(at, std::string::npos);
  withlong.replace(at, withlong.find('\n', at) - at, "OUTPUT:" + longname);
  e2e::writefile(w.path("long.nkt"), withlong);
  const e2e::ProgResult r = shell(w, bin("nokt2") + "occ.mdm long.nkt </dev/null");
  EXPECT_EQ(r.exitcode, 100) << r.out;
  EXPECT_NE(r.out.find("Unable to open " + longname + " for writing"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("log-likelihood function at iteration"), std::string::npos) << r.out;


  // veq2's level-2 residual file, opened once the fit is done.
  const e2e::WorkDir v;
  copyexamples(v, {"demo.mdmt", "demo.veq"});
  ASSERT_EQ(shell(v, "'" + e2e::binpath("gendemo") + "' 40 10 7 . >/dev/null").exitcode, 0);
  ASSERT_EQ(shell(v, bin("veq2") + "-r demo.mdmt </dev/null").exitcode, 0);
  std::string demo = readfile(v.path("demo.veq"));
  const size_t r2 = demo.find("RESFIL2:N");
  ASSERT_NE(r2, std::string::npos);
  const std::string resname = std::string(300, 'R') + ".dat";
  demo.replace(r2, 9, "RESFIL2:Y\nRESFIL2NAME:" + resname);
  e2e::writefile(v.path("r.veq"), demo);
  const e2e::ProgResult late = shell(v, bin("veq2") + "demo.mdm r.veq </dev/null");
  EXPECT_EQ(late.exitcode, 100) << late.out;
  const std::string reason = "Unable to open " + resname + " for writing";
  EXPECT_NE(late.out.find(reason), std::string::npos) << late.out;
  EXPECT_NE(readfile(v.path("demo.lis")).find(reason), std::string::npos);
}

// A TMPDIR that does not exist: the console names that folder as the reason of code 6.
TEST(Streams, AMissingTemporaryFolderIsNamed) {
  const e2e::WorkDir v;
  copyexamples(v, {"demo.mdmt", "demo.veq"});
  ASSERT_EQ(shell(v, "'" + e2e::binpath("gendemo") + "' 20 10 7 . >/dev/null").exitcode, 0);
  ASSERT_EQ(shell(v, bin("veq2") + "-r demo.mdmt </dev/null").exitcode, 0);
  const e2e::ProgResult r = shell(v, "TMPDIR=/no-such-veq-folder " + bin("veq2") + "demo.mdm demo.veq </dev/null");
  EXPECT_EQ(r.exitcode, 6) << r.out;
  EXPECT_NE(r.out.find("/no-such-veq-folder: No such file or directory"), std::string::npos) << r.out;
}

}  // namespace
