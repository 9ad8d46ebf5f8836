// Console questions. Each prints its prompt and a blank, reads one line, and accepts at most
// ten readings; end of input counts as an unusable answer, so a run never hangs on stdin.
#pragma once
#include <string>
#include <vector>

#include "common/io/names.h"

namespace veq {

constexpr int kMaxAnswers = 10;
// The largest iteration count a command file may ask for (NUMIT:, MICROIT:, MACROIT:): far
// beyond any useful run, and far enough below the int range that a loop counter never overflows.
constexpr int kMaxIterations = 100000000;

// A run with a command file asks on the console only what the file left out. While such a
// question is asked, batchkeyword names the keyword that would have answered it (HETEROL1VAR:);
// end of input then ends the run at once with "<keyword> not given and no console input" and
// code 100, followed by the command-file lines that matched no keyword (batchignored, the likely
// misspellings), instead of asking again. Empty outside those questions.
extern std::string batchkeyword;
extern std::vector<std::string> batchignored;

// Sets batchkeyword for the questions of one scope (when a command file is in use) and clears
// it again when the scope ends.
class BatchQuestion {
 public:
  BatchQuestion(bool cmdfile, const char* keyword) {
    if (cmdfile) batchkeyword = keyword;
  }
  ~BatchQuestion() { batchkeyword.clear(); }
  BatchQuestion(const BatchQuestion&) = delete;
  BatchQuestion& operator=(const BatchQuestion&) = delete;
};
// Longest console (or response-file) line, as for command-file lines.
constexpr size_t kConsoleLineMax = 16383;

// One line from standard input without its line end (and a trailing carriage return);
// false at end of input. An interrupt arriving while waiting ends the run; a line longer than
// kConsoleLineMax ends it with code 100.
bool readconsoleline(std::string& line);
// Prints "%s " and reads a line; false at end of input.
bool askline(const char* prompt, std::string& line);

int askyesno(const char* prompt);
// askyesno for a question whose safe answer is "no" (the iteration limit of a run): end of input
// gives -1, which the caller takes as that answer, instead of ten unusable readings.
int askyesnoeof(const char* prompt);
// The question of macro-iteration limit policy 2 (continue until convergence?) by askyesnoeof.
int askmacrolimit();
long asklong(const char* prompt, long lo, long hi);
double askdouble(const char* prompt, double lo, double hi);

// A question answered by the first character of the line, which must be one of accept; ten
// readings, then code 100 as askyesno.
char askletter(const std::string& prompt, const char* accept);
// The role of a random effect in a latent variable regression, from the first letter of the
// answer in either case: o outcome (1), p predictor (2), i ignore (0). Any other answer (end of
// input too) prints "Invalid response" and counts in bad; when bad passes ten the run ends with
// failcode.
int askrole(const std::string& prompt, int& bad, int failcode);
// The kind of a non-linear analysis: the menu "Enter type of non-linear analysis:" and
// "type of analysis:" in 1..6 (Bernoulli, binomial, Poisson with constant or variable exposure,
// multinomial, ordinal).
long asknonlineartype();
// The package of the residual files: the menu "Enter type of stat package you will use:" and
// "Type?" in 1..5; returns the kind's code (3 SYSTAT, 5 SAS, 6 SPSS, 8 Stata, 2 free format).
// Without freeformat the menu ends at Stata and the answer lies in 1..4.
int askresfiltype(bool freeformat = true);

// Numbered menu of the names in list slots 1..count, three to a line; excluded (0 for none)
// keeps its place as blanks.
void choicemenu(const char* title, int count, const VarName13* list, int excluded);

// True when name is not empty and names an existing file.
bool isexistingfile(const std::string& name);
// name once it names an existing file: until then againfmt (name for its %s) and a new line from
// the console, at most kMaxAnswers times, then the run ends with failcode (the program's code for
// "no proper response").
std::string askexistingfile(const char* againfmt, std::string name, int failcode);
// The MDM file of an analysis from the console: "\nEnter name of MDM file: " until an existing
// file is named (" <name> does not exist." after another), kMaxAnswers readings, then failcode.
// prompt replaces the question where a program words it otherwise.
std::string askmdmname(int failcode, const char* prompt = "\nEnter name of MDM file: ");
// The job of a run that named neither an MDM file nor a creation template: "Will you be starting
// with raw data?" yes sets buildjob; no asks for the MDM file (askmdmname with failcode and prompt).
// Nothing is asked when mdmname or templatejob is already set.
void askjob(std::string& mdmname, int templatejob, int& buildjob, int failcode,
            const char* prompt = "\nEnter name of MDM file: ");

// Ends the run with code 100 and "Unable to get a proper response!\n".
[[noreturn]] void noproperresponse();

}  // namespace veq
