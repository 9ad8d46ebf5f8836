// The console dialogue of an MDM build from raw data and
// its pickers of the unit-ID variable and the kept variables of one level's file.
#pragma once

namespace veq2 {

// Each lists the level's variables (level 0 the level-1 file, 1 the level-2 file), asks for the
// ID variable and the variables to keep, sets their selection codes and the level's name list.
void choosegroupid(int level);        // SAS transport files
void choosegroupidspss(int level);
void choosegroupidsystat(int level);
void choosegroupidstata(int level);
void choosegroupidother(int level);   // files read through the Stat/Transfer layer

// The build dialogue: raw-data kind, files, IDs and kept variables of each level.
void rawdatadialog();

}  // namespace veq2
