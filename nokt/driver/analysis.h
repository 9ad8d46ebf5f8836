// One analysis of NOKT: MDM header, model, listing head, the rerun command file, the estimation.
#pragma once

namespace nokt {

// Runs the analysis of runfiles.mdmname; ends through fatalexit.
[[noreturn]] void runanalysis();

}  // namespace nokt
