/*
 * Writes the estimates of one run to the state file as a sequence of records and reads them back.
 * Apart from the 0/1 flag before a stage record nothing in the file marks a record, so the order
 * of calls and the BlockLayout are the format: the staterecord functions and appendstagerecord
 * must run in the order in which stateread reads. An estimate that is missing is written at full
 * length with missingval, which keeps later records at their place. The staterecord functions take
 * their numbers from est and robustdisp and do nothing when statefileofrun returns null.
 */
#include "veq2/results/mistate.h"

#include <unistd.h>

#include <cmath>

#include "common/io/binio.h"
#include "common/run/fatal.h"
#include "common/run/runinit.h"
#include "veq2/model/modelspec.h"
#include "veq2/model/runstate.h"

namespace veq2 {

namespace {

// A null v still writes n values, so the record has the same length with or without estimates.
void putvec(FILE* fp, int n, const double* v) {
  for (int i = 0; i < n; ++i) veq::put_f64(fp, v ? v[i] : veq::missingval);
}

// The lower triangle of the n x n column-major M, row after row.
void putpacked(FILE* fp, int n, const double* M) {
  // For n = 3 the order is (0,0), (1,0), (1,1), (2,0), (2,1), (2,2): six values instead of nine.
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) veq::put_f64(fp, M ? M[i + static_cast<size_t>(j) * n] : veq::missingval);
}

std::vector<double> getvec(FILE* fp, int n) {
  std::vector<double> v(n);
  for (int i = 0; i < n; ++i) v[i] = veq::get_f64(fp);
  return v;
}

std::vector<double> getpacked(FILE* fp, int n) {
  std::vector<double> M(static_cast<size_t>(n) * n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) {
      // One stored value fills both triangles, so the matrix comes back full and symmetric.
      double x = veq::get_f64(fp);
      M[i + static_cast<size_t>(j) * n] = x;
      M[j + static_cast<size_t>(i) * n] = x;
    }
  return M;
}

// stateputstage writes 0 or 1 here; another value means that the layout or the file position does
// not fit the block.
int32_t getflag(FILE* fp) {
  int32_t k = veq::get_i32(fp);
  if (k != 0 && k != 1) {
    std::printf("Bad stage flag %d in the imputation state file\n", static_cast<int>(k));
    veq::fatalexit(veq::kExitEof);
  }
  return k;
}

// Elements in the lower triangle of an f x f matrix: 6 for f = 3, 0 for f = 0.
int tauparams(int f) { return f * (f + 1) / 2; }

}  // namespace

BlockLayout currentlayout() {
  // L.f counts the coefficients that are not fixed, over all equation sets. The second bound keeps
  // entries of fixedcoef beyond ncoef * neqsets out of the count.
  BlockLayout L;
  for (size_t q = 0; q < mia.fixedcoef.size() && q < static_cast<size_t>(mc.ncoef * mc.neqsets); ++q)
    if (!mia.fixedcoef[q]) ++L.f;
  L.F = mc.ngammas;
  bool pqlrun = flags.pqlmodel != 0;
  // Without random coefficients the least-squares fit is the result itself, so its record is kept
  // even when fulloutput is off.
  L.ls = !pqlrun && (settings.fulloutput || L.f == 0);
  L.em = L.f > 0;
  L.fullml = settings.fullml != 0;
  L.laplace6 = pqlrun && L.f > 0 && settings.laplace6flag != 0;
  L.emlaplace = pqlrun && L.f > 0 && settings.emlaplaceorder != 0;
  L.popav = pqlrun;
  return L;
}

void stateputls(FILE* fp, int F, double sigma2, const double* gamma, const double* Vg0, const double* robust) {
  veq::put_f64(fp, sigma2);
  putvec(fp, F, gamma);
  putpacked(fp, F, Vg0);
  stateputrobust(fp, F, robust);
}

void stateputem(FILE* fp, const BlockLayout& L, int nols, double sigma2, double loglik, double sigma2se,
                const double* T, const double* taudisp, const double* reliab) {
  veq::put_i32(fp, nols);
  veq::put_f64(fp, sigma2);
  veq::put_f64(fp, loglik);
  if (L.fullml) veq::put_f64(fp, sigma2se);
  putpacked(fp, L.f, T);
  if (L.fullml) {
    // The H x H values go out row by row and stateread keeps them in that order. The dispersion is
    // symmetric, so row and column order give the same matrix.
    int H = tauparams(L.f);
    for (int r = 0; r < H; ++r)
      for (int c = 0; c < H; ++c) veq::put_f64(fp, taudisp ? taudisp[r + static_cast<size_t>(c) * H] : veq::missingval);
  }
  putvec(fp, L.f, reliab);
}

