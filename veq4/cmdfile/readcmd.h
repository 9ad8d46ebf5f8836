// VEQ4's command-file reader: the run's settings and the model's term tables from the command
// file, after the MDM header has given the name lists.
#pragma once

namespace veq4 {

// Sets every setting to its default and empties the model; with a command file (runfiles.cmdname)
// reads it to its end. Every fault ends the run (code 8 with the line number, 9 for a name that
// does not exist, 10 for level-1 variables out of order, 100 for other faults).
void readcmdfile();
// The default name of every residual file that has none, by the residual-file kind.
void setresfilnames();

}  // namespace veq4
