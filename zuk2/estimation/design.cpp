/*
 * Turns the term tables into design matrices for a model with crossed row and column units. The
 * selection made by designterms fixes the column order; designrow or catdesignrow then evaluates
 * the selected terms against level-1 values, row data and column data, the last two being shared
 * run state. A row unit's block has to be read and, where wanted, cell-mean centred before its
 * design rows are formed. The remaining routines give the degrees of freedom of the fixed effects
 * and the small accumulations from which cross products are built.
 */
#include "zuk2/estimation/design.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "common/io/binio.h"
#include "common/run/fatal.h"
#include "zuk2/model/runstate.h"

namespace zuk2 {

// The loops stop at the first record not in use, so a table has to be filled from the front
// without gaps. The pushed indices become design columns in that order: fixed records 0, 2 and 3
// give X columns 0, 1 and 2.
DesignTerms designterms() {
  DesignTerms t;
  for (int i = 0; i < kFixedTerms && FixedTermTable[i].inuse; ++i)
    if (FixedTermTable[i].nfactors > 0) t.fixed.push_back(i);
  for (int i = 0; i < kRowTerms && RowTermTable[i].inuse; ++i)
    if (RowTermTable[i].notrandom == 0) t.rowrand.push_back(i);
  for (int i = 0; i < kColTerms && ColTermTable[i].inuse; ++i)
    if (ColTermTable[i].notrandom == 0) t.colrand.push_back(i);
  return t;
}

namespace {

[[noreturn]] void damaged() {
  veq::fatalexit(veq::kExitEof, runfiles.mdmname);
}

bool readdoubles(FILE* fp, double* v, size_t n) {
  for (size_t k = 0; k < n; ++k)
    if (!veq::try_get_f64(fp, v[k])) return false;
  return true;
}

// Value of one factor of a term record for a record with level-1 values x in row r, column c.
double factorvalue(int src, int var, const double* x, long r, long c) {
  // Variable numbers are 1-based; 0 is the constant 1 whatever the source, so an intercept leaves
  // the product unchanged.
  if (var == 0) return 1.0;
  // A threshold of an ordinal model has no level-1 value: its column is set per equation.
  if (src == 0) return var <= counts.n1 ? x[var - 1] : 0.0;
  if (src == 1) return mdm.rowdata[static_cast<size_t>(r) * counts.nrow + var - 1];
  return mdm.coldata[static_cast<size_t>(c) * counts.ncol + var - 1];
}

// The product starts from 1.0, so a record with no factors yields 1. A level-1 value of 2 times a
// row value of 3 gives 6.
double termvalue(const TermRecord& t, const double* x, long r, long c) {
  const int src[3] = {t.coefsrc, t.predsrc, t.pred2src};
  const int var[3] = {t.coef, t.pred, t.pred2};
  double v = 1.0;
  for (int f = 0; f < t.nfactors && f < 3; ++f) v *= factorvalue(src[f], var[f], x, r, c);
  return v;
}

}  // namespace

int readunitblock(FILE* fp, int n1, long ncol, bool wantmeans, int& count, std::vector<int>& cols,
                  std::vector<double>& means, std::vector<double>& values) {
  int32_t n = 0;
  // Only a failed read of the count is an ordinary end of data; once a count is there, a short
  // read further on means a damaged file.
  if (!veq::try_get_i32(fp, n)) return 1;
  // Checked before the count sizes a vector: one unit cannot hold more records than the whole data
  // set.
  if (n < 0 || n > counts.N1) damaged();
  count = n;
  cols.resize(static_cast<size_t>(n));
  for (int k = 0; k < n; ++k) {
    int32_t c = 0;
    if (!veq::try_get_i32(fp, c) || c < 0 || c >= ncol) damaged();
    cols[static_cast<size_t>(k)] = c;
  }
  if (wantmeans) {
    means.resize(static_cast<size_t>(n1));
    if (!readdoubles(fp, means.data(), means.size())) damaged();
  }
  values.resize(static_cast<size_t>(n) * n1);
  if (!readdoubles(fp, values.data(), values.size())) damaged();
  return 0;
}

void uniquecols(int count, int n1, const int* cols, double* values, const int* center) {
  std::vector<char> done(static_cast<size_t>(count), 0);
  std::vector<double> mean(static_cast<size_t>(n1));
  // A column unit is handled at its first record and all its records are then marked done. Columns
  // 4, 7, 4 with values 2, 5, 6 become -2, 0, 2; a record alone in its cell becomes 0.
  for (int a = 0; a < count; ++a) {
    if (done[static_cast<size_t>(a)]) continue;
    std::fill(mean.begin(), mean.end(), 0.0);
    int n = 0;
    for (int b = a; b < count; ++b)
      if (cols[b] == cols[a]) {
        ++n;
        for (int v = 0; v < n1; ++v) mean[static_cast<size_t>(v)] += values[static_cast<size_t>(b) * n1 + v];
      }
    for (double& m : mean) m /= n;
    for (int b = a; b < count; ++b)
      if (cols[b] == cols[a]) {
        done[static_cast<size_t>(b)] = 1;
        for (int v = 0; v < n1; ++v)
          if (center[v + 1] == 1) values[static_cast<size_t>(b) * n1 + v] -= mean[static_cast<size_t>(v)];
      }
  }
}

void designrow(const DesignTerms& t, int count, int n1, const double* values, const int* cols, long r,
               const double* w, double* X, double* Zb, double* Zc, double rowweight) {
  const size_t nf = t.fixed.size(), qr = t.rowrand.size(), qc = t.colrand.size();
  for (int i = 0; i < count; ++i) {
    const double* x = values + static_cast<size_t>(i) * n1;
    const long c = cols[i];
    const double wi = w ? w[i] : 1.0;
    for (size_t k = 0; k < qr; ++k) Zb[i * qr + k] = wi * termvalue(RowTermTable[t.rowrand[k]], x, r, c);
    for (size_t k = 0; k < nf; ++k) X[i * nf + k] = wi * termvalue(FixedTermTable[t.fixed[k]], x, r, c);
    for (size_t k = 0; k < qc; ++k) Zc[i * qc + k] = wi * termvalue(ColTermTable[t.colrand[k]], x, r, c);
  }
  // FIRSTCOLEFF: the first record's last entries of Zc carry row variables, unweighted.
  const int m = std::min(labels.nfirstcol, static_cast<int>(lists.firstcolvars.size()));
  // This overwrites what the loop above wrote, so it has to come second. With qc = 3 and m = 2,
  // entries 1 and 2 of record 0 are replaced and entry 0 stays.
  if (settings.firstcoleff && count > 0 && m > 0 && static_cast<size_t>(m) <= qc)
    for (int k = 0; k < m; ++k) {
      const int v = lists.firstcolvars[static_cast<size_t>(k)];
      Zc[qc - m + k] = v == 0 ? 1.0 : mdm.rowdata[static_cast<size_t>(r) * counts.nrow + v - 1];
    }
  // Dividing by the root makes products of Zb with itself smaller by the full row weight. A
  // rowweight of 0 means no division.
  if (rowweight > 0.0) {
    const double s = std::sqrt(rowweight);
    for (size_t k = 0; k < static_cast<size_t>(count) * qr; ++k) Zb[k] /= s;
  }
}

void catdesignrow(const DesignTerms& t, bool ordinal, int b, const double* x, long r, long c, double* X,
                  double* Zb, double* Zc) {
  const size_t nf = t.fixed.size(), qr = t.rowrand.size(), qc = t.colrand.size();
  // In equation e a term counts when it belongs to e (multinomial) or always (ordinal); the
  // threshold THOLDk (level-1 slot n1 + k - 1) is 1 in equation k - 1 and 0 in every other.
  auto put = [&](const TermRecord* table, const std::vector<int>& terms, size_t n, double* out) {
    for (size_t k = 0; k < n; ++k) {
      const TermRecord& rec = table[terms[k]];
      const bool thold = rec.threshold || (rec.coefsrc == 0 && rec.coef > counts.n1);
      // The value does not depend on the equation, so it is computed once and the loop over e only
      // decides where it is placed.
      const double v = thold ? 0.0 : termvalue(rec, x, r, c);
      for (int e = 0; e < b; ++e) {
        double y = 0.0;
        if (thold) y = ordinal && rec.coef - counts.n1 == e ? 1.0 : 0.0;
        else if (ordinal || rec.category == e) y = v;
        out[static_cast<size_t>(e) * n + k] = y;
      }
    }
  };
  put(FixedTermTable, t.fixed, nf, X);
  put(RowTermTable, t.rowrand, qr, Zb);
  put(ColTermTable, t.colrand, qc, Zc);
}

std::vector<int> linkterms(long N1, long Nrow, long Ncol, int qr, int qc) {
  long nrc = 0, nr = 0, nc = 0;
  int coefrec = -1;
  for (int i = 0; i < kFixedTerms && FixedTermTable[i].inuse; ++i) {
    const TermRecord& f = FixedTermTable[i];
    if (f.product == 1) ++nrc;
    // A record linked to both a row and a column term is the reference for the records after it,
    // until the next such record, so table order matters.
    if (f.rowlink >= 0 && f.collink >= 0) coefrec = i;
    if (f.nfactors <= 0) continue;
    if (coefrec < 0) continue;
    const TermRecord& cr = FixedTermTable[coefrec];
    if (f.rowlink >= 0 && f.collink < 0 && cr.rowlink >= 0 && RowTermTable[cr.rowlink].notrandom == 1) ++nc;
    if (f.collink >= 0 && f.rowlink < 0 && cr.collink >= 0 && ColTermTable[cr.collink].notrandom == 1) ++nr;
  }
  std::vector<int> df, flag;
  coefrec = -1;
  for (int i = 0; i < kFixedTerms && FixedTermTable[i].inuse; ++i) {
    const TermRecord& f = FixedTermTable[i];
    if (f.rowlink >= 0 && f.collink >= 0) coefrec = i;
    if (f.nfactors <= 0) continue;
    int kind = 3;
    if (coefrec >= 0) {
      const TermRecord& cr = FixedTermTable[coefrec];
      if (f.rowlink >= 0 && f.collink < 0 && cr.rowlink >= 0 && RowTermTable[cr.rowlink].notrandom == 0) kind = 2;
      if (f.collink >= 0 && f.rowlink < 0 && cr.collink >= 0 && ColTermTable[cr.collink].notrandom == 0) kind = 1;
    }
    // With N1 = 100, Nrow = 20, Ncol = 10, qr = qc = 1 and no other deductions, kind 1 gets 18,
    // kind 2 gets 8 and kind 3 gets 70.
    long d = kind == 1 ? Nrow - qr - 1 : kind == 2 ? Ncol - qc - 1 : N1 - qc * Ncol - qr * Nrow - nr - nc - nrc;
    int fl = 0;
    // Small data sets can use up every degree of freedom; the fallback then ignores the random
    // effects, and the flag records the replacement.
    if (d <= 0) {
      d = N1 - nr - nc;
      fl = 1;
    }
    df.push_back(static_cast<int>(d));
    flag.push_back(fl);
  }
  df.insert(df.end(), flag.begin(), flag.end());
  return df;
}

void outeradd(double* C, int n, int m, const double* p, const double* w) {
  for (int j = 0; j < m; ++j)
    for (int i = 0; i < n; ++i) C[i + static_cast<size_t>(j) * n] += p[i] * w[j];
}

void columnsums(int count, int k, const double* V, const double* omega, bool cumulative, double* S) {
  std::vector<double> run(static_cast<size_t>(k), 0.0);
  // Running backwards lets one running total serve every suffix. Values 1, 2, 3 give 6, 5, 3 when
  // cumulative and stay 1, 2, 3 otherwise.
  for (int j = count - 1; j >= 0; --j) {
    const double om = omega ? omega[j] : 1.0;
    for (int a = 0; a < k; ++a) {
      const double v = om * V[static_cast<size_t>(j) * k + a];
      if (cumulative) {
        run[static_cast<size_t>(a)] += v;
        S[static_cast<size_t>(j) * k + a] = run[static_cast<size_t>(a)];
      } else {
        S[static_cast<size_t>(j) * k + a] = v;
      }
    }
  }
}

}  // namespace zuk2
