/*
 * The code regresses the latent variables marked as outcomes on those marked as predictors,
 * working from the covariance matrix, gammas and their covariances that the fit left in est.
 * lvrcompute sorts the latent variables by role, forms the regression matrix B, removes from the
 * outcomes' gammas what passes through the predictors, and attaches delta-method standard errors.
 * lvr calls it and prints the equations, two coefficient tables and the residual covariance matrix
 * to the open listing as text or HTML. Both rely on est being filled by a finished fit. The
 * matrices are flat and column-major, so element (o, p) of a matrix with no rows sits at o + p *
 * no.
 */
#include "nokt/results/lvr.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "common/linalg/matcheck.h"
#include "common/report/output.h"
#include "common/stats/distrib.h"
#include "nokt/estimation/fisher.h"
#include "nokt/model/estimstate.h"

namespace nokt {

namespace {

using Vec = std::vector<double>;

// Index in Phi of element (i, j) of the latent covariance matrix.
int phiindex(int i, int j) { return i >= j ? i * (i + 1) / 2 + j : j * (j + 1) / 2 + i; }

// The level-1 coefficient of latent variable j: occasion j's coefficient for the unrestricted
// model, the j-th random coefficient otherwise (-1: none).
int coefof(const FitModel& model, int structure, int j) {
  // Here latent j is simply coefficient j, and an index past the last coefficient gives -1.
  if (structure == kUnrestricted || model.zcols > 0) return j < static_cast<int>(model.coefs.size()) ? j : -1;
  // k counts the random coefficients passed so far, and the short-circuit keeps fixed ones from
  // advancing it. With coefficients random, fixed, random, j = 1 gives index 2, because k reaches
  // 1 at the third.
  int k = -1;
  for (size_t c = 0; c < model.coefs.size(); ++c)
    if (model.coefs[c].random && ++k == j) return static_cast<int>(c);
  return -1;
}

// Two-sided p-value of a t-ratio. Above 59 degrees of freedom a polynomial approximation to the
// normal tail replaces the t distribution: for t = 1.96 the sum is about 2.119, and its power -4
// gives about 0.050. With no degrees of freedom left the result is 1.
double pvalue(int df, double t) {
  if (df > 59) {
    const double a = std::fabs(t);
    return std::pow(1.0 + 0.196854 * a + 0.115194 * a * a + 0.000344 * a * a * a + 0.019527 * a * a * a * a, -4.0);
  }
  return df >= 1 ? veq::tprob(df, t) : 1.0;
}

}  // namespace

// Fills the result in stages, so a caller must test ok before it reads B or anything derived from
// it. The early returns leave ok false with the role lists, level2 and the counts already set but
// the matrices empty. Every later stage uses the joint order, outcomes first and predictors after
// them, and the col map from level-2 variable to column.
LvrResult lvrcompute(const FitModel& model, int structure) {
  LvrResult res;
  const int n = structure == kUnrestricted ? est.ntime : est.nrandom;
  // M is the n x n covariance matrix of the latent variables, borrowed from est and not copied, so
  // est must stay unchanged while it is in use.
  const double* M = structure == kUnrestricted ? est.OccasionCov.data() : est.Tau.data();
  const int K = est.K, F = est.ngamma;
  // Roles are given per occasion or per level-1 coefficient; latent j is random coefficient j.
  for (int j = 0; j < n; ++j) {
    const int c = structure == kUnrestricted ? j : coefof(model, structure, j);
    // A coefficient beyond the end of lvrroles, or a latent variable without a coefficient, counts
    // as role 0 and joins neither list.
    const int role = c >= 0 && c < static_cast<int>(model.lvrroles.size()) ? model.lvrroles[static_cast<size_t>(c)] : 0;
    if (role == 1) res.outcomes.push_back(j);
    if (role == 2) res.predictors.push_back(j);
  }
  const int no = res.no = static_cast<int>(res.outcomes.size());
  const int np = res.np = static_cast<int>(res.predictors.size());
  // Outcomes come first, so a position a below no is an outcome and a - no is the predictor's own
  // index. The block tests further down depend on this order.
  std::vector<int> joint = res.outcomes;
  joint.insert(joint.end(), res.predictors.begin(), res.predictors.end());
  const int m = no + np;
  // The level-2 variables of the latent variables' equations, and the gamma offsets.
  std::vector<int> offset(model.coefs.size() + 1, 0);
  // Running totals that locate a coefficient's gammas in est.Gammas: with 2, 1 and 3 level-2 terms
  // the offsets are 0, 2, 3 and 6, so the third coefficient's gammas start at 3.
  for (size_t c = 0; c < model.coefs.size(); ++c) offset[c + 1] = offset[c] + static_cast<int>(model.coefs[c].level2.size());
  // One place more than nvar2, because variable 0 stands for the intercept.
  std::vector<char> used(static_cast<size_t>(model.nvar2) + 1, 0);
  for (int j = 0; j < n; ++j) {
    // The scan runs over the n latent variables whatever their role, so a variable used just by
    // one with role 0 still gets a column. Its entries in Go and Gp stay zero.
    const int c = coefof(model, structure, j);
    if (c < 0) continue;
    for (int v : model.coefs[static_cast<size_t>(c)].level2) used[static_cast<size_t>(v)] = 1;
  }
  std::vector<int> col(static_cast<size_t>(model.nvar2) + 1, -1);
  for (int v = 0; v <= model.nvar2; ++v)
    if (used[static_cast<size_t>(v)]) {
      // Columns are handed out in ascending variable number: if variables 0 and 3 are used, col[0]
      // is 0 and col[3] is 1. The intercept therefore takes column 0 whenever it is used, which
      // the tables rely on.
      col[static_cast<size_t>(v)] = static_cast<int>(res.level2.size());
      res.level2.push_back(v);
    }
  const int f = res.f = static_cast<int>(res.level2.size());
  // A regression needs at least one variable on both sides.
  if (np == 0 || no == 0) return res;
  // A covariance of two occasions that no person's records cover is no estimate to regress on.
  if (structure == kUnrestricted)
    for (int a : joint)
      for (int b : joint)
        if (est.covered.size() == static_cast<size_t>(n) * n && !est.covered[static_cast<size_t>(a + b * n)]) return res;
  // Takes positions in the joint order and translates them to places in M, which may lie in a
  // different order.
  auto Mat = [&](int a, int b) { return M[joint[static_cast<size_t>(a)] + joint[static_cast<size_t>(b)] * n]; };
  Vec Mop(static_cast<size_t>(no) * np), Mpp(static_cast<size_t>(np) * np), Mppinv(static_cast<size_t>(np) * np),
      work(static_cast<size_t>(np * (np + 1) / 2 + 3));
  for (int p = 0; p < np; ++p) {
    // The outcome-by-predictor block; the predictors' positions start at no.
    for (int o = 0; o < no; ++o) Mop[static_cast<size_t>(o + p * no)] = Mat(o, no + p);
    for (int q = 0; q < np; ++q) Mpp[static_cast<size_t>(q + p * np)] = Mat(no + q, no + p);
  }
  // A nonzero status means the predictors' covariance matrix has no usable inverse, and ok stays
  // false.
  if (veq::syminvdet(np, Mpp.data(), Mppinv.data(), work.data(), np, np) != 0) return res;
  res.ok = true;
  // B = M_op M_pp^-1.
  res.B.assign(static_cast<size_t>(no) * np, 0.0);
  for (int p = 0; p < np; ++p)
    for (int o = 0; o < no; ++o) {
      // With one outcome and one predictor, M_op = 2 and M_pp = 4 give B = 0.5, the ordinary
      // regression slope.
      double s = 0.0;
      for (int q = 0; q < np; ++q) s += Mop[static_cast<size_t>(o + q * no)] * Mppinv[static_cast<size_t>(q + p * np)];
      res.B[static_cast<size_t>(o + p * no)] = s;
    }
  auto B = [&](int o, int p) { return res.B[static_cast<size_t>(o + p * no)]; };
  // Gamma_o and Gamma_p, and the gammas involved.
  Vec Go(static_cast<size_t>(no) * f, 0.0), Gp(static_cast<size_t>(np) * f, 0.0);
  // One gamma that belongs to an outcome or predictor: its index in est.Gammas, role 1 for outcome
  // or 2 for predictor, the variable's index within that role, and its level-2 column.
  struct Involved {
    int gamma, role, idx, col;
  };
  std::vector<Involved> inv;
  for (int a = 0; a < m; ++a) {
    const int c = coefof(model, structure, joint[static_cast<size_t>(a)]);
    if (c < 0) continue;
    const Level1Coef& lc = model.coefs[static_cast<size_t>(c)];
    for (size_t h = 0; h < lc.level2.size(); ++h) {
      // The gammas lie coefficient by coefficient, in the order of each coefficient's level2 list,
      // so h is added to the coefficient's offset.
      const int g = offset[static_cast<size_t>(c)] + static_cast<int>(h);
      const int k = col[static_cast<size_t>(lc.level2[h])];
      if (a < no) Go[static_cast<size_t>(a + k * no)] = est.Gammas[static_cast<size_t>(g)];
      else Gp[static_cast<size_t>(a - no + k * np)] = est.Gammas[static_cast<size_t>(g)];
      // Kept for the standard errors, which need to know how a change in this gamma moves the
      // adjusted coefficients.
      inv.push_back({g, a < no ? 1 : 2, a < no ? a : a - no, k});
    }
  }
  res.Go = Go;
  res.Diff.assign(static_cast<size_t>(no) * f, 0.0);
  for (int k = 0; k < f; ++k)
    for (int o = 0; o < no; ++o) {
      // B times Gp is the part of a level-2 effect that runs through the predictors. With B = 0.5
      // and a predictor's gamma of 4 it is 2, so an original coefficient of 10 is adjusted to 8.
      double s = 0.0;
      for (int p = 0; p < np; ++p) s += B(o, p) * Gp[static_cast<size_t>(p + k * np)];
      res.Diff[static_cast<size_t>(o + k * no)] = s;
    }
  res.Gadj.resize(res.Go.size());
  for (size_t k = 0; k < res.Go.size(); ++k) res.Gadj[k] = res.Go[k] - res.Diff[k];
  // Var(o*) = M_oo - B M_po.
  res.VarOut.assign(static_cast<size_t>(no) * no, 0.0);
  for (int b = 0; b < no; ++b)
    for (int a = 0; a < no; ++a) {
      // What the predictors leave unexplained: M_oo = 3 with B = 0.5 and M_po = 2 leaves 2.
      double s = Mat(a, b);
      for (int p = 0; p < np; ++p) s -= B(a, p) * Mat(no + p, b);
      res.VarOut[static_cast<size_t>(a + b * no)] = s;
    }
  // Jacobians over the m(m+1)/2 elements of the joint covariance matrix.
  const int ne = m * (m + 1) / 2;
  // Sampling covariances of the elements of the joint matrix, picked out of est.infoinv. Three
  // joint variables have 6 distinct elements, so Sig is then 6 x 6.
  Vec Sig(static_cast<size_t>(ne) * ne, 0.0);
  std::vector<int> ea(static_cast<size_t>(ne)), eb(static_cast<size_t>(ne));
  // Numbers the lower triangle row by row as (0,0), (1,0), (1,1), (2,0) and so on. Since b never
  // exceeds a and outcomes come first, a below no marks an element of M_oo, b below no alone one
  // of M_op, and neither one of M_pp.
  for (int a = 0, e = 0; a < m; ++a)
    for (int b = 0; b <= a; ++b, ++e) {
      ea[static_cast<size_t>(e)] = a;
      eb[static_cast<size_t>(e)] = b;
    }
  // Without an inverse information matrix of the expected size Sig stays zero. The standard errors
  // of B are then 0, and those of the adjusted coefficients carry the gammas' part alone.
  const bool haveinfo = static_cast<int>(est.infoinv.size()) == K * K;
  for (int e1 = 0; e1 < ne; ++e1)
    for (int e2 = 0; e2 < ne; ++e2) {
      // The joint order can reverse the order of the latent variables, and phiindex accepts
      // either. With outcome 2 and predictor 0 the pair arrives as (0, 2) and gives 2 * 3 / 2 + 0
      // = 3.
      const int k1 = phiindex(joint[static_cast<size_t>(ea[static_cast<size_t>(e1)])], joint[static_cast<size_t>(eb[static_cast<size_t>(e1)])]);
      const int k2 = phiindex(joint[static_cast<size_t>(ea[static_cast<size_t>(e2)])], joint[static_cast<size_t>(eb[static_cast<size_t>(e2)])]);
      Sig[static_cast<size_t>(e1 + e2 * ne)] = haveinfo ? est.infoinv[static_cast<size_t>(k1 + k2 * K)] : 0.0;
    }
  // Derivatives of B and of the adjusted gammas, one column per covariance element e and one row
  // per flattened matrix entry.
  Vec JB(static_cast<size_t>(no) * np * ne, 0.0), JA(static_cast<size_t>(no) * f * ne, 0.0);
  Vec dMop(static_cast<size_t>(no) * np), dMpp(static_cast<size_t>(np) * np), T1(static_cast<size_t>(no) * np);
  for (int e = 0; e < ne; ++e) {
    const int a = ea[static_cast<size_t>(e)], b = eb[static_cast<size_t>(e)];
    // B does not depend on the outcomes' own covariances, so these columns keep their zeros.
    if (a < no) continue;  // an element of M_oo
    std::fill(dMop.begin(), dMop.end(), 0.0);
    std::fill(dMpp.begin(), dMpp.end(), 0.0);
    if (b < no) {
      dMop[static_cast<size_t>(b + (a - no) * no)] = 1.0;
    } else {
      // An off-diagonal element stands for two symmetric cells, so both move together. On the
      // diagonal the two assignments hit the same cell, and because they assign and do not add,
      // the derivative stays 1.
      dMpp[static_cast<size_t>((a - no) + (b - no) * np)] = 1.0;
      dMpp[static_cast<size_t>((b - no) + (a - no) * np)] = 1.0;
    }
    // dB = (dM_op - B dM_pp) M_pp^-1
    for (int p = 0; p < np; ++p)
      for (int o = 0; o < no; ++o) {
        // The bracket is formed first in T1 and then multiplied by the inverse in the loops after
        // it. Writing into JB directly would mix the two products.
        double s = dMop[static_cast<size_t>(o + p * no)];
        for (int q = 0; q < np; ++q) s -= B(o, q) * dMpp[static_cast<size_t>(q + p * np)];
        T1[static_cast<size_t>(o + p * no)] = s;
      }
    for (int p = 0; p < np; ++p)
      for (int o = 0; o < no; ++o) {
        double s = 0.0;
        for (int q = 0; q < np; ++q) s += T1[static_cast<size_t>(o + q * no)] * Mppinv[static_cast<size_t>(q + p * np)];
        // For one outcome and one predictor with M_op = 2 and M_pp = 4, the derivative with
        // respect to M_pp is -0.5 / 4 = -0.125, which equals -M_op / M_pp^2.
        JB[static_cast<size_t>(o + p * no) + static_cast<size_t>(e) * no * np] = s;
      }
    for (int k = 0; k < f; ++k)
      for (int o = 0; o < no; ++o) {
        double s = 0.0;
        for (int p = 0; p < np; ++p) s += JB[static_cast<size_t>(o + p * no) + static_cast<size_t>(e) * no * np] * Gp[static_cast<size_t>(p + k * np)];
        // The adjusted coefficient is Go - B Gp, hence the minus sign; the gammas are held fixed
        // here and enter separately below.
        JA[static_cast<size_t>(o + k * no) + static_cast<size_t>(e) * no * f] = -s;
      }
  }
  // Delta-method variance of entry r: row r of the Jacobian times Sig times the same row. The
  // argument rows is the length of a Jacobian column and must match the matrix passed, no * np for
  // JB and no * f for JA.
  auto quad = [&](const Vec& J, int rows, int r) {
    double s = 0.0;
    for (int e1 = 0; e1 < ne; ++e1)
      for (int e2 = 0; e2 < ne; ++e2)
        s += J[static_cast<size_t>(r) + static_cast<size_t>(e1) * rows] * Sig[static_cast<size_t>(e1 + e2 * ne)] *
             J[static_cast<size_t>(r) + static_cast<size_t>(e2) * rows];
    return s;
  };
  res.seB.assign(static_cast<size_t>(no) * np, 0.0);
  // Rounding can bring a variance that is zero in theory slightly below zero, and the square root
  // would then be NaN; the floor at 0 prevents that.
  for (int r = 0; r < no * np; ++r) res.seB[static_cast<size_t>(r)] = std::sqrt(std::max(quad(JB, no * np, r), 0.0));
  // The gammas' part: Q = dGamma*/dgamma, R = dD/dgamma = -Q on the predictors' gammas.
  res.seAdj.assign(static_cast<size_t>(no) * f, 0.0);
  res.seDiff.assign(static_cast<size_t>(no) * f, 0.0);
  for (int k = 0; k < f; ++k)
    for (int o = 0; o < no; ++o) {
      const int r = o + k * no;
      // qv gathers the gammas' share of the variance of the adjusted coefficient, rv their share
      // of the variance of the difference.
      double qv = 0.0, rv = 0.0;
      for (const Involved& x : inv)
        for (const Involved& y : inv) {
          // Column k of the adjusted matrix is built from column k of Go and Gp alone, so gammas
          // of other level-2 variables have derivative zero.
          if (x.col != k || y.col != k) continue;
          // The derivative is 1 for the outcome's own gamma, 0 for another outcome's, and -B for a
          // predictor's. With B = 0.5, raising the predictor's gamma by 1 lowers the adjusted
          // coefficient by 0.5.
          const double qx = x.role == 1 ? (x.idx == o ? 1.0 : 0.0) : -B(o, x.idx);
          const double qy = y.role == 1 ? (y.idx == o ? 1.0 : 0.0) : -B(o, y.idx);
          // The difference is B Gp, so the outcomes' gammas do not touch it.
          const double rx = x.role == 1 ? 0.0 : B(o, x.idx);
          const double ry = y.role == 1 ? 0.0 : B(o, y.idx);
          const double v = est.gammacov[static_cast<size_t>(x.gamma + y.gamma * F)];
          qv += qx * v * qy;
          rv += rx * v * ry;
        }
      // The covariance part serves both standard errors, because the derivatives of the difference
      // and of the adjusted coefficient differ just in sign and the quadratic form cancels it.
      // Adding the gammas' part without a cross term treats the two sets of estimates as
      // uncorrelated.
      const double ja = quad(JA, no * f, r);
      res.seAdj[static_cast<size_t>(r)] = std::sqrt(std::max(ja + qv, 0.0));
      res.seDiff[static_cast<size_t>(r)] = std::sqrt(std::max(ja + rv, 0.0));
    }
  // One degree of freedom is spent per predictor and per level-2 column: est.N = 30, one predictor
  // and two columns leave 27. The value can fall below 1, which pvalue handles.
  res.df = static_cast<int>(est.N) - np - f;
  return res;
}

// Prints the regression to the listing and does nothing when no listing is open. A failed
// computation leaves one line in place of the tables, whether a role was missing, a covariance was
// not covered by the data or the inversion failed.
void lvr(const FitModel& model, int structure) {
  FILE* fp = veq::outfile;
  if (!fp) return;
  const LvrResult res = lvrcompute(model, structure);
  const bool h = veq::htmlmode != 0;
  if (!res.ok) {
    std::fputs("Unable to compute latent variable regression.\n", fp);
    return;
  }
  const int no = res.no, np = res.np, f = res.f;
  // Decides the numbering in the printed subscripts: coefficients count from 0 when the first one
  // has slot 0 and from 1 otherwise.
  const bool intercept = !model.coefs.empty() && model.coefs[0].slot == 0;
  auto number = [&](int j) {
    const int c = structure == kUnrestricted ? j : coefof(model, structure, j);
    // The number follows the coefficient's place in the model, not its place among the random
    // ones, and falls back to j when there is no coefficient.
    return (c < 0 ? j : c) + (intercept ? 0 : 1);
  };
  auto label = [&](int j) {
    if (structure == kUnrestricted) return model.occasionnames[static_cast<size_t>(j)];
    return est.coeflabels[static_cast<size_t>(j)];
  };
  auto l2name = [&](int v) {
    std::string s = model.level2names[static_cast<size_t>(v)];
    std::string out;
    // Blanks are dropped wherever they stand, so padded names fit inside the parentheses of the
    // equations.
    for (char c : s)
      if (c != ' ') out += c;
    return out;
  };
  const char* pi = h ? "<i>&pi;</i>" : "P";
  const char* beta = h ? "<i>&beta;</i>" : "B";
  const char* rs = h ? "<i>r</i>" : "r";
  auto nl = [&] { veq::outnewline(fp); };
  std::fputs(h ? "<h4>Latent Variable Regression Results</h4>\n" : "\n\n Latent Variable Regression Results\n\n", fp);
  std::fputs(" The model specified (in equation format)", fp);
  nl();
  nl();
  for (int o = 0; o < no; ++o) {
    const int L = number(res.outcomes[static_cast<size_t>(o)]);
    const std::string N = std::to_string(L);
    if (h) std::fprintf(fp, "&nbsp;&nbsp;&nbsp;&nbsp;%s<sub><small><i>%s</i></small></sub> = %s<sub><small><i>%d0</i></small></sub><sup>*</sup>", pi, N.c_str(), beta, L);
    else std::fprintf(fp, "\t%s%s = %s%d0*", pi, N.c_str(), beta, L);
    // Subscript 0 is already used by the leading term, so the count starts at 1 and runs on
    // through the predictors. With two level-2 columns and one predictor, outcome 1 gets 10, 11
    // and 12.
    int k = 1;
    for (int c = 1; c < f; ++c, ++k) {
      const std::string nm = l2name(res.level2[static_cast<size_t>(c)]);
      if (h) std::fprintf(fp, " + %s<sub><small><i>%d%d</i></small></sub>*(%s)", beta, L, k, nm.c_str());
      else std::fprintf(fp, " + %s%d%d*(%s)", beta, L, k, nm.c_str());
    }
    for (int p = 0; p < np; ++p, ++k) {
      const std::string P = std::to_string(number(res.predictors[static_cast<size_t>(p)]));
      if (h) std::fprintf(fp, " + %s<sub><small><i>%d%d</i></small></sub>*(%s<sub><small><i>%s</i></small></sub>)", beta, L, k, pi, P.c_str());
      else std::fprintf(fp, " + %s%d%d*(%s%s)", beta, L, k, pi, P.c_str());
    }
    if (h) std::fprintf(fp, " + %s<sub><small><i>%d</i></small></sub><sup>*</sup>", rs, L);
    else std::fprintf(fp, " + %s%d*", rs, L);
    nl();
    nl();
  }
  const std::string rule = " " + std::string(77, '-') + "\n";
  const char* head = "style='border:none;border-top:solid windowtext 1.5pt;border-bottom:solid windowtext 1.5pt;padding:0in 5.4pt 0in 5.4pt'";
  const char* last = "style='border:none;border-bottom:solid windowtext 1.5pt;padding:0in 5.4pt 0in 5.4pt'";
  const char* plain = "style='border:none;padding:0in 5.4pt 0in 5.4pt'";
  if (h) {
    std::fputs("<table border=1 cellpadding=3 style='border-collapse:collapse;border:none'>\n<tr>\n", fp);
    std::fprintf(fp, "<td align=center %s>Outcome</td>\n<td align=center %s>Predictor</td>\n", head, head);
    std::fprintf(fp, "<td align=right %s>Estimated<br>Coefficient</td>\n<td align=right %s>&nbsp;Standard<br>Error</td>\n", head, head);
    std::fprintf(fp, "<td align=right %s>&nbsp;<i>t</i>-ratio</td>\n<td align=right %s>&nbsp;<i>p</i>-value</td>\n</tr>\n<tbody>\n", head, head);
  } else {
    std::fputs(rule.c_str(), fp);
    std::fputs("    Outcome    Predictor        Estimated      Standard    T-ratio   P-value\n", fp);
    std::fputs("                               Coefficient     Error\n", fp);
    std::fputs(rule.c_str(), fp);
  }
  // The total lets the loops recognise the last row, which carries the table's bottom border in
  // HTML.
  const int rows = no * (f + np);
  int row = 0;
  // Writes the last four cells of a row and ends it, so the caller must have written the outcome
  // and predictor cells first. A zero standard error gives a t-ratio of 0 and avoids the division.
  auto values = [&](const char* st, double x, double s) {
    const double t = s > 0.0 ? x / s : 0.0;
    const double p = pvalue(res.df, t);
    if (h)
      std::fprintf(fp,
                   "<td align=right valign=bottom %s>%13.6lf</td>\n<td align=right valign=bottom %s>%10.6lf</td>\n"
                   "<td align=right valign=bottom %s>%8.3lf</td>\n<td align=right valign=bottom %s>%5.3lf</td></tr>\n",
                   st, x, st, s, st, t, st, p);
    else std::fprintf(fp, "  %13.6lf   %10.6lf   %8.3lf     %5.3lf\n", x, s, t, p);
  };
  for (int o = 0; o < no; ++o) {
    const int j = res.outcomes[static_cast<size_t>(o)];
    const int L = number(j);
    const std::string N = std::to_string(L);
    for (int c = 0; c < f; ++c, ++row) {
      const char* st = row == rows - 1 ? last : plain;
      const std::string nm = l2name(res.level2[static_cast<size_t>(c)]);
      const size_t r = static_cast<size_t>(o + c * no);
      // The outcome's name appears on its first row; later rows leave that cell blank.
      if (c == 0) {
        if (h) {
          std::fprintf(fp, "<tr><td align=right valign=bottom %s>%s,%s<sub><small><i>%s</i></small></sub></td>\n", st, label(j).c_str(), pi, N.c_str());
          std::fprintf(fp, "<td align=right valign=bottom %s>%s,%s<sub><small><i>%d0</i></small></sub><sup>*</sup></td>\n", st, nm.c_str(), beta, L);
        } else {
          // %8.8s both pads and cuts to eight characters, which keeps the text columns aligned for
          // long names.
          std::fprintf(fp, " %8.8s,%s%s  %8.8s,%s%d0*", label(j).c_str(), pi, N.c_str(), nm.c_str(), beta, L);
        }
      } else if (h) {
        std::fprintf(fp, "<tr><td %s>&nbsp;</td><td align=right valign=bottom %s>%s,%s<sub><small><i>%d%d</i></small></sub><sup>*</sup></td>\n", st, st, nm.c_str(), beta, L, c);
      } else {
        std::fprintf(fp, "              %8.8s,%s%d%d*", nm.c_str(), beta, L, c);
      }
      values(st, res.Gadj[r], res.seAdj[r]);
    }
    for (int p = 0; p < np; ++p, ++row) {
      const char* st = row == rows - 1 ? last : plain;
      const std::string P = std::to_string(number(res.predictors[static_cast<size_t>(p)]));
      // Continues the subscripts after the f level-2 columns, matching the equations printed
      // above.
      const int k = f + p;
      const size_t r = static_cast<size_t>(o + p * no);
      if (h)
        std::fprintf(fp, "<tr><td %s>&nbsp;</td><td align=right valign=bottom %s>%s<sub><small><i>%s</i></small></sub>,%s<sub><small><i>%d%d</i></small></sub><sup>*</sup></td>\n", st, st, pi, P.c_str(), beta, L, k);
      else std::fprintf(fp, "                    %s%s,%s%d%d*", pi, P.c_str(), beta, L, k);
      values(st, res.B[r], res.seB[r]);
    }
  }
  if (h) {
    std::fputs("</tbody></table>\n<h5>Latent Variable Regression: Comparison of Original and Adjusted Coefficients</h5>", fp);
    std::fputs("<table border=1 cellpadding=3 style='border-collapse:collapse;border:none'>\n<tr>\n", fp);
    std::fprintf(fp, "<td align=center %s>Outcome</td>\n<td align=center %s>Predictor</td>\n", head, head);
    std::fprintf(fp, "<td align=right %s>Original<br>Coefficient</td>\n<td align=right %s>Adjusted<br>Coefficient</td>\n", head, head);
    std::fprintf(fp, "<td align=right %s>Difference</td>\n<td align=right %s>Standard<br>Error of<br>Difference</td>\n</tr>\n<tbody>\n", head, head);
  } else {
    std::fputs(rule.c_str(), fp);
    std::fputs("\n Latent Variable Regression: Comparison of Original and Adjusted Coefficients\n", fp);
    std::fputs(rule.c_str(), fp);
    std::fputs("   Outcome    Predictor     Original      Adjusted     Difference  Standard\n", fp);
    std::fputs("                            Coefficient   Coefficient              Error of\n", fp);
    std::fputs("                                                                   Difference\n", fp);
    std::fputs(rule.c_str(), fp);
  }
  // The comparison table has just the no * f level-2 rows, since the predictors' slopes have no
  // original value to set beside them. The row count therefore starts again with a different end.
  row = 0;
  for (int o = 0; o < no; ++o) {
    const int j = res.outcomes[static_cast<size_t>(o)];
    const std::string N = std::to_string(number(j));
    for (int c = 0; c < f; ++c, ++row) {
      const char* st = row == no * f - 1 ? last : plain;
      const size_t r = static_cast<size_t>(o + c * no);
      const std::string nm = l2name(res.level2[static_cast<size_t>(c)]);
      if (h) {
        if (c == 0) std::fprintf(fp, "<tr><td valign=bottom %s>%s,%s<sub><small><i>%s</i></small></sub></td>", st, label(j).c_str(), pi, N.c_str());
        else std::fprintf(fp, "<tr><td valign=bottom %s>&nbsp;</td>", st);
        std::fprintf(fp, "<td align=right valign=bottom %s>%s</td>\n", st, nm.c_str());
        std::fprintf(fp, "<td align=right valign=bottom %s>%12.5lf</td>\n<td align=right valign=bottom %s>%12.5lf</td>\n", st, res.Go[r], st, res.Gadj[r]);
        std::fprintf(fp, "<td align=right valign=bottom %s>%12.6lf</td>\n<td align=right valign=bottom %s>%10.6lf</td></tr>\n", st, res.Diff[r], st, res.seDiff[r]);
      } else {
        if (c == 0) std::fprintf(fp, " %8.8s,%s%s  ", label(j).c_str(), pi, N.c_str());
        else std::fputs("              ", fp);
        std::fprintf(fp, "%8.8s   %12.5lf  %12.5lf %12.5lf  %10.6lf\n", nm.c_str(), res.Go[r], res.Gadj[r], res.Diff[r], res.seDiff[r]);
      }
    }
  }
  if (h) std::fprintf(fp, "</tbody></table>\n<br>Var(%s<sup>*</sup>)<br>", rs);
  else std::fprintf(fp, "%s\n\n Var(%s*)\n", rule.c_str(), rs);
  // The matrix table takes one label per outcome, in the order of the rows of VarOut.
  std::vector<std::string> labels;
  for (int o = 0; o < no; ++o) labels.push_back(label(res.outcomes[static_cast<size_t>(o)]));
  printmatrixtable(no, no, res.VarOut.data(), labels);
}

}  // namespace nokt
