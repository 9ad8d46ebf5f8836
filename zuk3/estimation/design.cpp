/*
 * Reads the unit tables and row blocks of the MDM file, turns a row's records into the rows of
 * four design matrices, and adds their cross-products into larger systems. The global design
 * carries the state between these steps: readunittables() fills its tables, and its column and
 * cluster indices must be those of the row at hand, from readunitblock() or set by the caller,
 * before designrow() runs. The lists of designterms() fix the column order of the matrices, and
 * countterms() walks the random-term tables in that same order. fixeddf() works from the term
 * tables and the sizes of the fit alone.
 */
#include "zuk3/estimation/design.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "common/mdm/mdmfile.h"
#include "common/run/fatal.h"
#include "zuk3/model/estimstate.h"
#include "zuk3/model/runstate.h"

namespace zuk3 {

DesignData design;

namespace {

// Reads n IDs and drops them, which leaves the stream at whatever follows them; an ID takes 8
// bytes when numeric and 13 otherwise.
void skipids(veq::MdmReader& rd, long n) {
  if (mdm.numericids) {
    std::vector<double> ids(static_cast<size_t>(n));
    rd.f64s(ids.data(), static_cast<uint64_t>(n));
  } else {
    char slot[13];
    for (long k = 0; k < n; ++k) rd.bytes(slot, 13);
  }
}

}  // namespace

void readunittables(FILE* fp) {
  veq::MdmReader rd(fp, runfiles.mdmname);
  const int n1 = counts.nvar[kL1], nrow = counts.nvar[kRow], ncol = counts.nvar[kCol], nclus = counts.nvar[kClus];
  const long C = counts.nrec[kCol], K = counts.nrec[kClus];
  // One flat array for the four levels: with n1 = 3 and nrow = 2, the mean of column variable 1 is
  // at index 3 + 2 + 1 - 1 = 5.
  design.grandmeans.assign(static_cast<size_t>(n1 + nrow + ncol + nclus), 0.0);
  rd.f64s(design.grandmeans.data(), design.grandmeans.size());
  skipids(rd, C);  // column IDs
  skipids(rd, C);  // the IDs of their clusters
  // Unit c has its variable v, counted from 1, at c * ncol + v - 1; termvalue() and the centring
  // in FullFit::setup() rely on this layout.
  design.coldata.assign(static_cast<size_t>(C) * ncol, 0.0);
  rd.f64s(design.coldata.data(), design.coldata.size());
  skipids(rd, K);
  design.clusdata.assign(static_cast<size_t>(K) * nclus, 0.0);
  rd.f64s(design.clusdata.data(), design.clusdata.size());
}

int readunitblock(FILE* fp, bool withmeans, int n1, int& nr, std::vector<double>& means,
                  std::vector<double>& records, std::vector<double>& rowvalues, RowId& id) {
  int32_t n = 0;
  if (!veq::readunitcount(fp, n)) return 0;
  // Tested before the count sizes an array. A count of zero is accepted: the index and record
  // vectors become empty and the rest of the block is still read.
  if (n < 0 || n > counts.nrec[kL1]) veq::fatalexit(veq::kExitEof, runfiles.mdmname);
  veq::MdmReader rd(fp, runfiles.mdmname);
  nr = n;
  design.colindex.resize(static_cast<size_t>(n));
  design.clusindex.resize(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    const int32_t c = rd.i32();
    // designrow() and addcrossblocks() turn the indices into array offsets without a test of their
    // own, so a bad one has to be stopped here.
    if (c < 0 || c >= counts.nrec[kCol]) veq::fatalexit(veq::kExitEof, runfiles.mdmname);
    design.colindex[static_cast<size_t>(i)] = c;
  }
  for (int i = 0; i < n; ++i) {
    const int32_t k = rd.i32();
    if (k < 0 || k >= counts.nrec[kClus]) veq::fatalexit(veq::kExitEof, runfiles.mdmname);
    design.clusindex[static_cast<size_t>(i)] = k;
  }
  if (withmeans) {
    means.resize(static_cast<size_t>(n1));
    rd.f64s(means.data(), means.size());
  }
  records.resize(static_cast<size_t>(n) * n1);
  rd.f64s(records.data(), records.size());
  if (withmeans) {
    // The ID stands between the records and the row values, so it must be read at this point to
    // keep the stream in step.
    if (mdm.numericids) {
      rd.f64s(&id.num, 1);
    } else {
      rd.bytes(id.text, 13);
      // Ends the text inside its slot whatever the thirteenth byte of the file holds.
      id.text[12] = '\0';
    }
  }
  rowvalues.resize(static_cast<size_t>(counts.nvar[kRow]));
  rd.f64s(rowvalues.data(), rowvalues.size());
  return 1;
}

std::vector<int> l1deletionvars() {
  std::vector<int> vars;
  if (mdm.deletenow != 0) return vars;
  bool any = false;
  for (int v : sel.l1delete) any = any || v == 2;
  if (!any) return vars;
  for (size_t v = 1; v < sel.l1delete.size(); ++v) {
    const bool inmodel = v < sel.l1role.size() && sel.l1role[v] != 0;
    // With l1delete = {0, 2, 0, 0}, a role for variable 3 only and no weight variable, the result
    // is {1, 3}: 1 is listed, 3 is in the model, 2 is neither.
    if (sel.l1delete[v] == 2 || inmodel || static_cast<int>(v) == options.l1weightvar) vars.push_back(static_cast<int>(v));
  }
  return vars;
}

DesignTerms designterms() {
  DesignTerms t;
  // The first record not in use ends the scan. A fixed record without factors keeps its table
  // index but makes no column, so a position in t.fixed can differ from the index stored there.
  for (int i = 0; i < kTermSlots && FixedTermTable[i].inuse; ++i)
    if (FixedTermTable[i].nfactors > 0) t.fixed.push_back(i);
  for (int i = 0; i < kTermSlots && RowTermTable[i].inuse; ++i)
    if (RowTermTable[i].notrandom == 0) t.rowrand.push_back(i);
  for (int i = 0; i < kTermSlots && ColTermTable[i].inuse; ++i)
    if (ColTermTable[i].notrandom == 0) t.colrand.push_back(i);
  for (int i = 0; i < kTermSlots && ClusTermTable[i].inuse; ++i)
    if (ClusTermTable[i].notrandom == 0) t.clusrand.push_back(i);
  return t;
}

namespace {

// The value of a term for a record with level-1 values x in a row with values w, in column c of
// cluster k, times m.
double termvalue(const TermRecord& t, double m, const double* x, const double* w, int c, int k) {
  const int ncol = counts.nvar[kCol], nclus = counts.nvar[kClus];
  for (int f = 0; f < t.nfactors && f < 4; ++f) {
    const int v = t.factorvar[f];
    // Variable 0 stands for the constant 1; a term whose factors are all 0 yields m itself, which
    // is how an intercept column arises.
    if (v == 0) continue;
    switch (t.factorlevel[f]) {
      case kL1: m *= x[v - 1]; break;
      case kRow: m *= w[v - 1]; break;
      case kCol: m *= design.coldata[static_cast<size_t>(c) * ncol + v - 1]; break;
      default: m *= design.clusdata[static_cast<size_t>(k) * nclus + v - 1]; break;
    }
  }
  return m;
}

}  // namespace

void designrow(const DesignTerms& t, int nr, int n1, const double* records, const double* rowvalues,
               const double* weights, double* X, double* Zr, double* Zc, double* Zs) {
  const size_t p = t.fixed.size(), qrow = t.rowrand.size(), qcol = t.colrand.size();
  const int f = options.firstcluseff ? randcounts.nfirstclus : 0;
  const size_t qclus = t.clusrand.size() + static_cast<size_t>(f);
  std::fill(Zc, Zc + static_cast<size_t>(nr) * qcol, 0.0);
  // The record loop writes only the columns of t.clusrand; the f columns after them keep these
  // zeros in every record but the first.
  std::fill(Zs, Zs + static_cast<size_t>(nr) * qclus, 0.0);
  for (int i = 0; i < nr; ++i) {
    const size_t r = static_cast<size_t>(i);
    const double* x = records + r * n1;
    const int c = design.colindex[r], k = design.clusindex[r];
    // The multiplier enters each matrix once, so a product of two design values carries its
    // square. FullFit::addrow() therefore passes square roots of the weights.
    const double m = weights ? weights[r] : 1.0;
    for (size_t a = 0; a < qrow; ++a) Zr[r * qrow + a] = termvalue(RowTermTable[t.rowrand[a]], m, x, rowvalues, c, k);
    for (size_t a = 0; a < t.clusrand.size(); ++a)
      Zs[r * qclus + a] = termvalue(ClusTermTable[t.clusrand[a]], m, x, rowvalues, c, k);
    for (size_t a = 0; a < p; ++a) X[r * p + a] = termvalue(FixedTermTable[t.fixed[a]], m, x, rowvalues, c, k);
    for (size_t a = 0; a < qcol; ++a) Zc[r * qcol + a] = termvalue(ColTermTable[t.colrand[a]], m, x, rowvalues, c, k);
  }
  // FIRSTCLUSEFF: the extra cluster effects load on the row's first record alone, with the
  // listed row variables' values, and that record carries no other cluster effect.
  if (f > 0 && nr > 0) {
    for (size_t a = 0; a < qclus - static_cast<size_t>(f); ++a) Zs[a] = 0.0;
    int at = 0;
    for (int v : sel.firstcluseff) {
      // A negative entry takes no column: at stays where it is, and the next valid entry fills the
      // place.
      if (v < 0) continue;
      if (at == f) break;
      // With one term in t.clusrand and f = 2, the list {0, -1, 3} sets Zs[1] = 1 and Zs[2] =
      // rowvalues[2].
      Zs[qclus - static_cast<size_t>(f) + static_cast<size_t>(at++)] = v == 0 ? 1.0 : rowvalues[v - 1];
    }
  }
}

namespace {

// M at row offset r, column offset c += s * B(i)'A(j) (wb x wa); with transpose the block goes
// to the mirrored place (row offset c, column offset r) transposed.
void addblock(double* M, long ld, long r, long c, const double* bi, int wb, const double* aj, int wa, double s,
              bool transpose) {
  for (int u = 0; u < wb; ++u) {
    const double bu = s * bi[u];
    if (bu == 0.0) continue;
    for (int v = 0; v < wa; ++v) {
      if (transpose)
        M[(c + v) * ld + r + u] += bu * aj[v];
      else
        M[(r + u) * ld + c + v] += bu * aj[v];
    }
  }
}

}  // namespace

// M is addressed by rows that lie ld apart. A caller may read the same array by columns: FullFit
// passes Zs as A and Zc as B with ld = u2, then finds cluster effect s and column effect k at s +
// k * u2.
void addcrossblocks(const double* A, int wa, const double* B, int wb, int nr, double* M, long ld,
                    const int* first, const int* last) {
  const bool cumulative = options.ZStructure == 2;
  for (int i = 0; i < nr; ++i) {
    const double* bi = B + static_cast<size_t>(i) * wb;
    const long r = static_cast<long>(wb) * first[i];
    // Cumulated effects that start at records i and j meet in nr - max(i, j) records. With nr = 3,
    // the pair (0, 0) counts 3 times, (0, 1) twice and (2, 2) once. When last is null, A is not
    // cumulated and each pair counts once.
    const double si = last && cumulative ? nr - i : 1.0;
    addblock(M, ld, r, last ? static_cast<long>(wa) * last[i] : 0, bi, wb, A + static_cast<size_t>(i) * wa, wa, si,
             false);
    if (!cumulative) continue;
    for (int j = i + 1; j < nr; ++j) {
      const double* aj = A + static_cast<size_t>(j) * wa;
      const double sj = last ? nr - j : 1.0;
      addblock(M, ld, r, last ? static_cast<long>(wa) * last[j] : 0, bi, wb, aj, wa, sj, false);
      // Without last, a later record's effect cannot reach the earlier A(i), so there is no
      // mirrored pair. Otherwise the pair (j, i) is added too. Equal pointers first and last are
      // taken to mean that A and B are the same matrix, and the block just added is then reused
      // transposed.
      if (!last) continue;
      if (first != last)
        addblock(M, ld, static_cast<long>(wb) * first[j], static_cast<long>(wa) * last[i],
                 B + static_cast<size_t>(j) * wb, wb, A + static_cast<size_t>(i) * wa, wa, sj, false);
      else
        addblock(M, ld, r, static_cast<long>(wa) * last[j], bi, wb, aj, wa, sj, true);
    }
  }
}

namespace {

// Fixed-effect records from the owner's index on whose first two factors are those of term.
int fixedmatches(const TermRecord& term) {
  int n = 0;
  for (int i = term.owner; i >= 0 && i < kTermSlots && FixedTermTable[i].inuse; ++i) {
    const TermRecord& f = FixedTermTable[i];
    if (f.factorlevel[0] == term.factorlevel[0] && f.factorvar[0] == term.factorvar[0] &&
        f.factorlevel[1] == term.factorlevel[1] && f.factorvar[1] == term.factorvar[1])
      ++n;
  }
  return n;
}

// A link is an index into the term table, negative when there is none; a linked term may still be
// marked as not random.
bool randomrow(int link) { return link >= 0 && RowTermTable[link].notrandom == 0; }
bool randomcol(int link) { return link >= 0 && ColTermTable[link].notrandom == 0; }
bool randomclus(int link) { return link >= 0 && ClusTermTable[link].notrandom == 0; }

}  // namespace

// m advances for every random term, even one without an owner, so that it stays equal to the
// term's place in the lists of designterms(). Any FIRSTCLUSEFF places after the cluster terms are
// left untouched.
void countterms(int* colcount, int* cluscount, int* rowcount, int* colextra) {
  int m = 0;
  for (int i = 0; i < kTermSlots && ClusTermTable[i].inuse; ++i) {
    if (ClusTermTable[i].notrandom != 0) continue;
    if (ClusTermTable[i].owner != -1) cluscount[m] += fixedmatches(ClusTermTable[i]);
    ++m;
  }
  m = 0;
  for (int i = 0; i < kTermSlots && RowTermTable[i].inuse; ++i) {
    if (RowTermTable[i].notrandom != 0) continue;
    if (RowTermTable[i].owner != -1) rowcount[m] += fixedmatches(RowTermTable[i]);
    ++m;
  }
  m = 0;
  for (int i = 0; i < kTermSlots && ColTermTable[i].inuse; ++i) {
    const TermRecord& t = ColTermTable[i];
    if (t.notrandom != 0) continue;
    if (t.owner != -1) {
      if (randomclus(FixedTermTable[t.owner].cluslink)) colextra[m] += 1;
      colcount[m] += fixedmatches(t);
    }
    ++m;
  }
}

// Picks the degrees of freedom by the random terms a fixed effect links to: a random cluster term
// decides first, then a random row or column term if only one of the two is random, otherwise
// level 1. Here i runs over table records and o over the effects that have factors.
void fixeddf(int* df) {
  const long N = sizes.N, R = sizes.R, C = sizes.C, K = sizes.K;
  const long qrow = sizes.qrow, qcol = sizes.qcol, qclus = sizes.qclus;
  int p = 0;
  for (int i = 0; i < kTermSlots && FixedTermTable[i].inuse; ++i)
    if (FixedTermTable[i].nfactors > 0) ++p;
  std::vector<long> value(static_cast<size_t>(p), 0);
  std::vector<int> flag(static_cast<size_t>(p), 0);
  long n1df = 0;
  int t = 0, o = 0;
  // e of the row (level 1) and column (level 2) cases: the records from t on numbered t whose
  // second factor lies at that level.
  auto samecoef = [&](int level) {
    long e = 0;
    for (int j = t; j < kTermSlots && FixedTermTable[j].inuse; ++j) {
      const int th = FixedTermTable[j].thetano;
      // Records numbered -1 are passed over without being counted; any other number than t ends
      // the group.
      if (th != -1 && th != t) break;
      if (th == t && FixedTermTable[j].factorlevel[1] == level) ++e;
    }
    return e;
  };
  for (int i = 0; i < kTermSlots && FixedTermTable[i].inuse; ++i) {
    const TermRecord& f = FixedTermTable[i];
    // t remembers the latest record linked in all three tables; samecoef() starts its count there.
    if (f.rowlink >= 0 && f.collink >= 0 && f.cluslink >= 0) t = i;
    if (f.nfactors <= 0) continue;
    const long h = (i == t && f.factorvar[1] == 0) ? 1 : 0;
    if (f.cluslink == -1) {
      // The value stays 0, which the last loop replaces by N - n1df with the flag set.
      ++o;
    } else if (randomclus(f.cluslink)) {
      int j = i + 1;
      while (j < kTermSlots && FixedTermTable[j].inuse && FixedTermTable[j].thetano == -1) ++j;
      // The records numbered -1 that follow share one value. With K = 20, h = 1 and two such
      // records, j = i + 3 and d = 20 - (1 + 2) = 17.
      const long d = K - (h + (j - i - 1));
      value[static_cast<size_t>(o++)] = d;
      for (int k = i + 1; k < j; ++k)
        if (FixedTermTable[k].nfactors > 0 && o < p) value[static_cast<size_t>(o++)] = d;
      // The followers are done, so the loop's own increment must land on record j.
      i = j - 1;
    } else if (randomrow(f.rowlink) && !randomcol(f.collink)) {
      // With R = 200, qclus = 1, K = 20, h = 1 and two records counted by samecoef(), this gives
      // 200 - 20 - 3 - 1 = 176.
      value[static_cast<size_t>(o++)] = R - qclus * K - (h + samecoef(1)) - 1;
    } else if (randomcol(f.collink) && !randomrow(f.rowlink)) {
      value[static_cast<size_t>(o++)] = C - qclus * K - (h + samecoef(2)) - 1;
    } else {
      value[static_cast<size_t>(o)] = N - qcol * C - qrow * R - qclus * K;
      flag[static_cast<size_t>(o++)] = 1;
      ++n1df;
    }
  }
  for (int k = 0; k < p; ++k) {
    // n1df is complete only after the whole table has been walked, so it is taken off here.
    if (flag[static_cast<size_t>(k)]) value[static_cast<size_t>(k)] -= n1df;
    // Too few units for the chosen level also ends up at level 1: with N = 1000 and n1df = 3, a
    // value of -5 becomes 997.
    if (value[static_cast<size_t>(k)] < 1) {
      value[static_cast<size_t>(k)] = N - n1df;
      flag[static_cast<size_t>(k)] = 1;
    }
    df[k] = static_cast<int>(value[static_cast<size_t>(k)]);
    df[p + k] = flag[static_cast<size_t>(k)];
  }
}

}  // namespace zuk3
