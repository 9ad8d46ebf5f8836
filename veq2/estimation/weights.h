// Normalised sampling weights of a weighted two-level run (LEVEL1WEIGHT:, LEVEL2WEIGHT:).
#pragma once
#include <vector>

namespace veq2 {

// One weight per level-1 record that survives the run-time deletion (file order, kept units
// only, records contiguous; mean 1), and one per level-2 unit that keeps a record (file order;
// mean 1). setweights fills both; a record's l1weights value already includes its unit's
// l2weights value. Without a weight variable both are empty and every weight counts as 1.
extern std::vector<double> l1weights;
extern std::vector<double> l2weights;
// Records per kept unit, as counted by setweights (the engines' unit sizes after deletion).
extern std::vector<int> weightcounts;

// Reads the weight variables of every unit from the MDM file (leaving it where it was),
// applies the run-time deletion the estimation will apply, checks that every weight is
// positive (code 100 otherwise) and normalises l1weights and l2weights.
void setweights();

}  // namespace veq2
