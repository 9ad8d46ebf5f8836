// The output listing of an analysis pass: its name (numbered in a series), mode and opening.
#pragma once
#include <string>

namespace veq3 {

// Where the numbered names of a series come from: the base name and mode of its first pass.
struct ListingSeries {
  std::string base;
  int html = 0;
};
extern ListingSeries listingseries;

// The listing's name for this pass. Outside a series the name itself; in a series pass k
// (1-based) is "%s_%d.html" or "%s.%d" of the base name, which the first pass takes from name
// with its extension cut off, together with the mode.
std::string listingname3(const std::string& name, int series, int firstpass, int k);

// Opens the listing named by veq::outname (asked for when empty): the console for "stdout",
// otherwise a new file that must not be one of the run's inputs; decides the mode, writes the
// HTML prologue, sets the symbols and writes the run header.
void openlisting(int series, int firstpass, int k);

}  // namespace veq3
