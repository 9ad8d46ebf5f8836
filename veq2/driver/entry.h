// VEQ2's entry: start-up, options, the choice of job, the build and the analysis passes.
#pragma once

namespace veq2 {

// Runs VEQ2 with the given arguments and returns the process's exit value. The whole exit
// sequence (messages, listing finish, state file, scratch removal, pause) happens inside.
int runmain(int argc, char** argv);

// Start-up steps 1-4 and the options; exposed for tests.
void startup(int argc, char** argv);
void parseoptions(int argc, char** argv);
// The MDM build of the creation settings read or asked for (the build job short of its exit).
void buildmdm();
// Chooses and performs the job; ends by fatalexit.
[[noreturn]] void dojob();

// The exit hooks of VEQ2: listing finish and imputation state.
void finishlisting(int code);
void finishstate(int code);

}  // namespace veq2
