// The analysis job of NOKT2: the MDM file of the run and its header.
#pragma once

namespace nokt2 {

// Opens the MDM file (asked again while it does not exist) and the command file named, reads
// the header with the groups' IDs and data; the models are not fitted in this version (code
// 100). Ends the run through fatalexit.
[[noreturn]] void runanalysis();

}  // namespace nokt2
