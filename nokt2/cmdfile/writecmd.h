// The command file that repeats a NOKT2 run ("newcmd.nkt"), read back by readcmdfile.
#pragma once

namespace nokt2 {

// Writes kNewCmdName from mspec, whole or not at all.
void writecmdfile();

}  // namespace nokt2
