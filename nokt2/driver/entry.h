// NOKT2's entry: start-up, options, the choice of job (MDM build or analysis).
#pragma once

namespace nokt2 {

// Runs NOKT2 with the given arguments and returns the process's exit value.
int runmain(int argc, char** argv);

// The exit hooks of NOKT2 (its exit table, the end of the listing, its open files).
void registerexit();

}  // namespace nokt2
