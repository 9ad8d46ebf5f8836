#include "veqzuk/estimation/estimate.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "common/crossed/absorb.h"
#include "common/crossed/chisq.h"
#include "common/crossed/jointsystem.h"
#include "common/crossed/loglik.h"
#include "common/crossed/patterngrams.h"
#include "common/crossed/posterior.h"
#include "common/em/confirm.h"
#include "common/em/emdriver.h"
#include "common/io/binio.h"
#include "common/io/startvalsfile.h"
#include "common/linalg/matcheck.h"
#include "common/linalg/smallkernels.h"
#include "common/linalg/matrix.h"
#include "common/nonlinear/worknames.h"
#include "common/report/modelfit.h"
#include "common/report/output.h"
#include "common/report/report.h"
#include "common/run/fatal.h"
#include "common/run/interrupt.h"
#include "common/run/runinit.h"
#include "veqzuk/estimation/unitkernels.h"
#include <unistd.h>

#include "veqzuk/estimation/fitreports.h"
#include "veqzuk/estimation/pql.h"
#include "veqzuk/estimation/startvals.h"
#include "veqzuk/model/estimstate.h"
#include "veqzuk/model/exitcodes.h"
#include "veqzuk/model/notation.h"
#include "veqzuk/model/runstate.h"
#include "veqzuk/model/family.h"

