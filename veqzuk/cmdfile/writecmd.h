// VEQZUK's rerun command file: the settings and the model of the run in the keywords the reader
// takes, so that reading it back gives the same model.
#pragma once

namespace veqzuk {

inline constexpr const char* kNewCmdName = "newcmd.veq";

// Writes newcmd.veq (after the residual-file lists were compacted).
void writecmdfile();

}  // namespace veqzuk
