#include "veqzuk/estimation/startvals.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/em/fixtau.h"
#include "common/io/startvalsfile.h"
#include "common/linalg/matcheck.h"
#include "common/report/output.h"
#include "common/run/fatal.h"
#include "common/run/interrupt.h"
#include "common/run/prompt.h"
#include "veqzuk/estimation/fitreports.h"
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

// Ai = A^-1 when A (q x q) is an acceptable covariance matrix with a condition number of at most
// 1e7 and inverts; a unit, row or column whose cross-products fail this is left out.
bool usable(int q, const double* A, double* Ai) {
  double cond = 0.0;
  if (badcovmat(q, A, &cond, q) || !(cond <= 1e7)) return false;
  return invsym(q, A, Ai, nullptr);
}

// y += A x (A: m x n column-major).
void addax(int m, int n, const double* A, const double* x, double* y) {
  for (int k = 0; k < n; ++k)
    for (int a = 0; a < m; ++a) y[a] += A[a + k * m] * x[k];
}
// y += A' x (A: m x n column-major).
void addatx(int m, int n, const double* A, const double* x, double* y) {
  for (int k = 0; k < n; ++k)
    for (int a = 0; a < m; ++a) y[k] += A[a + k * m] * x[a];
}
// M += v v' (v: q).
void addouter(int q, const double* v, double* M) {
  for (int b = 0; b < q; ++b)
    for (int a = 0; a < q; ++a) M[a + b * q] += v[a] * v[b];
}
double dot(int n, const double* a, const double* b) {
  double s = 0.0;
  for (int k = 0; k < n; ++k) s += a[k] * b[k];
  return s;
}

// The starting matrix: Smom/n - sigma2 SV/n, with the moment part kept apart for the repair.
void momentmatrix(int q, const Vec& Smom, const Vec& SV, long n, double s2, Vec& out, Vec& moment) {
  // A level whose units were all left out has no moments: the matrix is 0, which the check
  // then hands to the repair.
  const double d = static_cast<double>(std::max(n, 1L));
  out.assign(sz(q * q), 0.0);
  moment.assign(sz(q * q), 0.0);
  for (int k = 0; k < q * q; ++k) {
    moment[sz(k)] = Smom[sz(k)] / d;
    out[sz(k)] = moment[sz(k)] - s2 * SV[sz(k)] / d;
  }
}

int fixcode(int kind) {
  return kind == 1 ? options.fixtaucode : kind == 2 ? options.fixomegacode : options.fixdeltacode;
}

// The check of a starting matrix: repaired when it does not invert, is not an acceptable
// covariance matrix, or its fix-up code 5 asks for the menu.
void checkstart(int kind, int q, Vec& m, const Vec& moment) {
  int code = fixcode(kind);
  Vec inv(sz(q * q));
  if (invsym(q, m.data(), inv.data(), nullptr) && !badcovmat(q, m.data(), nullptr, q) && code != 5) return;
  if (code == 5) code = 0;
  // Least squares gives the row effects only what the units' own effects leave, which for unit
  // intercepts nested in the rows is nothing: a variance of the moment that is virtually 0 would
  // seed a repair that cannot succeed, so it seeds 0.1 sigma2 instead.
  Vec seed = moment;
  for (int i = 0; i < q; ++i)
    if (!(seed[sz(i + i * q)] > 1e-8 * est.Sigma2)) seed[sz(i + i * q)] = 0.5 * est.Sigma2;
  fixtau(code, q, m.data(), seed.data(), kind);
  if (options.fulloutput) reports().printnewtau(kind - 1, 1, 1, q, m.data());
}

}  // namespace

void fixtau(int code, int q, double* matrix, const double* moment, int kind) {
  static const char* const kNames[] = {"Tau(0)", "Omega(0)", "Delta(0)"};
  const std::string name = kNames[kind >= 1 && kind <= 3 ? kind - 1 : 0];
  FixTauText text;
  text.consolelabel = "\n " + name + "\n";
  text.elementname = name;
  text.unablename = name + "\n";
  text.quitmessage = "fix(tau/delta) set to 4, so no correction to tau made. Unable to continue.\n";
  text.computefail = "Unable to compute " + name + "\n";
  text.diagonal = (kind == 1 ? options.diagtau : kind == 2 ? options.diagomega : options.diagdelta) != 0;
  text.show = [kind, q](const double* m) {
    reports().printnewtau(kind - 1, 0, 1, q, m);
  };
  text.askgammas = [] { askgammasandsigma2(est.Gammas, fixedlabels.heading, fixedlabels.row, est.Sigma2); };
  veq::fixtau(code, q, matrix, moment, text);
}