namespace veqzuk {

using namespace veq;

namespace {

using Vec = std::vector<double>;
inline size_t sz(long n) { return static_cast<size_t>(n); }

// The live records of the four term tables, in table order.
struct Terms {
  std::vector<const TermRecord*> x, z, w, v;
};

Terms liveterms() {
  Terms t;
  for (int i = 0; i < kFixedSlots && FixedTermTable[i].inuse; ++i)
    if (FixedTermTable[i].nfactors > 0) t.x.push_back(&FixedTermTable[i]);
  for (int i = 0; i < kTermSlots && Level2TermTable[i].inuse; ++i)
    if (!Level2TermTable[i].fixed) t.z.push_back(&Level2TermTable[i]);
  for (int i = 0; i < kTermSlots && RowTermTable[i].inuse; ++i)
    if (!RowTermTable[i].fixed) t.w.push_back(&RowTermTable[i]);
  for (int i = 0; i < kTermSlots && ColTermTable[i].inuse; ++i)
    if (!ColTermTable[i].fixed) t.v.push_back(&ColTermTable[i]);
  return t;
}

// The value of one term for one record: the product of its factors, an intercept factor giving 1.
double termvalue(const TermRecord& t, const double* rec, const double* l2, const double* rowv,
                 const double* colv) {
  double value = 1.0;
  for (int f = 0; f < t.nfactors; ++f) {
    const int v = t.varindex[f];
    if (v == 0) continue;
    switch (t.source[f]) {
      case 0: value *= rec[v - 1]; break;
      case 1: value *= l2[v - 1]; break;
      case 2: value *= rowv[v - 1]; break;
      default: value *= colv[v - 1]; break;
    }
  }
  return value;
}

// Level-1 variables (1-based) the model reads: the outcome, every level-1 factor and the design
// weight.
std::vector<int> usedlevel1() {
  std::vector<int> used{model.outcomevar};
  if (options.l1weightvar > 0) used.push_back(options.l1weightvar);
  auto scan = [&](const TermRecord* table, int slots) {
    for (int i = 0; i < slots && table[i].inuse; ++i)
      for (int f = 0; f < table[i].nfactors; ++f)
        if (table[i].source[f] == 0 && table[i].varindex[f] > 0) used.push_back(table[i].varindex[f]);
  };
  scan(FixedTermTable, kFixedSlots);
  scan(Level2TermTable, kTermSlots);
  scan(RowTermTable, kTermSlots);
  scan(ColTermTable, kTermSlots);
  std::sort(used.begin(), used.end());
  used.erase(std::unique(used.begin(), used.end()), used.end());
  return used;
}

// The sufficient statistics of one data pass (column-major blocks).
struct Stats {
  int p = 0, q2 = 0, qr = 0, qc = 0;
  long N1 = 0, N2 = 0, Nr = 0, Nc = 0, P = 0;
  std::vector<int> urow, ucol, usize;
  Vec ZZ, Zy, ZW, ZX, ZQ, WQ;  // per unit
  Vec WW, Wy, WX;              // per row (WX: qr x p)
  Vec QQ, Qy, QX;              // per column: qc x qc blocks; P; P x p
  Vec XX, Xy;
  double yy = 0.0, ybar = 0.0;
  std::vector<long> rowunits, colunits;
};

// Whether the fit must keep what the residual files read.
bool wantresiduals() { return options.resfil1 || options.resfil2 || options.resrow || options.rescol; }

// An ID as read from the MDM file, kept as a number or as its 12 places.
void keepid(const std::vector<char>& id, std::vector<double>& numids, std::vector<std::string>& charids) {
  if (id.size() == 8) {
    double v = 0;
    unsigned char b[8];
    for (int k = 0; k < 8; ++k) b[k] = static_cast<unsigned char>(id[sz(k)]);
    uint64_t bits = 0;
    for (int k = 7; k >= 0; --k) bits = (bits << 8) | b[k];
    std::memcpy(&v, &bits, sizeof v);
    numids.push_back(v);
  } else {
    charids.emplace_back(id.data(), std::min<size_t>(12, id.size()));
  }
}

// The 0-based columns of the level-1 predictors of the model, in order.
std::vector<int> level1predictors(int n1) {
  std::vector<int> cols;
  for (int v = 1; v <= n1; ++v)
    if (sz(v) < model.l1sel.size() && model.l1sel[sz(v)] == 1) cols.push_back(v - 1);
  return cols;
}

// A design weight has to be a weight: below 0 it has no square root and would spoil every sum.
[[noreturn]] void negativeweight() {
  std::printf("Level-1 weights must not be negative!\n");
  fatalexit(kExitMessage, "");
}

double readf64(FILE* fp) {
  double v = 0;
  if (!try_get_f64(fp, v)) fatalexit(kExitEof, runfiles.mdmname);
  return v;
}

// One weighted record of unit j (row r, column c) added to the cross products: outcome y, the
// fixed terms x, the unit's z, the row's w and the column's v.
// (Q, R, C: the unit's, the row's and the column's effects, F the fixed effects and one, when
// known when compiled; 0 read from s.)
template <int Q, int R, int C, int F>
void addrecord(Stats& s, size_t j, long r, long c, double y, const double* x, const double* z, const double* w,
               const double* v) {
  namespace sk = veq::small;
  const int p = sk::dim<F>(s.p + 1) - 1, q2 = sk::dim<Q>(s.q2), qr = sk::dim<R>(s.qr), qc = sk::dim<C>(s.qc);
  double* ZZ = &s.ZZ[j * sz(q2 * q2)];
  double* Zy = &s.Zy[j * sz(q2)];
  double* ZW = &s.ZW[j * sz(q2 * qr)];
  double* ZX = &s.ZX[j * sz(q2 * p)];
  double* ZQ = &s.ZQ[j * sz(q2 * qc)];
  double* WQ = &s.WQ[j * sz(qr * qc)];
  double* WW = &s.WW[sz(r * qr * qr)];
  double* Wy = &s.Wy[sz(r * qr)];
  double* WX = &s.WX[sz(r * qr * p)];
  double* QQ = &s.QQ[sz(c * qc * qc)];
  s.yy += y * y;
  for (int a = 0; a < q2; ++a) {
    Zy[a] += z[a] * y;
    for (int b = 0; b < q2; ++b) ZZ[a + b * q2] += z[a] * z[b];
    for (int b = 0; b < qr; ++b) ZW[a + b * q2] += z[a] * w[b];
    for (int b = 0; b < p; ++b) ZX[a + b * q2] += z[a] * x[b];
    for (int b = 0; b < qc; ++b) ZQ[a + b * q2] += z[a] * v[b];
  }
  for (int a = 0; a < qr; ++a) {
    Wy[a] += w[a] * y;
    for (int b = 0; b < qr; ++b) WW[a + b * qr] += w[a] * w[b];
    for (int b = 0; b < p; ++b) WX[a + b * qr] += w[a] * x[b];
    for (int b = 0; b < qc; ++b) WQ[a + b * qr] += w[a] * v[b];
  }
  for (int a = 0; a < qc; ++a) {
    s.Qy[sz(c * qc + a)] += v[a] * y;
    for (int b = 0; b < qc; ++b) QQ[a + b * qc] += v[a] * v[b];
    for (int b = 0; b < p; ++b) s.QX[sz(c * qc + a + b * s.P)] += v[a] * x[b];
  }
  for (int a = 0; a < p; ++a) {
    s.Xy[a] += x[a] * y;
    for (int b = 0; b < p; ++b) s.XX[sz(a + b * p)] += x[a] * x[b];
  }
}

// Reads the MDM file from its grand means on and accumulates the statistics of the model.
void datapass(Stats& s) {
  FILE* fp = runfiles.mdmfile;
  const int n1 = counts.nvar[kL1], n2 = counts.nvar[kL2], nrv = counts.nvar[kRow], ncv = counts.nvar[kCol];
  const long N2 = counts.nrec[kL2], Nr = counts.nrec[kRow], Nc = counts.nrec[kCol];
  const int idw = mdm.numericids ? 8 : 13;
  if (std::fseek(fp, mdm.dataoffset, SEEK_SET) != 0) fatalexit(kExitEof, runfiles.mdmname);
  Vec grand(sz(n1 + n2 + nrv + ncv));
  for (double& g : grand) g = readf64(fp);
  const int outcol = model.outcomevar - 1;
  s.ybar = grand[sz(outcol)];
  auto center = [&](int lev, int k) {
    const auto& c = model.center[lev];
    return sz(k) < c.size() ? c[sz(k)] : 0;
  };
  std::vector<char> idbuf(sz(idw));
  // The row table holds all row IDs first and then the values row by row; the column table the
  // same.
  const bool keep = wantresiduals();
  ResidData& rd = residdata;
  // Every macro iteration passes over the data again: the residual files read the last pass.
  if (keep) rd = ResidData{};
  auto readtable = [&](long count, int nvars, int first, int level, Vec& values, std::vector<double>& numids,
                       std::vector<std::string>& charids) {
    for (long k = 0; k < count; ++k) {
      get_bytes(fp, idbuf.data(), idbuf.size());
      if (keep) keepid(idbuf, numids, charids);
    }
    values.assign(sz(count * nvars), 0.0);
    for (long k = 0; k < count; ++k)
      for (int v = 0; v < nvars; ++v)
        values[sz(k * nvars + v)] = readf64(fp) - (center(level, v + 1) == 2 ? grand[sz(first + v)] : 0.0);
  };
  Vec rowv, colv;
  readtable(Nr, nrv, n1 + n2, kRow, rowv, rd.rownumids, rd.rowcharids);
  readtable(Nc, ncv, n1 + n2 + nrv, kCol, colv, rd.colnumids, rd.colcharids);
  if (keep) {
    rd.rowdata = rowv;
    rd.coldata = colv;
  }
  const Terms t = liveterms();
  const int p = s.p = static_cast<int>(t.x.size()), q2 = s.q2 = static_cast<int>(t.z.size());
  const int qr = s.qr = static_cast<int>(t.w.size()), qc = s.qc = static_cast<int>(t.v.size());
  s.Nr = Nr;
  s.Nc = Nc;
  s.P = Nc * qc;
  s.WW.assign(sz(Nr * qr * qr), 0.0);
  s.Wy.assign(sz(Nr * qr), 0.0);
  s.WX.assign(sz(Nr * qr * p), 0.0);
  s.QQ.assign(sz(Nc * qc * qc), 0.0);
  s.Qy.assign(sz(s.P), 0.0);
  s.QX.assign(sz(s.P * p), 0.0);
  s.XX.assign(sz(p * p), 0.0);
  s.Xy.assign(sz(p), 0.0);
  s.rowunits.assign(sz(Nr), 0);
  s.colunits.assign(sz(Nc), 0);
  const bool keeppql = !outcomefamily().linear() && !pqlstore.active;
  if (keeppql) pqlbegin(p, q2, qr, qc);
  // In the later macro iterations of a non-linear run every record is its working record: the
  // working variate for the outcome, its PQL weight on every term.
  const bool working = pqlstore.active;
  // The level-1 design weight (its column; -1 none) weights every record as well.
  const int wcol = options.l1weightvar > 0 && options.l1weightvar <= n1 ? options.l1weightvar - 1 : -1;
  // The level-1 residual file of such a run shows the working records: the PQL weight, the
  // outcome, the working variate and the predictors, then the design weight when it is none of
  // them; the file's level-1 variables are found there by name.
  const std::vector<int> preds = working ? level1predictors(n1) : std::vector<int>{};
  const bool weightcolumn = working && wcol >= 0 && wcol != outcol &&
                            std::find(preds.begin(), preds.end(), wcol) == preds.end();
  if (keep && working) {
    rd.l1names = veq::worknames(mdm.names[kL1], model.outcomevar, preds);
    if (weightcolumn) rd.l1names.push_back(sz(wcol + 1) < mdm.names[kL1].size() ? mdm.names[kL1][sz(wcol + 1)] : veq::blankname);
    rd.l1chosen = veq::workchosen(mdm.names[kL1], reslists.resfil1[kL1], rd.l1names);
  }
  const std::vector<int> used = mdm.deletenow ? std::vector<int>{} : usedlevel1();
  Vec means(sz(n1)), vals, l2(sz(n2)), x(sz(p)), z(sz(q2)), w(sz(qr)), v(sz(qc));
  long units = 0;
  for (;;) {
    checkinterrupt();
    int32_t n = 0, r = 0, c = 0;
    if (!try_get_i32(fp, n)) break;
    if (!try_get_i32(fp, r) || !try_get_i32(fp, c) || n < 0 || n > counts.nrec[kL1] || r < 0 || r >= Nr || c < 0 || c >= Nc)
      fatalexit(kExitEof, runfiles.mdmname);
    for (double& m : means) m = readf64(fp);
    vals.resize(sz(static_cast<long>(n) * n1));
    for (double& d : vals) d = readf64(fp);
    get_bytes(fp, idbuf.data(), idbuf.size());
    for (int k = 0; k < n2; ++k) l2[sz(k)] = readf64(fp) - (center(kL2, k + 1) == 2 ? grand[sz(n1 + k)] : 0.0);
    // Records with a missing value in a variable of the model are left out here when the build
    // kept them; the unit means are then those of the records that remain.
    if (!used.empty()) {
      int kept = 0;
      for (int i = 0; i < n; ++i) {
        bool miss = false;
        for (int u : used) miss = miss || vals[sz(i * n1 + u - 1)] == missingval;
        if (miss) continue;
        std::copy_n(&vals[sz(i * n1)], n1, &vals[sz(kept * n1)]);
        ++kept;
      }
      n = kept;
      for (int k = 0; k < n1; ++k) {
        double sum = 0;
        for (int i = 0; i < n; ++i) sum += vals[sz(i * n1 + k)];
        if (n > 0) means[sz(k)] = sum / n;
      }
    }
    if (n == 0) continue;
    for (int i = 0; i < n; ++i)
      for (int k = 0; k < n1; ++k) {
        const int code = center(kL1, k + 1);
        if (code == 1) vals[sz(i * n1 + k)] -= means[sz(k)];
        else if (code == 2) vals[sz(i * n1 + k)] -= grand[sz(k)];
      }
    s.urow.push_back(r);
    s.ucol.push_back(c);
    s.usize.push_back(n);
    if (keep) {
      keepid(idbuf, rd.unitnumids, rd.unitcharids);
      rd.unitdata.insert(rd.unitdata.end(), l2.begin(), l2.end());
      if (!working) rd.l1values.insert(rd.l1values.end(), vals.begin(), vals.begin() + static_cast<long>(n) * n1);
    }
    const size_t j = sz(units);
    s.ZZ.resize((j + 1) * sz(q2 * q2), 0.0);
    s.Zy.resize((j + 1) * sz(q2), 0.0);
    s.ZW.resize((j + 1) * sz(q2 * qr), 0.0);
    s.ZX.resize((j + 1) * sz(q2 * p), 0.0);
    s.ZQ.resize((j + 1) * sz(q2 * qc), 0.0);
    s.WQ.resize((j + 1) * sz(qr * qc), 0.0);
    const double* rv = &rowv[sz(r * nrv)];
    const double* cv = &colv[sz(c * ncv)];
    for (int i = 0; i < n; ++i) {
      const double* rec = &vals[sz(i * n1)];
      double y = rec[outcol];
      for (int a = 0; a < p; ++a) x[sz(a)] = termvalue(*t.x[sz(a)], rec, l2.data(), rv, cv);
      for (int a = 0; a < q2; ++a) z[sz(a)] = termvalue(*t.z[sz(a)], rec, l2.data(), rv, cv);
      for (int a = 0; a < qr; ++a) w[sz(a)] = termvalue(*t.w[sz(a)], rec, l2.data(), rv, cv);
      for (int a = 0; a < qc; ++a) v[sz(a)] = termvalue(*t.v[sz(a)], rec, l2.data(), rv, cv);
      if (keeppql) pqlkeep(units, y, x.data(), z.data(), w.data(), v.data());
      // The weight factor: the square roots of the design weight and of the PQL weight.
      double f = 1.0, dw = 1.0;
      if (wcol >= 0) {
        dw = rec[wcol];
        if (!(dw >= 0.0)) negativeweight();
        f = std::sqrt(dw);
      }
      const size_t at = sz(s.N1);
      if (working) {
        y = pqlstore.zwork[at];
        f *= std::sqrt(pqlstore.wfit[at]);
      }
      // The residual files read the records as they are, before the weighting.
      if (keep) {
        rd.outcome.push_back(y);
        rd.xfixed.insert(rd.xfixed.end(), x.begin(), x.end());
        rd.zunit.insert(rd.zunit.end(), z.begin(), z.end());
        rd.zrow.insert(rd.zrow.end(), w.begin(), w.end());
        rd.zcol.insert(rd.zcol.end(), v.begin(), v.end());
        if (working) {
          rd.l1values.insert(rd.l1values.end(), {pqlstore.wfit[at], pqlstore.y[at], pqlstore.zwork[at]});
          for (int c : preds) rd.l1values.push_back(rec[c]);
          if (weightcolumn) rd.l1values.push_back(dw);
        }
      }
      if (wcol >= 0 || working) {
        y *= f;
        for (Vec* d : {&x, &z, &w, &v})
          for (double& e : *d) e *= f;
      }
      unitk::withunitsizes(q2, qr, qc, p + 1, [&]<int Q, int R, int C, int F>() {
        addrecord<Q, R, C, F>(s, sz(units), r, c, y, x.data(), z.data(), w.data(), v.data());
      });
      s.N1 += 1;
    }
    s.rowunits[sz(r)] += 1;
    s.colunits[sz(c)] += 1;
    ++units;
  }
  s.N2 = units;
  if (units != N2) {
    std::printf("bign0 doesn't match bign. bummer.\n");
    fatalexit(kExitMessage, "");
  }
}

// The statistics of s with the rows and the columns exchanged: the user's columns as the rows
// (absorbed one by one), the user's rows as the columns (solved jointly).
Stats exchangedstats(const Stats& s) {
  Stats x;
  const int p = s.p, qr = s.qr, qc = s.qc;
  x.p = p, x.q2 = s.q2, x.qr = qc, x.qc = qr;
  x.N1 = s.N1, x.N2 = s.N2, x.Nr = s.Nc, x.Nc = s.Nr, x.P = s.Nr * qr;
  x.urow = s.ucol, x.ucol = s.urow, x.usize = s.usize;
  x.ZZ = s.ZZ, x.Zy = s.Zy, x.ZX = s.ZX;
  x.ZW = s.ZQ, x.ZQ = s.ZW;
  x.WQ.assign(s.WQ.size(), 0.0);
  for (long j = 0; j < s.N2; ++j) {
    if (j % 4096 == 0) checkinterrupt();
    for (int b = 0; b < qc; ++b)
      for (int a = 0; a < qr; ++a) x.WQ[sz(j * qr * qc + b + a * qc)] = s.WQ[sz(j * qr * qc + a + b * qr)];
  }
  x.WW = s.QQ, x.QQ = s.WW;
  x.Wy = s.Qy, x.Qy = s.Wy;
  x.WX.assign(sz(s.Nc * qc * p), 0.0);
  for (long c = 0; c < s.Nc; ++c)
    for (int b = 0; b < p; ++b)
      for (int a = 0; a < qc; ++a) x.WX[sz(c * qc * p + a + b * qc)] = s.QX[sz(c * qc + a + b * s.P)];
  x.QX.assign(sz(x.P * p), 0.0);
  for (long r = 0; r < s.Nr; ++r)
    for (int b = 0; b < p; ++b)
      for (int a = 0; a < qr; ++a) x.QX[sz(r * qr + a + b * x.P)] = s.WX[sz(r * qr * p + a + b * qr)];
  x.XX = s.XX, x.Xy = s.Xy, x.yy = s.yy, x.ybar = s.ybar;
  x.rowunits = s.colunits, x.colunits = s.rowunits;
  return x;
}

// Per row of s, the columns its units meet (in unit order): the groups of the column system.
crossed::UnitGroups rowgroups(const Stats& s) {
  std::vector<std::vector<int>> cols(sz(s.Nr));
  for (long j = 0; j < s.N2; ++j) cols[sz(s.urow[sz(j)])].push_back(s.ucol[sz(j)]);
  crossed::UnitGroups g;
  for (const auto& c : cols) g.add(c.data(), static_cast<long>(c.size()));
  return g;
}

// c[i] -= a[i] * b over i < n: column j of C -= A' B for a 1 x n A and b = B(0, j), each element
// as matmulsubatb forms it. Also built for AVX2 (without fused multiply-adds, so that every
// operation rounds as in the baseline build), chosen at load time where the processor has it.
[[gnu::target_clones("avx2", "default")]] void rankonesub(long n, const double* __restrict a, double b, double* __restrict c) {
  for (long i = 0; i < n; ++i) c[i] -= a[i] * b;
}

// y = x' S for a 1 x n x and a symmetric n x n S held in full with both triangles equal (as
// spdinverse writes them): y[j] = sum over l of x[l] S(l, j) in the order of l, as matmulc sums
// it, S(l, j) read as S(j, l) so that the columns of y run side by side along a column of S (also
// built for AVX2 without fused multiply-adds).
[[gnu::target_clones("avx2", "default")]] void rowtimessym(long n, const double* __restrict x, const double* __restrict S, double* __restrict y) {
  for (long j = 0; j < n; ++j) y[j] = 0.0;
  for (long l = 0; l < n; ++l) {
    const double xl = x[l];
    const double* col = S + l * n;
    for (long j = 0; j < n; ++j) y[j] += xl * col[j];
  }
}

// A symmetric inverse with its log-determinant; false when the matrix is not positive definite.
bool inverse(int n, const double* A, double* Ai, double* logdet) {
  double ld = 0.0;
  const bool ok = spdinverse(n, A, Ai, &ld) != 0;
  if (logdet) *logdet = ld;
  return ok;
}

// The E-step: the posterior of the random effects under the current parameters, the GLS system
// of the fixed effects and the log-likelihood of the parameters.
struct EStep {
  Vec Ai, Bi, Mi;      // per unit, per row, the column system
  Vec solU, solB, solC;  // H^-1 Z'[X y]: per unit q2 x (p+1), per row qr x (p+1), P x (p+1)
  Vec Cr;              // per row qr x P (the coupling with the columns)
  // The systems after absorbing the levels below: per row B (qr x qr) with its right-hand sides
  // [X y] (qr x (p+1)), the column system M (P x P) with its right-hand sides (P x (p+1)).
  Vec B, rhsR, M, rhsC;
  Vec Cg, dg;          // sigma2 X'V^-1 X and sigma2 X'V^-1 y
  double logdetH = 0.0;
};

// The column system on the shared joint-system kit, where it is large and its factor stays
// sparse: a row meets only its own columns, so its coupling with the columns is kept per column
// it meets (a slot), the system on its pattern, its inverse on the factor's pattern.
struct ColumnKit {
  int route = -1;                 // -1 undecided, 0 the dense system, 1 the kit
  std::vector<long> rcptr;        // per row, its slots rcptr[r] .. rcptr[r+1]
  std::vector<int> rccol;         // per slot, its column
  std::vector<long> uslot;        // per unit, the slot of its row and column
  crossed::UnitEntries cols;      // per column, the slots that meet it, rows in order
  crossed::JointSystem js;
  crossed::PatternGrams blocks;  // where each row's block of the inverse is held
  Vec CrS;     // per slot, the row's coupling with the column (qr x qc)
  Vec RB;      // per slot, Bi times it
  Vec Mdiag;   // per column, its diagonal block before the rows are absorbed
  Vec Midiag;  // per column, its block of the inverse
  Vec RMi;     // per slot, (Bi Cr M^-1) at the slot's column (qr x qc)
  Vec RMiR;    // per row, Bi Cr M^-1 Cr' Bi (qr x qr)
  Vec saved;   // the system's values, for the chi-squares
  bool on() const { return route == 1; }
  // The rows as the absorbed units of the system: their slots' couplings CrS with the columns.
  crossed::Couplings couplings(int qr, int qc) const {
    crossed::Couplings c;
    c.nabs = static_cast<long>(rcptr.size()) - 1;
    c.qa = qr;
    c.q = qc;
    c.ptr = rcptr.data();
    c.unit = rccol.data();
    c.G = CrS.data();
    return c;
  }
};

// An E-step of the exchanged engine that cannot be completed: the step is done again the user's
// way round, which gives the run's own messages and codes.
struct ExchangedFailed {};

class Engine {
 public:
  Engine(Stats& s, bool exchanged) : s(s), exchanged(exchanged) {}
  double estep();      // returns the log-likelihood at (gamma, sigma2, Tau, Omega, Delta)
  void mstep();        // new Tau, Omega, Delta, sigma2 (when estimated) from the E-step
  bool glsgamma();     // new gamma and GammaCov from the E-step
  void posterior();    // the effects and covariances the residual files read
  Stats& s;
  EStep e;
  double S = 0.0;      // E[e'e]
  Vec momu, momb, momc;
  ColumnKit kit;
  // The rows of s are the user's columns and its columns the user's rows: the results go back to
  // Omega, Delta and the effects as the user named them.
  const bool exchanged;
 private:
  [[noreturn]] void fail(int code, const char* what, const char* listed = nullptr) const;
  Vec effects(const Vec& sol, long blocks, int q) const;
  void choosekit();
  void denserows(double& logdet);
  void kitrows(double& logdet);
  void kitsolve(double& logdet);
  void kitposterior();
  // Unit j's posterior covariance (times sigma2) into est.ucov from its row's Bi + R Mi R' (BR),
  // its column's block of M^-1 (Mkk) and its row's R M^-1 at that column (RMk).
  struct UnitCovWork {
    Vec inner, GB, ZM, X, t, AI;
  };
  template <int Q, int R, int C>
  void unitcov(long j, const double* BR, const double* Mkk, const double* RMk, UnitCovWork& w);
};

void Engine::fail(int code, const char* what, const char* listed) const {
  if (exchanged) throw ExchangedFailed{};
  if (listed) std::fputs(listed, outfile);
  fatalexit(code, what);
}

// The route of the column system, decided once from its pattern (the design is the same in
// every macro iteration): below 64 unknowns, where the rows alone make the dense factor the faster
// one, or where the kit's analysis finds it faster, the dense system; otherwise the kit.
void Engine::choosekit() {
  if (kit.route >= 0) return;
  kit.route = 0;
  const int qc = s.qc;
  const long Nr = s.Nr, Nc = s.Nc, N2 = s.N2;
  if (s.P < 64) return;
  // The slots: every row's distinct columns in the order its units meet them.
  std::vector<std::vector<long>> unitsof(sz(Nr));
  for (long j = 0; j < N2; ++j) unitsof[sz(s.urow[sz(j)])].push_back(j);
  kit.rcptr.assign(sz(Nr) + 1, 0);
  kit.rccol.clear();
  kit.uslot.assign(sz(N2), 0);
  std::vector<long> stamp(sz(Nc), -1), at(sz(Nc), 0);
  crossed::UnitGroups groups;
  for (long r = 0; r < Nr; ++r) {
    for (long j : unitsof[sz(r)]) {
      const int c = s.ucol[sz(j)];
      if (stamp[sz(c)] != r) {
        stamp[sz(c)] = r;
        at[sz(c)] = static_cast<long>(kit.rccol.size());
        kit.rccol.push_back(c);
      }
      kit.uslot[sz(j)] = at[sz(c)];
    }
    kit.rcptr[sz(r) + 1] = static_cast<long>(kit.rccol.size());
    groups.add(kit.rccol.data() + kit.rcptr[sz(r)], kit.rcptr[sz(r) + 1] - kit.rcptr[sz(r)]);
  }
  if (crossed::JointSystem::densecertain(Nc, qc, groups)) return;
  kit.cols.build(Nc, kit.couplings(s.qr, qc));
  if (!kit.js.analyse(crossed::JointSystem::pattern(Nc, qc, groups, nullptr)) || !kit.js.choose())
    fail(kExitNoMemory, "");
  if (kit.js.dense()) {
    crossed::JointSystem none;
    kit.js.swap(none);
    return;
  }
  if (!kit.blocks.build(kit.js, kit.couplings(s.qr, qc), nullptr)) fail(kExitNoMemory, "");
  kit.route = 1;
}

// The dense system: each row's effects absorbed into the column system (P x P), its inverse,
// the column solutions and the rows' solutions.
void Engine::denserows(double& logdet) {
  const int qr = s.qr, m = s.p + 1;
  const long Nr = s.Nr, P = s.P;
  Vec &B = e.B, &rhsR = e.rhsR, &M = e.M, &rhsC = e.rhsC;
  // Rows: each row's effects are absorbed into the column system.
  Vec RB(sz(qr * P)), BR(sz(qr * m));
  for (long r = 0; r < Nr; ++r) {
    checkinterrupt();
    double ld = 0;
    double* Bi = &e.Bi[sz(r * qr * qr)];
    if (!inverse(qr, &B[sz(r * qr * qr)], Bi, &ld)) fail(kExitCovComp, "row");
    logdet += ld;
    const double* Cr = &e.Cr[sz(r * qr * P)];
    matmulc(qr, qr, static_cast<int>(P), Bi, Cr, RB.data());
    matmulc(qr, qr, m, Bi, &rhsR[sz(r * qr * m)], BR.data());
    if (qr == 1) {
      // One row effect: M -= Cr' (Bi Cr), element by element as matmulsubatb takes it.
      for (long j = 0; j < P; ++j) rankonesub(P, Cr, RB[sz(j)], M.data() + j * P);
    } else {
      matmulsubatb(static_cast<int>(P), qr, static_cast<int>(P), Cr, RB.data(), M.data());
    }
    matmulsubatb(static_cast<int>(P), qr, m, Cr, BR.data(), rhsC.data());
  }
  // The column effects of all columns as one system.
  e.Mi.assign(sz(P * P), 0.0);
  double ldM = 0;
  if (!inverse(static_cast<int>(P), M.data(), e.Mi.data(), &ldM)) {
    fail(kExitMessage, "", "Something needs to fixed in the column model.\n");
  }
  logdet += ldM;
  e.logdetH = logdet;
  e.solC.assign(sz(P * m), 0.0);
  matmulc(static_cast<int>(P), static_cast<int>(P), m, e.Mi.data(), rhsC.data(), e.solC.data());
  e.solB.assign(sz(Nr * qr * m), 0.0);
  for (long r = 0; r < Nr; ++r) {
    Vec t(rhsR.begin() + r * qr * m, rhsR.begin() + (r + 1) * qr * m);
    matmulsub(qr, static_cast<int>(P), m, &e.Cr[sz(r * qr * P)], e.solC.data(), t.data());
    matmulc(qr, qr, m, &e.Bi[sz(r * qr * qr)], t.data(), &e.solB[sz(r * qr * m)]);
  }
}

// The kit: each row's effects absorbed into the column system on its pattern and into its
// right-hand sides (after the units), the system factored and inverted on its pattern.
void Engine::kitrows(double& logdet) {
  const int qr = s.qr, qc = s.qc, m = s.p + 1;
  const long Nr = s.Nr, Nc = s.Nc, P = s.P;
  const long S = kit.rcptr[sz(Nr)];
  kit.RB.assign(sz(S * qr * qc), 0.0);
  Vec BR(sz(qr * m));
  for (long r = 0; r < Nr; ++r) {
    checkinterrupt();
    double ld = 0;
    double* Bi = &e.Bi[sz(r * qr * qr)];
    if (!inverse(qr, &e.B[sz(r * qr * qr)], Bi, &ld)) fail(kExitCovComp, "row");
    logdet += ld;
    const long t0 = kit.rcptr[sz(r)];
    const int w = static_cast<int>((kit.rcptr[sz(r) + 1] - t0) * qc);
    if (w == 0) continue;
    matmulc(qr, qr, w, Bi, &kit.CrS[sz(t0 * qr * qc)], &kit.RB[sz(t0 * qr * qc)]);
    matmulc(qr, qr, m, Bi, &e.rhsR[sz(r * qr * m)], BR.data());
    for (long t = t0; t < kit.rcptr[sz(r) + 1]; ++t) {
      const double* Cr = &kit.CrS[sz(t * qr * qc)];
      const long c = kit.rccol[sz(t)];
      for (int b = 0; b < m; ++b)
        for (int a = 0; a < qc; ++a) {
          double v = 0.0;
          for (int k = 0; k < qr; ++k) v += Cr[k + a * qr] * BR[sz(k + b * qr)];
          e.rhsC[sz(c * qc + a + b * P)] -= v;
        }
    }
  }
  // The system: the columns' own blocks, then the rows out of it, one block column at a time,
  // the rows in their order.
  cs* T = cs_spalloc(static_cast<int>(P), static_cast<int>(P), static_cast<int>(std::max<long>(1, Nc * qc * qc)), 1, 1);
  if (!T) fail(kExitNoMemory, "");
  for (long c = 0; c < Nc; ++c)
    for (int b = 0; b < qc; ++b)
      for (int a = 0; a < qc; ++a)
        if (!cs_entry(T, static_cast<int>(c * qc + a), static_cast<int>(c * qc + b), kit.Mdiag[sz(c * qc * qc + a + b * qc)]))
          fail(kExitNoMemory, "");
  cs* D = cs_compress(T);
  cs_spfree(T);
  const Vec zero(sz(qc * qc), 0.0);
  if (!D || !kit.js.load(D, qc, zero.data())) fail(kExitNoMemory, "");
  cs_spfree(D);
  crossed::absorbjoint(kit.js, kit.couplings(qr, qc), kit.cols, kit.RB.data());
  kit.saved = kit.js.values();
}

// The posterior covariances on the kit: every block of M^-1 they read lies on the factor's
// pattern (a column's own block, the pairs of a row's columns).
void Engine::kitposterior() {
  const int q2 = s.q2, qr = s.qr, qc = s.qc;
  const long N2 = s.N2, Nr = s.Nr, Nc = s.Nc;
  const double s2 = est.Sigma2;
  kit.Midiag.assign(sz(Nc * qc * qc), 0.0);
  est.ccov.assign(sz(Nc * qc * qc), 0.0);
  std::vector<long> idx;
  for (long c = 0; c < Nc; ++c) {
    idx.resize(sz(qc));
    for (int a = 0; a < qc; ++a) idx[sz(a)] = c * qc + a;
    if (!kit.js.inverseblock(qc, idx.data(), &kit.Midiag[sz(c * qc * qc)])) fail(kExitNoMemory, "");
    for (int k = 0; k < qc * qc; ++k) est.ccov[sz(c * qc * qc + k)] = s2 * kit.Midiag[sz(c * qc * qc + k)];
  }
  est.bcov.assign(sz(Nr * qr * qr), 0.0);
  kit.RMi.assign(kit.RB.size(), 0.0);
  kit.RMiR.assign(sz(Nr * qr * qr), 0.0);
  Vec Z;
  for (long r = 0; r < Nr; ++r) {
    checkinterrupt();
    const long t0 = kit.rcptr[sz(r)];
    const int w = static_cast<int>((kit.rcptr[sz(r) + 1] - t0) * qc);
    const double* Bi = &e.Bi[sz(r * qr * qr)];
    double* RMiR = &kit.RMiR[sz(r * qr * qr)];
    if (w > 0) {
      // The row's columns' unknowns in the order of its slots.
      Z.assign(sz(w) * sz(w), 0.0);
      if (kit.blocks.count(r) != w || !kit.blocks.block(kit.js, r, Z.data())) fail(kExitNoMemory, "");
      // R = Bi Cr over the row's columns is RB; R M^-1 at them, then R M^-1 R'.
      const double* R = &kit.RB[sz(t0 * qr * qc)];
      double* RMi = &kit.RMi[sz(t0 * qr * qc)];
      matmulc(qr, w, w, R, Z.data(), RMi);
      matmulabtc(qr, w, qr, RMi, R, RMiR);
    }
    for (int k = 0; k < qr * qr; ++k) est.bcov[sz(r * qr * qr + k)] = s2 * (Bi[k] + RMiR[k]);
  }
  est.ucov.assign(sz(N2 * q2 * q2), 0.0);
  UnitCovWork w;
  Vec BR(sz(qr * qr));
  veq::small::withsize(q2, [&]<int Q>() {
    for (long j = 0; j < N2; ++j) {
      if ((j & 4095) == 0) checkinterrupt();
      const long r = s.urow[sz(j)], c = s.ucol[sz(j)];
      for (int k = 0; k < qr * qr; ++k) BR[sz(k)] = e.Bi[sz(r * qr * qr + k)] + kit.RMiR[sz(r * qr * qr + k)];
      if (qr == 1 && qc == 1)
        unitcov<Q, 1, 1>(j, BR.data(), &kit.Midiag[sz(c * qc * qc)], &kit.RMi[sz(kit.uslot[sz(j)] * qr * qc)], w);
      else
        unitcov<Q, 0, 0>(j, BR.data(), &kit.Midiag[sz(c * qc * qc)], &kit.RMi[sz(kit.uslot[sz(j)] * qr * qc)], w);
    }
  });
}

template <int Q, int R, int C>
void Engine::unitcov(long j, const double* BR, const double* Mkk, const double* RMk, UnitCovWork& w) {
  namespace sk = veq::small;
  const int q2 = sk::dim<Q>(s.q2), qr = sk::dim<R>(s.qr), qc = sk::dim<C>(s.qc);
  const double s2 = est.Sigma2;
  // Every size known when compiled: the work on the stack, else in w.
  constexpr bool fixed = Q > 0 && R > 0 && C > 0;
  constexpr int nQQ = fixed ? Q * Q : 1, nQR = fixed ? Q * R : 1, nQC = fixed ? Q * C : 1;
  double innerF[nQQ], GBF[nQR], ZMF[nQC], XF[nQC], tF[nQQ], AIF[nQQ];
  double *inner = innerF, *GB = GBF, *ZM = ZMF, *X = XF, *t = tF, *AI = AIF;
  if constexpr (fixed) {
    std::fill_n(inner, nQQ, 0.0);
    std::fill_n(t, nQQ, 0.0);
  } else {
    w.inner.assign(sz(q2 * q2), 0.0);
    w.GB.resize(sz(q2 * qr));
    w.ZM.resize(sz(q2 * qc));
    w.X.resize(sz(q2 * qc));
    w.t.assign(sz(q2 * q2), 0.0);
    w.AI.resize(sz(q2 * q2));
    inner = w.inner.data();
    GB = w.GB.data();
    ZM = w.ZM.data();
    X = w.X.data();
    t = w.t.data();
    AI = w.AI.data();
  }
  const double* G = &s.ZW[sz(j * q2 * qr)];
  const double* ZQ = &s.ZQ[sz(j * q2 * qc)];
  const double* Ai = &e.Ai[sz(j * q2 * q2)];
  // G (Bi + R Mi R') G'
  sk::matmulc<Q, R>(q2, qr, qr, G, BR, GB);
  unitk::matmuladdabt<Q, R>(q2, qr, q2, GB, G, inner);
  // ZQ Mi_kk ZQ'
  sk::matmulc<Q, C>(q2, qc, qc, ZQ, Mkk, ZM);
  unitk::matmuladdabt<Q, C>(q2, qc, q2, ZM, ZQ, inner);
  // - ZQ (R Mi at the column)' G' - G (R Mi at the column) ZQ'
  sk::matmulc<Q, R>(q2, qr, qc, G, RMk, X);
  unitk::matmuladdabt<Q, C>(q2, qc, q2, X, ZQ, t);
  for (int a = 0; a < q2; ++a)
    for (int b = 0; b < q2; ++b) inner[sz(a + b * q2)] -= t[sz(a + b * q2)] + t[sz(b + a * q2)];
  // Ai + Ai inner Ai
  sk::matmulc<Q, Q>(q2, q2, q2, Ai, inner, AI);
  double* V = &est.ucov[sz(j * q2 * q2)];
  sk::matmulc<Q, Q>(q2, q2, q2, AI, Ai, V);
  for (int k = 0; k < q2 * q2; ++k) V[k] = s2 * (V[k] + Ai[k]);
}

// The kit: the factor, its log-determinant, the inverse on its pattern and the column
// solutions; the rows' solutions from them.
void Engine::kitsolve(double& logdet) {
  const int qr = s.qr, qc = s.qc, m = s.p + 1;
  const long Nr = s.Nr, P = s.P;
  if (!kit.js.factor()) {
    fail(kExitMessage, "", "Something needs to fixed in the column model.\n");
  }
  logdet += kit.js.logdet();
  if (!kit.js.invert()) fail(kExitNoMemory, "");
  e.logdetH = logdet;
  Vec B(sz(P * m)), X(sz(P * m));
  for (long k = 0; k < P; ++k)
    for (int t = 0; t < m; ++t) B[sz(k * m + t)] = e.rhsC[sz(k + t * P)];
  kit.js.solve(m, B.data(), X.data());
  e.solC.assign(sz(P * m), 0.0);
  for (long k = 0; k < P; ++k)
    for (int t = 0; t < m; ++t) e.solC[sz(k + t * P)] = X[sz(k * m + t)];
  e.solB.assign(sz(Nr * qr * m), 0.0);
  for (long r = 0; r < Nr; ++r) {
    Vec t(e.rhsR.begin() + r * qr * m, e.rhsR.begin() + (r + 1) * qr * m);
    for (long sl = kit.rcptr[sz(r)]; sl < kit.rcptr[sz(r) + 1]; ++sl) {
      const double* Cr = &kit.CrS[sz(sl * qr * qc)];
      const long c = kit.rccol[sz(sl)];
      for (int b = 0; b < m; ++b)
        for (int a = 0; a < qr; ++a) {
          double v = 0.0;
          for (int i = 0; i < qc; ++i) v += Cr[a + i * qr] * e.solC[sz(c * qc + i + b * P)];
          t[sz(a + b * qr)] -= v;
        }
    }
    matmulc(qr, qr, m, &e.Bi[sz(r * qr * qr)], t.data(), &e.solB[sz(r * qr * m)]);
  }
}

// The random effects of one kind at the current gamma: sol_y - sol_X gamma per block.
Vec Engine::effects(const Vec& sol, long blocks, int q) const {
  const int p = s.p;
  Vec out(sz(blocks * q));
  for (long b = 0; b < blocks; ++b) {
    const double* m = &sol[sz(b * q * (p + 1))];
    for (int a = 0; a < q; ++a) {
      double v = m[a + p * q];
      for (int k = 0; k < p; ++k) v -= m[a + k * q] * est.Gammas[sz(k)];
      out[sz(b * q + a)] = v;
    }
  }
  return out;
}

double Engine::estep() {
  const int p = s.p, q2 = s.q2, qr = s.qr, qc = s.qc, m = p + 1;
  const long N2 = s.N2, Nr = s.Nr, Nc = s.Nc, P = s.P;
  const double s2 = est.Sigma2;
  Vec Ti(sz(q2 * q2)), Oi(sz(qr * qr)), Di(sz(qc * qc));
  double ldT = 0, ldO = 0, ldD = 0;
  const Vec& Om = exchanged ? est.Delta : est.Omega;
  const Vec& De = exchanged ? est.Omega : est.Delta;
  if (!inverse(q2, est.Tau.data(), Ti.data(), &ldT)) fail(kExitNotInvertible, "Tau");
  if (!inverse(qr, Om.data(), Oi.data(), &ldO)) fail(kExitNotInvertible, "Omega");
  if (!inverse(qc, De.data(), Di.data(), &ldD)) fail(kExitNotInvertible, "Delta");
  choosekit();
  const bool onkit = kit.on();
  e.Ai.assign(sz(N2 * q2 * q2), 0.0);
  e.Bi.assign(sz(Nr * qr * qr), 0.0);
  Vec &B = e.B, &rhsR = e.rhsR, &M = e.M, &rhsC = e.rhsC;
  // On the kit the rows' couplings are held per slot and the column blocks apart.
  if (onkit) {
    Vec().swap(e.Cr);
    Vec().swap(M);
    Vec().swap(e.Mi);
    kit.CrS.assign(sz(kit.rcptr[sz(Nr)] * qr * qc), 0.0);
    kit.Mdiag.assign(sz(Nc * qc * qc), 0.0);
  } else {
    e.Cr.assign(sz(Nr * qr * P), 0.0);
    M.assign(sz(P * P), 0.0);
  }
  B.assign(sz(Nr * qr * qr), 0.0);
  rhsR.assign(sz(Nr * qr * m), 0.0);
  rhsC.assign(sz(P * m), 0.0);
  for (long r = 0; r < Nr; ++r) {
    for (int k = 0; k < qr * qr; ++k) B[sz(r * qr * qr + k)] = s.WW[sz(r * qr * qr + k)] + s2 * Oi[sz(k)];
    double* R = &rhsR[sz(r * qr * m)];
    std::copy_n(&s.WX[sz(r * qr * p)], qr * p, R);
    std::copy_n(&s.Wy[sz(r * qr)], qr, R + qr * p);
  }
  // The diagonal block of column c, element (a, b).
  auto mcol = [&](long c, int a, int b) -> double& {
    return onkit ? kit.Mdiag[sz(c * qc * qc + a + b * qc)] : M[sz(c * qc + a + (c * qc + b) * P)];
  };
  for (long c = 0; c < Nc; ++c)
    for (int a = 0; a < qc; ++a)
      for (int b = 0; b < qc; ++b) mcol(c, a, b) = s.QQ[sz(c * qc * qc + a + b * qc)] + s2 * Di[sz(a + b * qc)];
  for (int k = 0; k < p; ++k) std::copy_n(&s.QX[sz(k * P)], P, &rhsC[sz(k * P)]);
  std::copy_n(s.Qy.data(), P, &rhsC[sz(p * P)]);
  double logdet = 0.0;
  Vec A(sz(q2 * q2)), rhsU(sz(q2 * m)), AiG(sz(q2 * qr)), AiQ(sz(q2 * qc)), AiR(sz(q2 * m));
  // Level 2: each unit's effects are absorbed into its row and column (the unit's sizes known when
  // compiled).
  unitk::withunitsizes(q2, qr, qc, m, [&]<int Q, int R, int C, int F>() {
    namespace sk = veq::small;
    const int qq = sk::dim<Q>(q2), qr = sk::dim<R>(s.qr), qc = sk::dim<C>(s.qc), m = sk::dim<F>(p + 1);
    for (long j = 0; j < N2; ++j) {
      if ((j & 4095) == 0) checkinterrupt();
      const long r = s.urow[sz(j)], c = s.ucol[sz(j)];
      for (int k = 0; k < qq * qq; ++k) A[sz(k)] = s.ZZ[sz(j * qq * qq + k)] + s2 * Ti[sz(k)];
      double ld = 0;
      double* Ai = &e.Ai[sz(j * qq * qq)];
      if (veq::small::spdinverse<Q>(qq, A.data(), Ai, &ld) == 0) fail(kExitCovComp, "level-2");
      logdet += ld;
      const double* ZW = &s.ZW[sz(j * qq * qr)];
      const double* ZQ = &s.ZQ[sz(j * qq * qc)];
      std::copy_n(&s.ZX[sz(j * qq * (m - 1))], qq * (m - 1), rhsU.data());
      std::copy_n(&s.Zy[sz(j * qq)], qq, &rhsU[sz(qq * (m - 1))]);
      sk::matmulc<Q, Q>(qq, qq, qr, Ai, ZW, AiG.data());
      sk::matmulc<Q, Q>(qq, qq, qc, Ai, ZQ, AiQ.data());
      sk::matmulc<Q, Q>(qq, qq, m, Ai, rhsU.data(), AiR.data());
      unitk::matmulatbacc<R, Q, true>(qr, qq, qr, ZW, AiG.data(), &B[sz(r * qr * qr)]);
      unitk::matmulatbacc<R, Q, true>(qr, qq, m, ZW, AiR.data(), &rhsR[sz(r * qr * m)]);
      // The unit's column in its row's coupling: its slot on the kit, else column c of P.
      double* Cr = onkit ? &kit.CrS[sz(kit.uslot[sz(j)] * qr * qc)] : &e.Cr[sz(r * qr * P + c * qc * qr)];
      const double* WQ = &s.WQ[sz(j * qr * qc)];
      for (int b = 0; b < qc; ++b)
        for (int a = 0; a < qr; ++a) {
          double v = WQ[a + b * qr];
          for (int k = 0; k < qq; ++k) v -= ZW[k + a * qq] * AiQ[sz(k + b * qq)];
          Cr[a + b * qr] += v;
        }
      for (int b = 0; b < qc; ++b)
        for (int a = 0; a < qc; ++a) {
          double v = 0;
          for (int k = 0; k < qq; ++k) v += ZQ[k + a * qq] * AiQ[sz(k + b * qq)];
          mcol(c, a, b) -= v;
        }
      for (int b = 0; b < m; ++b)
        for (int a = 0; a < qc; ++a) {
          double v = 0;
          for (int k = 0; k < qq; ++k) v += ZQ[k + a * qq] * AiR[sz(k + b * qq)];
          rhsC[sz(c * qc + a + b * P)] -= v;
        }
    }
  });
  if (onkit) {
    kitrows(logdet);
    kitsolve(logdet);
  } else {
    denserows(logdet);
  }
  e.solU.assign(sz(N2 * q2 * m), 0.0);
  Vec cs(sz(qc * m));
  unitk::withunitsizes(q2, qr, qc, m, [&]<int Q, int R, int C, int F>() {
    namespace sk = veq::small;
    const int qq = sk::dim<Q>(q2), qr = sk::dim<R>(s.qr), qc = sk::dim<C>(s.qc), m = sk::dim<F>(p + 1);
    for (long j = 0; j < N2; ++j) {
      const long r = s.urow[sz(j)], c = s.ucol[sz(j)];
      std::copy_n(&s.ZX[sz(j * qq * (m - 1))], qq * (m - 1), rhsU.data());
      std::copy_n(&s.Zy[sz(j * qq)], qq, &rhsU[sz(qq * (m - 1))]);
      unitk::matmulacc<Q, R, true>(qq, qr, m, &s.ZW[sz(j * qq * qr)], &e.solB[sz(r * qr * m)], rhsU.data());
      for (int b = 0; b < m; ++b)
        for (int a = 0; a < qc; ++a) cs[sz(a + b * qc)] = e.solC[sz(c * qc + a + b * P)];
      unitk::matmulacc<Q, C, true>(qq, qc, m, &s.ZQ[sz(j * qq * qc)], cs.data(), rhsU.data());
      sk::matmulc<Q, Q>(qq, qq, m, &e.Ai[sz(j * qq * qq)], rhsU.data(), &e.solU[sz(j * qq * m)]);
    }
  });
  // sigma2 X'V^-1 [X y] = X'[X y] - (Z'X)' H^-1 Z'[X y].
  e.Cg = s.XX;
  e.dg = s.Xy;
  Vec G(sz(p * m), 0.0);
  unitk::withunitsizes(q2, qr, qc, m, [&]<int Q, int R, int C, int F>() {
    const int qq = veq::small::dim<Q>(q2), m = veq::small::dim<F>(p + 1);
    for (long j = 0; j < N2; ++j)
      unitk::matmulatbacc<F == 0 ? 0 : F - 1, Q, false>(m - 1, qq, m, &s.ZX[sz(j * qq * p)], &e.solU[sz(j * qq * m)], G.data());
  });
  for (long r = 0; r < Nr; ++r) matmuladdatb(p, qr, m, &s.WX[sz(r * qr * p)], &e.solB[sz(r * qr * m)], G.data());
  matmuladdatb(p, static_cast<int>(P), m, s.QX.data(), e.solC.data(), G.data());
  for (int b = 0; b < p; ++b)
    for (int a = 0; a < p; ++a) e.Cg[sz(a + b * p)] -= 0.5 * (G[sz(a + b * p)] + G[sz(b + a * p)]);
  for (int a = 0; a < p; ++a) e.dg[sz(a)] -= G[sz(a + p * p)];
  // The log-likelihood at the parameters the iteration began with.
  const Vec u = effects(e.solU, N2, q2), b = effects(e.solB, Nr, qr), cc = effects(e.solC, 1, static_cast<int>(P));
  const Vec& g = est.Gammas;
  double rr = s.yy;
  for (int a = 0; a < p; ++a) {
    rr -= 2.0 * g[sz(a)] * s.Xy[sz(a)];
    for (int k = 0; k < p; ++k) rr += g[sz(a)] * s.XX[sz(a + k * p)] * g[sz(k)];
  }
  double rzu = 0.0;
  for (long j = 0; j < N2; ++j)
    for (int a = 0; a < q2; ++a) {
      double v = s.Zy[sz(j * q2 + a)];
      for (int k = 0; k < p; ++k) v -= s.ZX[sz(j * q2 * p + a + k * q2)] * g[sz(k)];
      rzu += u[sz(j * q2 + a)] * v;
    }
  for (long r = 0; r < Nr; ++r)
    for (int a = 0; a < qr; ++a) {
      double v = s.Wy[sz(r * qr + a)];
      for (int k = 0; k < p; ++k) v -= s.WX[sz(r * qr * p + a + k * qr)] * g[sz(k)];
      rzu += b[sz(r * qr + a)] * v;
    }
  for (long a = 0; a < P; ++a) {
    double v = s.Qy[sz(a)];
    for (int k = 0; k < p; ++k) v -= s.QX[sz(a + k * P)] * g[sz(k)];
    rzu += cc[sz(a)] * v;
  }
  const double dim = static_cast<double>(N2 * q2 + Nr * qr + Nc * qc);
  const double N = static_cast<double>(s.N1);
  const double L = crossed::crossedloglik(N, {crossed::sigma2term(N, dim, s2), static_cast<double>(N2) * ldT,
                                              static_cast<double>(Nr) * ldO, static_cast<double>(Nc) * ldD, logdet},
                                          rr - rzu, s2);
  // Posterior moments of the effects and E[e'e].
  momu.assign(sz(q2 * q2), 0.0);
  momb.assign(sz(qr * qr), 0.0);
  momc.assign(sz(qc * qc), 0.0);
  est.ueb = u;
  est.beb = b;
  est.ceb = cc;
  posterior();
  double trace = 0.0;
  for (long j = 0; j < N2; ++j) {
    const double* V = &est.ucov[sz(j * q2 * q2)];
    for (int a = 0; a < q2; ++a)
      for (int k = 0; k < q2; ++k) momu[sz(a + k * q2)] += u[sz(j * q2 + a)] * u[sz(j * q2 + k)] + V[a + k * q2];
  }
  for (long r = 0; r < Nr; ++r) {
    const double* V = &est.bcov[sz(r * qr * qr)];
    for (int a = 0; a < qr; ++a)
      for (int k = 0; k < qr; ++k) momb[sz(a + k * qr)] += b[sz(r * qr + a)] * b[sz(r * qr + k)] + V[a + k * qr];
  }
  for (long c = 0; c < Nc; ++c) {
    const double* V = &est.ccov[sz(c * qc * qc)];
    for (int a = 0; a < qc; ++a)
      for (int k = 0; k < qc; ++k) momc[sz(a + k * qc)] += cc[sz(c * qc + a)] * cc[sz(c * qc + k)] + V[a + k * qc];
  }
  trace = trprod(q2, Ti.data(), momu.data()) + trprod(qr, Oi.data(), momb.data()) + trprod(qc, Di.data(), momc.data());
  S = rr - rzu + s2 * (dim - trace);
  if (exchanged) {
    std::swap(est.beb, est.ceb);
    std::swap(est.bcov, est.ccov);
  }
  return L;
}

// Posterior covariances (times sigma2) of every unit, row and column effect.
void Engine::posterior() {
  if (kit.on()) {
    kitposterior();
    return;
  }
  const int q2 = s.q2, qr = s.qr, qc = s.qc;
  const long N2 = s.N2, Nr = s.Nr, Nc = s.Nc, P = s.P;
  const double s2 = est.Sigma2;
  const int Pi = static_cast<int>(P);
  est.ccov.assign(sz(Nc * qc * qc), 0.0);
  for (long c = 0; c < Nc; ++c)
    for (int a = 0; a < qc; ++a)
      for (int b = 0; b < qc; ++b) est.ccov[sz(c * qc * qc + a + b * qc)] = s2 * e.Mi[sz(c * qc + a + (c * qc + b) * P)];
  est.bcov.assign(sz(Nr * qr * qr), 0.0);
  std::vector<Vec> RMi(sz(Nr)), RMiR(sz(Nr));
  Vec R(sz(qr * P));
  for (long r = 0; r < Nr; ++r) {
    const double* Bi = &e.Bi[sz(r * qr * qr)];
    matmulc(qr, qr, Pi, Bi, &e.Cr[sz(r * qr * P)], R.data());
    RMi[sz(r)].assign(sz(qr * P), 0.0);
    if (qr == 1)
      rowtimessym(P, R.data(), e.Mi.data(), RMi[sz(r)].data());
    else
      matmulc(qr, Pi, Pi, R.data(), e.Mi.data(), RMi[sz(r)].data());
    RMiR[sz(r)].assign(sz(qr * qr), 0.0);
    matmulabtc(qr, Pi, qr, RMi[sz(r)].data(), R.data(), RMiR[sz(r)].data());
    for (int k = 0; k < qr * qr; ++k) est.bcov[sz(r * qr * qr + k)] = s2 * (Bi[k] + RMiR[sz(r)][sz(k)]);
  }
  est.ucov.assign(sz(N2 * q2 * q2), 0.0);
  UnitCovWork w;
  Vec Mkk(sz(qc * qc)), RMk(sz(qr * qc)), BR(sz(qr * qr));
  veq::small::withsize(q2, [&]<int Q>() {
    for (long j = 0; j < N2; ++j) {
      if ((j & 4095) == 0) checkinterrupt();
      const long r = s.urow[sz(j)], c = s.ucol[sz(j)];
      for (int k = 0; k < qr * qr; ++k) BR[sz(k)] = e.Bi[sz(r * qr * qr + k)] + RMiR[sz(r)][sz(k)];
      for (int a = 0; a < qc; ++a)
        for (int b = 0; b < qc; ++b) Mkk[sz(a + b * qc)] = e.Mi[sz(c * qc + a + (c * qc + b) * P)];
      for (int b = 0; b < qc; ++b)
        for (int a = 0; a < qr; ++a) RMk[sz(a + b * qr)] = RMi[sz(r)][sz(a + (c * qc + b) * qr)];
      if (qr == 1 && qc == 1)
        unitcov<Q, 1, 1>(j, BR.data(), Mkk.data(), RMk.data(), w);
      else
        unitcov<Q, 0, 0>(j, BR.data(), Mkk.data(), RMk.data(), w);
    }
  });
}

void Engine::mstep() {
  const int q2 = s.q2, qr = s.qr, qc = s.qc;
  // The moments already hold the posterior covariances.
  crossed::mstepcov(q2, momu.data(), nullptr, 0.0, s.N2, options.diagtau != 0, est.Tau.data());
  const bool diagrows = (exchanged ? options.diagdelta : options.diagomega) != 0;
  const bool diagcols = (exchanged ? options.diagomega : options.diagdelta) != 0;
  crossed::mstepcov(qr, momb.data(), nullptr, 0.0, s.Nr, diagrows, (exchanged ? est.Delta : est.Omega).data());
  crossed::mstepcov(qc, momc.data(), nullptr, 0.0, s.Nc, diagcols, (exchanged ? est.Omega : est.Delta).data());
}

bool Engine::glsgamma() {
  const int p = s.p;
  Vec V(sz(p * p));
  if (p > 0 && !inverse(p, e.Cg.data(), V.data(), nullptr)) return false;
  if (p > 0 && badcovmat(p, V.data(), nullptr, p)) return false;
  est.GammaCov = V;
  for (int a = 0; a < p; ++a) {
    double v = 0;
    for (int k = 0; k < p; ++k) v += V[sz(a + k * p)] * e.dg[sz(k)];
    est.Gammas[sz(a)] = v;
  }
  return true;
}

bool acceptable(int q, const Vec& m) {
  Vec inv(sz(q * q));
  return inverse(q, m.data(), inv.data(), nullptr) && !badcovmat(q, m.data(), nullptr, q);
}

// The view of the data pass that the starting values read.
StartData startdata(const Stats& s) {
  StartData d;
  d.p = s.p, d.q2 = s.q2, d.qr = s.qr, d.qc = s.qc;
  d.N1 = s.N1, d.N2 = s.N2, d.Nr = s.Nr, d.Nc = s.Nc;
  d.urow = &s.urow, d.ucol = &s.ucol, d.usize = &s.usize;
  d.ZZ = s.ZZ.data(), d.Zy = s.Zy.data(), d.ZW = s.ZW.data(), d.ZX = s.ZX.data(), d.ZQ = s.ZQ.data();
  d.WQ = s.WQ.data(), d.WW = s.WW.data(), d.Wy = s.Wy.data(), d.WX = s.WX.data();
  d.QQ = s.QQ.data(), d.Qy = s.Qy.data(), d.QX = s.QX.data(), d.XX = s.XX.data(), d.Xy = s.Xy.data();
  d.yy = s.yy;
  d.ybar = s.ybar;
  return d;
}

// The degrees of freedom of the fixed effects and their fallback flags.
std::vector<int> fixeddf(const Stats& s) {
  const long N1 = s.N1, N2 = s.N2, Nr = s.Nr, Nc = s.Nc;
  const int q2 = s.q2, qr = s.qr, qc = s.qc;
  int np = 0;
  for (int i = 0; i < kFixedSlots && FixedTermTable[i].inuse; ++i) np += FixedTermTable[i].product == 1;
  std::vector<int> df, level1;
  bool rowrand = false, colrand = false, l2rand = false;
  for (int i = 0; i < kFixedSlots && FixedTermTable[i].inuse; ++i) {
    const TermRecord& t = FixedTermTable[i];
    if (t.l2link >= 0 && t.collink >= 0 && t.rowlink >= 0) {
      rowrand = RowTermTable[t.rowlink].fixed == 0;
      colrand = ColTermTable[t.collink].fixed == 0;
      l2rand = Level2TermTable[t.l2link].fixed == 0;
    }
    if (t.nfactors <= 0) continue;
    const long l1rule = N1 - N2 * q2 - Nr * qr - Nc * qc - 2;
    const long l2rule = N2 - Nr * qr - Nc * qc - np;
    long d;
    bool l1 = false;
    if (t.rowlink == -1 && t.collink >= 0) {
      d = rowrand ? Nr - 2 : l2rand ? l2rule : (l1 = true, l1rule);
    } else if (t.rowlink >= 0 && t.collink == -1) {
      d = colrand ? Nc - 2 : l2rand ? l2rule : (l1 = true, l1rule);
    } else {
      l1 = true;
      d = l1rule;
    }
    df.push_back(static_cast<int>(d));
    level1.push_back(l1);
  }
  const int p = static_cast<int>(df.size());
  int n1rule = 0;
  for (int l : level1) n1rule += l;
  std::vector<int> out(sz(2 * p), 0);
  for (int a = 0; a < p; ++a) {
    long d = df[sz(a)] - (level1[sz(a)] ? n1rule : 0);
    if (d <= 0) {
      d = N1 - n1rule;
      out[sz(p + a)] = 1;
    }
    out[sz(a)] = static_cast<int>(d);
  }
  return out;
}

// The chi-square tables of the three levels, or the lines that say which cannot be computed.
void writechisquares(const Stats& s, bool colok, long rowskept, long unitskept, const Vec& chiu, const Vec& chib,
                     const Vec& chic) {
  FILE* fp = outfile;
  if (!colok) {
    outnewline(fp);
    std::fputs("The level-2, row, and column chi-squares cannot be computed", fp);
    outnewline(fp);
    return;
  }
  // One parameter per effect: df N2 - (rows kept) - Nc - 1 at level 2, (rows kept) - 1 for the
  // rows and Nc - 1 for the columns.
  const std::vector<int> ones(sz(std::max({s.q2, s.qr, s.qc, 1})), 1);
  const long J = analysisunits;
  if (unitskept == 0 || rowskept == 0) {
    outnewline(fp);
    std::fputs("The level-2 chi-squares cannot be computed", fp);
    outnewline(fp);
  } else {
    reports().printvarcomp(1, s.q2, s.N2, rowskept, s.Nc, ones.data(), ones.data(), ones.data(), est.Sigma2,
                            est.Tau.data(), chiu.data());
    if (unitskept < s.N2) {
      analysisunits = s.N2;
      sufficientnote("chi-square statistics", unitskept);
    }
  }
  if (rowskept == 0) {
    outnewline(fp);
    std::fputs("\nThe row-level chi-squares cannot be computed", fp);
    outnewline(fp);
  } else {
    reports().printvarcomp(2, s.qr, rowskept, 0, 0, ones.data(), nullptr, nullptr, est.Sigma2, est.Omega.data(),
                            chib.data());
    if (rowskept < s.Nr) {
      analysisunits = s.Nr;
      sufficientnote("chi-square statistics", rowskept);
    }
  }
  analysisunits = J;
  reports().printvarcomp(3, s.qc, s.Nc, 0, 0, ones.data(), nullptr, nullptr, est.Sigma2, est.Delta.data(),
                          chic.data());
}

// The right-hand sides [X y] (n x (p+1)) of a system at the current gamma: y - X gamma.
void atgamma(int p, const double* rhs, int n, double* out) {
  const Vec& gam = est.Gammas;
  for (int a = 0; a < n; ++a) {
    double v = rhs[a + p * n];
    for (int k = 0; k < p; ++k) v -= rhs[a + k * n] * gam[sz(k)];
    out[a] = v;
  }
}

// Each row's system after the units are absorbed (with the Omega prior), its right-hand sides
// [X y] (qr x (p+1)), and less(r, c, h): h -= its coupling with the columns times effects c.
struct RowSystems {
  std::function<const double*(long)> B, rhs;
  std::function<void(long, const Vec&, double*)> less;
};

// The row and unit chi-squares once the columns' own estimates c0 and their chi-squares chic are
// known (colok: they could be computed), written to the listing with those of the columns.
void rowunitchisquares(const Stats& s, bool colok, const Vec& Oi, const Vec& c0, const RowSystems& rows, Vec& chic) {
  const int p = s.p, q2 = s.q2, qr = s.qr, qc = s.qc;
  const long N2 = s.N2, Nr = s.Nr;
  const double s2 = est.Sigma2;
  const Vec& gam = est.Gammas;
  Vec chiu(sz(q2), 0.0), chib(sz(qr), 0.0);
  // Rows: each row's system without the Omega prior, the columns at their own estimates.
  long rowskept = 0;
  std::vector<char> rowin(sz(Nr), 0);
  Vec b0(sz(Nr * qr), 0.0);
  if (colok) {
    Vec B0(sz(qr * qr)), B0i(sz(qr * qr)), h(sz(qr));
    for (long r = 0; r < Nr; ++r) {
      const double* B = rows.B(r);
      for (int k = 0; k < qr * qr; ++k) B0[sz(k)] = B[k] - s2 * Oi[sz(k)];
      if (!inverse(qr, B0.data(), B0i.data(), nullptr) || !crossed::chisqusable(qr, B0.data())) continue;
      atgamma(p, rows.rhs(r), qr, h.data());
      rows.less(r, c0, h.data());
      crossed::chisqunit(qr, B0i.data(), h.data(), s2, &b0[sz(r * qr)], chib.data());
      rowin[sz(r)] = 1;
      ++rowskept;
    }
  }
  // Units: each unit's own least-squares estimate, its row and column at theirs.
  long unitskept = 0;
  if (rowskept > 0) {
    Vec ZZi(sz(q2 * q2)), h(sz(q2)), u0(sz(q2)), cs(sz(qc));
    for (long j = 0; j < N2; ++j) {
      const long r = s.urow[sz(j)], c = s.ucol[sz(j)];
      const double* ZZ = &s.ZZ[sz(j * q2 * q2)];
      if (!rowin[sz(r)] || !inverse(q2, ZZ, ZZi.data(), nullptr) || badcovmat(q2, ZZ, nullptr, q2)) continue;
      for (int a = 0; a < q2; ++a) {
        double v = s.Zy[sz(j * q2 + a)];
        for (int k = 0; k < p; ++k) v -= s.ZX[sz(j * q2 * p + a + k * q2)] * gam[sz(k)];
        h[sz(a)] = v;
      }
      std::copy_n(&c0[sz(c * qc)], qc, cs.data());
      matmulsub(q2, qc, 1, &s.ZQ[sz(j * q2 * qc)], cs.data(), h.data());
      matmulsub(q2, qr, 1, &s.ZW[sz(j * q2 * qr)], &b0[sz(r * qr)], h.data());
      crossed::chisqunit(q2, ZZi.data(), h.data(), s2, u0.data(), chiu.data());
      ++unitskept;
    }
  }
  writechisquares(s, colok, rowskept, unitskept, chiu, chib, chic);
}
// The chi-square statistics of the variance components, written to the listing: each column's,
// row's and unit's own least-squares estimate of its effects (the other levels absorbed as in the
// last E-step, its own prior left out) against its sampling variance, summed per effect over the
// columns, the rows and the units with sufficient data.
void chisquares(Engine& g) {
  const Stats& s = g.s;
  const EStep& e = g.e;
  ColumnKit& kit = g.kit;
  const int p = s.p, qr = s.qr, qc = s.qc, m = p + 1;
  const long Nc = s.Nc, P = s.P;
  const int Pi = static_cast<int>(P);
  const double s2 = est.Sigma2;
  Vec chic(sz(qc), 0.0);
  // Columns: the column system without the Delta prior.
  Vec Di(sz(qc * qc)), Oi(sz(qr * qr));
  bool colok = inverse(qc, est.Delta.data(), Di.data(), nullptr) && inverse(qr, est.Omega.data(), Oi.data(), nullptr) &&
               (kit.on() ? !kit.saved.empty() : !e.M.empty());
  Vec c0(sz(P), 0.0);
  if (colok && kit.on()) {
    // The same system on the kit: its values again, less the prior, factored on its pattern.
    Vec gv(sz(P)), shift(sz(qc * qc));
    for (int k = 0; k < qc * qc; ++k) shift[sz(k)] = -s2 * Di[sz(k)];
    kit.js.setvalues(kit.saved);
    kit.js.adddiagonal(qc, shift.data());
    atgamma(p, e.rhsC.data(), Pi, gv.data());
    colok = kit.js.factor();
    if (colok) {
      kit.js.solve(1, gv.data(), c0.data());
      // Each column's estimate against its sampling variance: its block of the inverse of this
      // system, without the prior (the posterior's block shrinks with Delta, so that a column
      // variance of nearly 0 would be rejected).
      colok = kit.js.invert();
      Vec V(sz(qc * qc));
      std::vector<long> idx(sz(qc));
      for (long c = 0; colok && c < Nc; ++c) {
        for (int a = 0; a < qc; ++a) idx[sz(a)] = c * qc + a;
        colok = kit.js.inverseblock(qc, idx.data(), V.data());
        if (colok) crossed::chisqadd(qc, &c0[sz(c * qc)], V.data(), qc + 1, s2, chic.data());
      }
    }
  } else if (colok) {
    Vec M0 = e.M, M0i(sz(P * P)), gv(sz(P));
    for (long c = 0; c < Nc; ++c)
      for (int b = 0; b < qc; ++b)
        for (int a = 0; a < qc; ++a) M0[sz(c * qc + a + (c * qc + b) * P)] -= s2 * Di[sz(a + b * qc)];
    atgamma(p, e.rhsC.data(), Pi, gv.data());
    colok = inverse(Pi, M0.data(), M0i.data(), nullptr);
    if (colok) {
      matmulc(Pi, Pi, 1, M0i.data(), gv.data(), c0.data());
      for (long c = 0; c < Nc; ++c)
        crossed::chisqadd(qc, &c0[sz(c * qc)], &M0i[sz(c * qc * (P + 1))], P + 1, s2, chic.data());
    }
  }
  RowSystems rows;
  rows.B = [&](long r) { return &e.B[sz(r * qr * qr)]; };
  rows.rhs = [&](long r) { return &e.rhsR[sz(r * qr * m)]; };
  rows.less = [&](long r, const Vec& c, double* h) {
    if (kit.on()) {
      const long t0 = kit.rcptr[sz(r)];
      crossed::lessjoint(qr, qc, kit.rcptr[sz(r) + 1] - t0, &kit.rccol[sz(t0)], &kit.CrS[sz(t0 * qr * qc)], c.data(), h);
    } else {
      matmulsub(qr, Pi, 1, &e.Cr[sz(r * qr * P)], c.data(), h);
    }
  };
  rowunitchisquares(s, colok, Oi, c0, rows, chic);
}

// The chi-squares from the last E-step of the exchanged engine gx (its rows the user's columns, on
// its dense route), s the user's statistics: the column system without the Delta prior is solved
// through the user's rows, the columns absorbed without their prior (each such block is positive
// definite where the whole system is). False where this way cannot give them (the engine on its
// kit, a block or system that does not invert): they are then taken the user's way round.
bool chisquaresexchanged(const Engine& gx, const Stats& s) {
  const EStep& e = gx.e;
  if (gx.kit.on() || e.Cr.empty() || e.B.empty()) return false;
  const int p = s.p, q2 = s.q2, qr = s.qr, qc = s.qc, m = p + 1;
  const long N2 = s.N2, Nr = s.Nr, Nc = s.Nc, Px = gx.s.P;
  const int Pxi = static_cast<int>(Px);
  const double s2 = est.Sigma2;
  Vec Di(sz(qc * qc)), Oi(sz(qr * qr));
  if (!inverse(qc, est.Delta.data(), Di.data(), nullptr) || !inverse(qr, est.Omega.data(), Oi.data(), nullptr))
    return false;
  // The user's rows after the units are absorbed, formed as the E-step forms them.
  Vec B(sz(Nr * qr * qr)), rhs(sz(Nr * qr * m));
  for (long r = 0; r < Nr; ++r) {
    for (int k = 0; k < qr * qr; ++k) B[sz(r * qr * qr + k)] = s.WW[sz(r * qr * qr + k)] + s2 * Oi[sz(k)];
    std::copy_n(&s.WX[sz(r * qr * p)], qr * p, &rhs[sz(r * qr * m)]);
    std::copy_n(&s.Wy[sz(r * qr)], qr, &rhs[sz(r * qr * m + qr * p)]);
  }
  Vec AiG(sz(q2 * qr)), AiR(sz(q2 * m)), rhsU(sz(q2 * m));
  for (long j = 0; j < N2; ++j) {
    if (j % 4096 == 0) checkinterrupt();
    const long r = s.urow[sz(j)];
    const double* Ai = &e.Ai[sz(j * q2 * q2)];
    const double* ZW = &s.ZW[sz(j * q2 * qr)];
    std::copy_n(&s.ZX[sz(j * q2 * p)], q2 * p, rhsU.data());
    std::copy_n(&s.Zy[sz(j * q2)], q2, &rhsU[sz(q2 * p)]);
    matmulc(q2, q2, qr, Ai, ZW, AiG.data());
    matmulc(q2, q2, m, Ai, rhsU.data(), AiR.data());
    matmulsubatb(qr, q2, qr, ZW, AiG.data(), &B[sz(r * qr * qr)]);
    matmulsubatb(qr, q2, m, ZW, AiR.data(), &rhs[sz(r * qr * m)]);
  }
  // The system of the user's rows with every column absorbed without its prior.
  Vec M0(sz(Px * Px), 0.0), g0(sz(Px));
  for (long r = 0; r < Nr; ++r) {
    for (int b = 0; b < qr; ++b)
      for (int a = 0; a < qr; ++a) M0[sz(r * qr + a + (r * qr + b) * Px)] = B[sz(r * qr * qr + a + b * qr)];
    atgamma(p, &rhs[sz(r * qr * m)], qr, &g0[sz(r * qr)]);
  }
  Vec B0(sz(qc * qc)), B0i(sz(Nc * qc * qc)), hx(sz(Nc * qc)), RB(sz(qc * Px)), t(sz(qc));
  for (long c = 0; c < Nc; ++c) {
    checkinterrupt();
    for (int k = 0; k < qc * qc; ++k) B0[sz(k)] = e.B[sz(c * qc * qc + k)] - s2 * Di[sz(k)];
    double* Bi = &B0i[sz(c * qc * qc)];
    if (!inverse(qc, B0.data(), Bi, nullptr)) return false;
    const double* Cx = &e.Cr[sz(c * qc * Px)];
    matmulc(qc, qc, Pxi, Bi, Cx, RB.data());
    matmulsubatb(Pxi, qc, Pxi, Cx, RB.data(), M0.data());
    atgamma(p, &e.rhsR[sz(c * qc * m)], qc, &hx[sz(c * qc)]);
    matmulc(qc, qc, 1, Bi, &hx[sz(c * qc)], t.data());
    matmulsubatb(Pxi, qc, 1, Cx, t.data(), g0.data());
  }
  Vec M0i(sz(Px * Px)), bx(sz(Px));
  if (!inverse(Pxi, M0.data(), M0i.data(), nullptr)) return false;
  matmulc(Pxi, Pxi, 1, M0i.data(), g0.data(), bx.data());
  // The columns' own estimates c0 = B0^-1 (h - C b), against their sampling variances: the
  // column blocks of the inverse of the system without the Delta prior, B0^-1 + R M0^-1 R' with
  // R = B0^-1 C.
  Vec c0(sz(Nc * qc)), h(sz(qc)), v(sz(qc)), chic(sz(qc), 0.0), Rt(sz(Px * qc)), U(sz(Px * qc));
  for (long c = 0; c < Nc; ++c) {
    if (c % 64 == 0) checkinterrupt();
    const double* Bi = &B0i[sz(c * qc * qc)];
    const double* Cx = &e.Cr[sz(c * qc * Px)];
    std::copy_n(&hx[sz(c * qc)], qc, h.data());
    matmulsub(qc, Pxi, 1, Cx, bx.data(), h.data());
    matmulc(qc, qc, 1, Bi, h.data(), &c0[sz(c * qc)]);
    matmulc(qc, qc, Pxi, Bi, Cx, RB.data());
    for (long i = 0; i < Px; ++i)
      for (int k = 0; k < qc; ++k) Rt[sz(i + k * Px)] = RB[sz(k + i * qc)];
    matmulc(Pxi, Pxi, qc, M0i.data(), Rt.data(), U.data());
    for (int k = 0; k < qc; ++k) {
      double x = Bi[k * (qc + 1)];
      for (long i = 0; i < Px; ++i) x += Rt[sz(i + k * Px)] * U[sz(i + k * Px)];
      v[sz(k)] = x;
    }
    crossed::chisqadd(qc, &c0[sz(c * qc)], v.data(), 1, s2, chic.data());
  }
  RowSystems rows;
  rows.B = [&](long r) { return &B[sz(r * qr * qr)]; };
  rows.rhs = [&](long r) { return &rhs[sz(r * qr * m)]; };
  // Row r's coupling with column c is the transpose of column c's with row r.
  rows.less = [&](long r, const Vec& c, double* hr) {
    for (int a = 0; a < qr; ++a) {
      double x = 0.0;
      for (long col = 0; col < Nc; ++col) {
        const double* Cx = &e.Cr[sz(col * qc * Px + (r * qr + a) * qc)];
        for (int k = 0; k < qc; ++k) x += Cx[k] * c[sz(col * qc + k)];
      }
      hr[a] -= x;
    }
  };
  rowunitchisquares(s, true, Oi, c0, rows, chic);
  return true;
}

class Fit {
 public:
  void run();

