// ZUK2's rerun command file: the run's settings and model written back in the keyword syntax
// of the reader, so that reading the file gives the same model again.
#pragma once
#include <string>

namespace zuk2 {

inline constexpr const char* kNewCmdName = "newcmd.veq";

// Writes the command file path (checked, whole-file write).
void writecmdfile(const std::string& path = kNewCmdName);

}  // namespace zuk2
