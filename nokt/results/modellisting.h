// The head of NOKT's listing after the run header: the specifications of the run and the table
// of the model specified for the fixed effects, with its notes.
#pragma once

namespace nokt {

// To veq::outfile, text or HTML by veq::htmlmode (labels built first).
void writemodelspec();

}  // namespace nokt
