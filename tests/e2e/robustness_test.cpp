// veq2 (and veq3 where they share the rule) under what a careful user or an attacker can do to a run: signals at every stage, a full
// disk or a file-size limit, outputs named like inputs, two runs in one folder, bad start values.
// Every case checks the exit code, the message and the files left behind.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2efixture.h"
#include "runprog.h"
#include "veq3support.h"

namespace {

namespace fs = std::filesystem;
using Work = e2e::WorkDir;
using Clock = std::chrono::steady_clock;

// The writing end of a FIFO, opened once the program under test has opened its reading end (at
// most 10 s of waiting); -1 when it never did. The descriptor is left blocking.
int openfifowriter(const std::string& path) {
  int fd = -1;
  for (auto t0 = Clock::now(); fd < 0 && Clock::now() - t0 < std::chrono::seconds(10);) {
    fd = open(path.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (fd >= 0) fcntl(fd, F_SETFL, 0);
  return fd;
}

// One run of veq2 -nowait in w, with a signal sent once the console shows `marker` (after
// `delay` seconds more), an answer written to standard input once it shows `question`, and a
// file-size limit when fsize >= 0. Standard input stays open until the program ends.
struct Action {
  int sig = 0;
  std::string marker;
  double delay = 0.0;
  std::string question;
  std::string answer;
  long fsize = -1;
  int sig2 = 0;  // sent in place of the answer when the question shows
  const char* prog = "veq2";
  bool noinput = false;  // standard input closed at once: no console to answer a question
};

struct Outcome {
  int code = -1;
  std::string out;
  double aftersignal = -1.0;  // seconds from the signal to the end of the process
};

Outcome runwith(const Work& w, const std::string& tmp, const std::vector<std::string>& args, const Action& a) {
  int inpipe[2], outpipe[2];
  if (pipe(inpipe) != 0 || pipe(outpipe) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    dup2(inpipe[0], 0);
    dup2(outpipe[1], 1);
    dup2(outpipe[1], 2);
    close(inpipe[1]);
    close(outpipe[0]);
    if (chdir(w.dir.c_str()) != 0) _exit(127);
    setenv("TMPDIR", tmp.c_str(), 1);
    setenv("VEQ_NOW", "2026-01-02T03:04:05", 1);
    if (a.fsize >= 0) {
      rlimit rl{static_cast<rlim_t>(a.fsize), static_cast<rlim_t>(a.fsize)};
      setrlimit(RLIMIT_FSIZE, &rl);
    }
    std::vector<std::string> all{e2e::binpath(a.prog), "-nowait"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& s : all) argv.push_back(s.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(inpipe[0]);
  close(outpipe[1]);
  if (a.noinput) close(inpipe[1]);
  signal(SIGPIPE, SIG_IGN);
  Outcome r;
  auto start = Clock::now();
  Clock::time_point seen{}, sent{}, asked{};
  bool marked = false, signalled = false, answered = false;
  char buf[4096];
  for (;;) {
    pollfd p{outpipe[0], POLLIN, 0};
    if (poll(&p, 1, 20) > 0) {
      ssize_t n = read(outpipe[0], buf, sizeof buf);
      if (n <= 0) break;
      r.out.append(buf, static_cast<size_t>(n));
    }
    auto now = Clock::now();
    if (a.sig && !marked && r.out.find(a.marker) != std::string::npos) {
      marked = true;
      seen = now;
    }
    if (marked && !signalled && std::chrono::duration<double>(now - seen).count() >= a.delay) {
      kill(pid, a.sig);
      signalled = true;
      sent = now;
    }
    if (!a.question.empty() && !answered && r.out.find(a.question) != std::string::npos) {
      if (a.sig2) {
        // Give the program time to wait on the console before the second signal (a loaded machine
        // may leave it unscheduled for a while after it printed the question).
        if (asked == Clock::time_point{}) asked = now;
        if (std::chrono::duration<double>(now - asked).count() < 1.0) continue;
        kill(pid, a.sig2);
        sent = now;
      } else {
        ssize_t wr = write(inpipe[1], a.answer.data(), a.answer.size());
        (void)wr;
      }
      answered = true;
    }
    if (std::chrono::duration<double>(now - start).count() > 120) {
      kill(pid, SIGKILL);
      break;
    }
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (signalled) r.aftersignal = std::chrono::duration<double>(Clock::now() - sent).count();
  if (!a.noinput) close(inpipe[1]);
  close(outpipe[0]);
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

// Files in a folder (temporaries included).
std::vector<std::string> listdir(const std::string& dir) {
  std::vector<std::string> v;
  for (const auto& e : fs::directory_iterator(dir)) v.push_back(e.path().filename().string());
  return v;
}

bool hastemporary(const std::string& dir) {
  for (const std::string& n : listdir(dir))
    if (n.rfind(".veqtmp_", 0) == 0) return true;
  return false;
}

// The em_rs data as fixed-format raw files and a creation template for mdmname.
void writeraw(const Work& w, const std::string& mdmname = "rs.mdm") {
  e2e::writerawfiles(w, "veq2/em_rs.csv", 3, 1);
  e2e::writefile(w.path("t.mdmt"), e2e::mdmtemplate(mdmname, {"Y", "X", "Z"}, {"W"}));
}

const char* const kRandomSlope =
    "LEVEL1:Y=INTRCPT1+X+Z+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+W+RANDOM/\nLEVEL2:X=INTRCPT2+W+RANDOM/\nLEVEL2:Z=INTRCPT2/\n";
const char* const kRandomIntercept = "LEVEL1:Y=INTRCPT1+X+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+RANDOM/\nLEVEL2:X=INTRCPT2/\n";

// A linear command file: iterations, the model, then the extra lines.
std::string linearcmd(const std::string& numit, const std::string& model, const std::string& extra) {
  return "NUMIT:" + numit + ",N\nSTOPVAL:" + (numit == "300000" ? "0" : "0.000001") + "\nNONLIN:n\n" + model +
         "LEV1OLS:0\nHYPOTH:n\nCONSTRAIN:N\nHETEROL1VAR:n\nLVR:n\nRESFIL1:N\nRESFIL2:N\nMLF:N\n"
         "PRINTVARIANCE-COVARIANCE:N\nFULLOUTPUT:N\n" + extra;
}

// A Bernoulli model on the em_rs data (Y above its median is a success) with many macro iterations.
void writebernoulli(const Work& w) {
  e2e::writerawfiles(w, "veq2/pql_bern.csv", 2, 1, {}, "b1.dat", "b2.dat");
  e2e::writefile(w.path("b.mdmt"), e2e::mdmtemplate("b.mdm", {"Y", "X"}, {"W"}, "b1.dat", "b2.dat"));
  std::ofstream(w.path("b.veq")) << "MACROIT:100000,N\nMICROIT:1000\nSTOPMICRO:0.000000001\nSTOPMACRO:0\n"
                                    "NONLIN:BERNOULLI\nLEVEL1:Y=INTRCPT1+X+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+W+RANDOM/\n"
                                    "LEVEL2:X=INTRCPT2/\nFIXSIGMA2:1.0\nHYPOTH:n\nLEV1OLS:0\nCONSTRAIN:N\nLVR:N\n"
                                    "RESFIL1:N\nRESFIL2:N\nPRINTVARIANCE-COVARIANCE:N\nFULLOUTPUT:N\nOUTPUT:b.lis\nTITLE:b\n";
}

class Robust : public ::testing::Test {
 protected:
  Work w;
  Work tmp;  // TMPDIR of the runs: must be empty afterwards
  Outcome run(const std::vector<std::string>& args, const Action& a = {}) {
    Outcome r = runwith(w, tmp.dir, args, a);
    return r;
  }
  void buildrs() {
    writeraw(w);
    Outcome b = run({"-r", "t.mdmt"});
    ASSERT_EQ(b.code, 0) << b.out;
  }
};

// Each signal at each stage ends the run at once with its message and code 100, and leaves no
// scratch or temporary file behind.
TEST_F(Robust, SignalTable) {
  buildrs();
  writebernoulli(w);
  ASSERT_EQ(run({"-r", "b.mdmt"}).code, 0);
  std::ofstream(w.path("endless.veq")) << linearcmd("300000", kRandomSlope, "OUTPUT:e.lis\nTITLE:endless\n");
  std::ofstream(w.path("unknown.veq")) << "NOSUCHWORD:1\n" << linearcmd("5", kRandomSlope, "OUTPUT:u.lis\nTITLE:u\n");
  const char* const kEm = "Should you wish to terminate";
  const char* const kMacro = "MACRO ITERATION 3";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    Action action;
    const char* message;
  } cases[] = {
      {"Ctrl-C at hitreturn", {"rs.mdm", "unknown.veq"}, {SIGINT, "Hit return to continue", 0.2, "", ""},
       "Program interrupted by Ctrl-C"},
      {"SIGTERM in EM", {"rs.mdm", "endless.veq"}, {SIGTERM, kEm, 0.3, "", ""}, "Program interrupted by termination request"},
      {"SIGQUIT in EM", {"rs.mdm", "endless.veq"}, {SIGQUIT, kEm, 0.3, "", ""}, "Program interrupted by Ctrl-Break"},
      // The first Ctrl-C asks; a second one before the answer ends the run.
      {"second Ctrl-C in EM",
       {"rs.mdm", "endless.veq"},
       {SIGINT, kEm, 0.3, "Enter 0 to stop iterating", "", -1, SIGINT},
       "Program interrupted by Ctrl-C"},
      // With no console to answer "Enter 0 to stop iterating", Ctrl-C in EM is the interrupt.
      {"Ctrl-C in EM without a console",
       {"rs.mdm", "endless.veq"},
       {SIGINT, kEm, 0.3, "", "", -1, 0, "veq2", true},
       "Program interrupted by Ctrl-C"},
      {"SIGTERM in PQL", {"b.mdm", "b.veq"}, {SIGTERM, kMacro, 0.1, "", ""}, "Program interrupted by termination request"},
      {"SIGQUIT in PQL", {"b.mdm", "b.veq"}, {SIGQUIT, kMacro, 0.1, "", ""}, "Program interrupted by Ctrl-Break"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome r = run(c.args, c.action);
    EXPECT_NE(r.out.find(std::string(c.message) + "\n"), std::string::npos)
        << r.out.substr(r.out.size() > 2000 ? r.out.size() - 2000 : 0);
    EXPECT_EQ(r.code, 100) << r.out.substr(r.out.size() > 2000 ? r.out.size() - 2000 : 0);
    EXPECT_EQ(r.out.find("Unable to get a proper response!"), std::string::npos);
    EXPECT_GE(r.aftersignal, 0.0);
    EXPECT_LT(r.aftersignal, 2.0);
    EXPECT_TRUE(listdir(tmp.dir).empty());
    EXPECT_FALSE(hastemporary(w.dir));
  }
}

// Ctrl-C during the command-file read: the file is a FIFO whose writer stays silent.
TEST_F(Robust, CtrlCWhileTheCommandFileIsRead) {
  buildrs();
  ASSERT_EQ(mkfifo(w.path("slow.veq").c_str(), 0600), 0);
  pid_t writer = fork();
  if (writer == 0) {
    int fd = open(w.path("slow.veq").c_str(), O_WRONLY);
    const char part[] = "NUMIT:5,N\nSTOPVAL:0.0001\n";
    ssize_t n = write(fd, part, sizeof part - 1);
    (void)n;
    sleep(30);
    _exit(0);
  }
  Outcome r = run({"rs.mdm", "slow.veq"}, {SIGINT, "", 0.5, "", ""});
  kill(writer, SIGKILL);
  waitpid(writer, nullptr, 0);
  EXPECT_EQ(r.code, 100) << r.out;
  EXPECT_NE(r.out.find("Program interrupted by Ctrl-C\n"), std::string::npos) << r.out;
  EXPECT_LT(r.aftersignal, 2.0);
  EXPECT_TRUE(listdir(tmp.dir).empty());
}

// A command file that never ends (a device, a binary file) is refused at its first over-long
// line instead of being read without bound.
TEST_F(Robust, EndlessCommandFileIsRefused) {
  buildrs();
  auto start = Clock::now();
  Outcome r = run({"rs.mdm", "/dev/zero"});
  EXPECT_EQ(r.code, 100) << r.out;
  EXPECT_NE(r.out.find("Line 1 of /dev/zero is longer than 16383 characters\n"), std::string::npos) << r.out;
  EXPECT_LT(std::chrono::duration<double>(Clock::now() - start).count(), 10.0);
  EXPECT_TRUE(listdir(tmp.dir).empty());
}

// Ctrl-C inside the EM iterations asks; answer 0 stops the iterations and the run reports.
TEST_F(Robust, CtrlCInEmWithAnswerZeroReports) {
  buildrs();
  std::ofstream(w.path("endless.veq")) << linearcmd("300000", kRandomSlope, "OUTPUT:e.lis\nTITLE:endless\n");
  Outcome r = run({"rs.mdm", "endless.veq"},
                  {SIGINT, "Should you wish to terminate", 0.3, "Enter 0 to stop iterating, 1 to exit now", "0\n"});
  EXPECT_EQ(r.code, 0) << r.out.substr(0, 3000);
  std::string lis = e2e::readfile(w.path("e.lis"));
  EXPECT_NE((r.out + lis).find("Iterations terminated prematurely from the keyboard."), std::string::npos);
  EXPECT_TRUE(listdir(tmp.dir).empty());
}

// VEQ4: Ctrl-C inside the EM iterations answered "1" (exit now) ends the run without results and
// must not end as a success.
TEST_F(Robust, Veq4CtrlCExitNowIsNotASuccess) {
  const std::string fit = std::string(VEQ_TEST_DATA) + "/veq4/fit/";
  std::ofstream(w.path("fit.mdm"), std::ios::binary) << e2e::readfile(fit + "fit.mdm");
  // STOPVAL 0 never settles (a change reads at least 1e-10): the iterations run until interrupted.
  std::ofstream(w.path("e4.veq")) << "NUMIT:300000,N\nSTOPVAL:0\nOUTPUT:e4.lis\n"
                                  << "LEVEL1:Y=INTRCPT1+X+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+RANDOM\n"
                                     "LEVEL3:INTRCPT2=INTRCPT3+RANDOM\nLEVEL4:INTRCPT3=INTRCPT4+RANDOM\n"
                                     "LEVEL2:X=INTRCPT2+RANDOM\nLEVEL3:INTRCPT2=INTRCPT3\nLEVEL4:INTRCPT3=INTRCPT4\n";
  Action a{SIGINT, "Should you wish to terminate", 0.3, "Enter 0 to stop iterating, 1 to exit now", "1\n"};
  a.prog = "veq4";
  Outcome r = run({"fit.mdm", "e4.veq"}, a);
  EXPECT_EQ(r.code, 100) << r.out.substr(r.out.size() > 2000 ? r.out.size() - 2000 : 0);
  EXPECT_NE(r.out.find("Enter 0 to stop iterating, 1 to exit now"), std::string::npos);
  EXPECT_TRUE(listdir(tmp.dir).empty());
}

// A full disk or a file-size limit ends the run with code 5; the previous file of that name
// is left as it was and no temporary is left behind.
TEST_F(Robust, WriteFailureTable) {
  buildrs();
  std::string mdm = e2e::readfile(w.path("rs.mdm"));
  std::ofstream(w.path("full.veq")) << linearcmd("100", kRandomSlope, "OUTPUT:/dev/full\nTITLE:full\n");
  std::ofstream(w.path("lim.veq")) << linearcmd("100", kRandomSlope, "OUTPUT:lim.lis\nTITLE:limited\n");
  struct Case {
    const char* name;
    std::vector<std::string> args;
    long fsize;
    const char* keep;  // a file that must keep its previous content
  } cases[] = {
      {"listing on a full disk", {"rs.mdm", "full.veq"}, -1, nullptr},
      // In memory (-i 1), so that the listing is the first file to reach the limit.
      {"listing over the size limit", {"-i", "1", "rs.mdm", "lim.veq"}, 3000, "lim.lis"},
      {"newcmd.veq over the size limit", {"rs.mdm", "lim.veq"}, 200, "newcmd.veq"},
      {"MDM over the size limit", {"-r", "t.mdmt"}, 20000, "rs.mdm"},
      // The statistics file of the build that failed would replace the last whole build's.
      {"statistics of a build over the size limit", {"-r", "t.mdmt"}, 20000, "VEQ2MDM.STS"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string before = "previous " + std::string(c.name) + "\n";
    if (c.keep) e2e::writefile(w.path(c.keep), before);
    Action a;
    a.fsize = c.fsize;
    Outcome r = run(c.args, a);
    EXPECT_EQ(r.code, 5) << r.out.substr(r.out.size() > 1500 ? r.out.size() - 1500 : 0);
    EXPECT_NE(r.out.find(" Unable to write. Full disk?\n"), std::string::npos);
    if (c.keep) {
      EXPECT_EQ(e2e::readfile(w.path(c.keep)), before);
    }
    EXPECT_FALSE(hastemporary(w.dir));
    EXPECT_TRUE(listdir(tmp.dir).empty());
  }
  e2e::writefile(w.path("rs.mdm"), mdm);
}

// An output that is one of the run's inputs is refused before anything is written; the input
// stays byte for byte as it was.
TEST_F(Robust, SameFileTable) {
  buildrs();
  std::ofstream(w.path("m.veq")) << linearcmd("100", kRandomSlope, "OUTPUT:m.lis\nTITLE:m\n");
  fs::create_hard_link(w.path("rs.mdm"), w.path("alias.mdm"));
  struct Case {
    const char* name;
    std::string cmd;       // command file text ("" for a build)
    std::string mdmname;   // MDMNAME of a build
    const char* input;     // the file that must not change
  } cases[] = {
      {"MDMNAME is the level-1 file", "", "l1.dat", "l1.dat"},
      {"MDMNAME is the level-2 file", "", "./l2.dat", "l2.dat"},
      {"MDMNAME is the template", "", "t.mdmt", "t.mdmt"},
      {"OUTPUT is the MDM file", linearcmd("100", kRandomSlope, "OUTPUT:./rs.mdm\nTITLE:x\n"), "", "rs.mdm"},
      {"OUTPUT is a link to the MDM file", linearcmd("100", kRandomSlope, "OUTPUT:alias.mdm\nTITLE:x\n"), "", "rs.mdm"},
      {"OUTPUT is the command file", linearcmd("100", kRandomSlope, "OUTPUT:c.veq\nTITLE:x\n"), "", "c.veq"},
      {"RESFIL1NAME is the MDM file",
       linearcmd("100", kRandomSlope, "RESFIL1:Y\nRESFIL1NAME:rs.mdm\nOUTPUT:x.lis\nTITLE:x\n"), "", "rs.mdm"},
      {"RESFIL2NAME is the command file",
       linearcmd("100", kRandomSlope, "RESFIL2:Y\nRESFIL2NAME:c.veq\nOUTPUT:x.lis\nTITLE:x\n"), "", "c.veq"},
      {"a vcv file is the command file",
       linearcmd("100", kRandomSlope, "PRINTVARIANCE-COVARIANCE:Y\nOUTPUT:x.lis\nTITLE:x\n"), "", "gamvc.dat"},
      {"OUTPUT is the level-1 raw file of the MDM file", linearcmd("100", kRandomSlope, "OUTPUT:./l1.dat\nTITLE:x\n"),
       "", "l1.dat"},
      {"RESFIL2NAME is the level-2 raw file of the MDM file",
       linearcmd("100", kRandomSlope, "RESFIL2:Y\nRESFIL2NAME:l2.dat\nOUTPUT:x.lis\nTITLE:x\n"), "", "l2.dat"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome r;
    std::string in = w.path(c.input);
    if (c.cmd.empty()) {
      writeraw(w, c.mdmname);
      std::string before = e2e::readfile(in);
      r = run({"-r", "t.mdmt"});
      EXPECT_EQ(e2e::readfile(in), before);
    } else {
      std::string cmdname = std::string(c.input) == "gamvc.dat" ? "gamvc.dat" : "c.veq";
      e2e::writefile(w.path(cmdname), c.cmd);
      std::string before = e2e::readfile(in);
      r = run({"rs.mdm", cmdname});
      EXPECT_EQ(e2e::readfile(in), before);
      EXPECT_FALSE(fs::exists(w.path("x.lis")));
      EXPECT_FALSE(fs::exists(w.path("newcmd.veq")));
    }
    EXPECT_EQ(r.code, 100) << r.out;
    EXPECT_NE(r.out.find("is the same file as the input file"), std::string::npos) << r.out;
    EXPECT_FALSE(hastemporary(w.dir));
  }
}

// Two outputs of one run under one name: refused before anything is written (one of them was
// silently lost), the message naming both.
TEST_F(Robust, OutputsOfOneNameAreRefused) {
  buildrs();
  struct Case {
    const char* name;
    const char* lines;
    const char* message;
  } cases[] = {
      {"RESFIL1NAME is OUTPUT", "RESFIL1:Y\nRESFIL1NAME:./x.lis\nOUTPUT:x.lis\n", "x.lis and ./x.lis"},
      {"RESFIL2NAME is OUTPUT", "RESFIL2:Y\nRESFIL2NAME:x.lis\nOUTPUT:x.lis\n", "x.lis and x.lis"},
      {"RESFIL1NAME is RESFIL2NAME", "RESFIL1:Y\nRESFIL1NAME:r.dat\nRESFIL2:Y\nRESFIL2NAME:r.dat\nOUTPUT:x.lis\n",
       "r.dat and r.dat"},
      {"OUTPUT is newcmd.veq", "OUTPUT:newcmd.veq\n", "newcmd.veq and newcmd.veq"},
      {"OUTPUT is a vcv file", "PRINTVARIANCE-COVARIANCE:Y\nOUTPUT:tauvc.dat\n", "tauvc.dat and tauvc.dat"},
      {"STARTVALS is OUTPUT", "STARTVALS:./x.lis\nOUTPUT:x.lis\n", "x.lis and ./x.lis"},
      {"STARTVALS is RESFIL2NAME", "RESFIL2:Y\nRESFIL2NAME:r.dat\nSTARTVALS:r.dat\nOUTPUT:x.lis\n", "r.dat and r.dat"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    e2e::writefile(w.path("c.veq"), linearcmd("100", kRandomSlope, std::string(c.lines) + "TITLE:x\n"));
    Outcome r = run({"rs.mdm", "c.veq"});
    EXPECT_EQ(r.code, 100) << r.out;
    EXPECT_NE(r.out.find(std::string("The output files ") + c.message + " are the same file. Unable to continue\n"),
              std::string::npos)
        << r.out;
    for (const char* f : {"x.lis", "r.dat", "newcmd.veq", "tauvc.dat"}) EXPECT_FALSE(fs::exists(w.path(f))) << f;
    EXPECT_FALSE(hastemporary(w.dir));
  }
}

// kill -9 in the middle of a build leaves the previous MDM file as it was.
TEST_F(Robust, KilledBuildKeepsThePreviousMdm) {
  // The level-1 file is a pipe that delivers part of the records and then stalls, so the build is
  // surely still running when it is killed, however fast it reads.
  {
    std::ofstream l2(w.path("l2.dat"));
    char b[64];
    for (int u = 1; u <= 2000; ++u) {
      std::snprintf(b, sizeof b, "%4d%10.4f\n", u, u * 0.01);
      l2 << b;
    }
  }
  ASSERT_EQ(mkfifo(w.path("l1.dat").c_str(), 0600), 0);
  std::atomic<bool> done{false};
  std::thread feeder([&] {
    int fd = openfifowriter(w.path("l1.dat"));
    if (fd < 0) return;
    char b[64];
    for (int u = 1; u <= 200 && !done; ++u)
      for (int i = 0; i < 100; ++i) {
        int n = std::snprintf(b, sizeof b, "%4d%10.4f%10.4f%10.4f\n", u, i * 0.1, u * 0.2, i * 0.3);
        if (write(fd, b, static_cast<size_t>(n)) != n) break;
      }
    while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    close(fd);
  });
  std::ofstream(w.path("t.mdmt")) << "#VEQ2 MDM CREATION TEMPLATE\nRAWDATTYPE:ASCII\nL1FNAME:l1.dat\nL2FNAME:l2.dat\n"
                                     "NUML1VAR:3\nNUML2VAR:1\nL1FORMAT:(A4,3F10.4)\nL2FORMAT:(A4,F10.4)\nL1MISSING:N\n"
                                     "MDMNAME:big.mdm\n*BEGIN L1VARS\nY\nX\nZ\n*END L1VARS\n*BEGIN L2VARS\nW\n*END L2VARS\n";
  const std::string before = "the previous MDM file\n";
  e2e::writefile(w.path("big.mdm"), before);
  Outcome r = run({"-r", "t.mdmt"}, {SIGKILL, "", 0.3, "", ""});
  done = true;
  feeder.join();
  ASSERT_EQ(r.code, 128 + SIGKILL) << "the build ended before it was killed";
  EXPECT_EQ(e2e::readfile(w.path("big.mdm")), before);
  // The scratch file of the build was unlinked when opened, and a build makes no named temporary.
  EXPECT_TRUE(listdir(tmp.dir).empty());
}

// kill -9 in the middle of a fit leaves nothing in TMPDIR: scratch files are unlinked when
// opened and a linear run makes no named temporary file.
TEST_F(Robust, KilledFitLeavesTmpdirClean) {
  buildrs();
  std::ofstream(w.path("endless.veq")) << linearcmd("300000", kRandomSlope, "OUTPUT:e.lis\nTITLE:endless\n");
  for (const char* memory : {"0", "1"}) {
    SCOPED_TRACE(memory);
    Outcome r = run({"-i", memory, "rs.mdm", "endless.veq"}, {SIGKILL, "Should you wish to terminate", 0.3, "", ""});
    ASSERT_EQ(r.code, 128 + SIGKILL) << r.out.substr(0, 2000);
    EXPECT_TRUE(listdir(tmp.dir).empty());
  }
}

// kill -9 while the listing is still a temporary leaves that temporary; the next run that writes
// in the folder removes it.
TEST_F(Robust, KilledRunsTemporaryIsRemovedByTheNextRun) {
  buildrs();
  std::ofstream(w.path("endless.veq")) << linearcmd("300000", kRandomSlope, "OUTPUT:e.lis\nTITLE:endless\n");
  Outcome r = run({"rs.mdm", "endless.veq"}, {SIGKILL, "Should you wish to terminate", 0.3, "", ""});
  ASSERT_EQ(r.code, 128 + SIGKILL) << r.out.substr(0, 2000);
  ASSERT_TRUE(hastemporary(w.dir));
  std::ofstream(w.path("m.veq")) << linearcmd("100", kRandomIntercept, "OUTPUT:m.lis\nTITLE:m\n");
  Outcome b = run({"rs.mdm", "m.veq"});
  ASSERT_EQ(b.code, 0) << b.out;
  EXPECT_FALSE(hastemporary(w.dir));
}

// A creation template without MDMNAME names no file to build: refused for either kind of
// build, before anything is written.
TEST_F(Robust, TemplateWithoutMdmNameIsRefused) {
  e2e::writerawfiles(w, "veq2/em_rs.csv", 3, 1);
  e2e::writefile(w.path("vk.dat"), "A1 1.0 0.5\nB1 2.0 0.7\nC1 1.5 0.4\n");
  std::string ascii = e2e::mdmtemplate("x.mdm", {"Y", "X", "Z"}, {"W"});
  ascii.erase(ascii.find("MDMNAME:x.mdm\n"), 14);
  const std::string vknown =
      "#VEQ2 MDM CREATION TEMPLATE\nVKNOWN:Y\nRAWDATTYPE:ASCII\nNUML1VAR:1\nNUML2VAR:0\nL1FORMAT:(A2,2F4.1)\n"
      "L1FNAME:vk.dat\n*BEGIN L1VARS\nD\n*END L1VARS\n*BEGIN L2VARS\n*END L2VARS\n";
  struct Case {
    const char* name;
    std::string text;
  } cases[] = {{"raw data files", ascii},
               {"empty MDMNAME", e2e::mdmtemplate("", {"Y", "X", "Z"}, {"W"})},
               {"known variances", vknown}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    e2e::writefile(w.path("t.mdmt"), c.text);
    Outcome r = run({"-r", "t.mdmt"});
    EXPECT_EQ(r.code, 100) << r.out;
    EXPECT_NE(r.out.find("No MDM file name was given!\n"), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists(w.path("VEQ2MDM.STS")));
    EXPECT_FALSE(hastemporary(w.dir));
    EXPECT_TRUE(listdir(tmp.dir).empty());
  }
}

// The files of a run that is interrupted or fails: data outputs are put in place only when
// complete, so the previous residual file stays; the listing (or a build's statistics file)
// is the record of the run and is put in place, ending with the interruption message.
TEST_F(Robust, FilesOfAnInterruptedOrFailedRun) {
  buildrs();
  const char* const kTerm = "Program interrupted by termination request\n";
  std::ofstream(w.path("endless.veq"))
      << linearcmd("300000", kRandomSlope, "OUTPUT:e.lis\nTITLE:endless\n")
      << "RESFIL1:Y\nRESFIL1NAME:r1.dat\nRESFIL2:Y\nRESFIL2NAME:r2.dat\nRESFILTYPE:FREEFORMAT\n";
  // A variance predictor constant over all records ends the run after its first macro pass.
  e2e::writefile(w.path("h.veq"),
                 "MACROIT:50,N\nMICROIT:500\nNONLIN:n\n" + std::string(kRandomIntercept) +
                     "HETEROL1VAR:W2\nHYPOTH:n\nLEV1OLS:0\nCONSTRAIN:N\nLVR:N\nRESFILTYPE:FREEFORMAT\nRESFIL1:Y\n"
                     "RESFIL1NAME:r1.dat\nRESFIL2:Y\nRESFIL2NAME:r2.dat\nFULLOUTPUT:N\nOUTPUT:h.lis\nTITLE:h\n");
  struct Case {
    const char* name;
    std::vector<std::string> args;
    Action action;
    const char* listing;  // the listing of the run
    const char* ending;   // the listing's last line
  } cases[] = {
      {"SIGTERM in EM", {"rs.mdm", "endless.veq"}, {SIGTERM, "Should you wish to terminate", 0.3, "", ""}, "e.lis",
       kTerm},
      {"fatal error after a macro pass", {"c.mdm", "h.veq"}, {}, "h.lis", nullptr},
      {"veq3: SIGTERM at the question of the iteration limit",
       {"rs3.mdm", "q.veq"},
       {SIGTERM, "Do you want to continue until convergence?", 0.3, "", "", -1, 0, "veq3"},
       "q.lis",
       kTerm},
  };
  // A three-level fit that stops at its iteration limit and asks whether to go on.
  e2e::buildmdm3(w, "veq3/v3_rs.csv", "rs3.mdm", {{2, "Y"}, {3, "X"}}, {{4, "W2"}}, {{5, "Z3"}});
  e2e::writefile(w.path("q.veq"),
                 "NUMIT:2\nSTOPVAL:0.0000000001\nLEVEL1:Y=INTRCPT1+X+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+W2+RANDOM/\n"
                 "LEVEL3:INTRCPT2=INTRCPT3+Z3+RANDOM/\nLEVEL3:W2=INTRCPT3/\nLEVEL2:X=INTRCPT2+W2+RANDOM/\n"
                 "LEVEL3:INTRCPT2=INTRCPT3/\nLEVEL3:W2=INTRCPT3/\nLEVEL1DELETION:NONE\nHYPOTH:n\nCONSTRAIN:N\n"
                 "LVR-BETA:N\nFULLOUTPUT:N\nTITLE:q\nRESFIL1:Y/X/W2/Z3\nRESFIL2:Y/W2/Z3\nRESFIL3:N\n"
                 "RESFILTYPE:FREEFORMAT\nRESFIL1NAME:r1.dat\nRESFIL2NAME:r2.dat\nOUTPUT:q.lis\n");
  // The MDM file of the second case: em_rs with a level-1 copy of a constant.
  e2e::writerawfiles(w, "veq2/em_rs.csv", 3, 1, [](std::vector<double>& row) { row[2] = 1.5; }, "c1.dat", "c2.dat");
  std::string ct = e2e::mdmtemplate("c.mdm", {"Y", "X", "W2"}, {"W"}, "c1.dat", "c2.dat");
  e2e::writefile(w.path("c.mdmt"), ct);
  ASSERT_EQ(run({"-r", "c.mdmt"}).code, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* f : {"r1.dat", "r2.dat"}) e2e::writefile(w.path(f), std::string("previous ") + f + "\n");
    e2e::writefile(w.path(c.listing), "previous listing\n");
    Outcome r = run(c.args, c.action);
    EXPECT_EQ(r.code, 100) << r.out.substr(r.out.size() > 2000 ? r.out.size() - 2000 : 0);
    for (const char* f : {"r1.dat", "r2.dat"})
      EXPECT_EQ(e2e::readfile(w.path(f)), std::string("previous ") + f + "\n");
    const std::string lis = e2e::readfile(w.path(c.listing));
    EXPECT_NE(lis.find("Program:"), std::string::npos) << lis.substr(0, 500);
    if (c.ending) {
      ASSERT_GE(lis.size(), std::strlen(c.ending));
      EXPECT_EQ(lis.substr(lis.size() - std::strlen(c.ending)), c.ending);
    }
    EXPECT_FALSE(hastemporary(w.dir));
    EXPECT_TRUE(listdir(tmp.dir).empty());
  }
}

// An interrupted build: the previous MDM file stays, and so does the statistics file of the last
// whole build; the console says why the build ended.
TEST_F(Robust, InterruptedBuildKeepsTheMdmAndTheStatistics) {
  {
    std::ofstream l2(w.path("l2.dat"));
    for (int u = 1; u <= 20; ++u) l2 << (u < 10 ? "   " : "  ") << u << "    1.0000\n";
  }
  ASSERT_EQ(mkfifo(w.path("l1.dat").c_str(), 0600), 0);
  std::atomic<bool> done{false};
  std::thread feeder([&] {
    int fd = openfifowriter(w.path("l1.dat"));
    if (fd < 0) return;
    const char line[] = "   1    1.0000    2.0000    3.0000\n";
    ssize_t n = write(fd, line, sizeof line - 1);
    (void)n;
    while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    close(fd);
  });
  std::ofstream(w.path("t.mdmt")) << "#VEQ2 MDM CREATION TEMPLATE\nRAWDATTYPE:ASCII\nL1FNAME:l1.dat\nL2FNAME:l2.dat\n"
                                     "NUML1VAR:3\nNUML2VAR:1\nL1FORMAT:(A4,3F10.4)\nL2FORMAT:(A4,F10.4)\nL1MISSING:N\n"
                                     "MDMNAME:big.mdm\n*BEGIN L1VARS\nY\nX\nZ\n*END L1VARS\n*BEGIN L2VARS\nW\n*END L2VARS\n";
  e2e::writefile(w.path("big.mdm"), "the previous MDM file\n");
  e2e::writefile(w.path("VEQ2MDM.STS"), "the previous statistics\n");
  Outcome r = run({"-r", "t.mdmt"}, {SIGTERM, "", 0.5, "", ""});
  done = true;
  feeder.join();
  EXPECT_EQ(r.code, 100) << r.out;
  EXPECT_NE(r.out.find("Program interrupted by termination request\n"), std::string::npos) << r.out;
  EXPECT_EQ(e2e::readfile(w.path("big.mdm")), "the previous MDM file\n");
  EXPECT_EQ(e2e::readfile(w.path("VEQ2MDM.STS")), "the previous statistics\n");
  EXPECT_FALSE(hastemporary(w.dir));
  EXPECT_TRUE(listdir(tmp.dir).empty());
}

// Two runs of different models started together in one folder: every output file afterwards
// is wholly one run's.
TEST_F(Robust, TwoRunsInOneFolder) {
  buildrs();
  std::ofstream(w.path("a.veq")) << linearcmd("100", kRandomSlope, "PRINTVARIANCE-COVARIANCE:Y\nOUTPUT:o.lis\nTITLE:model A\n");
  std::ofstream(w.path("b.veq")) << linearcmd("100", kRandomIntercept,
                                              "PRINTVARIANCE-COVARIANCE:Y\nOUTPUT:o.lis\nTITLE:model B\n");
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    pid_t pa = fork();
    if (pa == 0) _exit(runwith(w, tmp.dir, {"rs.mdm", "a.veq"}, {}).code);
    Outcome b = run({"rs.mdm", "b.veq"});
    int status = 0;
    waitpid(pa, &status, 0);
    ASSERT_EQ(b.code, 0) << b.out;
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The listing: one title, one run header, and the fixed-effects table of that model.
    std::string lis = e2e::readfile(w.path("o.lis"));
    bool isa = lis.find("Problem Title: model A") != std::string::npos;
    bool isb = lis.find("Problem Title: model B") != std::string::npos;
    EXPECT_NE(isa, isb);
    size_t first = lis.find("Program:");
    EXPECT_EQ(lis.find("Program:", first + 1), std::string::npos);
    // newcmd.veq: one model's lines, in one piece.
    std::string cmd = e2e::readfile(w.path("newcmd.veq"));
    bool cmda = cmd.find("TITLE:model A\n") != std::string::npos;
    bool cmdb = cmd.find("TITLE:model B\n") != std::string::npos;
    EXPECT_NE(cmda, cmdb) << cmd;
    EXPECT_NE(cmd.find(cmda ? "LEVEL2:X=INTRCPT2+W+RANDOM/" : "LEVEL2:X=INTRCPT2/"), std::string::npos) << cmd;
    // gamvc.dat: the gammas and F rows of one model (A has 5 gammas, B 2).
    std::ifstream g(w.path("gamvc.dat"));
    std::vector<std::vector<double>> rows;
    for (std::string line; std::getline(g, line);) {
      std::istringstream ls(line);
      std::vector<double> row;
      for (double x; ls >> x;) row.push_back(x);
      rows.push_back(row);
    }
    ASSERT_FALSE(rows.empty());
    const size_t F = rows[0].size();
    EXPECT_TRUE(F == 5 || F == 2) << F;
    EXPECT_EQ(rows.size(), F + 1);
    for (const auto& row : rows) EXPECT_EQ(row.size(), F);
    EXPECT_FALSE(hastemporary(w.dir));
  }
}

// Start values that cannot start the iterations: the starting-values message and code 100.
TEST_F(Robust, BadStartValues) {
  buildrs();
  struct Case {
    const char* name;
    std::string file;
  } cases[] = {
      {"sigma2 nan", "#SIGMA2\nnan\n#TAU\n1\n0 1\n#GAMMA\n1\n1\n1\n1\n1\n"},
      {"sigma2 negative", "#SIGMA2\n-5\n#TAU\n1\n0 1\n#GAMMA\n1\n1\n1\n1\n1\n"},
      {"tau inf", "#SIGMA2\n5\n#TAU\ninf\n0 1\n#GAMMA\n1\n1\n1\n1\n1\n"},
      {"gamma overflow", "#SIGMA2\n5\n#TAU\n1\n0 1\n#GAMMA\n1\n1e400\n1\n1\n1\n"},
      {"line too long", "#SIGMA2\n5" + std::string(20000, ' ') + "1\n#TAU\n1\n0 1\n#GAMMA\n1\n1\n1\n1\n1\n"},
  };
  std::ofstream(w.path("s.veq")) << linearcmd("100", kRandomSlope, "STARTVALS:sv.dat\nOUTPUT:s.lis\nTITLE:s\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    e2e::writefile(w.path("sv.dat"), c.file);
    Outcome r = run({"rs.mdm", "s.veq"});
    EXPECT_EQ(r.code, 100) << r.out.substr(r.out.size() > 1500 ? r.out.size() - 1500 : 0);
    bool msg = r.out.find("Please check your starting value file!") != std::string::npos ||
               r.out.find("is longer than") != std::string::npos;
    EXPECT_TRUE(msg) << r.out.substr(r.out.size() > 1500 ? r.out.size() - 1500 : 0);
    EXPECT_EQ(e2e::readfile(w.path("sv.dat")), c.file);
  }
}

}  // namespace

namespace {

// -h and --help print the program's usage line, which names every option the program takes, and
// end the run with code 0 at once (no pause, no question).
TEST(Usage, HelpPrintsTheUsageLine) {
  const std::string kCommon = " [-p priority] [-r respfile]";
  const std::string kTail = " [-v] [-w] [-nowait] [mdm file] [command file]\n";
  const struct {
    const char* prog;
    std::string options;
  } cases[] = {
      {"veq2", kCommon + " [-i 0|1] [-v] [-w ] [-nowait] [mdm file] [command file]\n"},
      {"veq3", kCommon + " [-i 0|1]" + kTail},
      {"veq4", kCommon + kTail},
      {"zuk2", kCommon + kTail},
      {"zuk3", kCommon + kTail},
      {"veqzuk", kCommon + kTail},
      {"nokt", kCommon + kTail},
      {"nokt2", kCommon + kTail},
  };
  for (const auto& c : cases) {
    for (const char* ask : {"-h", "--help"}) {
      SCOPED_TRACE(std::string(c.prog) + " " + ask);
      e2e::WorkDir w;
      e2e::ProgOptions o;
      o.cwd = w.dir;
      o.timeout = 10;
      const std::string bin = e2e::binpath(c.prog);
      const e2e::ProgResult r = e2e::runprog({bin, ask}, o);
      EXPECT_EQ(r.exitcode, 0) << r.out;
      // zuk3 ends every exit with an empty line.
      const std::string usage = "usage: " + bin + c.options;
      EXPECT_EQ(r.out.substr(0, usage.size()), usage);
      EXPECT_EQ(r.out.find_first_not_of(" \n", usage.size()), std::string::npos) << r.out;
    }
  }
}

}  // namespace
