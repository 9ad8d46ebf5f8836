// ZUK2's MDM creation template: the reader that prepares a build from "#ZUK2 MDM CREATION
// TEMPLATE" files and the writer of "creatmdm.mdmt", which every build leaves behind.
#pragma once
#include <string>

#include "common/mdm/crossbuild.h"

namespace zuk2 {

// The build's files, texts and state as the shared template and dialogue code takes them.
const veq::CrossBuildForm& buildform();

// Reads the template name: kind, the three raw files (opened, dictionaries read), IDs, chosen
// variables, missing data and the MDM name into veq::createsettings and buildstate.names;
// writes "creatmdm.mdmt" anew. An empty name returns at once.
void readmdmtemplate(const std::string& name);

// Writes "creatmdm.mdmt" from the current settings: stkeyword after each Stat/Transfer file name,
// samecode 1 when one missing-value code serves every level-1 variable.
void writemdmtemplate(const std::string& stkeyword, int samecode);

}  // namespace zuk2
