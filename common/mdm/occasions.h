// The occasions of a multivariate MDM file: T of the level-1 variables are indicator variables,
// one per occasion of measurement; each unit block holds the unit's indicator matrix (records by
// occasions) beside its records, and the header holds the OccasionTable: per occasion the means
// of the level-1 variables over the complete persons (measured at all T occasions) and per
// level-1 variable a flag saying whether its value is the same for every such person at each
// occasion (subject-invariant). Nothing here depends on the number of levels above the persons.
#pragma once
#include <cstdint>
#include <cstdio>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "common/io/names.h"
#include "common/mdm/templatekeys.h"

namespace veq {

// A level-1 variable's variance at an occasion at or below this bound counts as none.
inline constexpr double kInvariantBound = 1e-6;

// The flags and means of the header, built from the complete persons.
struct OccasionTable {
  int ntime = 0;                 // T
  int n1 = 0;                    // level-1 variables
  std::vector<int16_t> flags;    // n1 + 1; index 0 the intercept
  std::vector<double> means;     // T rows of n1 + 1 values; value 0 of each row is 1.0
  std::vector<double> sumsq;     // T rows of n1 sums of squares
  long complete = 0;             // L, the persons measured at all T occasions

  // An empty table of T occasions and n1 variables: every flag 1, every mean 0 but value 0.
  void start(int T, int nvars);
  // Adds a complete person: its T records (n1 values each) and their indicator matrix (T rows
  // of T values); each record goes to the row of its occasion.
  void addperson(const double* records, const double* indicators);
  // Means = sums / L; a variable whose variance (sumsq - L mean^2) / (L - 1) passes the bound at
  // some occasion is not subject-invariant (flag 0). Without a complete person the means stay 0
  // and the flags 1; with one person every variance counts as 0.
  void finish();
  // The header's flags (int16 each) and means (doubles, row after row), little-endian.
  void write(FILE* fp) const;
  // Bytes write() puts out.
  size_t bytes() const;
};

// The occasion of a record: the index among the T indicator values of the last one not zero
// (0 when all are zero).
int occasionof(const double* indicators, int T);

// The level-1 positions (0-based) of the indicator variables, in level-1 order: the columns of
// every indicator matrix.
std::vector<int> indicatorcolumns(const std::vector<int>& indicatorflags);

// The nj x T indicator matrix of a unit's nj records (n1 values each): row r holds the values of
// the indicator variables (columns cols) in record r.
void indicatormatrix(const double* records, int nj, int n1, const std::vector<int>& cols, std::vector<double>& out);

// The occasions and indicator variables chosen for a build.
struct OccasionChoice {
  int ntime = 0;
  std::vector<int> flags;               // per level-1 variable: 1 an indicator variable
  std::vector<VarName13> names;    // the indicator variables' names, in level-1 order
};

// The console questions of a dialogue build, asked once the level-1 file has been read: the
// number of occasions ("How many occasions are contained in the data?"), refused with code 100
// when a person has more records than that (the message also into sts), then per level-1
// variable (names: slot 0 the intercept) whether it is an indicator variable; a choice of
// another number than T asks the number again. Ten rounds without a matching choice end the
// run with failcode.
OccasionChoice askoccasions(const std::vector<VarName13>& names, long maxnj, FILE* sts, int failcode);

// A person with more records than occasions: the message on the console and in sts, code 100.
[[noreturn]] void toomanyoccasions(FILE* sts);

// The indicator block of a creation template, read after its first line up to its last (the
// words of table): one indicator name a line, normalised to 8 characters. next reads the next
// line and ends the run when the template ends first. A name longer than 12 characters ends the
// run, as do more names than maxnames (the level-1 file's variables).
std::vector<VarName13> readindicblock(const std::function<void(std::string&)>& next,
                                      std::span<const TemplateKeyword> table, int maxnames);

// The choice named by a template: every name of indicnames must be a level-1 variable (names:
// slot 0 the intercept) and named once; otherwise the run ends (code 100). The occasions take
// the level-1 order of their variables, so that names and indicator columns agree.
OccasionChoice occasionsbyname(const std::vector<VarName13>& names, const std::vector<VarName13>& indicnames);

// The indicator block: its first line, the names (as stored, with their blanks), its last line.
void writeindicblock(FILE* fp, std::span<const TemplateKeyword> table, const std::vector<VarName13>& names);

}  // namespace veq
