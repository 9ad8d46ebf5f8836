// The model arrays of a run and the console dialogue that fills what the command file left open.
#pragma once

namespace veq2 {

// Model arrays for n1 and n2 of the open MDM file (one equation set); the command-file
// reader then marks the unused places of l2map and l2extra.
void allocmodelarrays();
// Asks for every part of the model the command file did not give.
void modeldialog();

}  // namespace veq2
