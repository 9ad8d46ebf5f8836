// One analysis pass of VEQ3 from the model on: post-processing, run flags, the listing with its
// model section and the run's command file.
#pragma once

namespace veq3 {

// True while the command file leaves a question of the model dialogue open.
bool dialogueneeded();
// The non-linear run flags that follow from macroit and nltype.
void setrunflags();
// The deletion basis: 2s kept, the model's level-1 variables, the level-1 weight and the count
// or exposure variable marked 1 (only when the MDM file kept records with missing values).
void deletionbasis();
// Everything after the MDM header of one pass; ends by fatalexit.
[[noreturn]] void modelpass();

}  // namespace veq3
