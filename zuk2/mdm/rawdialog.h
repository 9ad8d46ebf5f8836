// ZUK2's raw-data dialogue: the kind, the level-1, row and column files, their IDs and variables,
// missing data and the MDM name asked on the console; ends by writing "creatmdm.mdmt".
#pragma once

namespace zuk2 {

void rawdatadialog();

// The dialogue's questions of a number, yes or no and a value: an answer counts only when it
// reads whole as what is asked (end of input is an unusable answer); ten answers, then code 14.
long askwhole(const char* prompt, long lo, long hi);
int askyn(const char* prompt);
double askvalue(const char* prompt, double lo, double hi);

}  // namespace zuk2
