// The command file of the run ("newcmd.veq"): the model and settings as ZUK3's reader takes them.
#pragma once

namespace zuk3 {

inline constexpr const char* kNewCmdName = "newcmd.veq";

// Writes newcmd.veq in the current folder (a whole-file output).
void writecmdfile();

}  // namespace zuk3
