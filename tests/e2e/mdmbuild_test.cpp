// veq2 -r with an ASCII creation template: the MDM file (checked by an independent reader of
// the layout), the statistics file VEQ2MDM.STS (checked against R) and the rewritten template.
#include <gtest/gtest.h>

#include "e2efixture.h"
#include "runprog.h"
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using e2e::readfile;
using e2e::writefile;

// The arguments reach snprintf as doubles, so a format may use floating conversions only. One with
// a single conversion ignores b, and text beyond 127 characters is cut.
std::string fmt(const char* f, double a, double b = 0) {
  char buf[128];
  std::snprintf(buf, sizeof buf, f, a, b);
  return buf;
}

// Seventeen significant digits bring a double back unchanged when the JSON is read, so the reader
// can compare without a rounding allowance from this side.
std::string num(double v) { return fmt("%.17g", v); }

struct Folder : e2e::WorkDir {
  // Runs a shell command in the folder; its exit status.
  int run(const std::string& cmd) const {
    // The && makes a failed cd give a nonzero status instead of running the command elsewhere.
    int st = std::system(("cd '" + dir + "' && " + cmd).c_str());
    // -1 cannot be mistaken for an exit status, which lies in 0..255.
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }
};

// Units SCH01..SCH06 with 2 + j % 3 records (x, y); SCH07 has no records; a record of an
// unknown unit XXX99 ends the level-1 file, which has Windows line ends and no final one.
struct Data {
  // Holds only the six units that must reach the MDM file; SCH07 and XXX99 exist in the raw text
  // alone, so expected values computed from here leave them out.
  std::vector<std::vector<std::vector<double>>> units;  // unit, record, variable
  std::string l1, l2;
  Data() {
    for (int j = 1; j <= 6; ++j) {
      std::vector<std::vector<double>> recs;
      // The unit sizes are 3, 4, 2, 3, 4, 2 for j = 1..6: 18 records in all and a largest unit of
      // 4, the figures the test expects.
      for (int i = 1; i <= 2 + j % 3; ++i) {
        // For j = 1, i = 1 this gives x = (10 % 11) / 2 = 5.0 and y = 6 - 4 + 0.25 = 2.25.
        // Multiples of 0.25 survive both the two printed decimals and binary storage, so the
        // values read back equal those kept in units.
        const double x = ((i * 7 + j * 3) % 11) / 2.0;
        const double y = ((i * 5 + j) % 13) - 4 + 0.25;
        recs.push_back({x, y});
        // The leading blank is the 1X of the template's level-1 format, and the two fields of
        // width 6 are its F6.2 items.
        l1 += "SCH0" + std::to_string(j) + fmt(" %6.2f%6.2f\r\n", x, y);
      }
      units.push_back(recs);
      l2 += "SCH0" + std::to_string(j) + fmt("%5.1f%5.1f\n", j * 1.5, j % 2);
    }
    // Keeping this unit would move the level-2 means from 5.25 and 0.5 to 6 and 4/7, so the
    // expected means also show that it is dropped.
    l2 += "SCH07 10.5  1.0\n";
    l1 += "XXX99   1.00  1.00";
  }
};

// Mixes line ends and letter case, and leaves out the vknown and mdmtype lines, which the
// rewritten template must then show with their values n and 0.
const char* const kTemplate =
    "#veq2 mdm creation template\r\n"
    "rawdattype:ascii\r\n"
    "l1fname:l1.dat\n"
    "l2fname:l2.dat\n"
    "numl1var:2\n"
    "numl2var:2\n"
    "l1format:(A5,1X,F6.2,F6.2)\n"
    "l2format:(a5,2f5.1)\n"
    "l1missing:n\n"
    "timeofdeletion:now\n"
    "mdmname:school.mdm\n"
    "*begin l1vars\nx\ny\n*end l1vars\n"
    "*begin l2vars\nw\nz\n*end l2vars\n";

