// The output listing of an analysis pass: its name, mode and the echo of the model.
#pragma once
#include <string>

namespace veq2 {

// The listing's name for this pass: unchanged, or numbered in a plausible-value series or an
// imputation run ("%s_%d.html" or "%s.%d" of the series' base name and the pass number).
std::string listingname(const std::string& name);
// 1 when the part of the name from its last dot begins with ".htm" (any case), else 0.
int htmlname(const std::string& name);
// The "Specifications for this ... run" block.
void echospecification();

// The listing's name, asked at the console when the command file did not give it (once).
void asklistingname();
// Opens the listing and writes the model description.
void openlisting();

}  // namespace veq2
