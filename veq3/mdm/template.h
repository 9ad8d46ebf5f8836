// The VEQ3 MDM creation template: a text file holding the settings of one build; read with
// option -r, written back as "creatmdm.mdmt" after every template or dialogue build.
#pragma once
#include <string>

namespace veq3 {

// Reads the template into veq::createsettings and mdm.names, opens the raw files and reads
// their dictionaries; then writes creatmdm.mdmt. Refusals end the run (code 100, or 1 for a
// raw file whose header cannot be read).
void readmdmtemplate(const std::string& name);

// Writes createsettings as "creatmdm.mdmt" (stkeyword: the Stat/Transfer file type;
// samemissing: one ASCII missing-value code for all level-1 variables).
void writemdmtemplate(const std::string& stkeyword, int samemissing);

// Opens the level's raw file (createsettings.raw[level].fname) as its kind requires and reads
// its dictionary; selection codes start at 0; the level's name list gets nvar + 1 slots.
void openrawlevel(int level);

}  // namespace veq3
