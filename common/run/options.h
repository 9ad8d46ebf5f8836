// POSIX-style option parser over a fixed option string.
#pragma once
#include <string>

namespace veq {

struct OptState {
  int optind = 1;
  int optpos = 1;
  const char* optarg = nullptr;
  int optopt = 0;
};
extern OptState opt;

// The option string of the program ("ei:m:n:p:r:vwEI:M:N:P:R:VW" for VEQ2); a letter followed
// by ':' takes an argument.
extern const char* optstring;

// Returns the next option letter, '?' on an error (after its message), or -1 at the end; -h and
// --help, which no program takes as an option, return 'h'.
int getopt(int argc, char* const* argv);

// Option -p: "l" idle priority, "h" high priority, anything else no change. Raising priority
// needs privileges; a refusal is ignored.
void setprocesspriority(const char* arg);

// What the options every console program shares set.
struct RunOptions {
  int milast = 0;       // count of -e options
  int milastindex = 0;  // the -m run number of a run given -e
  int mirun = 0;        // -mi<n> given
  int runnumber = 0;    // n of -mi<n>, 0..127
  int inmemory = 0;     // -i: 0 clears it, anything else counts up
  int exitwait = 0;     // count of -w options
  std::string mdmname;  // first argument after the options
  std::string cmdname;  // second argument after the options
};

// Reads the options and the file names of a console program: -e, -i, -m i<n> (another letter
// than i is ignored), -nowait (no exit pause), -p, -r (handed to optionr), -v ("<name> version
// <version>" and a blank line; the run goes on) and -w (the exit pause, counted in waitcount). An
// unknown option calls usage; so does a run number outside 0..127, since it indexes the 128
// success flags of the state file; -e without -m ends the run with code 100. -h and --help call
// help (usage when there is none).
RunOptions parserunoptions(int argc, char** argv, const char* name, void (*optionr)(const char*),
                           void (*usage)(const char*), void (*help)(const char*) = nullptr);

// Option -r F: true when the first line of F begins with header (in either case), i.e. F is an MDM
// creation template, which the caller records; otherwise F replaces the console input as a
// response file ("Unable to open F" and code 100 when it cannot be opened).
bool templateorresponse(const char* f, const char* header);

}  // namespace veq
