// The number of trials or the exposure of a binomial or variable-exposure Poisson model chosen in
// the model dialogue. The engines take every record's multiplier as 1, so a variable that holds
// any other value is refused before the listing is written.
#pragma once

namespace zuk3 {

// Reads options.countvar from every record the run keeps (the MDM file is left where it stood);
// a value other than 1 ends the run with code 100 and a message naming the variable.
void checkcountvar();

}  // namespace zuk3
