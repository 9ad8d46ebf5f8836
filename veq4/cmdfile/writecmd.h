// VEQ4's command-file writer: the run's settings and model as a command file that the reader
// reads back to the same model and settings.
#pragma once
#include <string>

namespace veq4 {

// Writes the command file path ("newcmd.veq" in a run) whole or not at all.
void writecmdfile(const std::string& path);
// v in the format fmt when that reads back as v, else with all the digits that do ("%.17g"), so
// that a small fixed sigma squared or a fine contrast weight survives the round trip.
std::string realtext(const char* fmt, double v);

}  // namespace veq4
