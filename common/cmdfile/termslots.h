// The term tables a model's command-file lines fill: fixed-size tables of records that are in use
// from the start, each record with its inuse flag.
#pragma once

namespace veq {

// Ends the run: "Model is too big for the program!" (code 100).
[[noreturn]] void modeltoobig();

// The first free record of a table of n records, now taken; a full table ends the run.
template <class Term>
int taketermslot(Term* table, int n) {
  for (int i = 0; i < n; ++i) {
    if (!table[i].inuse) {
      table[i].inuse = 1;
      return i;
    }
  }
  modeltoobig();
}

// The records in use at the start of a table of n records.
template <class Term>
int termsinuse(const Term* table, int n) {
  int k = 0;
  while (k < n && table[k].inuse) ++k;
  return k;
}

}  // namespace veq
