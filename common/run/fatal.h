// The one way a run ends: fatalexit(code, text) with the numbered exit codes of the programs.
//
// Library code calls fatalexit(), which throws FatalExit; the program's main catches it and
// calls finishrun(), which prints the code's message, finishes the listing and the imputation
// state through the program's hooks, removes scratch and temporary files, pauses and returns
// the exit value. Tests catch FatalExit directly.
#pragma once
#include <cstdio>

#include "common/base/fatal.h"
#include <exception>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace veq {

// fatalexit(kExitMessage) after a reason the caller wrote to the listing: the reason is printed
// on the console too, unless the listing is the console.
[[noreturn]] void listedexit(const std::string& reason);

// Program-specific parts of the exit sequence; each may be empty.
struct ExitHooks {
  // Step 2: finish (cut, close tags of) the listing for a non-zero code, and close it.
  void (*finishlisting)(int code) = nullptr;
  // Step 3: record the outcome of an imputation run in the state file (may end with kExitDiskFull).
  void (*finishstate)(int code) = nullptr;
  // Step 4: close the program's own open files (after the scratch files are removed).
  void (*closefiles)() = nullptr;
  // Step 1: the program's exit table (empty: every code but 0 and 100 is a bad exit code).
  std::span<const ExitCodeEntry> table;
};
extern ExitHooks exithooks;

// Program name used in messages ("VEQ2").
extern std::string progname;
// Report symbol for sigma squared, the %S of the exit messages (set by the notation set-up).
extern std::string sigma2symbol;
// Seconds of the exit pause (3 by default, 0 with -nowait) and the wait counter of -w.
extern int pausesecs;
extern int waitcount;

// Step 1 of the exit sequence: the message of code in table with its text, to the console or
// listing; "Bad exit code %d\n" for a code the table lacks.
void exitmessage(std::span<const ExitCodeEntry> table, int code, const std::string& text);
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