void stateputgamma(FILE* fp, int F, const double* gamma, const double* Vg) {
  putvec(fp, F, gamma);
  putpacked(fp, F, Vg);
}

void stateputrobust(FILE* fp, int F, const double* robust) {
  putpacked(fp, F, robust);
}

void stateputchisq(FILE* fp, int f, const double* chisq) { putvec(fp, f, chisq); }

void stateputstage(FILE* fp, const BlockLayout& L, const StageRecord& r) {
  // A failed stage takes the four bytes of its flag and nothing more; getstage and stateblockbytes
  // rely on this.
  veq::put_i32(fp, r.ok ? 1 : 0);
  if (!r.ok) return;
  int f = L.f, H = tauparams(f);
  putpacked(fp, f, r.T.empty() ? nullptr : r.T.data());
  for (int e = 0; e < H * H; ++e) veq::put_f64(fp, r.taudisp.size() == static_cast<size_t>(H) * H ? r.taudisp[e] : veq::missingval);
  putvec(fp, f, r.vals.size() == static_cast<size_t>(f) ? r.vals.data() : nullptr);
  putvec(fp, L.F, r.gamma.size() == static_cast<size_t>(L.F) ? r.gamma.data() : nullptr);
  putpacked(fp, L.F, r.Vg.empty() ? nullptr : r.Vg.data());
}

namespace {
StageRecord getstage(FILE* fp, const BlockLayout& L) {
  StageRecord r;
  r.ok = getflag(fp);
  if (!r.ok) return r;
  int f = L.f, H = tauparams(f);
  r.T = getpacked(fp, f);
  r.taudisp = getvec(fp, H * H);
  r.vals = getvec(fp, f);
  r.gamma = getvec(fp, L.F);
  r.Vg = getpacked(fp, L.F);
  return r;
}
}  // namespace

RunBlock stateread(FILE* fp, const BlockLayout& L) {
  RunBlock b;
  int f = L.f, F = L.F;
  if (L.ls) {
    b.sigma2ls = veq::get_f64(fp);
    b.gammals = getvec(fp, F);
    b.Vg0ls = getpacked(fp, F);
    b.robustls = getpacked(fp, F);
  }
  // False when the least-squares record already holds the whole result; such a block has no gamma
  // and robust records after it.
  bool fit = !(L.ls && f == 0 && !L.popav);
  if (L.em) {
    b.nols = veq::get_i32(fp);
    b.sigma2 = veq::get_f64(fp);
    b.loglik = veq::get_f64(fp);
    b.sigma2se = L.fullml ? veq::get_f64(fp) : veq::missingval;
    b.T = getpacked(fp, f);
    if (L.fullml) b.taudisp = getvec(fp, tauparams(f) * tauparams(f));
    b.reliab = getvec(fp, f);
  }
  if (fit) {
    b.gamma = getvec(fp, F);
    b.Vg = getpacked(fp, F);
    b.robust = getpacked(fp, F);
  }
  // The chi-squares belong to the EM results but stand after the robust record, because they are
  // written last.
  if (L.em) b.chisq = getvec(fp, f);
  if (L.laplace6) b.laplace6 = getstage(fp, L);
  if (L.emlaplace) b.emlaplace = getstage(fp, L);
  if (L.popav) {
    b.pagamma = getvec(fp, F);
    b.paVg = getpacked(fp, F);
    b.parobust = getpacked(fp, F);
  }
  return b;
}

