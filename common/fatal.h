// The one way a run ends: fatalexit(code, text) with the numbered exit codes of the programs.
//
// Library code calls fatalexit(), which throws FatalExit; the program's main catches it and
// calls finishrun(), which prints the code's message, finishes the listing and the imputation
// state through the program's hooks, removes scratch and temporary files, pauses and returns
// the exit value. Tests catch FatalExit directly.
#pragma once
#include <cstdio>
#include <exception>
#include <string>
#include <utility>
#include <vector>

namespace veq {

// The numbered exit codes shared by every program (some model-diagnostic codes differ by program).
enum FatalExitCode : int {
  kExitOk = 0,
  kExitEmptyFile = 1,
  kExitNoUnits = 2,
  kExitNoMemory = 3,
  kExitEof = 4,
  kExitDiskFull = 5,
  kExitTempFile = 6,
  kExitFormat = 7,
  kExitCmdFile = 8,
  kExitNoFile = 9,
  kExitL1Order = 10,
  kExitFixedSingular = 11,
  kExitNotInvertible = 12,
  kExitZeroWeights = 13,
  kExitCovComp = 14,
  kExitNoResponse = 15,
  kExitStartValues = 16,
  kExitUserStop = 17,
  kExitNoSigma2Df = 18,
  kExitNoFixed = 19,
  kExitL1WeightSingular = 20,
  kExitMessage = 100,
};

struct FatalExit : std::exception {
  int code;
  std::string text;
  FatalExit(int c, std::string t) : code(c), text(std::move(t)) {}
  const char* what() const noexcept override { return "fatalexit"; }
};

// With an interrupt pending, the run ends with code 100 and the interrupt's message instead.
[[noreturn]] void fatalexit(int code, const std::string& text = {});
// fatalexit(100) after a reason the caller wrote to the listing: the reason is printed on the
// console too, unless the listing is the console.
[[noreturn]] void listedexit(const std::string& reason);

// Program-specific parts of the exit sequence; each may be empty.
struct ExitHooks {
  // Step 2: finish (cut, close tags of) the listing for a non-zero code, and close it.
  void (*finishlisting)(int code) = nullptr;
  // Step 3: record the outcome of an imputation run in the state file (may fatalexit(5)).
  void (*finishstate)(int code) = nullptr;
  // Step 4: close the program's own open files (after the scratch files are removed).
  void (*closefiles)() = nullptr;
  // Step 1 for a program with its own table of exit codes (VEQ2's table when empty).
  void (*message)(int code, const std::string& text) = nullptr;
};
extern ExitHooks exithooks;

// Program name used in messages ("VEQ2").
extern std::string progname;
// Report symbol for sigma squared, used by code 18 (set by the notation set-up).
extern std::string sigma2symbol;
// Seconds of the exit pause (3 by default, 0 with -nowait) and the wait counter of -w.
extern int pausesecs;
extern int waitcount;

// Step 1 of the exit sequence: the message of code with its text, to the console or listing.
void exitmessage(int code, const std::string& text);
// A listing message: a line break, then each line (indent, text) followed by a line break; an
// indent below 0 is an empty line. Without an open listing the lines go to the console.
void listingmessage(const std::vector<std::pair<int, std::string>>& lines);
// Steps 1-6 of the exit sequence; returns the exit value (code, or 5 when the state failed).
int finishrun(int code, const std::string& text);
// The exit pause: ends between pausesecs and pausesecs+1 seconds of the process clock; none
// at all when pausesecs is 0 (-nowait).
void pausesec();
// "Hit return to continue " and one character from standard input.
void hitreturn();

}  // namespace veq
