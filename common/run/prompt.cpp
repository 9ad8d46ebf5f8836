#include "common/run/prompt.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "common/run/fatal.h"
#include "common/run/interrupt.h"

namespace veq {

std::string batchkeyword;
std::vector<std::string> batchignored;

namespace {
// End of input while a command-file run asks for a keyword it lacks.
void batchinputended() {
  if (batchkeyword.empty()) return;
  std::string text = batchkeyword + " not given and no console input";
  for (const std::string& l : batchignored) text += "\nUnrecognized control word, ignored: " + l;
  batchkeyword.clear();
  std::printf("\n");
  fatalexit(kExitMessage, text);
}

// glibc keeps what a read brought in beyond the current character in the stream's buffer;
// a wait on the descriptor must not block while such characters are there.
bool stdinbuffered() { return stdin->_IO_read_ptr < stdin->_IO_read_end; }

// Waits until standard input can be read without blocking, or an interrupt is pending. The stop
// signals stay blocked from the last look at the flag until ppoll waits with them unblocked, so a
// Ctrl-C that comes just before the wait ends it at once instead of leaving the read to block
// with the interrupt unseen.
void waitconsole() {
  if (stdinbuffered() || std::feof(stdin) || std::ferror(stdin)) return;
  // A descriptor 0 that is closed, or that the process reuses for writing, never turns readable:
  // the read fails at once and is taken as the end of the input.
  const int mode = fcntl(STDIN_FILENO, F_GETFL);
  if (mode == -1 || (mode & O_ACCMODE) == O_WRONLY) return;
  sigset_t stops, old;
  sigemptyset(&stops);
  for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP}) sigaddset(&stops, sig);
  sigprocmask(SIG_BLOCK, &stops, &old);
  sigset_t during = old;
  for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP}) sigdelset(&during, sig);
  for (;;) {
    if (pendingsignal != 0) break;
    struct pollfd p {STDIN_FILENO, POLLIN, 0};
    const int r = ppoll(&p, 1, nullptr, &during);
    if (r < 0 && errno == EINTR) continue;
    break;  // readable, at its end, closed or in error: the read says which
  }
  sigprocmask(SIG_SETMASK, &old, nullptr);
  checkinterrupt();
}

[[noreturn]] void toolong(long lineno) {
  std::printf("\nLine %ld of the console input is longer than %zu characters\n", lineno, kConsoleLineMax);
  fatalexit(kExitMessage);
}
}  // namespace

bool readconsoleline(std::string& line) {
  // Lines read so far: a too-long line is named by its number.
  static long linesread = 0;
  line.clear();
  std::fflush(stdout);
  for (;;) {
    waitconsole();
    int c = std::getchar();
    if (c == EOF) {
      if (std::ferror(stdin) && errno == EINTR) {
        std::clearerr(stdin);
        continue;  // checkinterrupt ends the run when a signal asked for it
      }
      checkinterrupt();
      if (line.empty()) batchinputended();
      return !line.empty();
    }
    if (c == '\n') break;
    // A response file without line ends (a device, a binary file) is refused, not read without
    // bound; one more character is taken for a carriage return before the newline.
    if (line.size() > kConsoleLineMax) toolong(linesread + 1);
    line.push_back(static_cast<char>(c));
  }
  ++linesread;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (line.size() > kConsoleLineMax) toolong(linesread);
  return true;
}

bool askline(const char* prompt, std::string& line) {
  std::printf("%s ", prompt);
  return readconsoleline(line);
}

bool isexistingfile(const std::string& name) { return !name.empty() && access(name.c_str(), F_OK) == 0; }

std::string askexistingfile(const char* againfmt, std::string name, int failcode) {
  for (int tries = 0; !isexistingfile(name); ++tries) {
    if (tries >= kMaxAnswers) fatalexit(failcode);
    std::printf(againfmt, name.c_str());
    std::fflush(stdout);
    if (!readconsoleline(name)) name.clear();
  }
  return name;
}

std::string askmdmname(int failcode, const char* prompt) {
  std::string name;
  for (int tries = 0;; ++tries) {
    if (tries >= kMaxAnswers) fatalexit(failcode);
    std::fputs(prompt, stdout);
    std::fflush(stdout);
    if (!readconsoleline(name) || name.empty()) continue;
    if (isexistingfile(name)) break;
    std::printf(" %s does not exist.", name.c_str());
  }
  return name;
}

