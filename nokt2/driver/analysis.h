// One analysis of NOKT2: MDM header, model, listing head, the rerun command file, the estimation.
#pragma once

namespace nokt2 {

// Runs the analysis of runfiles.mdmname; ends through fatalexit.
[[noreturn]] void runanalysis();

}  // namespace nokt2
