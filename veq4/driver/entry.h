// VEQ4's entry: start-up, options, the choice of job (MDM build or analysis).
#pragma once

namespace veq4 {

// Runs VEQ4 with the given arguments and returns the process's exit value.
int runmain(int argc, char** argv);
// Start-up: the run state, the exit hooks, the signal handlers, the run initialisation, the
// options and the two file names.
void startup(int argc, char** argv);
// The job of the run: the build or the analysis; ends the run through fatalexit.
[[noreturn]] void dojob();

}  // namespace veq4
