// Console questions. Each prints its prompt and a blank, reads one line, and accepts at most
// ten readings; end of input counts as an unusable answer, so a run never hangs on stdin.
#pragma once
#include <string>

#include "common/names.h"

namespace veq {

constexpr int kMaxAnswers = 10;

// One line from standard input without its line end (and a trailing carriage return);
// false at end of input. An interrupt arriving while waiting ends the run.
bool readconsoleline(std::string& line);
// Prints "%s " and reads a line; false at end of input.
bool askline(const char* prompt, std::string& line);

int askyesno(const char* prompt);
// askyesno for a question whose safe answer is "no" (the iteration limit of a run): end of input
// gives -1, which the caller takes as that answer, instead of ten unusable readings.
int askyesnoeof(const char* prompt);
long asklong(const char* prompt, long lo, long hi);
double askdouble(const char* prompt, double lo, double hi);

// Numbered menu of the names in list slots 1..count, three to a line; excluded (0 for none)
// keeps its place as blanks.
void choicemenu(const char* title, int count, const VarName13* list, int excluded);

// Ends the run with code 100 and "Unable to get a proper response!\n".
[[noreturn]] void noproperresponse();

}  // namespace veq
