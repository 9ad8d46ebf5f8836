// The level-1 records of a non-linear run checked before it fits: the number of trials or the
// exposure of a binomial or variable-exposure Poisson model chosen in the model dialogue (the
// engines take every record's multiplier as 1, so a variable that holds any other value is
// refused before the listing is written), and the outcome of each record.
#pragma once

namespace zuk3 {

// Reads options.countvar from every record the run keeps (the MDM file is left where it stood);
// a value other than 1 ends the run with code 100 and a message naming the variable.
void checkcountvar();

// Reads the outcome of every record the run keeps (the MDM file is left where it stood) when the
// run fits a Bernoulli or Poisson outcome by PQL: a Bernoulli outcome outside [0, 1] or a
// negative count ends the run with code 100, its message in the listing and on the console.
void checkoutcomes();

}  // namespace zuk3