void noproperresponse() { fatalexit(kExitMessage, "Unable to get a proper response!\n"); }

int askyesno(const char* prompt) {
  std::string a;
  for (int i = 0; i < kMaxAnswers; ++i) {
    if (askline(prompt, a) && !a.empty()) {
      if (a[0] == 'y' || a[0] == 'Y') return 1;
      if (a[0] == 'n' || a[0] == 'N') return 0;
    }
  }
  noproperresponse();
}

int askyesnoeof(const char* prompt) {
  std::string a;
  for (int i = 0; i < kMaxAnswers; ++i) {
    if (!askline(prompt, a)) {
      std::printf("\n");
      return -1;
    }
    if (!a.empty() && (a[0] == 'y' || a[0] == 'Y')) return 1;
    if (!a.empty() && (a[0] == 'n' || a[0] == 'N')) return 0;
  }
  noproperresponse();
}

long asklong(const char* prompt, long lo, long hi) {
  std::string a;
  for (int i = 0; i < kMaxAnswers; ++i) {
    if (askline(prompt, a)) {
      long v = std::strtol(a.c_str(), nullptr, 10);
      if (v >= lo && v <= hi) return v;
    }
  }
  noproperresponse();
}

double askdouble(const char* prompt, double lo, double hi) {
  std::string a;
  for (int i = 0; i < kMaxAnswers; ++i) {
    if (askline(prompt, a)) {
      double v = std::atof(a.c_str());
      if (v >= lo && v <= hi) return v;
    }
  }
  noproperresponse();
}

char askletter(const std::string& prompt, const char* accept) {
  std::string a;
  for (int i = 0; i < kMaxAnswers; ++i) {
    if (!askline(prompt.c_str(), a) || a.empty()) continue;
    for (const char* c = accept; *c; ++c)
      if (a[0] == *c) return a[0];
  }
  noproperresponse();
}

int askrole(const std::string& prompt, int& bad, int failcode) {
  for (;;) {
    std::string a;
    const char c = askline(prompt.c_str(), a) && !a.empty() ? a[0] : '\0';
    if (c == 'o' || c == 'O') return 1;
    if (c == 'p' || c == 'P') return 2;
    if (c == 'i' || c == 'I') return 0;
    std::printf("Invalid response\n");
    if (++bad > kMaxAnswers) fatalexit(failcode);
  }
}

long asknonlineartype() {
  std::printf("Enter type of non-linear analysis:\n\n");
  std::printf("\t1) Bernoulli (0 or 1)\n");
  std::printf("\t2) Binomial (count)\n");
  std::printf("\t3) Poisson  (constant exposure)\n");
  std::printf("\t4) Poisson  (variable exposure)\n");
  std::printf("\t5) Multinomial\n");
  std::printf("\t6) Ordinal\n\n");
  return asklong("type of analysis:", 1, 6);
}

int askresfiltype(bool freeformat) {
  std::printf(
      "Enter type of stat package you will use:\n   for SYSTAT      enter 1\n   for SAS         enter 2\n"
      "   for SPSS        enter 3\n   for Stata       enter 4\n%s",
      freeformat ? "   for Free Format enter 5\n" : "");
  static constexpr int kTypes[6] = {0, 3, 5, 6, 8, 2};
  return kTypes[asklong("Type?", 1, freeformat ? 5 : 4)];
}

void choicemenu(const char* title, int count, const VarName13* list, int excluded) {
  std::printf("\n%s\n The choices are: \n", title);
  int online = 0;
  for (int i = 1; i <= count; ++i) {
    if (i == excluded) {
      if (i == count) break;
      std::printf("%25s", "");
    } else {
      std::printf(" For %8.8s enter %2d   ", list[i].c, i);
    }
    if (++online == 3) {
      std::printf("\n");
      online = 0;
    }
  }
  if (online > 0) std::printf("\n");
  std::printf("\n");
}

void askjob(std::string& mdmname, int templatejob, int& buildjob, int failcode, const char* prompt) {
  if (!mdmname.empty() || templatejob) return;
  if (askyesno("\nWill you be starting with raw data? "))
    buildjob = 1;
  else
    mdmname = askmdmname(failcode, prompt);
}

int askmacrolimit() {
  return askyesnoeof(
      "\nThe maximum number of macro iterations has been reached, but the analysis has\nnot converged. "
      "Do you want to continue until convergence?");
}

}  // namespace veq
