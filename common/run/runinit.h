// Run initialisation shared by every console program: clock, special values, temporary names.
#pragma once
#include <ctime>
#include <string>

#include "common/base/constants.h"

namespace veq {

// Broken-down local time of the run, read by initrun.
extern std::tm runtime;
// The three temporary files of a run: the command file of the next plausible-value pass and
// the two working-data files of a multi-category run. Each is created (empty) by usetempname
// when a run first needs it, so that a run killed outright leaves nothing it did not use;
// removed at exit.
extern std::string pvcmdname;
extern std::string workname1;
extern std::string workname2;

// Reads the clock; the three temporary names start empty.
void initrun();
// Local time now; the environment variable VEQ_NOW=YYYY-MM-DDTHH:MM:SS replaces the clock.
std::tm localnow();
// Seconds of the process clock (wall time since the process started).
double processseconds();
// A new empty file in $TMPDIR (else /tmp); returns its path, or "" when none can be made.
std::string maketempname();
// The folder of the run's temporary and scratch files: TMPDIR, else /tmp.
std::string tempfolder();
// The name in slot (one of the three above), creating its file on first use; no file can be
// made: the runtime's error text for the folder and code 6.
const std::string& usetempname(std::string& slot);
// Removes the three temporary files and forgets their names.
void removetempnames();

}  // namespace veq
