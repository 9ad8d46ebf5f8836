// A termination request ends a run of veq2 or veq3 at every stage: EM, PQL macro iterations,
// Laplace, EM-Laplace, quadrature and an MDM build, with code 100, the interrupt's message, the
// inputs unchanged and no scratch file left. Raw files that never end or never deliver (a device,
// a pipe whose writer stays silent) end every reader with a message, never a hang.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "e2efixture.h"
#include "runprog.h"

namespace {

using Clock = std::chrono::steady_clock;
using e2e::readfile;
using e2e::writefile;

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// Whether process pid has a handler of its own for sig (the SigCgt mask of /proc/<pid>/status).
// Until the program has installed it, a request would end the process by default, which says
// nothing about the program, so no request is sent before (a loaded machine can take seconds).
bool catches(pid_t pid, int sig) {
  FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
  if (!f) return false;
  char line[256];
  unsigned long long mask = 0;
  bool found = false;
  while (std::fgets(line, sizeof line, f)) {
    if (std::sscanf(line, "SigCgt: %llx", &mask) == 1) {
      found = true;
      break;
    }
  }
  std::fclose(f);
  return found && ((mask >> (sig - 1)) & 1ULL) != 0;
}

// What is done to a run: the signal is sent once the program catches it, the console shows marker
// and delay seconds more have passed (with marker empty: delay seconds after the handler shows). With pause, the run is
// stopped first and resumed after the signal, so that a stage of a few milliseconds is still
// running when the request arrives.
struct Poke {
  std::string marker;
  double delay = 0.0;
  bool pause = false;
  bool signal = true;
  int sig = SIGTERM;  // a closed terminal sends SIGHUP
};

struct Outcome {
  int code = -1;
  std::string out;
  double aftersignal = -1.0;  // seconds from the signal to the end of the process
  bool signalled = false;
};

Outcome runpoked(const std::string& dir, const std::string& tmp, const std::string& prog,
                 const std::vector<std::string>& args, const Poke& p, double limit = 60.0) {
  int outpipe[2];
  if (pipe(outpipe) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    int devnull = open("/dev/null", O_RDONLY);
    dup2(devnull, 0);
    dup2(outpipe[1], 1);
    dup2(outpipe[1], 2);
    close(outpipe[0]);
    if (chdir(dir.c_str()) != 0) _exit(127);
    setenv("TMPDIR", tmp.c_str(), 1);
    setenv("VEQ_NOW", "2026-01-02T03:04:05", 1);
    // Line-buffered output, so that a stage's lines show while it runs.
    std::vector<std::string> all{"/usr/bin/stdbuf", "-oL", e2e::binpath(prog), "-nowait"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& s : all) argv.push_back(s.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(outpipe[1]);
  Outcome r;
  const auto start = Clock::now();
  Clock::time_point seen{}, sent{};
  bool marked = false;
  char buf[4096];
  for (;;) {
    pollfd pf{outpipe[0], POLLIN, 0};
    if (poll(&pf, 1, 10) > 0) {
      ssize_t n = read(outpipe[0], buf, sizeof buf);
      if (n <= 0) break;
      r.out.append(buf, static_cast<size_t>(n));
    }
    const auto now = Clock::now();
    if (p.signal && !marked && r.out.find(p.marker) != std::string::npos && catches(pid, p.sig)) {
      marked = true;
      seen = now;
    }
    if (marked && !r.signalled && seconds(seen, now) >= p.delay) {
      if (p.pause) kill(pid, SIGSTOP);
      kill(pid, p.sig);
      if (p.pause) kill(pid, SIGCONT);
      r.signalled = true;
      sent = now;
    }
    if (seconds(start, now) > limit) {
      kill(pid, SIGKILL);
      break;
    }
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (r.signalled) r.aftersignal = seconds(sent, Clock::now());
  close(outpipe[0]);
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

std::string tail(const std::string& s) { return s.substr(s.size() > 1500 ? s.size() - 1500 : 0); }

// A fixed pseudo-random stream, so that the data are the same on every run.
struct Lcg {
  uint64_t s;
  double next() {
    s = s * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<double>(s >> 11) / 9007199254740992.0;
  }
};

// A Bernoulli outcome with a unit effect u, x in (-0.5, 0.5).
double outcome(Lcg& g, double eta) { return g.next() < 1.0 / (1.0 + std::exp(-eta)) ? 1.0 : 0.0; }

// Two-level data: 300 units of 10 records (Y, X) with W at level 2, and the template of b2.mdm.
void writetwolevel(const e2e::WorkDir& w) {
  Lcg g{12345};
  std::string l1, l2;
  char b[80];
  for (int j = 1; j <= 300; ++j) {
    const double u = g.next() - 0.5, wv = g.next();
    std::snprintf(b, sizeof b, "%4d%10.4f\n", j, wv);
    l2 += b;
    for (int i = 0; i < 10; ++i) {
      const double x = g.next() - 0.5;
      std::snprintf(b, sizeof b, "%4d%10.4f%10.4f\n", j, outcome(g, 0.3 + 2 * u + x + 0.5 * wv), x);
      l1 += b;
    }
  }
  writefile(w.path("l1.dat"), l1);
  writefile(w.path("l2.dat"), l2);
  writefile(w.path("t2.mdmt"),
            "#VEQ2 MDM CREATION TEMPLATE\nRAWDATTYPE:ASCII\nL1FNAME:l1.dat\nL2FNAME:l2.dat\nNUML1VAR:2\nNUML2VAR:1\n"
            "L1FORMAT:(A4,2F10.4)\nL2FORMAT:(A4,F10.4)\nL1MISSING:N\nMDMNAME:b2.mdm\n*BEGIN L1VARS\nY\nX\n*END L1VARS\n"
            "*BEGIN L2VARS\nW\n*END L2VARS\n");
}

// Three-level data: 40 schools of 6 classes of 10 records, and the template of b3.mdm.
void writethreelevel(const e2e::WorkDir& w) {
  Lcg g{777};
  std::string l1, l2, l3;
  char b[80];
  for (int k = 1; k <= 40; ++k) {
    const double v = g.next() - 0.5;
    std::snprintf(b, sizeof b, "%4d%10.4f\n", k, g.next());
    l3 += b;
    for (int c = 1; c <= 6; ++c) {
      const double u = 2 * (g.next() - 0.5);
      std::snprintf(b, sizeof b, "%4d%4d%10.4f\n", k, c, g.next());
      l2 += b;
      for (int i = 0; i < 10; ++i) {
        const double x = g.next() - 0.5;
        std::snprintf(b, sizeof b, "%4d%4d%10.4f%10.4f\n", k, c, outcome(g, 0.3 + u + v + x), x);
        l1 += b;
      }
    }
  }
  writefile(w.path("m1.dat"), l1);
  writefile(w.path("m2.dat"), l2);
  writefile(w.path("m3.dat"), l3);
  writefile(w.path("t3.mdmt"),
            "#VEQ3 MDM CREATION TEMPLATE\nrawdattype:ascii\nl1fname:m1.dat\nl2fname:m2.dat\nl3fname:m3.dat\n"
            "numl1var:2\nnuml2var:1\nnuml3var:1\nl1format:(A4,A4,2F10.4)\nl2format:(A4,A4,F10.4)\n"
            "l3format:(A4,F10.4)\nl1missing:n\nmdmname:b3.mdm\n*begin l1vars\nY\nX\n*end l1vars\n*begin l2vars\nW\n"
            "*end l2vars\n*begin l3vars\nZ\n*end l3vars\n");
}

const char* const kModel2 =
    "LEVEL1:Y=INTRCPT1+X+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+W+RANDOM/\nLEVEL2:X=INTRCPT2/\nHYPOTH:n\nLEV1OLS:0\n"
    "CONSTRAIN:N\nLVR:N\nRESFIL1:N\nRESFIL2:N\nPRINTVARIANCE-COVARIANCE:N\nFULLOUTPUT:N\nOUTPUT:o2.lis\nTITLE:t\n";
const char* const kPql2 = "NONLIN:BERNOULLI\nFIXSIGMA2:1.0\nMICROIT:1000\nSTOPMICRO:0.000001\n";
const char* const kModel3 =
    "LEVEL1:Y=INTRCPT1+X+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+W+RANDOM/\nLEVEL3:INTRCPT2=INTRCPT3+RANDOM/\n"
    "LEVEL3:W=INTRCPT3/\nLEVEL2:X=INTRCPT2/\nLEVEL3:INTRCPT2=INTRCPT3/\nLEVEL1DELETION:NONE\nRESFIL2:N\nRESFIL3:N\n"
    "HYPOTH:n\nCONSTRAIN:N\nLVR-BETA:N\nFULLOUTPUT:N\nOUTPUT:o3.lis\nTITLE:t\n";
const char* const kPql3 = "NONLIN:BERNOULLI\nFIXSIGMA2:1\nMICROIT:500\nSTOPMICRO:0.000001\n";

// The command files of the stages. A STOPMACRO of 0 can never be met, so the macro iterations
// run to their limit; the later stages follow a PQL fit that converges.
std::map<std::string, std::string> commandfiles() {
  const std::string pql2 = std::string("MACROIT:100,N\n") + kPql2 + "STOPMACRO:0.00000001\n";
  const std::string pql3 = std::string("MACROIT:100,N\n") + kPql3 + "STOPMACRO:0.00000001\n";
  return {
      {"em2.veq", std::string("NUMIT:300000,N\nSTOPVAL:0\nNONLIN:n\nHETEROL1VAR:n\n") + kModel2},
      {"pql2.veq", std::string("MACROIT:100000,N\n") + kPql2 + "STOPMACRO:0\n" + kModel2},
      {"lap6.veq", pql2 + "LAPLACE6:Y,100000\n" + kModel2},
      {"lap8.veq", pql2 + "LAPLACE6:Y,0\nLAPLACE8:Y,100000\n" + kModel2},
      {"agq2.veq", pql2 + "AGQ:Y,100000,40\n" + kModel2},
      {"eml2.veq", pql2 + "LAPLACE:Y,100000\n" + kModel2},
      {"em3.veq", std::string("NUMIT:100000,N\nSTOPVAL:0\n") + kModel3},
      {"pql3.veq", std::string("MACROIT:100000,N\n") + kPql3 + "STOPMACRO:0\n" + kModel3},
      {"lap3.veq", pql3 + "LAPLACE:Y,100000\n" + kModel3},
      {"agq3.veq", pql3 + "AGQ:Y,100000,20\n" + kModel3},
  };
}

// Writes level-1 records of unit ID id to the pipe name, one after the other, until stop is
// raised or the reader has gone.
struct EndlessFeeder {
  std::atomic<bool> stop{false};
  std::thread t;
  EndlessFeeder(const std::string& name, const std::string& id) {
    t = std::thread([this, name, id] {
      int fd = -1;
      while (fd < 0 && !stop) {
        fd = open(name.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      if (fd < 0) return;
      fcntl(fd, F_SETFL, 0);
      std::string block;
      char b[80];
      for (int i = 0; i < 200; ++i) {
        std::snprintf(b, sizeof b, "%s%10.4f%10.4f\n", id.c_str(), static_cast<double>(i % 2), (i % 17) * 0.01);
        block += b;
      }
      while (!stop)
        if (write(fd, block.data(), block.size()) < 0) break;
      close(fd);
    });
  }
  ~EndlessFeeder() {
    stop = true;
    t.join();
  }
};

class Signals : public ::testing::Test {
 protected:
  e2e::WorkDir w;
  e2e::WorkDir tmp;  // TMPDIR of the runs: empty again after each
  static void SetUpTestSuite() { signal(SIGPIPE, SIG_IGN); }
};

TEST_F(Signals, TerminationAtEveryStage) {
  writetwolevel(w);
  writethreelevel(w);
  ASSERT_EQ(runpoked(w.dir, tmp.dir, "veq2", {"-r", "t2.mdmt"}, {"", 0, false, false}).code, 0);
  ASSERT_EQ(runpoked(w.dir, tmp.dir, "veq3", {"-r", "t3.mdmt"}, {"", 0, false, false}).code, 0);
  for (const auto& [name, text] : commandfiles()) writefile(w.path(name), text);
  // The builds read a level-1 pipe that never ends, of one unit that is in the level-2 file.
  ASSERT_EQ(mkfifo(w.path("e1.dat").c_str(), 0600), 0);
  std::string t3 = readfile(w.path("t3.mdmt"));
  t3.replace(t3.find("m1.dat"), 6, "e1.dat");
  t3.replace(t3.find("b3.mdm"), 6, "e3.mdm");
  writefile(w.path("e3.mdmt"), t3);
  std::string t2 = readfile(w.path("t2.mdmt"));
  t2.replace(t2.find("l1.dat"), 6, "e1.dat");
  t2.replace(t2.find("b2.mdm"), 6, "e2.mdm");
  writefile(w.path("e2.mdmt"), t2);

  const char* const kEm = "Should you wish to terminate";
  struct Case {
    const char* name;
    const char* prog;
    std::vector<std::string> args;
    Poke poke;
    std::vector<std::string> inputs;
    const char* endless;  // the unit ID the level-1 pipe repeats ("" for no pipe)
  } cases[] = {
      {"veq2 EM", "veq2", {"b2.mdm", "em2.veq"}, {kEm, 0.3}, {"b2.mdm", "em2.veq"}, ""},
      {"veq2 PQL", "veq2", {"b2.mdm", "pql2.veq"}, {"MACRO ITERATION 3", 0.1}, {"b2.mdm", "pql2.veq"}, ""},
      {"veq2 Laplace-6", "veq2", {"b2.mdm", "lap6.veq"}, {"The likelihood at Laplace iteration 1 is", 0, true},
       {"b2.mdm", "lap6.veq"}, ""},
      {"veq2 Laplace-8", "veq2", {"b2.mdm", "lap8.veq"}, {"The likelihood at Laplace-8 iteration 1 is", 0, true},
       {"b2.mdm", "lap8.veq"}, ""},
      {"veq2 quadrature", "veq2", {"b2.mdm", "agq2.veq"},
       {"The AGQ value of the log-likelihood function at iteration 1", 0, true}, {"b2.mdm", "agq2.veq"}, ""},
      {"veq2 EM-Laplace", "veq2", {"b2.mdm", "eml2.veq"}, {"EM Laplace-2 iteration 1 is", 0, true},
       {"b2.mdm", "eml2.veq"}, ""},
      {"veq2 MDM build", "veq2", {"-r", "e2.mdmt"}, {"", 0.5}, {"e2.mdmt", "l2.dat", "VEQ2MDM.STS"}, "   1"},
      {"veq3 EM", "veq3", {"b3.mdm", "em3.veq"}, {kEm, 0.3}, {"b3.mdm", "em3.veq"}, ""},
      {"veq3 PQL", "veq3", {"b3.mdm", "pql3.veq"}, {"MACRO ITERATION 3", 0.1}, {"b3.mdm", "pql3.veq"}, ""},
      {"veq3 Laplace-6", "veq3", {"b3.mdm", "lap3.veq"}, {"The likelihood at Laplace iteration 1 is", 0, true},
       {"b3.mdm", "lap3.veq"}, ""},
      {"veq3 quadrature", "veq3", {"b3.mdm", "agq3.veq"}, {"at AGQ iteration 1 =", 0, true}, {"b3.mdm", "agq3.veq"},
       ""},
      {"veq3 MDM build", "veq3", {"-r", "e3.mdmt"}, {"", 0.5}, {"e3.mdmt", "m2.dat", "m3.dat", "VEQ3MDM.STS"}, "   1   1"},
      // A hang-up is a termination request, not a death that leaves the temporaries behind.
      {"veq2 EM hang-up", "veq2", {"b2.mdm", "em2.veq"}, {kEm, 0.3, false, true, SIGHUP}, {"b2.mdm", "em2.veq"}, ""},
      {"veq3 MDM build hang-up", "veq3", {"-r", "e3.mdmt"}, {"", 0.5, false, true, SIGHUP},
       {"e3.mdmt", "m2.dat", "m3.dat", "VEQ3MDM.STS"}, "   1   1"},
  };
  // The inputs are left as they were, and so is the statistics file of the last whole build.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> before;
    for (const std::string& f : c.inputs) before.push_back(readfile(w.path(f)));
    Outcome r;
    if (*c.endless) {
      EndlessFeeder feeder(w.path("e1.dat"), c.endless);
      r = runpoked(w.dir, tmp.dir, c.prog, c.args, c.poke);
    } else {
      r = runpoked(w.dir, tmp.dir, c.prog, c.args, c.poke);
    }
    ASSERT_TRUE(r.signalled) << "the stage never showed: " << tail(r.out);
    EXPECT_EQ(r.code, 100) << tail(r.out);
    const size_t said = r.out.find("Program interrupted by termination request\n");
    EXPECT_NE(said, std::string::npos) << tail(r.out);
    // Said once: the console echo of the listing message is the only console line.
    if (said != std::string::npos) {
      EXPECT_EQ(r.out.find("Program interrupted by termination request", said + 1), std::string::npos) << tail(r.out);
    }
    EXPECT_LT(r.aftersignal, 3.0);
    for (size_t i = 0; i < c.inputs.size(); ++i) EXPECT_EQ(readfile(w.path(c.inputs[i])), before[i]) << c.inputs[i];
    EXPECT_EQ(e2e::filecount(tmp.dir), 0u);
  }
}

}  // namespace

namespace {

// The creation template of prog with every raw file named f, of the kind given.
std::string badtemplate(const std::string& prog, const std::string& kind, const std::string& f) {
  const std::string name = kind == "OTHER" ? f + " /spss" : f;
  const bool ascii = kind == "ASCII";
  if (prog == "veq2")
    return "#VEQ2 MDM CREATION TEMPLATE\nRAWDATTYPE:" + kind + "\nL1FNAME:" + name + "\nL2FNAME:" + name +
           "\nL1MISSING:N\nMDMNAME:o.mdm\n" +
           (ascii ? "NUML1VAR:1\nNUML2VAR:1\nL1FORMAT:(A4,F10.4)\nL2FORMAT:(A4,F10.4)\n*BEGIN L1VARS\nY\n*END L1VARS\n"
                    "*BEGIN L2VARS\nW\n*END L2VARS\n"
                  : "*BEGIN L1VARS\nid:G\nY\n*END L1VARS\n*BEGIN L2VARS\nid:G\nW\n*END L2VARS\n");
  return "#VEQ3 MDM CREATION TEMPLATE\nRAWDATTYPE:" + kind + "\nL1FNAME:" + name + "\nL2FNAME:" + name +
         "\nL3FNAME:" + name + "\nL1MISSING:N\nMDMNAME:o.mdm\n" +
         (ascii ? "NUML1VAR:1\nNUML2VAR:1\nNUML3VAR:1\nL1FORMAT:(A4,A4,F10.4)\nL2FORMAT:(A4,A4,F10.4)\n"
                  "L3FORMAT:(A4,F10.4)\n*BEGIN L1VARS\nY\n*END L1VARS\n*BEGIN L2VARS\nW\n*END L2VARS\n"
                  "*BEGIN L3VARS\nZ\n*END L3VARS\n"
                : "*BEGIN L1VARS\nlevel3id:id3\nlevel2id:id2\nY\n*END L1VARS\n*BEGIN L2VARS\nlevel3id:id3\n"
                  "level2id:id2\nW\n*END L2VARS\n*BEGIN L3VARS\nlevel3id:id3\nZ\n*END L3VARS\n");
}

// A stream that never ends (/dev/zero), one of random bytes (/dev/urandom) and a pipe whose writer
// stays silent, given to every raw-file reader (through a template), as the response file of -r
// and as the command file. Each run ends on its own with a message and a non-zero code; the pipe
// holds a reader until a termination request, which then ends the run at once.
TEST_F(Signals, StreamsThatNeverEndOrNeverDeliver) {
  writetwolevel(w);
  writethreelevel(w);
  ASSERT_EQ(runpoked(w.dir, tmp.dir, "veq2", {"-r", "t2.mdmt"}, {"", 0, false, false}).code, 0);
  ASSERT_EQ(runpoked(w.dir, tmp.dir, "veq3", {"-r", "t3.mdmt"}, {"", 0, false, false}).code, 0);
  const std::string fifo = w.path("silent");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Held open for reading and writing, so that the programs' opens never wait; nothing is written.
  const int hold = open(fifo.c_str(), O_RDWR);
  ASSERT_GE(hold, 0);
  const char* const kTerm = "Program interrupted by termination request\n";
  struct Case {
    const char* prog;
    const char* use;     // a RAWDATTYPE: word, "-r" or "cmd"
    const char* source;  // "/dev/zero", "/dev/urandom" or "silent"
    int code;            // -1: any non-zero code
    const char* message;
  };
  std::vector<Case> cases;
  for (const char* prog : {"veq2", "veq3"}) {
    const std::string p = prog;
    cases.push_back({prog, "ASCII", "/dev/zero", 100, "Line 1 of /dev/zero is longer than 16384 characters\n"});
    cases.push_back({prog, "SYSTAT", "/dev/zero", 100,
                     "The comments of the SYSTAT file /dev/zero do not end within 16383 records\n"});
    cases.push_back({prog, "SAS", "/dev/zero", 1, "The level-1 file does not seem to be a SAS transport file!\n"});
    cases.push_back({prog, "SPSS", "/dev/zero", 1, "The level-1 file does not seem to be a SPSS file!\n"});
    cases.push_back({prog, "STATA", "/dev/zero", 1, "The level-1 file does not seem to be a Stata file!\n"});
    cases.push_back({prog, "OTHER", "/dev/zero", 100, "/dev/zero cannot be opened for reading!\n"});
    cases.push_back({prog, "-r", "/dev/zero", 100, "Line 1 of the console input is longer than 16383 characters\n"});
    cases.push_back({prog, "cmd", "/dev/zero", p == "veq2" ? 100 : 8,
                     p == "veq2" ? "Line 1 of /dev/zero is longer than 16383 characters\n"
                                 : " Error in batch file at line   1\n"});
    for (const char* use : {"ASCII", "SYSTAT", "SAS", "SPSS", "STATA", "OTHER", "-r", "cmd"}) {
      cases.push_back({prog, use, "/dev/urandom", -1, ""});
      const bool other = std::string(use) == "OTHER";
      cases.push_back({prog, use, "silent", 100, other ? "silent cannot be opened for reading!\n" : kTerm});
    }
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.prog) + " " + c.use + " " + c.source);
    const std::string use = c.use;
    std::vector<std::string> args;
    if (use == "-r") {
      args = {"-r", c.source};
    } else if (use == "cmd") {
      args = {std::string(c.prog) == "veq2" ? "b2.mdm" : "b3.mdm", c.source};
    } else {
      writefile(w.path("bad.mdmt"), badtemplate(c.prog, use, c.source));
      args = {"-r", "bad.mdmt"};
    }
    const bool silent = std::string(c.source) == "silent";
    // Runs on their own must end well within the limit; a silent pipe is ended after a wait.
    Outcome r = runpoked(w.dir, tmp.dir, c.prog, args, {"", 0.5, false, silent}, 20.0);
    if (c.code < 0) {
      EXPECT_GT(r.code, 0) << tail(r.out);
      EXPECT_LT(r.code, 128) << tail(r.out);
    } else {
      EXPECT_EQ(r.code, c.code) << tail(r.out);
    }
    EXPECT_NE(r.out.find(c.message), std::string::npos) << tail(r.out);
    if (r.signalled) {
      EXPECT_LT(r.aftersignal, 3.0);
    }
    EXPECT_EQ(e2e::filecount(tmp.dir), 0u);
  }
  close(hold);
}

}  // namespace