void olsgammas(const StartData& d) {
  const int p = d.p;
  est.Gammas.assign(sz(p), 0.0);
  Vec XXi(sz(p * p));
  if (p > 0 && (badcovmat(p, d.XX, nullptr, p) || !invsym(p, d.XX, XXi.data(), nullptr)))
    fatalexit(kExitFixedSingular, "");
  for (int a = 0; a < p; ++a)
    for (int k = 0; k < p; ++k) est.Gammas[sz(a)] += XXi[sz(a + k * p)] * d.Xy[sz(k)];
  est.GammaCov = XXi;
}

namespace {

// The starting sigma2: in the first macro iteration of a non-linear run the variance the
// outcome's mean implies (held fixed), else FIXSIGMA2:'s value or the residual sum of squares S
// over its df (N1u records, N2u units used).
double startsigma2(const StartData& d, bool firstmacro, double S, long df, long N1u, long N2u) {
  double s2 = 0.0;
  if (firstmacro) {
    // The linear fit of the raw outcome holds sigma2 at the variance its mean implies.
    const double x = d.ybar;
    if (outcomefamily().logit()) {
      if (!(x > 0.0 && x < 1.0)) {
        std::fputs("\nThe outcome variable must take on values between 0 and 1.\n", outfile);
        fatalexit(kExitMessage, "");
      }
      s2 = x * (1.0 - x);
    } else {
      s2 = x;
    }
    options.fixsigma2 = s2;
  } else if (options.fixsigma2 != 0.0) {
    s2 = options.fixsigma2;
  } else {
    if (N2u < 1 || N1u < 1) fatalexit(kExitNoSigma2Df, "1");
    if (df < 1) df = N1u;
    if (df < 1) fatalexit(kExitNoSigma2Df, "");
    s2 = S / static_cast<double>(df);
    if (!(s2 > 1e-8)) {
      std::fputs("Sigma_squared(0) is virtually zero. Please examine your level-1 model\n", outfile);
      fatalexit(kExitMessage, "");
    }
    // An outcome whose mean is small against its residual variance starts from sigma2 = |mean|,
    // but a centred outcome (mean 0) keeps its residual variance: sigma2 = 0 cannot start.
    const double m = std::fabs(d.ybar);
    if (std::fabs(100.0 * d.ybar) < s2 && m > 1e-8) s2 = m;
  }
  return s2;
}

}  // namespace

