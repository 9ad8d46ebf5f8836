#pragma once

namespace veq2 {

// True when the console model dialogue would have to ask a question: a keyword group that the
// command file left out (the CmdGiven flags) or an outcome not yet chosen.
bool dialogueneeded();

}  // namespace veq2
