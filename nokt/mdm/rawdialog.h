// NOKT's raw-data dialogue: the kind, the level-1 and level-2 files, their IDs and variables
// (ASCII: counts, formats and names) and the MDM name asked on the console. The occasions are
// asked by the build, once the level-1 file has been read.
#pragma once

namespace nokt {

void rawdatadialog();

}  // namespace nokt
