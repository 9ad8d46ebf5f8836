// MDM creation templates: the reader that fills the build settings and the writer of
// "creatmdm.mdmt", which repeats a build.
#pragma once
#include <string>

namespace veq2 {

// Writes "creatmdm.mdmt" in the current directory from the build settings; stkeyword is the
// Stat/Transfer file type, onecode tells that one missing-value code serves every variable.
void writemdmtemplate(const std::string& stkeyword, int onecode);

// Reads a creation template (-r with a template name) into the build settings.
void readmdmtemplate(const std::string& name);

}  // namespace veq2
