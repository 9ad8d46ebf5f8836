// VEQ4's entry: start-up, options, the choice of job (MDM build or analysis).
#pragma once

namespace veq4 {

// Runs VEQ4 with the given arguments and returns the process's exit value.
int runmain(int argc, char** argv);

}  // namespace veq4