void startvalues(const StartData& d, bool firstmacro) {
  const int p = d.p, q2 = d.q2, qr = d.qr, qc = d.qc;
  const long N2 = d.N2, Nr = d.Nr, Nc = d.Nc, P = Nc * qc;
  const std::vector<int>& urow = *d.urow;
  const std::vector<int>& ucol = *d.ucol;
  const std::vector<int>& usize = *d.usize;
  const Vec& g = est.Gammas;
  long N1u = d.N1, N2u = N2, Nru = Nr, Ncu = Nc;
  Vec Su(sz(q2 * q2), 0.0), SVu(sz(q2 * q2), 0.0), Sb(sz(qr * qr), 0.0), SVb(sz(qr * qr), 0.0);
  Vec Sc(sz(qc * qc), 0.0), SVc(sz(qc * qc), 0.0);
  double S = d.yy;

  // Units, first pass: the least-squares effects of the units whose Z'Z can be used.
  Vec A0(sz(N2 * q2 * q2)), u(sz(N2 * q2), 0.0);
  std::vector<char> uout(sz(N2), 0), bout(sz(Nr), 0), cout(sz(Nc), 0);
  for (long j = 0; j < N2; ++j) {
    checkinterrupt();
    double* Ai = &A0[sz(j * q2 * q2)];
    if (!usable(q2, &d.ZZ[sz(j * q2 * q2)], Ai)) {
      N1u -= usize[sz(j)];
      N2u -= 1;
      uout[sz(j)] = 1;
      continue;
    }
    for (int k = 0; k < q2 * q2; ++k) SVu[sz(k)] += Ai[k];
  }
  // Rows, first pass: only which rows can be used.
  Vec WWi(sz(Nr * qr * qr));
  for (long r = 0; r < Nr; ++r)
    if (!usable(qr, &d.WW[sz(r * qr * qr)], &WWi[sz(r * qr * qr)])) {
      Nru -= 1;
      bout[sz(r)] = 1;
    }
  // Columns: each column's effects from its own cross-products.
  Vec K(sz(Nc * qc * qc), 0.0);
  for (long c = 0; c < Nc; ++c) {
    const double* QQ = &d.QQ[sz(c * qc * qc)];
    double* Kc = &K[sz(c * qc * qc)];
    if (badcovmat(qc, QQ, nullptr, qc) || !invsym(qc, QQ, Kc, nullptr)) {
      Ncu -= 1;
      cout[sz(c)] = 1;
      continue;
    }
    for (int k = 0; k < qc * qc; ++k) SVc[sz(k)] += Kc[k];
  }
  // g = Q'y - Q'X gamma.
  Vec gq(d.Qy, d.Qy + P);
  for (int k = 0; k < p; ++k)
    for (long a = 0; a < P; ++a) gq[sz(a)] -= d.QX[sz(a + k * P)] * g[sz(k)];
  Vec chat(sz(P), 0.0), t(sz(std::max({p, q2, qr, qc, 1})));
  for (long c = 0; c < Nc; ++c) {
    if (cout[sz(c)]) continue;
    double* cc = &chat[sz(c * qc)];
    addax(qc, qc, &K[sz(c * qc * qc)], &gq[sz(c * qc)], cc);
    addouter(qc, cc, Sc.data());
    std::fill(t.begin(), t.end(), 0.0);
    addax(qc, qc, &d.QQ[sz(c * qc * qc)], cc, t.data());
    for (int a = 0; a < qc; ++a) S += -2.0 * cc[a] * d.Qy[sz(c * qc + a)] + cc[a] * t[sz(a)];
  }
  // S += 2 gamma' X'Q c.
  for (int k = 0; k < p; ++k) {
    double v = 0.0;
    for (long a = 0; a < P; ++a) v += d.QX[sz(a + k * P)] * chat[sz(a)];
    S += 2.0 * g[sz(k)] * v;
  }
  // Units, second pass: the effects net of the fixed part and the column effects.
  Vec e(sz(p), 0.0), h(sz(std::max(q2, qr)));
  for (long j = 0; j < N2; ++j) {
    checkinterrupt();
    if (uout[sz(j)] || bout[sz(urow[sz(j)])]) continue;
    const long c = ucol[sz(j)];
    std::copy_n(&d.Zy[sz(j * q2)], q2, h.begin());
    for (int k = 0; k < p; ++k)
      for (int a = 0; a < q2; ++a) h[sz(a)] -= d.ZX[sz(j * q2 * p + a + k * q2)] * g[sz(k)];
    for (int k = 0; k < qc; ++k)
      for (int a = 0; a < q2; ++a) h[sz(a)] -= d.ZQ[sz(j * q2 * qc + a + k * q2)] * chat[sz(c * qc + k)];
    double* uj = &u[sz(j * q2)];
    std::fill(uj, uj + q2, 0.0);
    addax(q2, q2, &A0[sz(j * q2 * q2)], h.data(), uj);
    addouter(q2, uj, Su.data());
    std::fill(t.begin(), t.end(), 0.0);
    addax(q2, q2, &d.ZZ[sz(j * q2 * q2)], uj, t.data());
    for (int a = 0; a < q2; ++a) S += uj[a] * t[sz(a)] - 2.0 * d.Zy[sz(j * q2 + a)] * uj[a];
    addatx(q2, p, &d.ZX[sz(j * q2 * p)], uj, e.data());
  }
  std::fill(t.begin(), t.end(), 0.0);
  addax(p, p, d.XX, g.data(), t.data());
  for (int m = 0; m < p; ++m) S += -2.0 * g[sz(m)] * d.Xy[sz(m)] + 2.0 * g[sz(m)] * e[sz(m)] + g[sz(m)] * t[sz(m)];
  std::fill(e.begin(), e.end(), 0.0);
  // Rows, second pass: the row effects net of the fixed part, the units' and the columns' effects.
  std::vector<std::vector<long>> rowunits(sz(Nr));
  for (long j = 0; j < N2; ++j) rowunits[sz(urow[sz(j)])].push_back(j);
  Vec b(sz(Nr * qr), 0.0), f(sz(qr)), zu(sz(qr));
  for (long r = 0; r < Nr; ++r) {
    checkinterrupt();
    std::copy_n(&d.Wy[sz(r * qr)], qr, h.begin());
    for (int k = 0; k < p; ++k)
      for (int a = 0; a < qr; ++a) h[sz(a)] -= d.WX[sz(r * qr * p + a + k * qr)] * g[sz(k)];
    std::fill(f.begin(), f.end(), 0.0);
    for (long j : rowunits[sz(r)]) {
      if (uout[sz(j)]) continue;
      std::fill(zu.begin(), zu.end(), 0.0);
      addatx(q2, qr, &d.ZW[sz(j * q2 * qr)], &u[sz(j * q2)], zu.data());
      for (int a = 0; a < qr; ++a) {
        h[sz(a)] -= zu[sz(a)];
        f[sz(a)] += zu[sz(a)];
      }
      const long c = ucol[sz(j)];
      Vec wq(sz(qr), 0.0);
      addax(qr, qc, &d.WQ[sz(j * qr * qc)], &chat[sz(c * qc)], wq.data());
      for (int a = 0; a < qr; ++a) h[sz(a)] -= wq[sz(a)];
    }
    if (bout[sz(r)]) continue;
    double* br = &b[sz(r * qr)];
    const double* Wi = &WWi[sz(r * qr * qr)];
    addax(qr, qr, Wi, h.data(), br);
    addouter(qr, br, Sb.data());
    for (int k = 0; k < qr * qr; ++k) SVb[sz(k)] += Wi[k];
    addatx(qr, p, &d.WX[sz(r * qr * p)], br, e.data());
    std::fill(t.begin(), t.end(), 0.0);
    addax(qr, qr, &d.WW[sz(r * qr * qr)], br, t.data());
    for (int a = 0; a < qr; ++a)
      S += -2.0 * br[a] * d.Wy[sz(r * qr + a)] + t[sz(a)] * br[a] + 2.0 * f[sz(a)] * br[a];
  }
  // Cross terms of the rows with the columns and with the fixed part.
  for (long j = 0; j < N2; ++j) {
    const long r = urow[sz(j)];
    if (bout[sz(r)]) continue;
    Vec wq(sz(qr), 0.0);
    addax(qr, qc, &d.WQ[sz(j * qr * qc)], &chat[sz(ucol[sz(j)] * qc)], wq.data());
    S += 2.0 * dot(qr, &b[sz(r * qr)], wq.data());
  }
  S += 2.0 * dot(p, g.data(), e.data());

  // sigma2.
  const double s2 = startsigma2(d, firstmacro, S, N1u - N2u * q2 - Nru * qr - Ncu * qc, N1u, N2u);
  est.Sigma2 = s2;

  // Listing.
  std::fprintf(outfile, "\nFor starting values, data from %ld level-1, %ld level-2, %ld rows,", N1u, N2u, Nru);
  std::fprintf(outfile, " and %ld column records were used", Ncu);
  outnewline(outfile);
  const bool full = options.fulloutput != 0;
  if (options.fulloutput) {
    if (htmlmode)
      std::fprintf(outfile, "<h3>Starting Values</h3>%s<sub><small>(0)</small></sub> = %12.5lf",
                   notation.sigma2.c_str(), est.Sigma2);
    else
      std::fprintf(outfile, "\n\n STARTING VALUES\n---------------\n %s(0) = %12.5lf\n", notation.sigma2.c_str(),
                   est.Sigma2);
    outnewline(outfile);
  }
  Vec moment;
  momentmatrix(q2, Su, SVu, N2u, s2, est.Tau, moment);
  if (full) reports().printnewtau(0, 0, 1, q2, est.Tau.data());
  checkstart(1, q2, est.Tau, moment);
  momentmatrix(qr, Sb, SVb, Nru, s2, est.Omega, moment);
  if (full) {
    reports().printnewtau(1, 0, 1, qr, est.Omega.data());
    outnewline(outfile);
  }
  checkstart(2, qr, est.Omega, moment);
  momentmatrix(qc, Sc, SVc, Ncu, s2, est.Delta, moment);
  if (full) {
    reports().printnewtau(2, 0, 1, qc, est.Delta.data());
    outnewline(outfile);
  }
  checkstart(3, qc, est.Delta, moment);
  if (!listingisconsole()) {
    std::printf("Starting values computed.  Iterations begun.\n");
    std::printf("Should you wish to terminate the iterations prior to convergence, enter cntl-c\n");
  }
}

