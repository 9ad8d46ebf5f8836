// VEQZUK's MDM creation template: the reader that prepares a build from "#VEQZUK MDM CREATION
// TEMPLATE" files and the writer of "creatmdm.mdmt", which every build leaves behind.
#pragma once
#include <string>

namespace veqzuk {

// Reads the template name: kind, the four raw files (opened, dictionaries read), IDs, chosen
// variables, missing data and the MDM name into veq::createsettings and buildstate; writes
// "creatmdm.mdmt" anew. An empty name returns at once.
void readmdmtemplate(const std::string& name);

// Writes "creatmdm.mdmt" from the current settings: stkeyword after each Stat/Transfer file name
// (a file's own keyword when it has one), samecode 1 when one missing-value code serves every
// level-1 variable.
void writemdmtemplate(const std::string& stkeyword, int samecode);

}  // namespace veqzuk