// The values an independent reader must find in the file, as JSON.
std::string expectation(const Data& d) {
  std::ostringstream js;
  double sx = 0, sy = 0;
  int n = 0;
  // Sums run over records, not over unit means: with units of 2 to 4 records the two kinds of
  // grand mean would differ.
  for (const auto& u : d.units)
    for (const auto& r : u) sx += r[0], sy += r[1], ++n;
  js << "{\"n1\": 2, \"n2\": 2, \"N\": " << n << ", \"J\": 6, \"missingflag\": 0, \"deletenow\": 1,"
     << " \"mdmtype\": 0, \"spatialflag\": 0, \"rawdatatype\": 2, \"maxunitsize\": 4,"
     << " \"l1names\": [\"INTRCPT1    \", \"       X    \", \"       Y    \"],"
     << " \"l2names\": [\"INTRCPT2    \", \"       W    \", \"       Z    \"],"
     << " \"rawfilenames\": [\"l1.dat\", \"l2.dat\"],"
     << " \"l1means\": [" << num(sx / n) << ", " << num(sy / n) << "],"
     << " \"l2means\": [" << num(5.25) << ", " << num(0.5) << "], \"ids\": [";
  // Identifiers are expected right-aligned in 12 characters, here seven blanks and the five of
  // SCH01.
  for (int j = 1; j <= 6; ++j) js << (j > 1 ? ", " : "") << "\"       SCH0" << j << "\"";
  js << "], \"l2data\": [";
  for (int j = 1; j <= 6; ++j) js << (j > 1 ? ", " : "") << "[" << num(j * 1.5) << ", " << num(j % 2) << "]";
  js << "], \"blocks\": [";
  // One block per unit, in the same order as the ids: its record count, its own means and then its
  // raw records.
  for (size_t u = 0; u < d.units.size(); ++u) {
    const auto& recs = d.units[u];
    double mx = 0, my = 0;
    for (const auto& r : recs) mx += r[0], my += r[1];
    js << (u ? ", " : "") << "{\"count\": " << recs.size() << ", \"means\": [" << num(mx / recs.size()) << ", "
       << num(my / recs.size()) << "], \"records\": [";
    for (size_t i = 0; i < recs.size(); ++i) js << (i ? ", " : "") << "[" << num(recs[i][0]) << ", " << num(recs[i][1]) << "]";
    js << "]}";
  }
  js << "]}";
  return js.str();
}