namespace {

std::vector<StartValsBlock> fileblocks() {
  return {
      // "#TAU" must stand alone on its line: the comparison takes in the end of the text.
      {"#TAU", 5, "Tau values must be preceded with a line #TAU\n", sizes.q2, est.Tau.data()},
      {"#OMEGA", 6, "Omega1 values must be preceded with a line #OMEGA1\n", sizes.qr, est.Omega.data()},
      {"#DELTA", 6, "Delta values must be preceded with a line #DELTA\n", sizes.qc, est.Delta.data()},
  };
}

}  // namespace

void readstartvals() {
  est.Tau.assign(sz(sizes.q2 * sizes.q2), 0.0);
  est.Omega.assign(sz(sizes.qr * sizes.qr), 0.0);
  est.Delta.assign(sz(sizes.qc * sizes.qc), 0.0);
  est.Gammas.resize(sz(sizes.F), 0.0);
  readstartvalsfile(options.startvalsname, &est.Sigma2, fileblocks(), est.Gammas.data(), sizes.F);
  if (options.fixsigma2 != 0.0) est.Sigma2 = options.fixsigma2;
}

void writestartvals() {
  writestartvalsfile(options.startvalsname, est.Sigma2, fileblocks(), est.Gammas.data(), sizes.F);
}

}  // namespace veqzuk
