#include "common/run/fatal.h"
#include "common/io/outfiles.h"

#include <chrono>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "common/run/interrupt.h"
#include "common/report/output.h"
#include "common/run/runinit.h"
#include "common/run/scratch.h"

namespace veq {

ExitHooks exithooks;
std::string progname = "VEQ2";
std::string sigma2symbol = "sigma_squared";
int pausesecs = 0;
int waitcount = 0;

namespace {
// A signal breaks a blocked read, which its reader then takes for the end of the file: a pending
// termination request is the true reason the run ends, and it never ends with 0. A write that
// failed leaves the statistics file of the last whole build in place, as an interrupt does.
void exitcheck(int code) {
  if (code == kExitDiskFull) discardrunrecord();
  checkinterrupt();
}
[[maybe_unused]] const bool fatalcheckinstalled = (fatalcheck = exitcheck, true);
// A line that ends the run goes into the listing too, so that the listing of a failed run says why.
[[maybe_unused]] const bool reasonlineinstalled =
    (reasonline = [](const std::string& line) { listingmessage({{0, line}}); }, true);
}  // namespace

void listedexit(const std::string& reason) {
  fatalexit(kExitMessage, outfile && outfile != stdout ? reason : std::string());
}

// Writes a listing message: a line break, then each line followed by a line break. The lines go
// to the console too (each ended with "\n"), unless the listing is the console.
void listingmessage(const std::vector<std::pair<int, std::string>>& lines) {
  if (outfile) {
    outnewline(outfile);
    for (const auto& [indent, text] : lines) {
      if (indent >= 0) {
        outindent(outfile, indent);
        std::fputs(text.c_str(), outfile);
      }
      outnewline(outfile);
    }
    std::fflush(outfile);
  }
  // The reason a run ended is shown where the user is looking, whatever the listing is.
  if (outfile != stdout) {
    for (const auto& [indent, text] : lines) {
      if (indent >= 0) {
        for (int i = 0; i < indent; ++i) std::fputc(' ', stdout);
        std::fputs(text.c_str(), stdout);
      }
      std::fputc('\n', stdout);
    }
  }
}

namespace {

// A message text with its placeholders filled: %s the text, %1.1s its first character, %P the
// program name, %S the report's symbol for sigma squared.
std::string filled(const char* f, const std::string& text) {
  std::string out;
  for (const char* p = f; *p; ++p) {
    if (*p != '%') {
      out += *p;
    } else if (p[1] == 's') {
      out += text;
      ++p;
    } else if (std::string_view(p + 1).starts_with("1.1s")) {
      out += text.substr(0, 1);
      p += 4;
    } else if (p[1] == 'P') {
      out += progname;
      ++p;
    } else if (p[1] == 'S') {
      out += sigma2symbol;
      ++p;
    } else {
      out += *p;
    }
  }
  return out;
}

}  // namespace

void exitmessage(std::span<const ExitCodeEntry> table, int code, const std::string& text) {
  const ExitCodeEntry* e = nullptr;
  for (const ExitCodeEntry& row : table) {
    if (row.code == code) {
      e = &row;
      break;
    }
  }
  if (!e && (code == kExitOk || code == kExitMessage)) {
    static constexpr ExitCodeEntry caller{0, "", ExitTo::kCaller, {}};
    e = &caller;
  }
  if (!e) {
    std::printf("Bad exit code %d\n", code);
  } else if (e->to == ExitTo::kCaller) {
    if (!text.empty()) std::printf("%s\n", text.c_str());
  } else if (e->to == ExitTo::kConsole) {
    for (const ExitLine& l : e->message) std::fputs(filled(l.text, text).c_str(), stdout);
  } else {
    std::vector<std::pair<int, std::string>> lines;
    for (const ExitLine& l : e->message) lines.emplace_back(l.indent, filled(l.text, text));
    listingmessage(lines);
  }
  std::fflush(stdout);
}

int finishrun(int code, const std::string& text) {
  int exitvalue = code;
  exitmessage(exithooks.table, code, text);
  try {
    // A run that could not write leaves the listing of the run before it in place: the listing
    // so far, cut where the disk filled, would replace it (the console says why the run ended).
    if (exithooks.finishlisting && code != kExitDiskFull) exithooks.finishlisting(code);
  } catch (const FatalExit& e) {
    // The listing could not be completed: a run that had succeeded now fails with the write code.
    exitmessage(exithooks.table, e.code, e.text);
    if (exitvalue == 0) exitvalue = e.code;
  }
  try {
    if (exithooks.finishstate) exithooks.finishstate(code);
  } catch (const FatalExit& e) {
    // The state file could not be written: report it and go on with the clean-up.
    exitmessage(exithooks.table, e.code, e.text);
    exitvalue = e.code;
  }
  removescratch();
  // A listing left open is an unfinished output: discardoutputs closes and removes it.
  if (outfile && !outputtarget(outfile).empty()) outfile = nullptr;
  discardoutputs();
  if (exithooks.closefiles) exithooks.closefiles();
  if (outfile && outfile != stdout) {
    std::fclose(outfile);
  }
  outfile = nullptr;
  waitcount += 1;
  removetempnames();
  std::fflush(stdout);
  if (waitcount != 0) pausesec();
  return exitvalue;
}

void pausesec() {
  // -nowait (pausesecs 0) means no pause at all: a series of runs is not held up for nothing.
  if (pausesecs <= 0) return;
  // A real sleep in place of a busy wait, ending at the same moment: the first time the whole
  // seconds of the process clock exceed those at the start by more than pausesecs.
  const long s = pausesecs;
  const long t0 = static_cast<long>(processseconds());
  while (static_cast<unsigned long>(static_cast<long>(processseconds()) - t0) <= static_cast<unsigned long>(s)) {
    double now = processseconds();
    double next = static_cast<double>(static_cast<long>(now) + 1);
    std::this_thread::sleep_for(std::chrono::duration<double>(next - now + 0.001));
  }
}

void hitreturn() {
  std::printf("Hit return to continue ");
  std::fflush(stdout);
  checkinterrupt();
  // An interrupt breaks the read (the handlers do not restart it) and ends the run here.
  (void)std::getchar();
  checkinterrupt();
}

}  // namespace veq
