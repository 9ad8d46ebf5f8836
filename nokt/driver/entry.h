// NOKT's entry: start-up, options, the choice of job (MDM build or analysis).
#pragma once

namespace nokt {

// Runs NOKT with the given arguments and returns the process's exit value.
int runmain(int argc, char** argv);

// The exit hooks of NOKT (its exit table, the end of the listing, its open files).
void registerexit();

}  // namespace nokt