 private:
  void macropass(int macro);
  Stats s;
  Engine g{s, false};
  // The iterations solve the rows jointly and absorb the columns (the statistics sx, the engine
  // gx) where that system is clearly the cheaper one; the same fit either way.
  Stats sx;
  Engine gx{sx, true};
  int side = -1;  // -1 not yet chosen (the design is the same in every macro iteration), 0, 1
  void chooseside();
  Engine& engine() { return side == 1 ? gx : g; }
  double estep();
  em::StopConfirmation confirmation;
  int stopflag = 0;
  int itlimit = 0;
  double Lprev = 0.0;
  Vec tau1, tau0, om1, om0, de1, de0;
  double s21 = 0.0, s22 = 0.0;
  std::vector<int> df;
  int macro = 1;                 // the macro iteration (1 for a linear model)
  long offset = -999;            // where the results of a macro iteration are written
  double savedfixsigma2 = 0.0;   // FIXSIGMA2: while the first macro iteration holds sigma2
  bool chisqready = false;  // an E-step at the final estimates exists
  Vec thetavec() const;
  void results(em::Loop& loop);
  void finalresults();
};

// Chooses, once per run, which crossed factor the iterations solve jointly, from the predicted
// work of either column system (its pattern, the rows' columns); the exchanged statistics are made
// again in every macro iteration that uses them.
void Fit::chooseside() {
  if (side < 0) {
    sx = exchangedstats(s);
    bool other = false;
    crossed::JointSystem js;
    auto of = [&](bool x) -> const Stats& { return x ? sx : s; };
    if (!crossed::choosejointside(
            js, [&](bool x) { return crossed::JointSystem::workbound(of(x).Nc, of(x).qc, rowgroups(of(x))); },
            [&](bool x) { return crossed::JointSystem::pattern(of(x).Nc, of(x).qc, rowgroups(of(x)), nullptr); },
            other))
      fatalexit(kExitNoMemory, "");
    side = other ? 1 : 0;
  } else if (side == 1) {
    sx = exchangedstats(s);
  }
  if (side == 0) sx = Stats{};
}

// The E-step of the iterations; where the exchanged one fails, it is done again (and the rest
// of the run iterates) the user's way round.
double Fit::estep() {
  if (side == 1) {
    try {
      return gx.estep();
    } catch (const ExchangedFailed&) {
      side = 0;
      sx = Stats{};
      gx.e = EStep{};
    }
  }
  return g.estep();
}

Vec Fit::thetavec() const {
  Vec t = est.Gammas;
  t.insert(t.end(), est.Tau.begin(), est.Tau.end());
  t.insert(t.end(), est.Omega.begin(), est.Omega.end());
  t.insert(t.end(), est.Delta.begin(), est.Delta.end());
  t.push_back(est.Sigma2);
  return t;
}

void Fit::results(em::Loop& loop) {
  FILE* fp = outfile;
  const bool nonlin = !outcomefamily().linear();
  if (nonlin) {
    // Each macro iteration's results are written over what followed the last ones.
    if (offset != -999) {
      std::fflush(fp);
      if (std::fseek(fp, offset, SEEK_SET) != 0 || ftruncate(fileno(fp), offset) != 0)
        fatalexit(kExitDiskFull, outname);
    }
    const char* it = outcomefamily().logit() ? "it" : "";
    if (macro == 1) {
      std::fputs(htmlmode ? "<h2>Final Results for Linear Model with the Identity Link Function</h2>"
                          : "\fRESULTS FOR LINEAR MODEL WITH THE IDENTITY LINK FUNCTION\n\n",
                 fp);
    } else if (htmlmode) {
      std::fprintf(fp, "<h2>Results for Non-linear Model with the Log%s Link Function<br><small>", it);
    } else {
      std::fprintf(fp, "\fRESULTS FOR NON-LINEAR MODEL WITH THE LOG%s LINK FUNCTION:\n  ", macro > 1 && *it ? "IT" : "");
    }
    std::fprintf(fp, "Unit-Specific Model, PQL Estimation - (macro iteration %d)", macro);
    std::fputs(htmlmode ? "</small></h2>\n" : "\n", fp);
  } else if (htmlmode) {
    std::fprintf(fp, "<h2>Final Results - iteration %d</h2>\n", loop.t);
  } else {
    std::fprintf(fp, "\f******* ITERATION %d *******\n\n", loop.t);
  }
  if (stopflag && !nonlin) {
    if (loop.why == em::Stop::keyboard) {
      outnewline(fp);
      std::fputs(htmlmode ? "<b> Iterations terminated prematurely from the keyboard.</b>"
                          : " Iterations terminated prematurely from the keyboard.",
                 fp);
      outnewline(fp);
    } else if (loop.why == em::Stop::limit) {
      outnewline(fp);
      std::fputs(htmlmode ? "<b>WARNING: the iterations were stopped prior to convergence.</b>"
                          : "WARNING: the iterations were stopped prior to convergence.",
                 fp);
      outnewline(fp);
      std::fputs(htmlmode ? "<b>You may want to re-run the analysis with a higher number of iterations.</b>"
                          : "You may want to re-run the analysis with a higher number of iterations.",
                 fp);
      outnewline(fp);
    } else {
      if (htmlmode) std::fputs("<b>Iterations stopped due to small change in likelihood function</b><br>", fp);
      else std::fputs("\nIterations stopped due to small change in likelihood function", fp);
      outnewline(fp);
    }
  }
  if (options.fixsigma2 == 0.0) {
    outnewline(fp);
    std::fprintf(fp, " %s = %12.5lf", notation.sigma2.c_str(), est.Sigma2);
    outnewline(fp);
  }
  reports().printnewtau(0, 0, 0, s.q2, est.Tau.data());
  reports().printtaucorr(1, s.q2, est.Tau.data());
  reports().printnewtau(1, 0, 0, s.qr, est.Omega.data());
  reports().printtaucorr(2, s.qr, est.Omega.data());
  reports().printnewtau(2, 0, 0, s.qc, est.Delta.data());
  reports().printtaucorr(3, s.qc, est.Delta.data());
}

void Fit::finalresults() {
  const int p = s.p;
  reports().printoutcome(p, df.data(), 1, est.Sigma2, est.GammaCov.data(), est.Gammas.data());
  if (macro > 1)
    reports().printfixedeffects(p, df.data(), 1, est.Sigma2, est.GammaCov.data(), est.Gammas.data());
  if (!options.startvalsname.empty()) writestartvals();
  if (flags.hypothflag) {
    Vec V = est.GammaCov;
    for (double& v : V) v *= est.Sigma2;
    reports().glht(p, est.Gammas.data(), V.data(), p);
  }
  if (chisqready && !(side == 1 && chisquaresexchanged(gx, s))) {
    if (side == 1) {
      const double L = est.LogLik;
      g.estep();
      est.LogLik = L;
    }
    chisquares(g);
  } else if (!chisqready) {
    writechisquares(s, false, 0, 0, {}, {}, {});
  }
  const long nparams = p + s.q2 * (s.q2 + 1) / 2 + s.qr * (s.qr + 1) / 2 + s.qc * (s.qc + 1) / 2 +
                       (options.fixsigma2 == 0.0 ? 1 : 0);
  // Without a DEVIANCE: and DF: of an earlier model there is nothing to compare with.
  const bool compare = options.df > 0;
  if (outcomefamily().linear()) printmodelfit(est.LogLik, nparams, compare ? options.deviance : missingval, options.df);
}

// A linear model is one pass; a non-linear one runs macro iterations, the first the linear fit of
// the raw outcome, each later one the weighted linear fit of the working data of the one before.
void Fit::run() {
  pqlstore = PqlStore{};
  if (outcomefamily().linear()) {
    macropass(1);
    return;
  }
  for (macro = 1;; ++macro) {
    flags.macrocount = macro;
    std::printf("\n                         MACRO ITERATION %d\n\n", macro);
    macropass(macro);
    int converged = macro > 1 ? checkconverge() : 0;
    if (!converged && options.macroit <= 1) {
      if (em::wantmore(options.continuepolicy)) {
        std::printf("Setting number of macro iterations to 10000.\n\n");
        options.macroit = 10000;
      } else {
        outnewline(outfile);
        std::fputs(htmlmode ? "<b>WARNING: the macro iterations were stopped prior to convergence.</b>"
                            : "WARNING: the macro iterations were stopped prior to convergence.",
                   outfile);
        outnewline(outfile);
        std::fputs(htmlmode ? "<b>You may want to re-run the analysis with a higher number of macro iterations.</b>"
                            : "You may want to re-run the analysis with a higher number of macro iterations.",
                   outfile);
        outnewline(outfile);
      }
    }
    if (est.stopkind == 2) converged = 1;
    const bool last = converged || options.macroit <= 1;
    if (macro == 1) options.fixsigma2 = savedfixsigma2;
    if (last) {
      options.macroit = 0;
      break;
    }
    pqlworkstep(macro == 1, macro == 2, macro);
    if (macro == 1 && !listingisconsole()) {
      std::fflush(outfile);
      offset = std::ftell(outfile);
    }
    options.macroit -= 1;
  }
}

void Fit::macropass(int macro) {
  const bool nonlin = !outcomefamily().linear();
  s = Stats{};
  stopflag = 0;
  chisqready = false;
  confirmation.reset();
  datapass(s);
  countmodelterms();
  if (s.q2 == 0 || s.qr == 0 || s.qc == 0) {
    if (s.q2 == 0) std::fputs("Nothing random at level-2.", outfile);
    if (s.qr == 0) std::fputs("Nothing random at row level.", outfile);
    if (s.qc == 0) std::fputs("Nothing random in colmn level.", outfile);
    outnewline(outfile);
    std::fputs("Some variables must be specified as random at each level.", outfile);
    outnewline(outfile);
    fatalexit(kExitMessage, "");
  }
  if (nonlin && macro == 1) pqlcheckoutcomes();
  sizes.n1 = counts.nvar[kL1];
  sizes.N1 = s.N1;
  sizes.N2 = s.N2;
  sizes.Nr = s.Nr;
  sizes.Nc = s.Nc;
  sizes.F = s.p;
  sizes.q2 = s.q2;
  sizes.qr = s.qr;
  sizes.qc = s.qc;
  est.unitrow = s.urow;
  est.unitcol = s.ucol;
  est.unitsize = s.usize;
  df = fixeddf(s);
  const StartData sd = startdata(s);
  if (macro <= 2) olsgammas(sd);
  else est.Gammas = pqlstore.gammas;
  if (nonlin && macro == 1 && !listingisconsole()) {
    std::fflush(outfile);
    offset = std::ftell(outfile);
  }
  if (macro == 1) {
    savedfixsigma2 = options.fixsigma2;
    if (startvalsexist(options.startvalsname)) readstartvals();
    else startvalues(sd, nonlin);
  } else {
    // The next macro iteration starts where the last one ended; the second rescales the
    // variance components from the scale of the outcome to that of the link.
    if (options.fixsigma2 == 0.0) est.Sigma2 = pqlstore.sigma2;
    est.Tau = pqlstore.tau;
    est.Omega = pqlstore.omega;
    est.Delta = pqlstore.delta;
    if (macro == 2) {
      double m = s.ybar;
      if (m < 0.05) m = 0.1;
      if (outcomefamily().logit()) m *= 1.0 - m;
      for (Vec* c : {&est.Tau, &est.Omega, &est.Delta})
        for (double& e : *c) e /= m * m;
    }
  }
  std::fflush(outfile);
  installiterbreak();
  stopasked = 0;
  itlimit = options.numit;
  est.LogLik = missingval;
  Lprev = missingval;
  const bool s2est = options.fixsigma2 == 0.0;
  s21 = s22 = est.Sigma2;
  tau1 = tau0 = est.Tau;
  om1 = om0 = est.Omega;
  de1 = de0 = est.Delta;
  const int accel = options.accel > 0 ? options.accel : 0;
  em::Loop loop(stopflag, itlimit);
  em::Program prog;
  prog.begin = [](em::Loop& l) {
    reports().iterationbegins(l.t);
  };
  prog.iterate = [&](em::Loop& l) {
    bool retried = false;
    for (;;) {
      checkinterrupt();
      const Vec th0 = thetavec();
      const Vec tS = est.Tau, oS = est.Omega, dS = est.Delta, gS = est.Gammas, cS = est.GammaCov;
      const double s2S = est.Sigma2;
      bool accelerated = false;
      if (accel > 0 && l.t % accel == 0 && !retried) {
        const double den = s21 - s22;
        double ratio = (!s2est || den == 0.0) ? 0.0 : (est.Sigma2 - s21) / den;
        em::AitkenBlock blocks[2] = {{s.q2, est.Tau.data(), tau1.data(), tau0.data(), options.diagtau != 0, false},
                                     {s.qr, est.Omega.data(), om1.data(), om0.data(), options.diagomega != 0, false}};
        if (em::aitken(&ratio, blocks, 2)) {
          accelerated = true;
          if (s2est) est.Sigma2 = s21 + (est.Sigma2 - s21) / (1.0 - ratio);
        } else {
          retried = true;
          continue;
        }
      } else {
        tau0 = tau1;
        tau1 = est.Tau;
        om0 = om1;
        om1 = est.Omega;
        de0 = de1;
        de1 = est.Delta;
      }
      if (!(est.Sigma2 > 0.0)) {
        if (accelerated) {
          est.Tau = tS, est.Omega = oS, est.Delta = dS, est.Gammas = gS, est.GammaCov = cS, est.Sigma2 = s2S;
          retried = true;
          continue;
        }
        fatalexit(kExitCovComp, "level1");
      }
      const Vec thstart = thetavec();
      const double Lold = est.LogLik;
      const double L = estep();
      engine().mstep();
      if (!engine().glsgamma()) {
        std::fputs("V11(GLS) is not positive-definite!\n", outfile);
        fatalexit(kExitFixedSingular, "");
      }
      const double s2cur = est.Sigma2;
      if (s2est) est.Sigma2 = engine().S / static_cast<double>(s.N1);
      const bool okT = acceptable(s.q2, est.Tau), okO = acceptable(s.qr, est.Omega), okD = acceptable(s.qc, est.Delta);
      const bool ok = okT && okO && okD && est.Sigma2 > 0.0 && std::isfinite(L);
      if (!(ok && (Lold == missingval || L >= Lold)) && accelerated) {
        est.Tau = tS, est.Omega = oS, est.Delta = dS, est.Gammas = gS, est.GammaCov = cS, est.Sigma2 = s2S;
        retried = true;
        continue;
      }
      if (!ok) {
        Vec iv(sz(std::max({s.q2, s.qr, s.qc}) * std::max({s.q2, s.qr, s.qc})));
        if (!inverse(s.q2, est.Tau.data(), iv.data(), nullptr)) fatalexit(kExitNotInvertible, "Tau");
        if (!inverse(s.qr, est.Omega.data(), iv.data(), nullptr)) fatalexit(kExitNotInvertible, "Omega");
        if (!inverse(s.qc, est.Delta.data(), iv.data(), nullptr)) fatalexit(kExitNotInvertible, "Delta");
        if (!okT) {
          if (badcorr(s.q2, est.Tau.data(), s.q2)) reports().printtaucorr(1, s.q2, est.Tau.data());
          fatalexit(kExitCovComp, "level-2");
        }
        if (!okO) {
          if (badcorr(s.qr, est.Omega.data(), s.qr))
            reports().printtaucorr(2, s.qr, est.Omega.data());
          fatalexit(kExitCovComp, "row");
        }
        if (!okD) {
          if (badcorr(s.qc, est.Delta.data(), s.qc))
            reports().printtaucorr(3, s.qc, est.Delta.data());
          fatalexit(kExitCovComp, "column");
        }
        if (!(est.Sigma2 > 0.0)) fatalexit(kExitCovComp, "level1");
        if (!std::isfinite(L)) fatalexit(kExitCovComp, "level1");
      }
      s22 = s21;
      s21 = s2cur;
      est.LogLik = L;
      confirmation.record(thstart, thetavec(), !accelerated && th0 == thstart);
      Lprev = Lold;
      est.iterations = l.t;
      return L;
    }
  };
  prog.converge = [&](em::Loop& l) {
    if (!em::stopnow(l.L, Lprev, options.stopval, l.t, l.limit, confirmation, thetavec())) return;
    stopflag = 1;
    l.why = em::Stop::converged;
  };
  prog.askstop = [&](em::Loop& l) {
    // "Exit now" leaves a run without results: it must not end as a success.
    try {
      askstopiter();
    } catch (const FatalExit& x) {
      if (x.code != kExitOk) throw;
      fatalexit(kExitMessage, "The iterations were ended from the keyboard; no results were written.");
    }
    stopflag = 1;
    l.why = em::Stop::keyboard;
  };
  prog.atlimit = [&](em::Loop& l) {
    if (!nonlin && !stopflag && l.t == l.limit && em::wantmore(options.continuepolicy)) l.limit = em::raiselimit();
  };
  prog.update = [](em::Loop&) {};
  prog.results = [&](em::Loop& l) { results(l); };
  prog.debug = options.debuglevel != 0;
  prog.fulloutput = options.fulloutput != 0;
  prog.htmlbreak = true;
  prog.limitstops = true;
  if (itlimit > 0) {
    chooseside();
    const em::Stop why = em::iterate(prog, loop);
    est.stopkind = why == em::Stop::converged ? 1 : why == em::Stop::keyboard ? 2 : 0;
  }
  // The effects the residual files read and the chi-squares: those of the final estimates.
  if (itlimit > 0) {
    const double L = est.LogLik;
    estep();
    est.LogLik = L;
    chisqready = true;
  }
  finalresults();
  sx = Stats{};
  gx.e = EStep{};
}

}  // namespace

FitResult estimate(FitReports& observer) {
  const ReportsBinding bind(observer);
  Fit fit;
  fit.run();
  return fitresult();
}

FitResult fitresult() {
  FitResult r;
  r.residfiles = wantresiduals();
  r.gammas = est.Gammas;
  r.sigma2 = est.Sigma2;
  r.unitrow = est.unitrow;
  r.unitcol = est.unitcol;
  r.unitsize = est.unitsize;
  r.ueb = est.ueb;
  r.ucov = est.ucov;
  r.beb = est.beb;
  r.bcov = est.bcov;
  r.ceb = est.ceb;
  r.ccov = est.ccov;
  r.data = std::move(residdata);
  residdata = ResidData{};
  return r;
}

double loglikelihoodat(bool chisq) {
  Stats s;
  Engine g{s, false};
  datapass(s);
  const double L = g.estep();
  if (chisq) chisquares(g);
  return L;
}

}  // namespace veqzuk
