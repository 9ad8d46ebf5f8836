// VEQ4's exit routine: the message of its exit table and the finish of the listing.
#pragma once
#include <string>

namespace veq4 {

// Step 1 of the exit sequence with VEQ4's table: the message of code to the console or listing.
void exitmessage4(int code, const std::string& text);
// Step 2: the listing of a finished run is cut at its write position in a PQL run and closed
// with "</body></html>" in HTML mode; the listing of a failed run keeps what it holds, without
// closing tags. Either way it replaces the previous file of its name.
void finishlisting4(int code);
// Installs the hooks, the program name and VEQ4's option letters.
void registerexit4();

}  // namespace veq4
