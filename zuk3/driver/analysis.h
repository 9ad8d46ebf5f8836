// One analysis of ZUK3: MDM header, model, listing head, the rerun command file.
#pragma once

namespace zuk3 {

// Runs the analysis of runfiles.mdmname; ends through fatalexit.
[[noreturn]] void runanalysis();

}  // namespace zuk3
