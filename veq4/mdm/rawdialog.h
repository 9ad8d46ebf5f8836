// The raw-data dialogue of the four-level MDM build: the kind of the raw files, the four files,
// their variables and IDs, the missing-data rules and the MDM file name, asked at the console
// (or read from a response file); ends by writing creatmdm.mdmt.
#pragma once

namespace veq4 {

// Fills veq::createsettings and buildstate's name lists; every failure ends the run, and so
// does the end of the input at a question (code 14 where a file name or a name is asked).
void rawdatadialog();

}  // namespace veq4
