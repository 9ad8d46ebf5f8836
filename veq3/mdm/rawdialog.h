// The raw-data dialogue of the three-level MDM build: the kind of the raw files, the three
// files, their variables and IDs, the missing-data rules and the MDM file name, asked at the
// console (or read from a response file); ends by writing creatmdm.mdmt.
#pragma once

namespace veq3 {

// Fills veq::createsettings and mdm.names; every failure ends the run.
void rawdatadialog();

}  // namespace veq3
