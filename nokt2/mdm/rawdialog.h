// NOKT2's raw-data dialogue: the console questions that prepare a build without a template.
#pragma once

namespace nokt2 {

// Asks the kind of the raw files, the three files (ASCII: their counts, formats and variable
// names; other kinds: their group and person IDs and variables through the pickers) and the MDM
// file name, into veq::createsettings and buildstate. The occasions are asked by the build.
// Every failure ends the run.
void rawdatadialog();

}  // namespace nokt2
