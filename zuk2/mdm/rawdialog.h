// ZUK2's raw-data dialogue: the kind, the level-1, row and column files, their IDs and variables,
// missing data and the MDM name asked on the console; ends by writing "creatmdm.mdmt".
#pragma once

namespace zuk2 {

void rawdatadialog();

}  // namespace zuk2
