// VEQ3's entry: start-up, options, the choice of job and the analysis passes.
#pragma once
#include <string>

namespace veq3 {

// Runs VEQ3 with the given arguments and returns the process's exit value. The whole exit
// sequence (messages, listing finish, state file, scratch removal, pause) happens inside.
int runmain(int argc, char** argv);

// Start-up: reset, handlers, run initialisation, options and positional arguments.
void startup(int argc, char** argv);
void parseoptions(int argc, char** argv);
// Chooses and performs the job; ends by fatalexit.
[[noreturn]] void dojob();

// Asks until an existing file is named: prints againfmt with the current name, reads a line;
// after ten unusable answers (end of input among them) the run ends with code 14.
std::string askexistingfile(const char* againfmt, std::string name);

}  // namespace veq3
