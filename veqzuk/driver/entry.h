// VEQZUK's entry: start-up, options, the choice of job (MDM build or analysis).
#pragma once

namespace veqzuk {

// Runs VEQZUK with the given arguments and returns the process's exit value.
int runmain(int argc, char** argv);

// The exit hooks of VEQZUK (its exit table, the end of the listing, its open files).
void registerexit();

}  // namespace veqzuk
