// ZUK3's entry: start-up, options, the choice of job (MDM build or analysis).
#pragma once

namespace zuk3 {

// Runs ZUK3 with the given arguments and returns the process's exit value.
int runmain(int argc, char** argv);

// The exit hooks of ZUK3 (its exit table, the end of the listing, its open files).
void registerexit();

}  // namespace zuk3