TEST(MdmBuild, AsciiTemplateBuildsTheFile) {
  Folder f;
  ASSERT_FALSE(f.dir.empty());
  Data d;
  writefile(f.path("l1.dat"), d.l1);
  writefile(f.path("l2.dat"), d.l2);
  writefile(f.path("tmpl.mdmt"), kTemplate);
  const std::string veq2 = std::string(VEQ_BIN_DIR) + "/veq2";
  // VEQ_NOW fixes the clock for this one command, so the date and time lines of the statistics
  // file can be compared literally.
  ASSERT_EQ(f.run("VEQ_NOW=2026-03-04T05:06:07 '" + veq2 + "' -nowait -r tmpl.mdmt > out.txt 2>&1"), 0)
      << readfile(f.path("out.txt"));
  const std::string out = readfile(f.path("out.txt"));
  EXPECT_NE(out.find("     18 level-1 records have been processed\n"), std::string::npos) << out;
  EXPECT_NE(out.find("      6 level-2 records have been processed\n"), std::string::npos) << out;
  EXPECT_NE(out.find("There are extra messages in VEQ2MDM.STS.  Please examine this file."), std::string::npos);

  // The statistics file: the unknown unit, R's statistics, and the closing lines.
  const std::string sts = readfile(f.path("VEQ2MDM.STS"));
  // rfind with position 0 can match only at the very start, so this requires the message to be the
  // first line of the file.
  EXPECT_EQ(sts.rfind(" Group        XXX99 not in level-2 file.\n", 0), 0u) << sts;
  EXPECT_NE(sts.find("MDM template:  tmpl.mdmt\nMDM file name: school.mdm\nDate:          Mar 4, 2026\n"
                     "Time:          05:06:07\n"),
            std::string::npos)
      << sts;
  std::ifstream fx(std::string(VEQ_TEST_DATA) + "/veq2/mdm/e2e_stats.txt");
  int level, n, rows = 0;
  std::string name;
  double mean, sd, mn, mx;
  // A fixture that cannot be opened would skip this loop without a failure; the count of rows
  // checked after it rules that out.
  while (fx >> level >> name >> n >> mean >> sd >> mn >> mx) {
    ++rows;
    // Rebuilds the listing's label, the name right-aligned in 8 characters plus four blanks.
    // Fixture names must not exceed 8 characters, or the unsigned subtraction wraps.
    const std::string key = "  " + std::string(8 - name.size(), ' ') + name + "    ";
    size_t at = sts.find("LEVEL-" + std::to_string(level) + " DESCRIPTIVE");
    ASSERT_NE(at, std::string::npos);
    // Searching on from the level's heading, with a newline before the key, finds the row at a
    // line start and not a same-named text of an earlier section.
    at = sts.find("\n" + key, at);
    ASSERT_NE(at, std::string::npos) << name;
    std::istringstream line(sts.substr(at + 1 + key.size(), 80));
    int gn;
    double g[4];
    line >> gn >> g[0] >> g[1] >> g[2] >> g[3];
    EXPECT_EQ(gn, n) << name;
    const double want[4] = {mean, sd, mn, mx};
    // The allowance is half a unit of the second decimal, the rounding of a value printed with two
    // decimals, plus a little for floating-point error.
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(g[k], want[k], 0.005 + 1e-9) << name << " column " << k;
  }
  EXPECT_EQ(rows, 4);

  // The rewritten template, in the writer's form.
  EXPECT_EQ(readfile(f.path("creatmdm.mdmt")),
            "#VEQ2 MDM CREATION TEMPLATE\nvknown:n\nmdmtype:0\nrawdattype:ascii\nl1fname:l1.dat\nl2fname:l2.dat\n"
            "numl1var:2\nnuml2var:2\nl1format:(A5,1X,F6.2,F6.2)\nl2format:(a5,2f5.1)\nl1missing:n\n"
            "timeofdeletion:now\nmdmname:school.mdm\n*begin l1vars\n       X    \n       Y    \n*end l1vars\n"
            "*begin l2vars\n       W    \n       Z    \n*end l2vars\n");

  // The file as an independent reader of the layout sees it.
  writefile(f.path("expect.json"), expectation(d));
  const std::string reader = std::string(VEQ_TEST_DATA) + "/../mdmreader/readmdm.py";
  EXPECT_EQ(f.run("python3 '" + reader + "' school.mdm expect.json > reader.txt 2>&1"), 0)
      << readfile(f.path("reader.txt"));

  // The rewritten template repeats the build exactly.
  const std::string first = readfile(f.path("school.mdm"));
  // Runs without VEQ_NOW, so an equal result also shows that the MDM file does not depend on the
  // clock. The first file was read beforehand because this run writes the same name.
  ASSERT_EQ(f.run("'" + veq2 + "' -nowait -r creatmdm.mdmt > out2.txt 2>&1"), 0);
  EXPECT_EQ(readfile(f.path("school.mdm")), first);
}

// Each case gets a fresh folder and the common template, so only the raw data differ and the exit
// code can be traced to them.
TEST(MdmBuild, RefusedBuildsEndWithTheirCodes) {
  struct Case {
    const char* name;
    std::string l1, l2;
    int code;
  } cases[] = {
      {"empty level-1 file", "", "SCH01  1.0  1.0\n", 1},
      {"unsorted level-1 file", "SCH02   1.00  1.00\nSCH01   1.00  1.00\n", "SCH01  1.0  1.0\nSCH02  1.0  1.0\n", 100},
  };
  const std::string veq2 = std::string(VEQ_BIN_DIR) + "/veq2";
  for (const auto& c : cases) {
    Folder f;
    writefile(f.path("l1.dat"), c.l1);
    writefile(f.path("l2.dat"), c.l2);
    writefile(f.path("tmpl.mdmt"), kTemplate);
    EXPECT_EQ(f.run("'" + veq2 + "' -nowait -r tmpl.mdmt > out.txt 2>&1"), c.code) << c.name;
  }
}

}  // namespace

