// ZUK3's raw-data dialogue: the kind, the level-1, row, column and cluster files, their IDs and
// variables, missing data and the MDM name asked on the console; ends by writing "creatmdm.mdmt".
#pragma once

namespace zuk3 {

void rawdatadialog();

}  // namespace zuk3
