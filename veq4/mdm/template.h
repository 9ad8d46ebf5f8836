// The VEQ4 MDM creation template: a text file holding the settings of one build; read with
// option -r, written back as "creatmdm.mdmt" after every template or dialogue build.
#pragma once
#include <string>

#include "common/mdm/crossbuild.h"

namespace veq4 {

// Longest line of a template; a longer one is refused with its line number.
constexpr size_t kTemplateLineMax = 16383;
// Longest raw or MDM file name (the header keeps 260 bytes per name).
constexpr size_t kFileNameMax = 259;

// The build's files, texts and state as the shared template and dialogue code takes them.
const veq::CrossBuildForm& buildform();

// Reads the template into veq::createsettings and buildstate's name lists, opens the raw files
// and reads their dictionaries; then writes creatmdm.mdmt. Refusals end the run (code 100, or
// 1 for a raw file whose header cannot be read).
void readmdmtemplate(const std::string& name);

// Writes createsettings as "creatmdm.mdmt" (stkeyword: the Stat/Transfer file type;
// samemissing: one ASCII missing-value code for all level-1 variables).
void writemdmtemplate(const std::string& stkeyword, int samemissing);

}  // namespace veq4
