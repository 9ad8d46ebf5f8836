// The run header at the top of every output listing, and the program's name and version.
#pragma once
#include <string>

namespace veq {

extern const char* const monthnames[12];
extern const char* const weekdaynames[7];

// File name and extension of the running executable.
std::string progfilename();
// The program's full version string (compiled in); empty when there is none.
std::string progversion();
// Major version of the program, 0 when unknown.
int filemajorver();

// Writes the header (program, module, date, time) into outfile in the current output mode.
void writerunheader();

}  // namespace veq
