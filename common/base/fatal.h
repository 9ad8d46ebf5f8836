// The one way a run ends: fatalexit(code, text) throws FatalExit with the numbered exit codes of
// the programs; the exit table types. The lowest layer, so that every kit can end a run; the exit
// sequence that catches it is the run machinery's (common/run/fatal.h).
#pragma once
#include <exception>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace veq {

// The exit codes every program gives the same meaning; a program's own codes (11 and up) and the
// messages of all of them are in its exit table.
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
  kExitMessage = 100,
};

// Where the message of a code goes: the caller's text alone (codes 0 and 100), a printf line on
// the console, or a listing message (a line break, then each line followed by one).
enum class ExitTo { kCaller, kConsole, kListing };

// One line of a message: indent (blanks, "&nbsp;" in HTML; -1 for an empty line) and text. The
// text may hold %s (the text of the call), %1.1s (its first character), %P (the program name)
// and %S (the report's symbol for sigma squared).
struct ExitLine {
  int indent;
  const char* text;
};

// One row of a program's exit table.
struct ExitCodeEntry {
  int code;
  const char* name;
  ExitTo to;
  std::span<const ExitLine> message;
};

// True when no code and no name of table appears twice (checked where each table is defined).
constexpr bool distinctexits(std::span<const ExitCodeEntry> table) {
  for (size_t i = 0; i < table.size(); ++i)
    for (size_t j = 0; j < i; ++j)
      if (table[i].code == table[j].code || std::string_view(table[i].name) == table[j].name) return false;
  return true;
}

struct FatalExit : std::exception {
  int code;
  std::string text;
  FatalExit(int c, std::string t) : code(c), text(std::move(t)) {}
  const char* what() const noexcept override { return "fatalexit"; }
};

// The check the run machinery installs before every exit of the given code (a pending interrupt
// ends the run with code 100 and its message instead); null: none.
extern void (*fatalcheck)(int code);
// Where a line that ends the run goes besides the console: into the open listing (installed by
// the run machinery); null: the console alone.
extern void (*reasonline)(const std::string& line);
// Throws FatalExit(code, text) after the installed check.
[[noreturn]] void fatalexit(int code, const std::string& text = {});
}  // namespace veq