// With f = 1, F = 2, no least-squares record and restricted likelihood: EM 4 + 16 + 8 + 8 = 36,
// gamma and robust 16 + 48 = 64, chi-square 8, together 108 bytes. Any change to stateread needs
// the same change here.
long stateblockbytes(FILE* fp, const BlockLayout& L, long pos) {
  const long f = L.f, F = L.F, H = tauparams(L.f);
  const long d = 8, vecF = d * F, packF = d * tauparams(L.F);
  long n = 0;
  if (L.ls) n += d + vecF + 2 * packF;
  if (L.em) n += 4 + 2 * d + (L.fullml ? d : 0) + d * tauparams(L.f) + (L.fullml ? d * H * H : 0) + d * f;
  if (!(L.ls && f == 0 && !L.popav)) n += vecF + 2 * packF;
  if (L.em) n += d * f;
  for (bool stage : {L.laplace6, L.emlaplace}) {
    if (!stage) continue;
    unsigned char b[4];
    // The seek moves the file position, so a caller that reads the block afterwards has to seek to
    // pos again.
    if (std::fseek(fp, pos + n, SEEK_SET) != 0 || std::fread(b, 1, 4, fp) != 4) return -1;
    const int32_t flag = static_cast<int32_t>(b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24);
    if (flag != 0 && flag != 1) return -1;
    n += 4 + (flag ? d * tauparams(L.f) + d * H * H + d * f + vecF + packF : 0);
  }
  if (L.popav) n += vecF + 2 * packF;
  return n;
}

FILE* statefileofrun() { return (mi.mirun || pv.pvrun) ? runfiles.statefile : nullptr; }

long stateposition() {
  FILE* fp = statefileofrun();
  return fp ? std::ftell(fp) : -1;
}

void statesetback(long pos) {
  FILE* fp = statefileofrun();
  // A negative pos is what stateposition returns for a run without a state file.
  if (!fp || pos < 0) return;
  // Buffered output must reach the file before the cut, or it would be written after it. The cut
  // does not move the stream, hence the seek that follows.
  if (std::fflush(fp) != 0 || ftruncate(fileno(fp), pos) != 0) veq::fatalexit(veq::kExitDiskFull);
  std::fseek(fp, pos, SEEK_SET);
}

void appendstagerecord(const StageRecord& r) {
  FILE* fp = statefileofrun();
  if (!fp) return;
  stateputstage(fp, currentlayout(), r);
}

}  // namespace veq2

#include "veq2/model/estimstate.h"
#include "veq2/estimation/robustse.h"

namespace veq2 {

namespace {
// A vector of another size than expected counts as not computed and becomes a missing record.
const double* sized(const std::vector<double>& v, size_t n) { return v.size() == n ? v.data() : nullptr; }
}  // namespace

// Has to run while est.gamma still holds the least-squares gammas, since staterecordfit writes the
// same vector later.
void staterecordls() {
  FILE* fp = statefileofrun();
  if (!fp) return;
  size_t FF = static_cast<size_t>(est.F) * est.F;
  stateputls(fp, est.F, est.sigma2ls, sized(est.gamma, est.F), sized(est.Vg0, FF), sized(robustdisp, FF));
}

void staterecordfit(bool emrec) {
  FILE* fp = statefileofrun();
  if (!fp) return;
  BlockLayout L = currentlayout();
  int f = est.f, F = est.F;
  if (emrec && f > 0) {
    // infoinv has one row and column more than the tau elements; its leading H x H block is
    // copied. With f = 2, H is 3 and 9 of the 16 values are kept.
    int H = f * (f + 1) / 2, full = H + 1;
    std::vector<double> taudisp;
    if (est.hasinfo && est.infoinv.size() >= static_cast<size_t>(full) * full) {
      taudisp.resize(static_cast<size_t>(H) * H);
      for (int r = 0; r < H; ++r)
        for (int c = 0; c < H; ++c) taudisp[r + static_cast<size_t>(c) * H] = est.infoinv[r + static_cast<size_t>(c) * full];
    }
    stateputem(fp, L, static_cast<int>(est.nols), est.sigma2, est.loglik,
               est.hasinfo ? est.sigma2se : veq::missingval, sized(est.T, static_cast<size_t>(f) * f),
               taudisp.empty() ? nullptr : taudisp.data(), sized(est.reliab, f));
  }
  stateputgamma(fp, F, sized(est.gamma, F), sized(est.Vg, static_cast<size_t>(F) * F));
}

void staterecordrobust(bool computed) {
  FILE* fp = statefileofrun();
  if (!fp) return;
  size_t FF = static_cast<size_t>(est.F) * est.F;
  // A pass that did not compute the matrix still writes its record, so the chi-squares that follow
  // stay in place.
  stateputrobust(fp, est.F, computed ? sized(robustdisp, FF) : nullptr);
}

void staterecordchisq(bool computed) {
  FILE* fp = statefileofrun();
  if (!fp) return;
  stateputchisq(fp, est.f, computed ? sized(est.chisq, est.f) : nullptr);
}

}  // namespace veq2
