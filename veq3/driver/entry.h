// VEQ3's entry: start-up, options, the choice of job and the analysis passes.
#pragma once
#include <string>

#include "common/run/entry.h"

namespace veq3 {

// VEQ3's texts, tables and jobs for the shared start-up.
const veq::ProgramEntry& programentry();

// Runs VEQ3 with the given arguments and returns the process's exit value. The whole exit
// sequence (messages, listing finish, state file, scratch removal, pause) happens inside.
int runmain(int argc, char** argv);

// The options of the command line into the run state.
void parseoptions(int argc, char** argv);

}  // namespace veq3
