#include "common/em/cholstep.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "common/linalg/matcheck.h"

namespace veq::em {

namespace {

int pk(int i, int j) { return i >= j ? i * (i + 1) / 2 + j : j * (j + 1) / 2 + i; }

// d theta_(i,j) / d L_(p,q) of T = L L' (L lower triangular, q <= p): delta_ip L_jq + delta_jp L_iq.
double dT(const double* L, int i, int j, int p, int q) {
  double v = 0.0;
  if (i == p && q <= j) v += L[pk(j, q)];
  if (j == p && q <= i) v += L[pk(i, q)];
  return v;
}

}  // namespace

bool tofactors(const std::vector<CovBlock>& blocks, const std::vector<double>& theta, std::vector<double>& lambda) {
  lambda = theta;
  for (const CovBlock& b : blocks) {
    const int n = b.n;
    std::vector<double> T(static_cast<size_t>(n) * n), L(T.size());
    for (int i = 0; i < n; ++i)
      for (int j = 0; j <= i; ++j) T[i + j * n] = T[j + i * n] = theta[b.offset + pk(i, j)];
    if (!veq::cholfactor(n, T.data(), L.data())) return false;
    for (int i = 0; i < n; ++i)
      for (int j = 0; j <= i; ++j) lambda[b.offset + pk(i, j)] = L[i + j * n];
  }
  return true;
}

namespace {

// J = d theta / d lambda (R x R, column-major): the identity outside the blocks.
std::vector<double> jacobian(const std::vector<CovBlock>& blocks, const std::vector<double>& lambda) {
  const int R = static_cast<int>(lambda.size());
  std::vector<double> J(static_cast<size_t>(R) * R, 0.0);
  std::vector<char> inblock(R, 0);
  for (const CovBlock& b : blocks) {
    const double* L = lambda.data() + b.offset;
    for (int i = 0; i < b.n; ++i)
      for (int j = 0; j <= i; ++j)
        for (int p = 0; p < b.n; ++p)
          for (int q = 0; q <= p; ++q)
            J[(b.offset + pk(i, j)) + static_cast<size_t>(b.offset + pk(p, q)) * R] = dT(L, i, j, p, q);
    for (int a = 0; a < b.n * (b.n + 1) / 2; ++a) inblock[b.offset + a] = 1;
  }
  for (int a = 0; a < R; ++a)
    if (!inblock[a]) J[a + static_cast<size_t>(a) * R] = 1.0;
  return J;
}

// The step from F = J' I J: the curvature of theta(lambda) taken off, the diagonal raised by
// multiples of raise where that leaves no positive definite matrix.
bool curvedstep(const std::vector<CovBlock>& blocks, const std::vector<double>& J, const std::vector<double>& score,
                const std::vector<double>& F, const std::vector<double>& raise, std::vector<double>& step,
                double* gain) {
  const int R = static_cast<int>(score.size());
  std::vector<double> sL(R, 0.0);
  for (int r = 0; r < R; ++r)
    for (int k = 0; k < R; ++k) sL[r] += J[k + static_cast<size_t>(r) * R] * score[k];
  // The curvature of theta(lambda): d2 theta_(i,j) / d L_(p,q) d L_(r,s) = delta_qs (delta_ip delta_jr +
  // delta_ir delta_jp), so the sum over the scores is delta_qs G_pr, G_pr = score of (p,r), twice on
  // the diagonal.
  std::vector<double> C(F);
  for (const CovBlock& b : blocks)
    for (int p = 0; p < b.n; ++p)
      for (int q = 0; q <= p; ++q)
        for (int r = 0; r < b.n; ++r)
          for (int s = 0; s <= r; ++s) {
            if (q != s) continue;
            const double G = (p == r ? 2.0 : 1.0) * score[b.offset + pk(p, r)];
            C[(b.offset + pk(p, q)) + static_cast<size_t>(b.offset + pk(r, s)) * R] -= G;
          }
  std::vector<double> inv(static_cast<size_t>(R) * R);
  double ld = 0.0;
  // Where a variance pushed up from near 0 makes the likelihood curve upwards in its factor, info_L
  // is not positive definite. J' I J alone would then drop the curvature that keeps a factor
  // shrinking to 0 from overshooting it (its information vanishes with the factor), so the
  // diagonal of info_L is raised instead, by the smallest of doubling multiples of J' I J's own
  // that makes it positive definite; J' I J alone only when none does. The gain of a raised step
  // proves nothing (the likelihood still curves upwards somewhere), so it is reported as infinite.
  bool inverted = veq::spdinverse(R, C.data(), inv.data(), &ld) != 0;
  bool raisedstep = false;
  if (!inverted) {
    std::vector<double> raised(C);
    for (double mu = 1.0 / 64.0; !inverted && mu <= 1024.0; mu *= 2.0) {
      for (int a = 0; a < R; ++a) {
        const size_t d = static_cast<size_t>(a) * (R + 1);
        raised[d] = C[d] + mu * raise[static_cast<size_t>(a)];
      }
      inverted = raisedstep = veq::spdinverse(R, raised.data(), inv.data(), &ld) != 0;
    }
  }
  if (!inverted && !veq::spdinverse(R, F.data(), inv.data(), &ld)) return false;
  step.assign(R, 0.0);
  for (int r = 0; r < R; ++r)
    for (int c = 0; c < R; ++c) step[r] += inv[r + static_cast<size_t>(c) * R] * sL[c];
  double g = 0.0;
  for (int r = 0; r < R; ++r) {
    if (!std::isfinite(step[r])) return false;
    g += 0.5 * sL[r] * step[r];
  }
  if (gain) *gain = raisedstep ? std::numeric_limits<double>::infinity() : g;
  return true;
}

// theta = L L' of every block at lambda, without the floor of fromfactors.
void exacttheta(const std::vector<CovBlock>& blocks, const std::vector<double>& lambda, std::vector<double>& theta) {
  theta = lambda;
  for (const CovBlock& b : blocks)
    for (int i = 0; i < b.n; ++i)
      for (int j = 0; j <= i; ++j) {
        double s = 0.0;
        for (int k = 0; k <= j; ++k) s += lambda[b.offset + pk(i, k)] * lambda[b.offset + pk(j, k)];
        theta[b.offset + pk(i, j)] = s;
      }
}

}  // namespace

bool factorstep(const std::vector<CovBlock>& blocks, const std::vector<double>& lambda, const std::vector<double>& score,
                const std::vector<double>& info, std::vector<double>& step, double* gain) {
  const int R = static_cast<int>(lambda.size());
  const std::vector<double> J = jacobian(blocks, lambda);
  std::vector<double> IJ(static_cast<size_t>(R) * R, 0.0), F(static_cast<size_t>(R) * R, 0.0);
  for (int c = 0; c < R; ++c)
    for (int k = 0; k < R; ++k) {
      const double jk = J[k + static_cast<size_t>(c) * R];
      if (jk == 0.0) continue;
      for (int r = 0; r < R; ++r) IJ[r + static_cast<size_t>(c) * R] += info[r + static_cast<size_t>(k) * R] * jk;
    }
  for (int c = 0; c < R; ++c)
    for (int r = 0; r < R; ++r) {
      double s = 0.0;
      for (int k = 0; k < R; ++k) s += J[k + static_cast<size_t>(r) * R] * IJ[k + static_cast<size_t>(c) * R];
      F[r + static_cast<size_t>(c) * R] = s;
    }
  std::vector<double> raise(R);
  for (int a = 0; a < R; ++a) raise[a] = F[a + static_cast<size_t>(a) * R];
  return curvedstep(blocks, J, score, F, raise, step, gain);
}

bool factorstepfromscores(const std::vector<CovBlock>& blocks, const std::vector<double>& lambda,
                          const std::vector<double>& score, const std::vector<double>& sizes, const ScoreAt& scoreat,
                          std::vector<double>& step, double* gain) {
  const int R = static_cast<int>(lambda.size());
  if (sizes.size() != static_cast<size_t>(R)) return false;
  // D = d score / d lambda by differences, central where both sides can be evaluated.
  std::vector<double> D(static_cast<size_t>(R) * R, 0.0), theta, sp, sm;
  for (int a = 0; a < R; ++a) {
    const double h = kScoreStep * sizes[a];
    if (!(h > 0.0)) return false;
    std::vector<double> lp = lambda, lm = lambda;
    lp[a] += h;
    lm[a] -= h;
    exacttheta(blocks, lp, theta);
    const bool up = scoreat(theta, sp);
    exacttheta(blocks, lm, theta);
    const bool down = scoreat(theta, sm);
    if (!up && !down) return false;
    const double width = up && down ? 2.0 * h : h;
    const std::vector<double>& hi = up ? sp : score;
    const std::vector<double>& lo = down ? sm : score;
    if (hi.size() != static_cast<size_t>(R) || lo.size() != static_cast<size_t>(R)) return false;
    for (int r = 0; r < R; ++r) D[r + static_cast<size_t>(a) * R] = (hi[r] - lo[r]) / width;
  }
  // F = -J' D, made symmetric: J' I J of the observed information I.
  const std::vector<double> J = jacobian(blocks, lambda);
  std::vector<double> F(static_cast<size_t>(R) * R, 0.0);
  for (int c = 0; c < R; ++c)
    for (int r = 0; r < R; ++r) {
      double s = 0.0;
      for (int k = 0; k < R; ++k) s -= J[k + static_cast<size_t>(r) * R] * D[k + static_cast<size_t>(c) * R];
      F[r + static_cast<size_t>(c) * R] = s;
    }
  for (int c = 0; c < R; ++c)
    for (int r = 0; r < c; ++r) {
      const double m = 0.5 * (F[r + static_cast<size_t>(c) * R] + F[c + static_cast<size_t>(r) * R]);
      F[r + static_cast<size_t>(c) * R] = F[c + static_cast<size_t>(r) * R] = m;
    }
  // An observed J' I J may have a diagonal element below 0: its size is what raises.
  std::vector<double> raise(R);
  for (int a = 0; a < R; ++a) raise[a] = std::fabs(F[a + static_cast<size_t>(a) * R]);
  return curvedstep(blocks, J, score, F, raise, step, gain);
}

void fromfactors(const std::vector<CovBlock>& blocks, const std::vector<double>& lambda, const std::vector<double>& step,
                 double h, std::vector<double>& theta) {
  fromfactors(blocks, lambda, step, h, theta, kFactorFloor);
}

void fromfactors(const std::vector<CovBlock>& blocks, const std::vector<double>& lambda, const std::vector<double>& step,
                 double h, std::vector<double>& theta, double floor) {
  const int R = static_cast<int>(lambda.size());
  theta.assign(R, 0.0);
  for (int a = 0; a < R; ++a) theta[a] = lambda[a] + h * step[a];
  for (const CovBlock& b : blocks) {
    const int n = b.n;
    std::vector<double> L(static_cast<size_t>(n) * n, 0.0);
    double big = 0.0;
    for (int i = 0; i < n; ++i)
      for (int j = 0; j <= i; ++j) {
        L[i + j * n] = lambda[b.offset + pk(i, j)] + h * step[b.offset + pk(i, j)];
        big = std::max(big, std::fabs(L[i + j * n]));
      }
    for (int i = 0; i < n; ++i)
      if (std::fabs(L[i + i * n]) < floor * big) L[i + i * n] = floor * big;
    for (int i = 0; i < n; ++i)
      for (int j = 0; j <= i; ++j) {
        double s = 0.0;
        for (int k = 0; k <= j; ++k) s += L[i + k * n] * L[j + k * n];
        theta[b.offset + pk(i, j)] = s;
      }
  }
}

double factorreach(const std::vector<CovBlock>& blocks, const std::vector<double>& lambda, const std::vector<double>& step) {
  double reach = 1.0;
  for (const CovBlock& b : blocks) {
    double big = 0.0, move = 0.0;
    for (int a = b.offset; a < b.offset + b.n * (b.n + 1) / 2; ++a) {
      big = std::max(big, std::fabs(lambda[a]));
      move = std::max(move, std::fabs(step[a]));
    }
    if (move > big) reach = std::min(reach, big / move);
  }
  return reach;
}

}  // namespace veq::em
