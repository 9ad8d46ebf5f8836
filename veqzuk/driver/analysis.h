// One analysis of VEQZUK: MDM header, model, listing head, the rerun command file, the estimation.
#pragma once

namespace veqzuk {

// Runs the analysis of runfiles.mdmname; ends through fatalexit.
[[noreturn]] void runanalysis();

}  // namespace veqzuk
