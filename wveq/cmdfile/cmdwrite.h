// The front end's command file: the model tree and the run settings as keyword lines and model
// lines in the dialect the console programs read (the keywords of the program's table in lower case,
// a header line naming the MDM file, one model line per equation, only the lines the family uses),
// each line ended by CR LF.
#pragma once
#include <string>

namespace wveq {

inline constexpr const char* kCmdHeader = "#WVEQ CMD FILE FOR ";
inline constexpr const char* kMiHeader = "#MULTIPLE IMPUTATION MDM:";
inline constexpr const char* kMsgNoHetero = "Heterogeneous sigma^2 specified, but nothing in C!";
inline constexpr const char* kMsgNoLoglin = "Log-linear specified, but nothing in C!";

// The whole command file of the current model ("" when there is no model). The model counts are
// taken from countmodel() first. The two messages above are shown (and their lines left out)
// when a variance model has no variable chosen.
std::string cmdfiletext();

// Writes cmdfiletext() to path as one checked whole-file write. Without a model nothing is written
// and 0 returned. On success SaveState becomes 0 and command 152 is enabled; 1 when the file could
// not be written (nothing else changes).
int writecmdfile(const std::string& path);

}  // namespace wveq
