/*
 * Keeps the table of occasion means and variation flags, and turns a choice of indicator variables
 * into columns and matrices. The table is started, fed one complete person at a time, finished
 * once and then written. The choice comes from console questions or from names in a template, and
 * both give flags and names in the order of the level-1 list. That shared order ties occasion t to
 * column t of the indicator matrix.
 */
#include "common/mdm/occasions.h"

#include <cmath>
#include <cstring>

#include "common/io/binio.h"
#include "common/mdm/mdmtemplate.h"
#include "common/rawdata/templatelines.h"
#include "common/base/strfmt.h"
#include "common/run/fatal.h"
#include "common/run/interrupt.h"
#include "common/run/prompt.h"

namespace veq {


namespace {

// A name as the console and messages show it: left-justified, without its blanks.
std::string shown(const VarName13& n) {
  std::string s = leftnamestr(n);
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

}  // namespace

// means has T rows of n1 + 1 values, with slot 0 of each row for the intercept, whose mean is 1;
// sumsq has no intercept slot. With T = 3 and nvars = 2 that makes 9 means and 6 sums of squares.
void OccasionTable::start(int T, int nvars) {
  ntime = T;
  n1 = nvars;
  complete = 0;
  flags.assign(static_cast<size_t>(n1) + 1, 1);
  means.assign(static_cast<size_t>(T) * (static_cast<size_t>(n1) + 1), 0.0);
  for (int t = 0; t < T; ++t) means[static_cast<size_t>(t) * (static_cast<size_t>(n1) + 1)] = 1.0;
  sumsq.assign(static_cast<size_t>(T) * static_cast<size_t>(n1), 0.0);
}

// Expects exactly ntime records, each at its own occasion; a repeated occasion would be summed
// twice and another left out. Until finish runs, means holds plain sums.
void OccasionTable::addperson(const double* records, const double* indicators) {
  const size_t w = static_cast<size_t>(n1) + 1;
  for (int r = 0; r < ntime; ++r) {
    // The row of the table comes from the indicators, not from the record's position: a first
    // record marked 0 0 1 is added to occasion 2.
    const size_t t = static_cast<size_t>(occasionof(indicators + static_cast<size_t>(r) * static_cast<size_t>(ntime), ntime));
    const double* rec = records + static_cast<size_t>(r) * static_cast<size_t>(n1);
    for (int k = 0; k < n1; ++k) {
      means[t * w + 1 + static_cast<size_t>(k)] += rec[k];
      sumsq[t * static_cast<size_t>(n1) + static_cast<size_t>(k)] += rec[k] * rec[k];
    }
  }
  complete += 1;
}

void OccasionTable::finish() {
  const size_t w = static_cast<size_t>(n1) + 1;
  const double L = static_cast<double>(complete);
  for (int t = 0; t < ntime; ++t)
    for (int k = 0; k < n1; ++k) {
      double& m = means[static_cast<size_t>(t) * w + 1 + static_cast<size_t>(k)];
      // No complete person: nothing to average, the means stay 0 rather than 0 / 0.
      if (complete > 0) m /= L;
      const double ss = sumsq[static_cast<size_t>(t) * static_cast<size_t>(n1) + static_cast<size_t>(k)];
      // The sample variance from the sums: for 1, 2 and 3, ss = 14, L = 3 and m = 2 give (14 - 12)
      // / 2 = 1. With fewer than two persons it is taken as 0, which avoids dividing by zero and
      // leaves the flags at 1.
      const double v = complete >= 2 ? (ss - L * m * m) / (L - 1.0) : 0.0;
      // One occasion with variance above the bound is enough to clear the flag. fabs is there
      // because rounding can push a zero variance slightly below 0.
      if (std::fabs(v) > kInvariantBound) flags[static_cast<size_t>(k) + 1] = 0;
    }
  flags[0] = 1;
}

void OccasionTable::write(FILE* fp) const {
  std::vector<unsigned char> b(2 * flags.size());
  for (size_t k = 0; k < flags.size(); ++k) {
    // Low byte first whatever the machine's own order, so a flag of 1 becomes the bytes 1 and 0.
    const uint16_t u = static_cast<uint16_t>(flags[k]);
    b[2 * k] = static_cast<unsigned char>(u & 0xff);
    b[2 * k + 1] = static_cast<unsigned char>(u >> 8);
  }
  put_bytes(fp, b.data(), b.size());
  for (double m : means) put_f64(fp, m);
}

// Must match what write puts out: with T = 4 and n1 = 5, 6 flags take 12 bytes and 24 means 192,
// together 204.
size_t OccasionTable::bytes() const { return 2 * flags.size() + 8 * means.size(); }

// The last nonzero column wins and an all-zero row gives 0, so the answer means something only for
// rows with a single mark.
int occasionof(const double* indicators, int T) {
  int t = 0;
  for (int c = 0; c < T; ++c)
    if (indicators[c] != 0.0) t = c;
  return t;
}

// Flags 0 1 0 1 give columns 1 and 3, counted from 0.
std::vector<int> indicatorcolumns(const std::vector<int>& indicatorflags) {
  std::vector<int> cols;
  for (size_t k = 0; k < indicatorflags.size(); ++k)
    if (indicatorflags[k] == 1) cols.push_back(static_cast<int>(k));
  return cols;
}

// Row r of out holds record r's values in the chosen columns: with n1 = 4, r = 2 and column 1, the
// value is records[9]. Values are copied unchecked.
void indicatormatrix(const double* records, int nj, int n1, const std::vector<int>& cols, std::vector<double>& out) {
  const size_t T = cols.size();
  out.resize(static_cast<size_t>(nj) * T);
  for (int r = 0; r < nj; ++r)
    for (size_t t = 0; t < T; ++t)
      out[static_cast<size_t>(r) * T + t] = records[static_cast<size_t>(r) * static_cast<size_t>(n1) + static_cast<size_t>(cols[t])];
}

void toomanyoccasions(FILE* sts) {
  const char* msg = "The actual number of occasions exceeds the specified number of occasions.\nCannot continue.\n";
  std::fputs(msg, stdout);
  std::fflush(stdout);
  if (sts) std::fputs(msg, sts);
  fatalexit(kExitMessage);
}

OccasionChoice askoccasions(const std::vector<VarName13>& names, long maxnj, FILE* sts, int failcode) {
  const int n1 = static_cast<int>(names.size()) - 1;
  for (int round = 0; round < kMaxAnswers; ++round) {
    checkinterrupt();
    // Built anew in each round, so a wrong number of chosen variables discards both the occasion
    // count and the earlier answers.
    OccasionChoice c;
    c.ntime = static_cast<int>(asklong("How many occasions are contained in the data?", 1, 10000));
    if (maxnj > c.ntime) toomanyoccasions(sts);
    std::printf("\nPlease select the %ld indicator variables:\n", static_cast<long>(c.ntime));
    // One shorter than names, which has the intercept in slot 0: variable k has its flag at k - 1.
    c.flags.assign(static_cast<size_t>(n1 > 0 ? n1 : 0), 0);
    for (int k = 1; k <= n1; ++k) {
      const VarName13& nm = names[static_cast<size_t>(k)];
      if (askyesno(strfmt("Is %s an indicator variable? ", shown(nm).c_str()).c_str())) {
        c.flags[static_cast<size_t>(k) - 1] = 1;
        c.names.push_back(nm);
      }
    }
    if (static_cast<int>(c.names.size()) == c.ntime) return c;
    std::printf("You did not choose enough indicator variables!\n");
    std::fflush(stdout);
  }
  fatalexit(failcode);
}

std::vector<VarName13> readindicblock(const std::function<void(std::string&)>& next,
                                      std::span<const TemplateKeyword> table, int maxnames) {
  const TemplateKeyword& end = templatekey(table, TplKey::endindic);
  std::vector<VarName13> out;
  std::string line;
  for (;;) {
    next(line);
    // Tested before the limit, so a block with exactly maxnames names is still accepted.
    if (haskey(line, end.word, static_cast<size_t>(end.n))) return out;
    if (static_cast<int>(out.size()) >= maxnames) templaterefuse(std::string("Did not find ") + end.word + "!\n");
    if (line.size() > 12) templaterefuse(strfmt("Variable name %s is too long!\n", line.c_str()));
    out.push_back(makename(line, 8));
  }
}

OccasionChoice occasionsbyname(const std::vector<VarName13>& names, const std::vector<VarName13>& indicnames) {
  const int n1 = static_cast<int>(names.size()) - 1;
  OccasionChoice c;
  c.flags.assign(static_cast<size_t>(n1 > 0 ? n1 : 0), 0);
  for (const VarName13& in : indicnames) {
    VarName13 key = in;
    // The search starts behind the intercept, so k = 0 means names[1] and fits the flags directly.
    const int k = n1 >= 1 ? findname(key, names.data() + 1, n1 - 1) : -1;
    if (k < 0) templaterefuse(strfmt("Variable %s not found!\n", shown(in).c_str()));
    // The same variable twice would make more occasions than indicator columns.
    if (c.flags[static_cast<size_t>(k)]) templaterefuse(strfmt("Indicator variable %s is named twice!\n", shown(in).c_str()));
    c.flags[static_cast<size_t>(k)] = 1;
  }
  // Collects in list order rather than template order: a block naming B before A still gives A, B
  // when the list has A first, as indicatorcolumns does.
  for (int k = 0; k < n1; ++k)
    if (c.flags[static_cast<size_t>(k)]) c.names.push_back(names[static_cast<size_t>(k) + 1]);
  c.ntime = static_cast<int>(c.names.size());
  return c;
}

void writeindicblock(FILE* fp, std::span<const TemplateKeyword> table, const std::vector<VarName13>& names) {
  writetemplateline(fp, templatekey(table, TplKey::beginindic), "");
  // Prints at most 12 characters, the longest line readindicblock accepts.
  for (const VarName13& n : names) std::fprintf(fp, "%.12s\n", n.c);
  writetemplateline(fp, templatekey(table, TplKey::endindic), "");
}

}  // namespace veq
