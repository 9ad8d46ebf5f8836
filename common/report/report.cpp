/*
 * Writes the notes, number blocks and descriptive tables that reports have in common. The two
 * notes go to the open listing, or to the console before one is open; the value and table writers
 * go to the stream they are given, and centerline always prints to the console. Matrix output
 * gathers one row at a time and hands it to writevalues, which alone decides on line ends. The
 * three descriptive-table entry points differ in their heading and share descrows for the body.
 */
#include "common/report/report.h"

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace veq {

long analysisunits = 0;

namespace {

// The listing, or the console when no listing is open yet.
FILE* listing() { return outfile ? outfile : stdout; }

}  // namespace

// "Note: The <what> reported above are based on only <used> of <J> units ..."
void sufficientnote(const char* what, long used) {
  FILE* fp = listing();
  outnewline(fp);
  if (!htmlmode) std::fputs("\n", fp);
  std::fprintf(fp, "Note: The %s reported above are based on only %ld of %ld", what, used,
               analysisunits);
  outnewline(fp);
  std::fputs("units that had sufficient data for computation.  Fixed effects and variance", fp);
  outnewline(fp);
  std::fputs("components are based on all the data.", fp);
  outnewline(fp);
}

// One line per centring kind present: the names with code 1 (group mean), then code 2 (grand mean).
void centernote(int last, const int* codes, const VarName13* names) {
  FILE* fp = listing();
  static constexpr const char* kMeans[2] = {"group", "grand"};
  for (int code = 1; code <= 2; ++code) {
    // Counting comes first because a kind without variables must print nothing, not even a blank
    // line, and because the count chooses between "has" and "have". Since last is an index and not
    // a count, -1 stands for an empty list.
    int count = 0;
    for (int i = 0; i <= last; ++i)
      if (codes[i] == code) ++count;
    if (count == 0) continue;
    outnewline(fp);
    for (int i = 0; i <= last; ++i) {
      if (codes[i] != code) continue;
      VarName13 copy = names[i];
      // Works on a copy, so ending the name at place 12 leaves the caller's list as it was.
      copy.c[12] = '\0';
      std::fprintf(fp, "%s ", cutname(copy.c));
    }
    std::fprintf(fp, "%s been centered around the %s mean.", count == 1 ? "has" : "have",
                 kMeans[code - 1]);
    outnewline(fp);
  }
}

void writevalues(FILE* fp, int mode, int dotflag, int count, int perline, const double* v,
                 const char* fmt) {
  if (mode == 2) {
    // Free-format residual files: a missing -99 becomes the "." that statistics packages read.
    for (int i = 0; i < count; ++i) {
      // The comparison is exact: -99 itself becomes ".", while a computed value such as -98.9999
      // is printed as a number.
      if (dotflag && v[i] == -99.0)
        std::fputs(".,", fp);
      else
        std::fprintf(fp, "%lf,", v[i]);
    }
    return;
  }
  for (int i = 0; i < count; ++i) {
    std::fprintf(fp, fmt, v[i]);
    // A single test covers both the full line and the last value, so a count that is a multiple of
    // perline gets no extra blank line. With 130 values and perline 60 the breaks follow values
    // 60, 120 and 130; with perline 0 only the last value ends a line.
    if (i == count - 1 || (perline > 0 && (i + 1) % perline == 0)) std::fputs("\n", fp);
  }
}

void writematrixrows(FILE* fp, int n, const double* M, size_t ld, const char* fmt) {
  std::vector<double> row(n);
  for (int r = 0; r < n; ++r) {
    // Element (r, c) lies at r + c * ld, so the values of a row are ld apart in memory; they are
    // gathered because writevalues reads adjacent ones.
    for (int c = 0; c < n; ++c) row[c] = M[r + c * ld];
    writevalues(fp, 0, 0, n, 60, row.data(), fmt);
  }
}

void writegammavcv(FILE* fp, int F, const double* gamma, const double* V, double sigma2) {
  writevalues(fp, 0, 0, F, 60, gamma, "%15.7lf ");
  std::vector<double> row(F);
  for (int r = 0; r < F; ++r) {
    // The caller's V stays in units of sigma2; only the printed copy is scaled.
    for (int c = 0; c < F; ++c) row[c] = V[r + static_cast<size_t>(c) * F] * sigma2;
    writevalues(fp, 0, 0, F, 60, row.data(), "%15.7lE ");
  }
}

void rule(FILE* fp, int n) { std::fprintf(fp, " %s\n", std::string(n, '-').c_str()); }

// Per variable: N, mean, SD = sqrt((sumsq - N mean^2) / (N - 1)) (0 when N < 2 or not positive),
// minimum and maximum.
namespace {

// The column line and one line per variable of a descriptive-statistics table.
void descrows(FILE* fp, int count, const VarName13* names, const long* n, const double* mean, const double* sumsq,
              const double* min, const double* max) {
  std::fputs("\n\n VARIABLE NAME       N       MEAN         ", fp);
  std::fputs("SD         MINIMUM      MAXIMUM\n", fp);
  for (int i = 0; i < count; ++i) {
    double sd = 0.0;
    if (n[i] >= 2) {
      // For the values 1, 2, 3 the sum of squares is 14 and the mean 2, so num = 14 - 3 * 4 = 2
      // and the SD is sqrt(2 / 2) = 1. Rounding can leave num slightly below zero for a constant
      // variable; the test keeps that away from sqrt and prints 0.
      double num = sumsq[i] - static_cast<double>(n[i]) * mean[i] * mean[i];
      if (num > 0.0) sd = std::sqrt(num / static_cast<double>(n[i] - 1));
    }
    // The names start at slot 1 while the statistics start at 0, hence the shift by one.
    VarName13 name = names[i + 1];
    name.c[12] = '\0';
    std::fprintf(fp, "  %12s    %6ld    %7.2f    %7.2lf    %9.2f    %9.2f\n", name.c, n[i],
                 mean[i], sd, min[i], max[i]);
  }
  std::fputs("\n", fp);
}

}  // namespace

void descstats(FILE* fp, int level, int count, const VarName13* names, const long* n,
               const double* mean, const double* sumsq, const double* min, const double* max) {
  std::fprintf(fp, "\n                      LEVEL-%1d DESCRIPTIVE STATISTICS", level);
  descrows(fp, count, names, n, mean, sumsq, min, max);
}

void printdescstats(FILE* fp, int code, int count, const VarName13* names, const long* n, const double* mean,
                    const double* sumsq, const double* min, const double* max) {
  static const char* const heading[5] = {"", "      LEVEL-1", "    ROW LEVEL", " COLUMN LEVEL", "CLUSTER LEVEL"};
  // A code outside 1 to 4 takes the empty heading at index 0. The argument is a string, so this
  // call goes to the overload below and not back to this one.
  printdescstats(fp, heading[code >= 1 && code <= 4 ? code : 0], count, names, n, mean, sumsq, min, max);
}

void printdescstats(FILE* fp, const char* heading, int count, const VarName13* names, const long* n,
                    const double* mean, const double* sumsq, const double* min, const double* max) {
  std::fprintf(fp, "\n                   %s DESCRIPTIVE STATISTICS", heading);
  descrows(fp, count, names, n, mean, sumsq, min, max);
}

// "\n<blanks><msg>\n" with max(1, (75 - length) / 2) blanks.
void centerline(const char* msg) {
  int len = static_cast<int>(std::strlen(msg));
  // A message of 15 characters gets (75 - 15) / 2 = 30 blanks; one of 80 gives a negative pad and
  // is raised to 1.
  int pad = (75 - len) / 2;
  if (pad < 1) pad = 1;
  std::printf("\n%s%s\n", std::string(static_cast<size_t>(pad), ' ').c_str(), msg);
}

}  // namespace veq
