// One analysis of ZUK2: MDM header, model (command file and dialogue), listing with the run
// header and the model specification, the rerun command file.
#pragma once

namespace zuk2 {

// Runs the analysis of runfiles.mdmname; ends through fatalexit.
[[noreturn]] void runanalysis();

}  // namespace zuk2
