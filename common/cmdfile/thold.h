// Level-1 names that would collide with the threshold labels of an ordinal run.
#pragma once
#include <vector>

#include "common/io/names.h"

namespace veq {

// Refuses level-1 names (slots 0..n1) that begin with "THOLD", any case: the message
// "Variable names starting with THOLD are reserved for ordinal runs" and code 100.
void checkthold(const std::vector<VarName13>& l1names, int n1);

// An ordinal run of c categories has thresholds THOLD2 .. THOLDc-1; from 1000 categories on their
// names, cut to 8 characters, would collide: "At most 999 categories can be analysed" and code 100.
void checkcategories(int c);

}  // namespace veq
