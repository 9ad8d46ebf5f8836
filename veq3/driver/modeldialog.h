// The console model dialogue of VEQ3: asks, in a fixed order, every question whose subject the
// command file left open (CmdSeen) and stores the answers where the command-file reader stores
// the same settings. Answers come from standard input (a response file under -r); every question
// reads a bounded number of lines, so input that ends never hangs.
#pragma once

namespace veq3 {

// The whole dialogue of one analysis pass, between the command-file reader and the
// post-processing; the output file's name is asked last when no OUTPUT: line gave it.
void modeldialog();

}  // namespace veq3
