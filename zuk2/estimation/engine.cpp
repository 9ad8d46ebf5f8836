/*
 * Loads the level-1 records into l1data, row unit by row unit, and reduces them to the cross
 * products of a crossed random-effects model. Loading has to come first: it applies deletion,
 * centring and sampling weights, and later passes find a unit's records through its start and
 * count. firstpass takes weighted design rows from unitdesign, while catfirstpass takes a block of
 * equations and a weight matrix per record from catrecord. Both fill the same CrossProducts, with
 * row blocks indexed by row unit, W by record and column blocks by column unit; only the
 * column-by-column product is sparse.
 */
#include "zuk2/estimation/engine.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "common/io/names.h"
#include "common/linalg/matcheck.h"
#include "common/report/output.h"
#include "common/run/fatal.h"
#include "common/run/interrupt.h"
#include "zuk2/estimation/categories.h"
#include "zuk2/model/estimstate.h"
#include "zuk2/model/runstate.h"

namespace zuk2 {

using veq::checkinterrupt;

// The sparse matrix built by Triplets::matrix in firstpass or catfirstpass belongs to this object,
// so it is released here.
CrossProducts::~CrossProducts() {
  if (ZcZc) cs_spfree(ZcZc);
}

namespace {

// Missing is tested as a bound, not as equality with one code, so anything below -1.0e34 counts.
bool ismissing(double v) { return v < -1.0e34; }

// A level-1 variable whose missing values remove the record: one the model uses (the outcome
// included; in any equation of a multinomial run), the weight and the trials or exposure
// variable, as marked for deletion.
std::vector<char> deletionmarks() {
  std::vector<char> mark(static_cast<size_t>(counts.n1), 0);
  for (int k = 1; k <= counts.n1; ++k) {
    bool used = lists.l1delete[static_cast<size_t>(k - 1)] > 0;
    // A variable selected in a single equation is enough to mark it, so the selections of all
    // blocks are combined.
    for (int b = 0; b < lists.blocks; ++b) used = used || lists.sel(b, k) != 0;
    mark[static_cast<size_t>(k - 1)] = used ? 1 : 0;
  }
  if (settings.l1weightvar > 0) mark[static_cast<size_t>(settings.l1weightvar - 1)] = 1;
  return mark;
}

// The column cross products entry by entry: the compressed matrix sums the entries of each
// position in the order they came, as a dense accumulation would, without a u x u array.
class Triplets {
 public:
  explicit Triplets(long u) : T(cs_spalloc(static_cast<int>(u), static_cast<int>(u), 1024, 1, 1)) {
    if (!T || u > 2147483647L) veq::fatalexit(veq::kExitNoMemory);
  }
  ~Triplets() {
    if (T) cs_spfree(T);
  }
  // cs_entry enlarges the triplet arrays when they are full, so the 1024 given at construction is
  // only starting room.
  void add(long i, long j, double v) {
    if (!cs_entry(T, static_cast<int>(i), static_cast<int>(j), v)) veq::fatalexit(veq::kExitNoMemory);
  }
  // cs_compress makes a new column-compressed matrix and cs_dupl merges entries at one position: 2
  // and 3 added at (1, 1) end as a single 5. The caller owns the result; the triplets stay with
  // this object.
  cs* matrix() {
    cs* C = cs_compress(T);
    if (!C || !cs_dupl(C)) veq::fatalexit(veq::kExitNoMemory);
    return C;
  }