namespace {

// A termination request or Ctrl-C while the build reads a level-1 file that never ends (a pipe
// fed without end) ends the run promptly with code 100, leaving no scratch file behind.
TEST(MdmBuild, SignalDuringAnEndlessReadEndsTheBuild) {
  // Without this, the write after the reader has ended would kill the test process by SIGPIPE;
  // ignored, it makes write return -1, which ends the feeding loop.
  std::signal(SIGPIPE, SIG_IGN);
  for (int sig : {SIGTERM, SIGINT}) {
    Folder w;
    // A separate directory for TMPDIR lets the count at the end see scratch files alone, apart
    // from the inputs and listings in w.
    std::string tmp = e2e::makeworkdir();
    writefile(w.path("l2.dat"), "AA     1\n");
    writefile(w.path("t.mdmt"),
              "#VEQ2 MDM CREATION TEMPLATE\nrawdattype:ascii\nl1fname:l1.dat\nl2fname:l2.dat\nnuml1var:2\n"
              "numl2var:1\nl1format:(A2,2F6.0)\nl2format:(A2,F6.0)\nl1missing:n\ntimeofdeletion:now\n"
              "mdmname:t.mdm\n*begin l1vars\nx\ny\n*end l1vars\n*begin l2vars\nw\n*end l2vars\n");
    ASSERT_EQ(mkfifo(w.path("l1.dat").c_str(), 0600), 0);
    pid_t pid = fork();
    if (pid == 0) {
      // The child leaves through _exit, so it never runs the test program's exit handlers or
      // flushes its copied buffers. Code 127 marks a failed start and cannot pass for the expected
      // 100.
      if (chdir(w.dir.c_str()) != 0) _exit(127);
      setenv("TMPDIR", tmp.c_str(), 1);
      int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 1);
      execl(e2e::binpath("veq2").c_str(), "veq2", "-nowait", "-r", "t.mdmt", (char*)nullptr);
      _exit(127);
    }
    // Opening a pipe for writing blocks until a reader opens it, so the clock below starts only
    // once the program has reached its level-1 file.
    int fd = open(w.path("l1.dat").c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    std::string chunk;
    // Each record carries the same unit AA, so the reader never comes to the end of a unit either.
    for (int i = 0; i < 4096; ++i) chunk += "AA     1     2\n";
    auto start = std::chrono::steady_clock::now();
    bool sent = false;
    while (std::chrono::steady_clock::now() - start < std::chrono::seconds(20)) {
      // The 300 ms let the program get well into reading before the signal, which is sent once
      // only.
      if (!sent && std::chrono::steady_clock::now() - start > std::chrono::milliseconds(300)) {
        kill(pid, sig);
        sent = true;
      }
      if (write(fd, chunk.data(), chunk.size()) < 0) break;  // the reader has gone
    }
    // Closing before the wait gives a program that is still reading an end of file, so it is not
    // left waiting for more data.
    close(fd);
    int status = 0;
    waitpid(pid, &status, 0);
    // Requires an ordinary exit: a process killed by the signal's default action would fail here,
    // having had no chance to clean up.
    ASSERT_TRUE(WIFEXITED(status)) << sig;
    EXPECT_EQ(WEXITSTATUS(status), 100) << sig;
    EXPECT_EQ(e2e::filecount(tmp), 0u) << sig;
    // Removes a directory only when it is empty, which the preceding check expects.
    std::remove(tmp.c_str());
  }
}

}  // namespace
