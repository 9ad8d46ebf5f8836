#include "veq4/estimation/passes.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/io/binio.h"
#include "common/mdm/mdmfile.h"
#include "common/run/fatal.h"
#include "common/run/interrupt.h"
#include "common/run/runinit.h"
#include "common/run/scratch.h"
#include "common/linalg/matrix.h"
#include "veq4/estimation/fitwork.h"
#include "veq4/model/estimstate.h"
#include "veq4/model/exitcodes.h"
#include "veq4/model/runstate.h"

namespace veq4 {

UnitSums sums;
Nesting nest;

namespace {

constexpr double kMissing = -1e36;

// Offset of the first level-2 block in the MDM file.
long firstblock = 0;
// Level-3 and level-4 means of the level-2 variables (N3 and N4 rows of K2), when some level-2
// variable is centred around one of them.
std::vector<double> l2m3, l2m4;

void putdoubles(FILE* fp, const double* v, size_t n) {
  for (size_t i = 0; i < n; ++i) veq::put_f64(fp, v[i]);
}

// The stream the data pass reads: the MDM file, or the rewritten work file of a non-linear run.
const std::string* readingname = &runfiles.mdmname;

[[noreturn]] void shortread() { veq::fatalexit(veq::kExitEof, *readingname); }

void readexact(void* p, size_t n, FILE* fp) {
  if (n && std::fread(p, 1, n, fp) != n) shortread();
}

size_t idbytes() { return mdm.numericids ? 8 : 13; }

// Value of one factor of a term for record rec of a unit.
inline double factor(int level, int var, const double* rec, const double* l2values, long k, long l) {
  if (var <= 0) return 1.0;
  switch (level) {
    case 0: return rec[var - 1];
    case 1: return l2values[var - 1];
    case 2: return higher.l3data[static_cast<size_t>(k) * sizes.K3 + var - 1];
    default: return higher.l4data[static_cast<size_t>(l) * sizes.K4 + var - 1];
  }
}

inline double termvalue(const TermRecord& t, const double* rec, const double* l2values, long k, long l, double s) {
  double v = s;
  for (int f = 0; f < t.nfactors && f < 4; ++f) v *= factor(t.levels[f], t.vars[f], rec, l2values, k, l);
  return v;
}

void fillrow(const TermTable& tab, bool fixedtable, const double* rec, const double* l2values, long k, long l,
             double s, double* out) {
  int c = 0;
  const int used = tab.used();
  for (int r = 0; r < used; ++r) {
    const TermRecord& t = tab.rec[static_cast<size_t>(r)];
    if (fixedtable ? t.nfactors == 0 : t.fixed != 0) continue;
    out[c++] = termvalue(t, rec, l2values, k, l, s);
  }
}

// Records holding missingval in a flagged column are dropped, in order; returns the new count.
int dropmissing(int m, double* data, const std::vector<int>& flagged) {
  const int K1 = sizes.K1;
  int kept = 0;
  for (int i = 0; i < m; ++i) {
    const double* r = data + static_cast<size_t>(i) * K1;
    bool drop = false;
    for (int c : flagged)
      if (r[c] == kMissing) drop = true;
    if (drop) continue;
    if (kept != i) std::memmove(data + static_cast<size_t>(kept) * K1, r, sizeof(double) * K1);
    ++kept;
  }
  return kept;
}

std::vector<int> flaggedcolumns() {
  std::vector<int> cols;
  for (int c = 0; c < sizes.K1; ++c) {
    const bool used = static_cast<size_t>(c + 1) < model.inmodel.size() && model.inmodel[static_cast<size_t>(c + 1)] != 0;
    const bool listed = static_cast<size_t>(c) < model.deletion.size() && model.deletion[static_cast<size_t>(c)] == 2;
    if (used || listed) cols.push_back(c);
  }
  return cols;
}

int centcode(int level, int slot) {
  const std::vector<int>& c = model.cent[level];
  return static_cast<size_t>(slot) < c.size() ? c[static_cast<size_t>(slot)] : 0;
}

// Buffers of one block, sized by the largest unit of the file.
struct BlockBuffers {
  std::vector<double> means, data, l2;
  unsigned char id1[16] = {}, id2[16] = {};
  void size(size_t m) {
    means.assign(static_cast<size_t>(sizes.K1) + 1, 0.0);
    data.resize(std::max<size_t>(1, m) * static_cast<size_t>(sizes.K1) + 1);
    l2.assign(static_cast<size_t>(sizes.K2) + 1, 0.0);
  }
};

// Reads the next block (with the unit means and IDs of the MDM file unless bare: the work file
// holds neither); a count that does not fit the buffers is damage in the file.
bool nextblock(FILE* fp, BlockBuffers& b, int& m, bool bare = false) {
  int32_t count = 0;
  if (!veq::readunitcount(fp, count)) return false;
  if (count < 0 || static_cast<size_t>(count) * sizes.K1 + 1 > b.data.size()) shortread();
  m = count;
  if (!bare) readexact(b.means.data(), sizeof(double) * sizes.K1, fp);
  readexact(b.data.data(), sizeof(double) * sizes.K1 * static_cast<size_t>(m), fp);
  if (!bare) {
    readexact(b.id1, idbytes(), fp);
    readexact(b.id2, idbytes(), fp);
  }
  readexact(b.l2.data(), sizeof(double) * sizes.K2, fp);
  return true;
}

// The level-1 means of every level-3 and level-4 unit (m3: N3 x K1, m4: N4 x K1), for the
// columns centred around them: one pass over the blocks, the file left at its first block.
void groupmeans(FILE* fp, BlockBuffers& b, bool deleting, const std::vector<int>& flagged, std::vector<double>& m3,
                std::vector<double>& m4) {
  const int K1 = sizes.K1;
  const long N3 = sizes.N3, N4 = sizes.N4;
  m3.assign(static_cast<size_t>(N3) * K1, 0.0);
  m4.assign(static_cast<size_t>(N4) * K1, 0.0);
  for (long l = 0; l < N4; ++l) {
    long n4 = 0;
    for (long k = nest.l3first[static_cast<size_t>(l)]; k < nest.l3first[static_cast<size_t>(l) + 1]; ++k) {
      veq::checkinterrupt();
      long n3 = 0;
      for (long j = nest.l2first[static_cast<size_t>(k)]; j < nest.l2first[static_cast<size_t>(k) + 1]; ++j) {
        int m = 0;
        if (!nextblock(fp, b, m)) shortread();
        if (deleting && !flagged.empty()) m = dropmissing(m, b.data.data(), flagged);
        for (int i = 0; i < m; ++i)
          for (int c = 0; c < K1; ++c) {
            m3[static_cast<size_t>(k) * K1 + c] += b.data[static_cast<size_t>(i) * K1 + c];
            m4[static_cast<size_t>(l) * K1 + c] += b.data[static_cast<size_t>(i) * K1 + c];
          }
        n3 += m;
      }
      for (int c = 0; c < K1 && n3 > 0; ++c) m3[static_cast<size_t>(k) * K1 + c] /= static_cast<double>(n3);
      n4 += n3;
    }
    for (int c = 0; c < K1 && n4 > 0; ++c) m4[static_cast<size_t>(l) * K1 + c] /= static_cast<double>(n4);
  }
  std::fseek(fp, firstblock, SEEK_SET);
}

// The cross products of the m design rows of level-2 unit j (in level-3 unit k, level-4 unit
// l) added to the unit sums and the sums over all records.
void addunitsums(UnitSums& s, int m, long j, long k, long l, const double* X, const double* Z4, const double* Z3,
                 const double* Z2, const double* y) {
  const int p = sizes.p, q1 = sizes.q1, q2 = sizes.q2, q3 = sizes.q3;
  double* A2 = &s.A2[static_cast<size_t>(j) * q1 * q1];
  double* D23 = &s.D23[static_cast<size_t>(j) * q1 * q2];
  double* D24 = &s.D24[static_cast<size_t>(j) * q1 * q3];
  double* B2 = &s.B2[static_cast<size_t>(j) * q1 * p];
  double* c2 = &s.c2[static_cast<size_t>(j) * q1];
  double* A3 = &s.A3[static_cast<size_t>(k) * q2 * q2];
  double* D34 = &s.D34[static_cast<size_t>(k) * q2 * q3];
  double* B3 = &s.B3[static_cast<size_t>(k) * q2 * p];
  double* c3 = &s.c3[static_cast<size_t>(k) * q2];
  double* A4 = &s.A4[static_cast<size_t>(l) * q3 * q3];
  double* B4 = &s.B4[static_cast<size_t>(l) * q3 * p];
  double* c4 = &s.c4[static_cast<size_t>(l) * q3];
  for (int i = 0; i < m; ++i) {
    const double* x = &X[static_cast<size_t>(i) * p];
    const double* z2 = &Z2[static_cast<size_t>(i) * q1];
    const double* z3 = &Z3[static_cast<size_t>(i) * q2];
    const double* z4 = &Z4[static_cast<size_t>(i) * q3];
    const double yi = y[i];
    s.yy += yi * yi;
    for (int b2 = 0; b2 < p; ++b2) {
      s.Xy[static_cast<size_t>(b2)] += x[b2] * yi;
      for (int a = 0; a < p; ++a) s.XX[static_cast<size_t>(a) + static_cast<size_t>(b2) * p] += x[a] * x[b2];
    }
    for (int a = 0; a < q1; ++a) {
      c2[a] += z2[a] * yi;
      for (int c = 0; c < q1; ++c) A2[a + c * q1] += z2[a] * z2[c];
      for (int c = 0; c < q2; ++c) D23[a + c * q1] += z2[a] * z3[c];
      for (int c = 0; c < q3; ++c) D24[a + c * q1] += z2[a] * z4[c];
      for (int c = 0; c < p; ++c) B2[a + c * q1] += z2[a] * x[c];
    }
    for (int a = 0; a < q2; ++a) {
      c3[a] += z3[a] * yi;
      for (int c = 0; c < q2; ++c) A3[a + c * q2] += z3[a] * z3[c];
      for (int c = 0; c < q3; ++c) D34[a + c * q2] += z3[a] * z4[c];
      for (int c = 0; c < p; ++c) B3[a + c * q2] += z3[a] * x[c];
    }
    for (int a = 0; a < q3; ++a) {
      c4[a] += z4[a] * yi;
      for (int c = 0; c < q3; ++c) A4[a + c * q3] += z4[a] * z4[c];
      for (int c = 0; c < p; ++c) B4[a + c * q3] += z4[a] * x[c];
    }
  }
}

}  // namespace

int readunitblock(FILE* fp, int* count, int withextras, double* means, double* data, double* l2values, void* id1,
                  void* id2) {
  int32_t m = 0;
  if (!veq::readunitcount(fp, m)) {
    *count = 0;
    return 0;
  }
  // A negative count, or one the largest unit of the file does not allow (the buffers hold at
  // least one record), is a damaged block.
  if (m < 0 || m > std::max(1, mdm.maxunitsize)) shortread();
  *count = m;
  const size_t K1 = static_cast<size_t>(sizes.K1);
  if (withextras) readexact(means, sizeof(double) * K1, fp);
  readexact(data, sizeof(double) * K1 * static_cast<size_t>(m), fp);
  if (withextras) {
    readexact(id1, idbytes(), fp);
    readexact(id2, idbytes(), fp);
  }
  readexact(l2values, sizeof(double) * static_cast<size_t>(sizes.K2), fp);
  return 1;
}

void designrow(int m, long k, long l, const double* records, const double* l2values, const double* s, double* x,
               double* z4, double* z3, double* z2) {
  const int K1 = sizes.K1;
  for (int i = 0; i < m; ++i) {
    const double* rec = records + static_cast<size_t>(i) * K1;
    const double si = s ? s[i] : 1.0;
    fillrow(terms.fixed, true, rec, l2values, k, l, si, x + static_cast<size_t>(i) * sizes.p);
    fillrow(terms.l4, false, rec, l2values, k, l, si, z4 + static_cast<size_t>(i) * sizes.q3);
    fillrow(terms.l3, false, rec, l2values, k, l, si, z3 + static_cast<size_t>(i) * sizes.q2);
    fillrow(terms.l2, false, rec, l2values, k, l, si, z2 + static_cast<size_t>(i) * sizes.q1);
  }
}

void sizesfromcounts() {
  sizes.K1 = counts.n[0];
  sizes.K2 = counts.n[1];
  sizes.K3 = counts.n[2];
  sizes.K4 = counts.n[3];
  sizes.N1 = counts.N[0];
  sizes.N2 = counts.N[1];
  sizes.N3 = counts.N[2];
  sizes.N4 = counts.N[3];
}

void setupread() {
  FILE* fp = runfiles.mdmfile;
  veq::MdmReader rd(fp, runfiles.mdmname);
  const int K1 = sizes.K1, K2 = sizes.K2, K3 = sizes.K3, K4 = sizes.K4;
  const long N3 = sizes.N3, N4 = sizes.N4;
  higher.grandmeans.assign(static_cast<size_t>(K1 + K2 + K3 + K4), 0.0);
  rd.f64s(higher.grandmeans.data(), higher.grandmeans.size());
  auto readids = [&](long n, std::vector<double>& num, std::vector<std::string>& text) {
    num.clear();
    text.clear();
    for (long i = 0; i < n; ++i) {
      if (mdm.numericids) {
        double v = 0;
        rd.f64s(&v, 1);
        num.push_back(v);
      } else {
        veq::VarName13 s;
        rd.slot(s);
        text.emplace_back(s.data(), 12);
      }
    }
  };
  std::vector<double> parentnum;
  std::vector<std::string> parenttext;
  readids(N3, parentnum, parenttext);
  readids(N3, higher.l3idnum, higher.l3idtext);
  higher.l3data.assign(static_cast<size_t>(N3) * K3, 0.0);
  rd.f64s(higher.l3data.data(), higher.l3data.size());
  readids(N4, higher.l4idnum, higher.l4idtext);
  higher.l4data.assign(static_cast<size_t>(N4) * K4, 0.0);
  rd.f64s(higher.l4data.data(), higher.l4data.size());
  higher.l3per4.assign(static_cast<size_t>(N4), 0);
  higher.l2per3.assign(static_cast<size_t>(N3), 0);
  for (long i = 0; i < N4; ++i) higher.l3per4[static_cast<size_t>(i)] = rd.i32();
  for (long i = 0; i < N3; ++i) higher.l2per3[static_cast<size_t>(i)] = rd.i32();
  // The nesting counts must add up to the unit counts of the header.
  nest.l3first.assign(static_cast<size_t>(N4) + 1, 0);
  nest.l2first.assign(static_cast<size_t>(N3) + 1, 0);
  for (long i = 0; i < N4; ++i) {
    if (higher.l3per4[static_cast<size_t>(i)] < 0) shortread();
    nest.l3first[static_cast<size_t>(i) + 1] = nest.l3first[static_cast<size_t>(i)] + higher.l3per4[static_cast<size_t>(i)];
  }
  for (long i = 0; i < N3; ++i) {
    if (higher.l2per3[static_cast<size_t>(i)] < 0) shortread();
    nest.l2first[static_cast<size_t>(i) + 1] = nest.l2first[static_cast<size_t>(i)] + higher.l2per3[static_cast<size_t>(i)];
  }
  if (nest.l3first.back() != N3 || nest.l2first.back() != sizes.N2) shortread();
  firstblock = std::ftell(fp);

  // Level-2 variables centred around their level-3 or level-4 means: the plain means over the
  // level-2 units, each unit counted once.
  bool l2group = false;
  for (int v = 1; v <= K2; ++v)
    if (centcode(1, v) == 3 || centcode(1, v) == 4) l2group = true;
  l2m3.clear();
  l2m4.clear();
  if (l2group) {
    l2m3.assign(static_cast<size_t>(N3) * K2, 0.0);
    l2m4.assign(static_cast<size_t>(N4) * K2, 0.0);
    BlockBuffers b;
    b.size(static_cast<size_t>(std::max(1, mdm.maxunitsize)));
    for (long l = 0; l < N4; ++l) {
      long n4 = 0;
      for (long k = nest.l3first[static_cast<size_t>(l)]; k < nest.l3first[static_cast<size_t>(l) + 1]; ++k) {
        veq::checkinterrupt();
        const long n3 = nest.l2first[static_cast<size_t>(k) + 1] - nest.l2first[static_cast<size_t>(k)];
        for (long j = 0; j < n3; ++j) {
          int m = 0;
          if (!nextblock(fp, b, m)) shortread();
          for (int v = 0; v < K2; ++v) {
            l2m3[static_cast<size_t>(k) * K2 + v] += b.l2[static_cast<size_t>(v)];
            l2m4[static_cast<size_t>(l) * K2 + v] += b.l2[static_cast<size_t>(v)];
          }
        }
        for (int v = 0; v < K2 && n3 > 0; ++v) l2m3[static_cast<size_t>(k) * K2 + v] /= static_cast<double>(n3);
        n4 += n3;
      }
      for (int v = 0; v < K2 && n4 > 0; ++v) l2m4[static_cast<size_t>(l) * K2 + v] /= static_cast<double>(n4);
    }
    std::fseek(fp, firstblock, SEEK_SET);
  }
  // Level-3 variables: around the mean of their level-4 unit, then around the grand mean.
  for (int v = 1; v <= K3; ++v) {
    if (centcode(2, v) != 4) continue;
    for (long l = 0; l < N4; ++l) {
      const long a = nest.l3first[static_cast<size_t>(l)], e = nest.l3first[static_cast<size_t>(l) + 1];
      if (e == a) continue;
      double sum = 0;
      for (long k = a; k < e; ++k) sum += higher.l3data[static_cast<size_t>(k) * K3 + v - 1];
      const double mean = sum / static_cast<double>(e - a);
      for (long k = a; k < e; ++k) higher.l3data[static_cast<size_t>(k) * K3 + v - 1] -= mean;
    }
  }
  for (int v = 1; v <= K3; ++v)
    if (centcode(2, v) == 5)
      for (long k = 0; k < N3; ++k)
        higher.l3data[static_cast<size_t>(k) * K3 + v - 1] -= higher.grandmeans[static_cast<size_t>(K1 + K2 + v - 1)];
  for (int v = 1; v <= K4; ++v)
    if (centcode(3, v) != 0)
      for (long l = 0; l < N4; ++l)
        higher.l4data[static_cast<size_t>(l) * K4 + v - 1] -=
            higher.grandmeans[static_cast<size_t>(K1 + K2 + K3 + v - 1)];
}

void datapass() {
  // A non-linear run reads the MDM file in its linear step and the rewritten work file (records
  // w, y, z and the kept columns; no means, no IDs) in every later macro iteration. Deletion,
  // centering and the files written for the results belong to the pass over the MDM file.
  const bool pql = runflags.pqlrun != 0;
  const bool working = pql && est.firstmacro == 0;
  FILE* fp = runfiles.mdmfile;
  readingname = &runfiles.mdmname;
  if (working) {
    fp = veq::openfile(posterior.workdataname, "rb");
    readingname = &posterior.workdataname;
  }
  const int K1 = sizes.K1, K2 = sizes.K2, p = sizes.p, q1 = sizes.q1, q2 = sizes.q2, q3 = sizes.q3;
  const long N2 = sizes.N2, N3 = sizes.N3, N4 = sizes.N4;
  const bool deleting = !working && mdm.deletenow == 0;
  const std::vector<int> flagged = deleting ? flaggedcolumns() : std::vector<int>{};
  // The outcome: its MDM column, or the working outcome z of a rewritten record.
  const int ycol = working ? 2 : model.outcome - 1;

  // Level-1 columns centred around their level-3 or level-4 means need those means first.
  bool groupcent = false;
  for (int c = 1; c <= K1 && !working; ++c)
    if (centcode(0, c) == 3 || centcode(0, c) == 4) groupcent = true;
  BlockBuffers b;
  b.size(static_cast<size_t>(std::max(1, mdm.maxunitsize)));
  std::vector<double> m3, m4;
  if (!working) std::fseek(fp, firstblock, SEEK_SET);
  if (groupcent) groupmeans(fp, b, deleting, flagged, m3, m4);

  UnitSums& s = sums;
  s = UnitSums{};
  s.A2.assign(static_cast<size_t>(N2) * q1 * q1, 0.0);
  s.D23.assign(static_cast<size_t>(N2) * q1 * q2, 0.0);
  s.D24.assign(static_cast<size_t>(N2) * q1 * q3, 0.0);
  s.B2.assign(static_cast<size_t>(N2) * q1 * p, 0.0);
  s.c2.assign(static_cast<size_t>(N2) * q1, 0.0);
  s.A3.assign(static_cast<size_t>(N3) * q2 * q2, 0.0);
  s.D34.assign(static_cast<size_t>(N3) * q2 * q3, 0.0);
  s.B3.assign(static_cast<size_t>(N3) * q2 * p, 0.0);
  s.c3.assign(static_cast<size_t>(N3) * q2, 0.0);
  s.A4.assign(static_cast<size_t>(N4) * q3 * q3, 0.0);
  s.B4.assign(static_cast<size_t>(N4) * q3 * p, 0.0);
  s.c4.assign(static_cast<size_t>(N4) * q3, 0.0);
  s.XX.assign(static_cast<size_t>(p) * p, 0.0);
  s.Xy.assign(static_cast<size_t>(p), 0.0);

  // The graph file reads the centred records back from the work file; a non-linear run rewrites
  // them into its working data.
  FILE* work = nullptr;
  if (!working && (pql || !settings.graphname.empty())) {
    posterior.workdataname = veq::usetempname(veq::workname1);
    work = veq::openfile(posterior.workdataname, "wb");
  }
  // The level-2 unit stream (and in a non-linear run the level-1 values of RESFIL1) hold what
  // the work file no longer carries: written by the pass over the MDM file only.
  std::vector<int> extracols;
  if (!working) {
    if (posterior.l2unitfile) {
      veq::closescratch(posterior.l2unitfile);
      posterior.l2unitfile = nullptr;
    }
    if (settings.resfil[1] || pql) posterior.l2unitfile = veq::openscratch();
    if (posterior.l1extrafile) {
      veq::closescratch(posterior.l1extrafile);
      posterior.l1extrafile = nullptr;
    }
    if (pql) {
      extracols = model.resid.list(0, 0);
      if (!extracols.empty()) posterior.l1extrafile = veq::openscratch();
    }
  }
  // The working weight (column 0 of a rewritten record) multiplies every design row by its root.
  std::vector<double> mult;

  const size_t maxm = b.data.size() / std::max(1, K1) + 1;
  std::vector<double> X(maxm * p), Z4(maxm * q3), Z3(maxm * q2), Z2(maxm * q1), y(maxm), unitmeans(K1);
  sizes.N1 = 0;
  long j = 0;
  for (long l = 0; l < N4; ++l) {
    for (long k = nest.l3first[static_cast<size_t>(l)]; k < nest.l3first[static_cast<size_t>(l) + 1]; ++k) {
      for (; j < nest.l2first[static_cast<size_t>(k) + 1]; ++j) {
        veq::checkinterrupt();
        int m = 0;
        if (!nextblock(fp, b, m, working)) shortread();
        double* data = b.data.data();
        if (deleting && !flagged.empty()) m = dropmissing(m, data, flagged);
        if (m == 0) s.empty += 1;
        for (int c = 0; c < K1; ++c) unitmeans[static_cast<size_t>(c)] = b.means[static_cast<size_t>(c)];
        if (deleting) veq::colmeans(m, K1, data, model.inmodel.data(), unitmeans.data());
        for (int c = 1; c <= K1 && !working; ++c) {
          const int code = centcode(0, c);
          if (code < 2 || code > 5) continue;
          double mean = 0.0;
          if (code == 2) mean = unitmeans[static_cast<size_t>(c - 1)];
          else if (code == 3) mean = m3[static_cast<size_t>(k) * K1 + c - 1];
          else if (code == 4) mean = m4[static_cast<size_t>(l) * K1 + c - 1];
          else mean = higher.grandmeans[static_cast<size_t>(c - 1)];
          for (int i = 0; i < m; ++i) data[static_cast<size_t>(i) * K1 + c - 1] -= mean;
        }
        double* l2v = b.l2.data();
        for (int v = 1; v <= K2 && !working; ++v) {
          const int code = centcode(1, v);
          if (code == 3) l2v[v - 1] -= l2m3[static_cast<size_t>(k) * K2 + v - 1];
          else if (code == 4) l2v[v - 1] -= l2m4[static_cast<size_t>(l) * K2 + v - 1];
          else if (code == 5) l2v[v - 1] -= higher.grandmeans[static_cast<size_t>(K1 + v - 1)];
        }
        if (work) {
          veq::put_i32(work, m);
          putdoubles(work, data, static_cast<size_t>(m) * K1);
          putdoubles(work, l2v, static_cast<size_t>(K2));
        }
        if (posterior.l2unitfile && !working) {
          veq::put_i32(posterior.l2unitfile, m);
          veq::put_bytes(posterior.l2unitfile, b.id1, idbytes());
          putdoubles(posterior.l2unitfile, l2v, static_cast<size_t>(K2));
        }
        if (posterior.l1extrafile && !working)
          for (int i = 0; i < m; ++i)
            for (int v : extracols) veq::put_f64(posterior.l1extrafile, data[static_cast<size_t>(i) * K1 + v - 1]);
        const double* root = nullptr;
        if (working) {
          mult.resize(static_cast<size_t>(std::max(m, 1)));
          for (int i = 0; i < m; ++i) mult[static_cast<size_t>(i)] = std::sqrt(data[static_cast<size_t>(i) * K1]);
          root = mult.data();
        }
        for (int i = 0; i < m; ++i)
          y[static_cast<size_t>(i)] = (root ? root[i] : 1.0) * data[static_cast<size_t>(i) * K1 + ycol];
        designrow(m, k, l, data, l2v, root, X.data(), Z4.data(), Z3.data(), Z2.data());
        addunitsums(s, m, j, k, l, X.data(), Z4.data(), Z3.data(), Z2.data(), y.data());
        sizes.N1 += m;
      }
    }
  }
  if (work) {
    if (std::fclose(work) != 0) veq::fatalexit(veq::kExitDiskFull);
    posterior.workdatawritten = 1;
  }
  if (working) {
    std::fclose(fp);
    readingname = &runfiles.mdmname;
  }
  if (posterior.l2unitfile) std::rewind(posterior.l2unitfile);
  if (posterior.l1extrafile) std::rewind(posterior.l1extrafile);
  std::printf("l2r %ld, newj %ld\n", s.empty, N2 - s.empty);
}

void fixeddf() {
  const int p = sizes.p;
  est.df.assign(static_cast<size_t>(2 * p), 0);
  struct Cls {
    int r2, r3, r4;
  };
  std::vector<Cls> cls;
  auto randomlink = [](const TermTable& t, int link) {
    return link < 0 || t.rec[static_cast<size_t>(link)].fixed == 0 ? 1 : 0;
  };
  const int used = terms.fixed.used();
  for (int r = 0; r < used; ++r) {
    const TermRecord& t = terms.fixed.rec[static_cast<size_t>(r)];
    if (t.nfactors == 0) continue;
    cls.push_back({randomlink(terms.l2, t.l2link), randomlink(terms.l3, t.l3link), randomlink(terms.l4, t.l4link)});
  }
  long h[2][2][2] = {};
  for (const Cls& c : cls) h[c.r2][c.r3][c.r4] += 1;
  const long N1 = sizes.N1, N2 = sizes.N2, N3 = sizes.N3, N4 = sizes.N4, q1 = sizes.q1, q2 = sizes.q2;
  const long h111 = h[1][1][1], h101 = h[1][0][1];
  for (size_t g = 0; g < cls.size(); ++g) {
    const Cls& c = cls[g];
    const long hc = h[c.r2][c.r3][c.r4];
    long df = 0;
    // A fixed effect of a term random up to level 4 is estimated from the level-4 units: their
    // number less the fixed effects of its class.
    if (c.r4) df = N4 - hc;
    else if (c.r3) df = N3 - N4 * h111 - hc;
    else if (c.r2) df = N2 - N4 * (h101 + h111) - q2 * N3 - hc;
    else df = N1 - N4 * (h101 + h111) - q1 * N2 - q2 * N3 - hc;
    if (df <= 0) {
      df = N1 - h[0][0][0];
      est.df[g + static_cast<size_t>(p)] = 1;
    }
    est.df[g] = static_cast<int>(df);
  }
}

}  // namespace veq4
