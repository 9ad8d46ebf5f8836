#include "common/run/interrupt.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/base/cancel.h"
#include "common/run/fatal.h"
#include "common/io/outfiles.h"
#include "common/report/output.h"
#include "common/run/prompt.h"
#include "common/run/runinit.h"
#include "common/run/scratch.h"

namespace veq {

volatile std::sig_atomic_t stopasked = 0;
volatile std::sig_atomic_t pendingsignal = 0;
int kbstop = 0;
int kbstop2 = 0;
void (*onkbstop)() = nullptr;
std::FILE* runrecord = nullptr;
bool runrecorddiscarded = false;

const char* fpemessage(int subcode, bool& resumable) {
  resumable = false;
  switch (subcode) {
    case 129: return "Invalid floating point number encountered by program.";
    case 130: resumable = true; return nullptr;
    case 131: return "Attempted division by zero encountered by program.";
    case 132: return "Program encountered floating point overflow.";
    case 133: resumable = true; return nullptr;
    case 134: return "Inexact floating point result encountered by program.";
    case 135: return "Program attempted to execute unemulated floating point function.";
    case 136: return "Program attempted to take square root of negative number.";
    case 138: return "Program encountered floating point stack overflow.";
    case 139: return "Program encountered floating point stack underflow.";
    default: return nullptr;
  }
}

int fpesubcode(int sicode) {
  switch (sicode) {
    case FPE_FLTINV: return 129;
    case FPE_INTDIV:
    case FPE_FLTDIV: return 131;
    case FPE_INTOVF:
    case FPE_FLTOVF: return 132;
    case FPE_FLTUND: return 133;
    case FPE_FLTRES: return 134;
    default: return 0;
  }
}

const char* breakmessage(int sig) {
  switch (sig) {
    case SIGINT: return "Program interrupted by Ctrl-C";
    case SIGQUIT: return "Program interrupted by Ctrl-Break";
    // A closed terminal or a dropped remote login asks the run to end as a kill does.
    case SIGHUP:
    case SIGTERM: return "Program interrupted by termination request";
    default: return nullptr;
  }
}

namespace {

void writeall(const char* s) {
  size_t n = std::strlen(s);
  while (n > 0) {
    ssize_t w = write(STDOUT_FILENO, s, n);
    if (w <= 0) return;
    s += w;
    n -= static_cast<size_t>(w);
  }
}

// Floating-point traps stay masked, so this sees integer faults only; execution cannot resume
// after one, so the handler ends the process itself with the async-signal-safe calls.
void fpehandler(int, siginfo_t* info, void*) {
  bool resumable = false;
  const char* msg = fpemessage(fpesubcode(info ? info->si_code : 0), resumable);
  writeall("\nError:\n");
  if (resumable) return;
  if (msg) {
    writeall(msg);
    writeall("\n");
  }
  writeall("No sense in going on.\n");
  for (auto& s : ScratchTable)
    if (s.inuse && !s.name.empty()) unlink(s.name.c_str());
  for (const std::string* n : {&workname1, &workname2, &pvcmdname})
    if (!n->empty()) unlink(n->c_str());
  unlinkoutputtemps();
  // The exit pause keeps a console window opened by the front end readable.
  if (pausesecs > 0) sleep(static_cast<unsigned>(pausesecs));
  _exit(kExitMessage);
}

void breakhandler(int sig) { pendingsignal = sig; }

void iterbreak(int sig) {
  // A second Ctrl-C before the question is answered ends the run.
  struct sigaction sa {};
  sa.sa_handler = breakhandler;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  (void)sig;
  stopasked = 1;
}

void sethandler(int sig, void (*h)(int)) {
  struct sigaction sa {};
  sa.sa_handler = h;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: a console read returns so the interrupt is seen
  sigaction(sig, &sa, nullptr);
}

}  // namespace

void installhandlers() {
  struct sigaction sa {};
  sa.sa_sigaction = fpehandler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_SIGINFO;
  sigaction(SIGFPE, &sa, nullptr);
  sethandler(SIGINT, breakhandler);
  sethandler(SIGQUIT, breakhandler);
  sethandler(SIGTERM, breakhandler);
  sethandler(SIGHUP, breakhandler);
  // A file-size limit (ulimit -f) then makes the write fail, which ends the run with code 5,
  // in place of killing the process with a half-written file.
  signal(SIGXFSZ, SIG_IGN);
  // A console that went away (standard output a pipe whose reader ended, as `| head -1`) loses the
  // console lines that follow; the run goes on to its listing and files.
  signal(SIGPIPE, SIG_IGN);
}

void installiterbreak() {
  // While a Ctrl-C waits for its question, a second one must end the run: the loops call this
  // at every iteration, which must not undo what iterbreak did.
  if (!stopasked) sethandler(SIGINT, iterbreak);
}

void discardrunrecord() {
  if (!runrecord) return;
  discardoutput(runrecord);
  runrecord = nullptr;
  runrecorddiscarded = true;
}

namespace {

// Ends the run with the interrupt's message (code 100).
[[noreturn]] void endinterrupted(int sig) {
  if (const char* msg = breakmessage(sig)) {
    // The partial listing or statistics file says why it stops where it does; a listing
    // message is shown on the console as well.
    if (outfile && outfile != stdout) listingmessage({{0, msg}});
    else std::printf("%s\n", msg);
  }
  // A statistics file cut off in the middle would replace the one of the last whole build.
  discardrunrecord();
  fatalexit(kExitMessage);
}

// "Enter 0 to stop iterating, 1 to exit now" as asklong asks it; -1 when no console can answer
// (standard input closed or at its end).
long askstopanswer() {
  const char* prompt = "Enter 0 to stop iterating, 1 to exit now";
  if (fcntl(STDIN_FILENO, F_GETFD) == -1) return -1;
  std::string a;
  for (int i = 0; i < kMaxAnswers; ++i) {
    if (!askline(prompt, a)) {
      std::printf("\n");
      return -1;
    }
    const long v = std::strtol(a.c_str(), nullptr, 10);
    if (v == 0 || v == 1) return v;
  }
  noproperresponse();
}

}  // namespace

namespace {
// The numerical kits poll for an interrupt through their cancellation point.
[[maybe_unused]] const bool cancelinstalled = (cancelcheck = checkinterrupt, true);
}  // namespace

void checkinterrupt() {
  int sig = pendingsignal;
  if (sig == 0) return;
  pendingsignal = 0;
  endinterrupted(sig);
}

void askstopiter() {
  const long a = askstopanswer();
  // Without a console the question has no one to answer it: the Ctrl-C ends the run as any
  // interrupt outside the iterations does.
  if (a < 0) endinterrupted(SIGINT);
  if (a == 1) fatalexit(kExitOk);
  kbstop += 1;
  kbstop2 += 1;
  if (onkbstop) onkbstop();
  stopasked = 0;
  installiterbreak();
}

}  // namespace veq
