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

}  // namespace veq3