 private:
  cs* T;
};

}  // namespace

long loadlevel1() {
  const int n1 = counts.n1;
  const long Nrow = counts.Nrow;
  FILE* fp = runfiles.mdmfile;
  if (!fp || std::fseek(fp, mdm.dataoffset, SEEK_SET) != 0)
    veq::fatalexit(veq::kExitEof, "Unable to read the data part of the MDM file " + runfiles.mdmname + ".");
  L1Store& d = l1data;
  d = L1Store{};
  d.n1 = n1;
  d.start.assign(static_cast<size_t>(Nrow), 0);
  d.count.assign(static_cast<size_t>(Nrow), 0);
  d.values.reserve(static_cast<size_t>(counts.N1) * n1);
  d.cols.reserve(static_cast<size_t>(counts.N1));
  // Records are dropped here only when deletenow is 0; otherwise every record in the file is kept.
  const bool deleting = mdm.deletenow == 0;
  const std::vector<char> mark = deletionmarks();
  const bool anymark = std::find(mark.begin(), mark.end(), 1) != mark.end();
  std::vector<double> rowmeans(static_cast<size_t>(Nrow) * n1);
  std::vector<int> cols;
  std::vector<double> means, values;
  for (long r = 0; r < Nrow; ++r) {
    checkinterrupt();
    int count = 0;
    if (readunitblock(fp, n1, counts.Ncol, true, count, cols, means, values))
      veq::fatalexit(veq::kExitEof, "The MDM file " + runfiles.mdmname + " ends before its last row unit.");
    std::copy(means.begin(), means.end(), rowmeans.begin() + r * n1);
    // The start counts records, not values: with n1 = 3, a unit starting at record 10 has its
    // values from position 30.
    d.start[static_cast<size_t>(r)] = static_cast<long>(d.cols.size());
    int kept = 0;
    for (int i = 0; i < count; ++i) {
      const double* x = values.data() + static_cast<size_t>(i) * n1;
      bool drop = false;
      // Only marked variables are tested, so a record with a missing value in an unused variable
      // is kept.
      if (deleting && anymark)
        for (int v = 0; v < n1 && !drop; ++v) drop = mark[static_cast<size_t>(v)] && ismissing(x[v]);
      if (drop) continue;
      d.cols.push_back(cols[static_cast<size_t>(i)]);
      d.values.insert(d.values.end(), x, x + n1);
      ++kept;
    }
    // A row unit that loses all its records keeps its place with a count of 0, so row numbers
    // still match mdm.rowdata.
    d.count[static_cast<size_t>(r)] = kept;
  }
  const long N1 = static_cast<long>(d.cols.size());
  if (N1 < 1) veq::fatalexit(veq::kExitNoUnits, "level-1");
  bool anyD = false;
  for (int k = 1; k <= n1; ++k) anyD = anyD || (lists.center(0, k) == 3 && lists.sel(0, k) == 1);
  // Multinomial and ordinal models do not centre the D variables.
  if (anyD && !settings.catrun) doublemeancenter(rowmeans);
  std::vector<int> center(static_cast<size_t>(n1) + 1, 0);
  for (int k = 1; k <= n1; ++k) center[static_cast<size_t>(k)] = lists.center(0, k);
  // Code 1 subtracts the cell mean and code 2 the mean in mdm.l1means. Both work on the kept
  // records, and the code-3 variables selected in the first block are not touched again.
  for (long r = 0; r < Nrow; ++r) {
    const int c = d.count[static_cast<size_t>(r)];
    double* v = d.values.data() + d.start[static_cast<size_t>(r)] * n1;
    uniquecols(c, n1, d.cols.data() + d.start[static_cast<size_t>(r)], v, center.data());
    for (int i = 0; i < c; ++i)
      for (int k = 1; k <= n1; ++k)
        if (center[static_cast<size_t>(k)] == 2) v[static_cast<size_t>(i) * n1 + k - 1] -= mdm.l1means[static_cast<size_t>(k - 1)];
  }
  // This has to follow deletion, because setweights leaves out emptied row units and scales over
  // the records that remain.
  if (settings.l1weightvar > 0 || settings.rowweightvar > 0) setweights(rowmeans);
  if (deleting && N1 != counts.N1 && veq::outfile && !settings.catrun) {
    std::fprintf(veq::outfile, "\nRun-time deletion has reduced the number of level-1 records to %ld\n\n", N1);
  }
  return N1;
}

// Scales the weights in stages: row weights to mean 1, level-1 weights to mean 1 within their row,
// then the product of both to mean 1 over all records. With no row weight variable, rows weighted
// (1, 3) and (6, 6) have means 2 and 6, so row weights 0.5 and 1.5, and the records end at 0.25,
// 0.75, 1.5 and 1.5.
void setweights(const std::vector<double>& rowmeans) {
  const int n1 = counts.n1;
  const long Nrow = counts.Nrow;
  const L1Store& d = l1data;
  const int lv = settings.l1weightvar, rv = settings.rowweightvar;
  std::vector<double> l1w;
  std::vector<double> roww;
  std::vector<int> rowcount;
  auto refuse = [](const char* level) {
    const std::string text = std::string(level) + "weights must be positive!\n";
    if (veq::outfile && !veq::listingisconsole()) std::fputs(text.c_str(), veq::outfile);
    veq::listedexit(text);
  };
  for (long r = 0; r < Nrow; ++r) {
    checkinterrupt();
    const int c = d.count[static_cast<size_t>(r)];
    // Empty rows add no entry, so RowWeights is shorter than Nrow when there are any and has to be
    // indexed through rowslot.
    if (c == 0) continue;
    const double* v = d.values.data() + d.start[static_cast<size_t>(r)] * n1;
    double b = 0.0;
    const size_t first = l1w.size();
    if (lv > 0) {
      for (int i = 0; i < c; ++i) {
        const double w = v[static_cast<size_t>(i) * n1 + lv - 1];
        // Written as a negated comparison so that NaN is refused along with zero and negative
        // weights.
        if (!(w > 0.0)) refuse("Level-1 ");
        l1w.push_back(w);
        b += w;
      }
      // With deletenow 1 the mean stored in the file is used; otherwise records may have been
      // dropped, so the mean is taken over the kept ones.
      b = mdm.deletenow == 1 ? rowmeans[static_cast<size_t>(r) * n1 + lv - 1] : b / c;
    } else {
      l1w.insert(l1w.end(), static_cast<size_t>(c), 1.0);
    }
    double rw = 1.0;
    if (rv > 0) {
      rw = mdm.rowdata[static_cast<size_t>(r) * counts.nrow + rv - 1];
      if (!(rw > 0.0)) refuse("Level-2 ");
    } else {
      // Without a row weight variable the row's mean level-1 weight takes its place; the floor of
      // 1e-8 keeps the division below from blowing up.
      rw = std::max(b, 1e-8);
      for (size_t k = first; k < l1w.size(); ++k) l1w[k] /= rw;
    }
    roww.push_back(rw);
    rowcount.push_back(c);
  }
  const double rs = [&] {
    double s = 0.0;
    for (double w : roww) s += w;
    return s / static_cast<double>(roww.size());
  }();
  // Dividing by the mean makes the row weights average 1 over the rows that have records.
  for (double& w : roww) w /= rs;
  size_t at = 0;
  for (size_t k = 0; k < roww.size(); ++k) {
    const int c = rowcount[k];
    if (lv > 0) {
      double s = 0.0;
      for (int i = 0; i < c; ++i) s += l1w[at + i];
      s /= c;
      for (int i = 0; i < c; ++i) l1w[at + i] /= s;
    } else {
      for (int i = 0; i < c; ++i) l1w[at + i] = 1.0;
    }
    // The row weight goes in only after the within-row scaling, which would otherwise cancel it.
    for (int i = 0; i < c; ++i) l1w[at + i] *= roww[k];
    at += static_cast<size_t>(c);
  }
  // Rows of unequal size can move the overall mean away from 1, so it is restored here. RowWeights
  // is not rescaled again.
  double s = 0.0;
  for (double w : l1w) s += w;
  s /= static_cast<double>(l1w.size());
  for (double& w : l1w) w /= s;
  est.Level1Weights = l1w;
  est.RowWeights = roww;
}

// Works in two steps on the selected code-3 variables: subtract the row means, then subtract each
// column unit's fitted part, H over S, times the record's indicator value. The indicator depends
// only on how the row's records are spread over column units.
void doublemeancenter(const std::vector<double>& rowmeans) {
  const int n1 = counts.n1;
  const long Nrow = counts.Nrow, Ncol = counts.Ncol;
  L1Store& d = l1data;
  std::vector<int> dvars;
  for (int k = 1; k <= n1; ++k)
    if (lists.center(0, k) == 3 && lists.sel(0, k) == 1) dvars.push_back(k - 1);
  const size_t nd = dvars.size();
  const long N1 = static_cast<long>(d.cols.size());
  // The indicator of record g has its one non-zero at its own column unit: 1 - n_c/count.
  std::vector<double> ind(static_cast<size_t>(N1));
  std::vector<long> incol(static_cast<size_t>(Ncol));
  for (long r = 0; r < Nrow; ++r) {
    checkinterrupt();
    const int c = d.count[static_cast<size_t>(r)];
    const long s = d.start[static_cast<size_t>(r)];
    // Only the counters of columns present in this row are cleared, which avoids resetting all
    // Ncol of them for each row.
    for (int i = 0; i < c; ++i) incol[static_cast<size_t>(d.cols[static_cast<size_t>(s + i)])] = 0;
    for (int i = 0; i < c; ++i) ++incol[static_cast<size_t>(d.cols[static_cast<size_t>(s + i)])];
    for (int i = 0; i < c; ++i) {
      const long g = s + i;
      // A row of four records in columns 1, 1, 2, 3 gives 0.5, 0.5, 0.75, 0.75. If all records
      // share one column the value is exactly 0.
      ind[static_cast<size_t>(g)] =
          1.0 - static_cast<double>(incol[static_cast<size_t>(d.cols[static_cast<size_t>(g)])]) / c;
      double* x = d.values.data() + g * n1;
      for (int v : dvars) x[v] -= rowmeans[static_cast<size_t>(r) * n1 + v];
    }
  }
  // S = C'C is diagonal; H = X*'C by columns.
  std::vector<double> S(static_cast<size_t>(Ncol), 0.0), H(static_cast<size_t>(Ncol) * nd, 0.0);
  // H has to be summed over all records before the subtraction below changes the values it is
  // built from.
  for (long g = 0; g < N1; ++g) {
    const long c = d.cols[static_cast<size_t>(g)];
    const double e = ind[static_cast<size_t>(g)];
    S[static_cast<size_t>(c)] += e * e;
    for (size_t a = 0; a < nd; ++a) H[static_cast<size_t>(c) * nd + a] += e * d.values[static_cast<size_t>(g) * n1 + dvars[a]];
  }
  // Column units whose indicator column is 0 drop out; the rest must give an invertible S.
  for (long c = 0; c < Ncol; ++c) {
    // The sum is exactly 0 when a column unit has no records, or occurs only in rows where it is
    // the sole column. There is nothing to subtract for it, and skipping it avoids dividing by 0.
    if (S[static_cast<size_t>(c)] == 0.0) continue;
    if (!(S[static_cast<size_t>(c)] > 0.0) || !std::isfinite(1.0 / S[static_cast<size_t>(c)])) {
      const char* msg = "Unable to compute inv[C*'C*] for double-mean centering.";
      if (veq::outfile) std::fprintf(veq::outfile, "%s\n", msg);
      veq::listedexit(msg);
    }
  }
  for (long g = 0; g < N1; ++g) {
    const long c = d.cols[static_cast<size_t>(g)];
    if (S[static_cast<size_t>(c)] == 0.0) continue;
    const double e = ind[static_cast<size_t>(g)] / S[static_cast<size_t>(c)];
    for (size_t a = 0; a < nd; ++a)
      d.values[static_cast<size_t>(g) * n1 + dvars[a]] -= e * H[static_cast<size_t>(c) * nd + a];
  }
}

// Fills the matrices of one row unit with weights already multiplied in, so the caller can form
// plain products. Under sampling weights the row must have records, since rowslot gives -1 for an
// empty one.
void unitdesign(const DesignTerms& t, long r, std::vector<double>& X, std::vector<double>& Zb,
                std::vector<double>& Zc, std::vector<double>& y) {
  const L1Store& d = l1data;
  const int n1 = d.n1;
  const int c = d.count[static_cast<size_t>(r)];
  const long s = d.start[static_cast<size_t>(r)];
  const size_t nf = t.fixed.size(), qr = t.rowrand.size(), qc = t.colrand.size();
  X.assign(static_cast<size_t>(c) * nf, 0.0);
  Zb.assign(static_cast<size_t>(c) * qr, 0.0);
  Zc.assign(static_cast<size_t>(c) * qc, 0.0);
  y.assign(static_cast<size_t>(c), 0.0);
  const bool sampling = !est.Level1Weights.empty();
  const bool working = !d.pqlwt.empty();
  const bool weighted = sampling || working;
  std::vector<double> w;
  double rowweight = 0.0;
  if (weighted) {
    // Weight factor: sqrt of the sampling weight times the working weight of a PQL fit.
    w.resize(static_cast<size_t>(c));
    for (int i = 0; i < c; ++i) {
      const size_t g = static_cast<size_t>(s + i);
      // The square root is applied to both sides of a product, which then carries the full weight:
      // a weight of 4 doubles x and y, and x times y grows by 4.
      w[static_cast<size_t>(i)] = std::sqrt((sampling ? est.Level1Weights[g] : 1.0) * (working ? d.pqlwt[g] : 1.0));
    }
    if (sampling) rowweight = est.RowWeights[static_cast<size_t>(rowslot(r))];
  }
  const double* v = d.values.data() + s * n1;
  designrow(t, c, n1, v, d.cols.data() + s, r, weighted ? w.data() : nullptr, X.data(), Zb.data(), Zc.data(),
            rowweight);
  // The outcome gets the same factor as its design row; settings.outcome is 1-based, hence the -
  // 1.
  for (int i = 0; i < c; ++i)
    y[static_cast<size_t>(i)] = (weighted ? w[static_cast<size_t>(i)] : 1.0) * v[static_cast<size_t>(i) * n1 + settings.outcome - 1];
}

// Maps a row unit to its place among the rows with records, the order in which setweights stores
// RowWeights. Counts 3, 0, 2 give slots 0, -1, 1.
long rowslot(long r) {
  static std::vector<long> slot;
  static const void* built = nullptr;
  if (built != static_cast<const void*>(l1data.count.data()) || slot.size() != l1data.count.size()) {
    slot.assign(l1data.count.size(), -1);
    long k = 0;
    for (size_t i = 0; i < l1data.count.size(); ++i)
      if (l1data.count[i] > 0) slot[i] = k++;
    built = l1data.count.data();
  }
  return slot[static_cast<size_t>(r)];
}

// Adds up the products of the weighted design rows in one pass over the row units. With cumulative
// column effects, a record's effect also acts on the later records of its row, so column products
// use suffix sums from columnsums instead of single rows. Blocks of empty row units stay 0.
void firstpass(const DesignTerms& t, CrossProducts& cp) {
  const int nf = static_cast<int>(t.fixed.size()), qr = static_cast<int>(t.rowrand.size()),
            qc = static_cast<int>(t.colrand.size());
  const long Nrow = counts.Nrow, Ncol = counts.Ncol;
  const long u = Ncol * qc;
  const bool cumulative = settings.deflection == 2;
  cp.nf = nf;
  cp.qr = qr;
  cp.qc = qc;
  cp.u = u;
  cp.XX.assign(static_cast<size_t>(nf) * nf, 0.0);
  cp.Xy.assign(static_cast<size_t>(nf), 0.0);
  cp.yy = 0.0;
  cp.XZc.assign(static_cast<size_t>(nf) * u, 0.0);
  cp.Zcy.assign(static_cast<size_t>(u), 0.0);
  cp.ZbZb.assign(static_cast<size_t>(Nrow) * qr * qr, 0.0);
  cp.XZb.assign(static_cast<size_t>(Nrow) * nf * qr, 0.0);
  cp.Zby.assign(static_cast<size_t>(Nrow) * qr, 0.0);
  cp.W.assign(l1data.cols.size() * qr * qc, 0.0);
  Triplets zz(u);
  est.ColRecords.assign(static_cast<size_t>(Ncol), 0);
  std::vector<double> X, Zb, Zc, y, SX, SZb, Sy;
  for (long r = 0; r < Nrow; ++r) {
    checkinterrupt();
    const int c = l1data.count[static_cast<size_t>(r)];
    if (c == 0) continue;
    const long s = l1data.start[static_cast<size_t>(r)];
    const int* cols = l1data.cols.data() + s;
    unitdesign(t, r, X, Zb, Zc, y);
    double* zbzb = cp.ZbZb.data() + static_cast<size_t>(r) * qr * qr;
    double* xzb = cp.XZb.data() + static_cast<size_t>(r) * nf * qr;
    double* zby = cp.Zby.data() + static_cast<size_t>(r) * qr;
    for (int i = 0; i < c; ++i) {
      const double* x = X.data() + static_cast<size_t>(i) * nf;
      const double* zb = Zb.data() + static_cast<size_t>(i) * qr;
      const double yi = y[static_cast<size_t>(i)];
      cp.yy += yi * yi;
      outeradd(zbzb, qr, qr, zb, zb);
      outeradd(xzb, nf, qr, x, zb);
      for (int a = 0; a < qr; ++a) zby[a] += zb[a] * yi;
      outeradd(cp.XX.data(), nf, nf, x, x);
      for (int a = 0; a < nf; ++a) cp.Xy[static_cast<size_t>(a)] += x[a] * yi;
      // This is a plain count of records per column unit; weights play no part in it.
      ++est.ColRecords[static_cast<size_t>(cols[i])];
    }
    // The column effect of record m enters record m (and with CUMULATIVE every later record).
    SX.resize(X.size());
    SZb.resize(Zb.size());
    Sy.resize(y.size());
    columnsums(c, nf, X.data(), nullptr, cumulative, SX.data());
    columnsums(c, qr, Zb.data(), nullptr, cumulative, SZb.data());
    columnsums(c, 1, y.data(), nullptr, cumulative, Sy.data());
    for (int m = 0; m < c; ++m) {
      // A column unit may occur several times in one row unit. XZc, Zcy and ZcZc then add up at
      // the same position, whereas W keeps a separate qr x qc block for each record.
      const long cm = cols[m];
      const double* zc = Zc.data() + static_cast<size_t>(m) * qc;
      outeradd(cp.W.data() + static_cast<size_t>(s + m) * qr * qc, qr, qc, SZb.data() + static_cast<size_t>(m) * qr, zc);
      // XZc is nf x u by columns, so the block of column unit cm starts after cm * qc columns of
      // nf values.
      outeradd(cp.XZc.data() + static_cast<size_t>(cm) * qc * nf, nf, qc, SX.data() + static_cast<size_t>(m) * nf, zc);
      for (int b = 0; b < qc; ++b) cp.Zcy[static_cast<size_t>(cm * qc + b)] += zc[b] * Sy[static_cast<size_t>(m)];
      // Independent effects meet only themselves, so k runs over m alone; cumulative ones pair
      // every record with every other in the row unit.
      for (int k = cumulative ? 0 : m; k <= (cumulative ? c - 1 : m); ++k) {
        // Counts the records that both effects reach, those from the later of m and k to the end.
        // With c = 4, m = 1 and k = 2 these are records 2 and 3, so K is 2.
        const double K = cumulative ? static_cast<double>(c - std::max(m, k)) : 1.0;
        const long ck = cols[k];
        const double* zk = Zc.data() + static_cast<size_t>(k) * qc;
        for (int b = 0; b < qc; ++b)
          for (int a = 0; a < qc; ++a)
            zz.add(cm * qc + a, ck * qc + b, K * zc[a] * zk[b]);
      }
    }
  }
  cp.ZcZc = zz.matrix();
}

namespace {

// out (n x m, rows of m) = A (n x n, column-major) * B (n x m, rows of m).
void rowsmul(int n, size_t m, const double* A, const double* B, double* out) {
  for (int i = 0; i < n; ++i)
    for (size_t k = 0; k < m; ++k) {
      double v = 0.0;
      for (int j = 0; j < n; ++j) v += A[i + static_cast<size_t>(j) * n] * B[static_cast<size_t>(j) * m + k];
      out[static_cast<size_t>(i) * m + k] = v;
    }
}

}  // namespace

// Forms the same products as firstpass, but each record brings b equations joined by its weight
// matrix W. The weight is applied to one side only, so no square root of W is needed. Column
// effects act on their own record alone here, without suffix sums. ncateq and catwork must be
// filled beforehand.
void catfirstpass(const DesignTerms& t, CrossProducts& cp) {
  const int nf = static_cast<int>(t.fixed.size()), qr = static_cast<int>(t.rowrand.size()),
            qc = static_cast<int>(t.colrand.size());
  const int b = l1data.ncateq;
  const long Nrow = counts.Nrow, Ncol = counts.Ncol;
  const long u = Ncol * qc;
  cp.nf = nf;
  cp.qr = qr;
  cp.qc = qc;
  cp.u = u;
  cp.XX.assign(static_cast<size_t>(nf) * nf, 0.0);
  cp.Xy.assign(static_cast<size_t>(nf), 0.0);
  cp.yy = 0.0;
  cp.XZc.assign(static_cast<size_t>(nf) * u, 0.0);
  cp.Zcy.assign(static_cast<size_t>(u), 0.0);
  cp.ZbZb.assign(static_cast<size_t>(Nrow) * qr * qr, 0.0);
  cp.XZb.assign(static_cast<size_t>(Nrow) * nf * qr, 0.0);
  cp.Zby.assign(static_cast<size_t>(Nrow) * qr, 0.0);
  cp.W.assign(l1data.cols.size() * qr * qc, 0.0);
  Triplets zz(u);
  est.ColRecords.assign(static_cast<size_t>(Ncol), 0);
  std::vector<double> X, Zb, Zc, W, WX(static_cast<size_t>(b) * nf), WZb(static_cast<size_t>(b) * qr),
      WZc(static_cast<size_t>(b) * qc), Wy(static_cast<size_t>(b));
  for (long r = 0; r < Nrow; ++r) {
    checkinterrupt();
    const int c = l1data.count[static_cast<size_t>(r)];
    const long s = l1data.start[static_cast<size_t>(r)];
    double* zbzb = cp.ZbZb.data() + static_cast<size_t>(r) * qr * qr;
    double* xzb = cp.XZb.data() + static_cast<size_t>(r) * nf * qr;
    double* zby = cp.Zby.data() + static_cast<size_t>(r) * qr;
    for (int i = 0; i < c; ++i) {
      catrecord(t, r, i, X, Zb, Zc, W);
      // Each record owns 4 * b values in catwork; the first b are the working outcomes used here.
      const double* y = l1data.catwork.data() + static_cast<size_t>(s + i) * 4 * b;
      rowsmul(b, static_cast<size_t>(nf), W.data(), X.data(), WX.data());
      rowsmul(b, static_cast<size_t>(qr), W.data(), Zb.data(), WZb.data());
      rowsmul(b, static_cast<size_t>(qc), W.data(), Zc.data(), WZc.data());
      // With b = 2, W rows (2, 1) and (1, 2) and y = (1, 3), Wy is (5, 7) and the record adds 5 +
      // 21 = 26 to yy.
      rowsmul(b, 1, W.data(), y, Wy.data());
      const long cm = l1data.cols[static_cast<size_t>(s + i)];
      double* wm = cp.W.data() + static_cast<size_t>(s + i) * qr * qc;
      // Every product A'WB is the sum over the equations e of (row e of A)(row e of WB)'.
      for (int e = 0; e < b; ++e) {
        const double* x = X.data() + static_cast<size_t>(e) * nf;
        const double* zb = Zb.data() + static_cast<size_t>(e) * qr;
        const double* zc = Zc.data() + static_cast<size_t>(e) * qc;
        const double* wx = WX.data() + static_cast<size_t>(e) * nf;
        const double* wzb = WZb.data() + static_cast<size_t>(e) * qr;
        const double* wzc = WZc.data() + static_cast<size_t>(e) * qc;
        const double wy = Wy[static_cast<size_t>(e)];
        cp.yy += y[e] * wy;
        outeradd(cp.XX.data(), nf, nf, x, wx);
        for (int a = 0; a < nf; ++a) cp.Xy[static_cast<size_t>(a)] += x[a] * wy;
        outeradd(zbzb, qr, qr, zb, wzb);
        outeradd(xzb, nf, qr, x, wzb);
        for (int a = 0; a < qr; ++a) zby[a] += zb[a] * wy;
        outeradd(wm, qr, qc, zb, wzc);
        outeradd(cp.XZc.data() + static_cast<size_t>(cm) * qc * nf, nf, qc, x, wzc);
        for (int k = 0; k < qc; ++k) cp.Zcy[static_cast<size_t>(cm * qc + k)] += zc[k] * wy;
        // Every equation of a record lands in the diagonal block of its own column unit, so ZcZc
        // has no entries between different column units.
        for (int k = 0; k < qc; ++k)
          for (int a = 0; a < qc; ++a)
            zz.add(cm * qc + a, cm * qc + k, zc[a] * wzc[k]);
      }
      // Placed outside the loop over equations so that a record counts once, not b times.
      ++est.ColRecords[static_cast<size_t>(cm)];
    }
  }
  cp.ZcZc = zz.matrix();
}

}  // namespace zuk2
