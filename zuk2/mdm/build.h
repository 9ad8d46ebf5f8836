// ZUK2's MDM build: the raw files of every level merged into the MDM file and its statistics
// file. The settings come from the creation template (-r) or the raw-data dialogue.
#pragma once

namespace zuk2 {

// The build job of the driver: the settings from the template or the dialogue, the build, the
// counts on the console; ends the run through fatalexit.
[[noreturn]] void runbuild();

}  // namespace zuk2
