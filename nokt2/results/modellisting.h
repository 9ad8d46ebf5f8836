// The head of NOKT2's listing after the run header: the specifications of the run and the table
// of the model specified for the fixed effects, with its notes.
#pragma once

namespace nokt2 {

// To veq::outfile, text or HTML by veq::htmlmode (labels built first).
void writemodelspec();

}  // namespace nokt2
