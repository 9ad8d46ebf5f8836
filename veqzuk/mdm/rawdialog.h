// VEQZUK's raw-data dialogue: the kind, the level-1, level-2, row and column files, their IDs and
// variables, missing data and the MDM name asked on the console; ends by writing "creatmdm.mdmt".
#pragma once

namespace veqzuk {

void rawdatadialog();

}  // namespace veqzuk
