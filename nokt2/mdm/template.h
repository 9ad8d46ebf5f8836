// NOKT2's MDM creation template: the reader that prepares a build from "#NOKT2 MDM CREATION
// TEMPLATE" files and the writer of "creatmdm.mdmt", which every build leaves behind.
#pragma once
#include <string>

namespace nokt2 {

// Reads the template name: kind, the three raw files (opened, dictionaries read), their IDs and
// chosen variables, the indicator variables of the occasions and the MDM name, into
// veq::createsettings and buildstate; writes "creatmdm.mdmt" anew. Every error ends the run.
void readmdmtemplate(const std::string& name);

// Writes "creatmdm.mdmt" from the current settings; stkeyword follows each Stat/Transfer file
// name.
void writemdmtemplate(const std::string& stkeyword);

}  // namespace nokt2
