// VEQ2's entry: start-up, options, the choice of job, the build and the analysis passes.
#pragma once

#include "common/run/entry.h"

namespace veq2 {

// VEQ2's texts, tables, start-up settings and jobs for the shared start-up.
const veq::ProgramEntry& programentry();

// Runs VEQ2 with the given arguments and returns the process's exit value. The whole exit
// sequence (messages, listing finish, state file, scratch removal, pause) happens inside.
int runmain(int argc, char** argv);

// The options of the command line into the run state; exposed for tests.
void parseoptions(int argc, char** argv);
// The MDM build of the creation settings read or asked for (the build job short of its exit).
void buildmdm();

// The exit hooks of VEQ2: listing finish and imputation state.
void finishlisting(int code);
void finishstate(int code);

}  // namespace veq2
