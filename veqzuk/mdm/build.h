// VEQZUK's MDM build: the raw files merged into the MDM file and its statistics file. The settings
// come from the creation template (-r) or the raw-data dialogue.
#pragma once

namespace veqzuk {

// The build job of the driver: the creation template named in runfiles.templatename (set by the
// driver when -r names a template) or, when that is empty, the raw-data dialogue; the build; the
// counts on the console. Ends the run through fatalexit.
[[noreturn]] void runbuild();

}  // namespace veqzuk
