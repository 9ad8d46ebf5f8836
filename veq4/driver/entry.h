// VEQ4's entry: its side of the shared start-up (texts, exit table, files, the two jobs).
#pragma once

#include "common/run/entry.h"

namespace veq4 {

// VEQ4's texts, tables and jobs for the shared start-up.
const veq::ProgramEntry& programentry();
// Runs VEQ4 with the given arguments and returns the process's exit value.
int runmain(int argc, char** argv);

}  // namespace veq4
