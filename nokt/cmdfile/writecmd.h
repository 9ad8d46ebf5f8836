// The command file that repeats a NOKT run ("newcmd.nkt"), read back by readcmdfile.
#pragma once

namespace nokt {

// Writes kNewCmdName from mspec, whole or not at all.
void writecmdfile();

}  // namespace nokt
