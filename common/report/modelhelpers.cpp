/*
 * Independent helpers for model setup: removing a name from a list, building the matrix that sums
 * constrained elements, negating entries of an index table and making default residual file names.
 */
#include "common/report/modelhelpers.h"

#include <algorithm>

#include "common/base/strfmt.h"

namespace veq {

// The list keeps its size and entries past n stay put: A, B, C, D with n = 4 and b = 1 becomes A,
// C, D, blank. The caller must lower its own count.
void dropname(int n, int b, std::vector<VarName13>& list) {
  if (n <= 0 || n > static_cast<int>(list.size()) || b < 0 || b >= n) return;
  for (int i = b; i < n - 1; ++i) list[static_cast<size_t>(i)] = list[static_cast<size_t>(i) + 1];
  list[static_cast<size_t>(n) - 1] = blankname;
}

void dropname(int n, int b, std::vector<std::string>& list) {
  if (n <= 0 || n > static_cast<int>(list.size()) || b < 0 || b >= n) return;
  for (int i = b; i < n - 1; ++i) list[static_cast<size_t>(i)] = list[static_cast<size_t>(i) + 1];
  list[static_cast<size_t>(n) - 1] = blankname.c;
}

// reduced[r] = sum_j m(r, j) x[j]: a representative's row sums its set.
int constraintmatrix(int n, std::vector<int>& code, std::vector<double>& m) {
  code.resize(static_cast<size_t>(n), 0);
  if (m.size() < static_cast<size_t>(n) * n) m.resize(static_cast<size_t>(n) * n);
  std::fill(m.begin(), m.end(), 0.0);
  for (int i = 0; i < n; ++i) m[static_cast<size_t>(i) * n + i] = 1.0;
  int kmax = 0;
  for (int g = 0; g < n; ++g) kmax = std::max(kmax, code[static_cast<size_t>(g)]);
  for (int k = 1; k <= kmax; ++k) {
    // The first member of set k represents it; later members are recoded to -k, which marks their
    // rows for removal and remains in code on return. Codes 0, 1, 1, 0 give rows x0, x1 + x2, x3
    // and a zero row.
    int r = -1;
    for (int j = 0; j < n; ++j) {
      if (code[static_cast<size_t>(j)] != k) continue;
      if (r < 0) {
        r = j;
        continue;
      }
      m[static_cast<size_t>(j) * n + r] = 1.0;
      code[static_cast<size_t>(j)] = -k;
    }
  }
  int dropped = 0;
  // Going from the highest row down keeps the lower row numbers valid while rows move up.
  for (int i = n - 1; i >= 0; --i) {
    if (code[static_cast<size_t>(i)] >= 0) continue;
    for (int col = 0; col < n; ++col) {
      double* c = &m[static_cast<size_t>(col) * n];
      for (int r = i; r < n - 1; ++r) c[r] = c[r + 1];
    }
    // The last row has no entry but its diagonal, since no later member can join it, so clearing
    // this one element empties it.
    m[static_cast<size_t>(n - 1) * n + (n - 1)] = 0.0;
    ++dropped;
  }
  return dropped;
}

void markcentered(int nrows, const int* rows, int* cent, int rowlen) {
  for (long i = 0; i < static_cast<long>(nrows) * rowlen; ++i)
    if (rows[i] != -99 && rows[i] != 0) cent[rows[i]] = -rows[i];
}

std::string resfildefault(int resfiltype, int level) {
  const char* ext;
  switch (resfiltype) {
    case 2: ext = "dat"; break;
    case 3: ext = "CMD"; break;
    case 5: ext = "sas"; break;
    case 6: ext = "sav"; break;
    case 8: ext = "dta"; break;
    default: return std::string();
  }
  return strfmt(resfiltype == 3 ? "RESFIL%d.%s" : "resfil%d.%s", level, ext);
}

}  // namespace veq
