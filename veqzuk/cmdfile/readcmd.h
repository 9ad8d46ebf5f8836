// VEQZUK's command-file reader: the model (LEVEL1:, level2: and ROWCOL: lines) into the term
// tables, the settings, the residual-file requests and the contrasts of the hypothesis tests.
#pragma once

namespace veqzuk {

// Resets the model specification to the defaults of a run and, when runfiles.cmdname names a
// command file, reads it; every fault ends the run through fatalexit.
void readcmdfile();

}  // namespace veqzuk
