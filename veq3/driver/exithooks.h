// VEQ3's exit routine: the message of its exit table, the finish of the listing and the imputation
// state file "mixyzzy.dat" (count, 128 success flags, then the results of the runs).
#pragma once
#include <string>

#include "veq3/model/exitcodes.h"

namespace veq3 {

constexpr const char* kStateFileName = "mixyzzy.dat";
constexpr long kStateHeaderLength = 132;

// Step 1 of the exit sequence with VEQ3's table: the message of code to the console or listing.
void exitmessage3(int code, const std::string& text);
// Step 2: a failed non-linear or category run has its listing cut at the write position and,
// in HTML mode, closed with "</body></html>\n"; every listing still open is then closed.
void finishlisting3(int code);
// Step 3: the run's success flag; a failed run's partial results are cut off; a failed last
// run averages the runs recorded so far.
void finishstate3(int code);
// Installs the three hooks above, the program name and VEQ3's option letters.
void registerexit3();

// Run 0 creates the state file with count 1 and 128 zero flags; a later run raises the count.
// Notes statelength. A failed write ends the run with code 5.
void beginstatefile();

}  // namespace veq3
