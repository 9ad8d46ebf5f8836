// Start-up of a NOKT2 fit: the persons' design blocks group by group, the OLS gammas, Z and the
// LOGLIN design, the starting Delta and tau(beta) with their correction dialogues.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/linalg/matcheck.h"
#include "common/multivariate/fitsettings.h"
#include "common/multivariate/fixup.h"
#include "common/nonlinear/finite.h"
#include "common/report/output.h"
#include "common/run/fatal.h"
#include "common/run/interrupt.h"
#include "common/run/prompt.h"
#include "nokt2/estimation/engine.h"
#include "nokt2/model/estimstate.h"
#include "nokt2/model/exitcodes.h"

namespace nokt2 {

using Vec = std::vector<double>;

void printdeltatable(const FitModel& model, const double* D) {
  FILE* fp = veq::outfile;
  if (!fp) return;
  const int T = est.ntime;
  if (veq::htmlmode) std::fputs("<table border=0 cellpadding=0><tbody>", fp);
  for (int i = 0; i < T; ++i) {
    const char* lab = i < static_cast<int>(model.occasionnames.size()) ? model.occasionnames[static_cast<size_t>(i)].c_str() : "";
    if (veq::htmlmode) {
      std::fprintf(fp, "<tr><td>%s</td>", lab);
      for (int k = 0; k < T; ++k) std::fprintf(fp, "<td align=right>&nbsp;&nbsp;%12.5lf</td>", D[i + k * T]);
      std::fputs("</tr>\n", fp);
    } else {
      std::fprintf(fp, " %.9s ", lab);
      for (int k = 0; k < T; ++k) std::fprintf(fp, " %12.5lf", D[i + k * T]);
      std::fputs("\n", fp);
    }
  }
  std::fputs(veq::htmlmode ? "</tbody></table>\n" : "\n", fp);
}

namespace {

// The console rows of a matrix in the correction dialogue.
void showmatrix(const FitModel& model, const double* m, int n, int kind) {
  std::vector<std::string> labels;
  for (int i = 0; i < n; ++i) {
    std::string lab;
    if (kind == 1) lab = i < static_cast<int>(model.occasionnames.size()) ? model.occasionnames[static_cast<size_t>(i)] : "";
    else if (i < static_cast<int>(model.betalabels.size())) lab = model.betalabels[static_cast<size_t>(i)].name2;
    labels.push_back(lab);
  }
  veq::multivar::showconsolematrix(n, m, labels);
}

}  // namespace

void fixtau(const FitModel& model, double* m, int n, int kind, int code) {
  const char* name = kind == 1 ? "Tau(pi)" : "Tau(beta)";
  int choice = code;
  for (;;) {
    veq::checkinterrupt();
    if (choice < 1 || choice > 4) {
      std::printf("\n %s(0)\n", name);
      showmatrix(model, m, n, kind);
      choice = veq::multivar::askfixupchoice(veq::kMaxAnswers);
    }
    if (choice == 1) {
      veq::multivar::zerocovariances(n, m);
    } else if (choice == 2) {
      veq::multivar::resetbyhand(n, m, name);
    } else if (choice == 3) {
      for (int i = 0; i < n; ++i) m[i + i * n] = std::fabs(m[i + i * n]);
      veq::multivar::shrinkcorrelations(n, m);
      if (!acceptablecov(n, m)) {
        veq::multivar::zerocovariances(n, m);
        if (!acceptablecov(n, m)) {
          if (kind == 1) printdeltatable(model, m);
          else observer().newtaubeta(model, false, m, "");
          veq::fatalexit(veq::kExitMessage, "Unable to compute Tau");
        }
      }
      return;
    } else {
      if (veq::outfile) std::fputs("fixtau set to 4, so no correction to tau made. Unable to continue.\n", veq::outfile);
      veq::fatalexit(veq::kExitMessage, " ");
    }
    if (acceptablecov(n, m)) return;
    choice = 0;  // still unacceptable: the menu again
  }
}

namespace {

// The sizes of a fit: T occasions, n1..n3 variables, P coefficients, B betas, F gammas, q random
// betas; N2 persons, N3g groups of the ID list, N1 records.
struct FitSizes {
  int T = 0, n1 = 0, n2 = 0, n3 = 0, P = 0, B = 0, F = 0, q = 0;
  long N2 = 0, N3g = 0, records = 0;
};

// Sizes of the fit, after checking that the description of the fit is whole: it must be before
// any of it sizes a buffer or indexes data.
FitSizes checkedsizes(const FitModel& model, const UnitStore& u) {
  FitSizes z;
  z.T = model.ntime;
  z.n1 = model.nvar1;
  z.n2 = model.nvar2;
  z.n3 = model.nvar3;
  z.P = static_cast<int>(model.coefs.size());
  z.N2 = u.npersons;
  z.N3g = u.ngroups;
  for (const Level1Coef& c : model.coefs)
    for (const Level2Term& t : c.terms) {
      ++z.B;
      z.F += static_cast<int>(t.level3.size());
      z.q += t.random ? 1 : 0;
    }
  const int T = z.T, n1 = z.n1, n2 = z.n2, n3 = z.n3;
  const long N2 = z.N2, N3g = z.N3g;
  bool whole = T >= 1 && z.F >= 1 && N2 >= 1 && N3g >= 1 && n1 >= 1 && n2 >= 0 && n3 >= 0 && model.outcome >= 1 &&
               model.outcome <= n1 && static_cast<long>(u.nrec.size()) == N2 && static_cast<long>(u.groupof.size()) == N2 &&
               static_cast<int>(model.occasionnames.size()) == T && static_cast<int>(model.level1names.size()) == n1 + 1 &&
               static_cast<int>(model.level2names.size()) == n2 + 1 && static_cast<int>(model.level3names.size()) == n3 + 1 &&
               static_cast<int>(model.occasionvalues.size()) == (n1 + 1) * T &&
               static_cast<int>(model.occasionflags.size()) == n1 + 1 &&
               static_cast<int>(model.level1means.size()) == n1 && static_cast<int>(model.level2means.size()) == n2 &&
               static_cast<int>(model.level3means.size()) == n3 &&
               static_cast<int>(model.level2centring.size()) == n2 + 1 &&
               static_cast<int>(model.level3centring.size()) == n3 + 1 &&
               static_cast<long>(u.unitmeans.size()) == N2 * n1 && static_cast<long>(u.level2values.size()) == N2 * n2 &&
               static_cast<long>(u.level3values.size()) == N3g * n3;
  for (const Level1Coef& c : model.coefs) {
    whole = whole && c.slot >= 0 && c.slot <= n1 && c.centring >= 0 && c.centring <= 2;
    for (const Level2Term& t : c.terms) {
      whole = whole && t.slot >= 0 && t.slot <= n2;
      for (int v : t.level3) whole = whole && v >= 0 && v <= n3;
    }
  }
  for (int v : model.timevars) whole = whole && v >= 1 && v <= n1;
  for (long j = 0; whole && j < N2; ++j) {
    const int n = u.nrec[static_cast<size_t>(j)];
    const long g = u.groupof[static_cast<size_t>(j)];
    whole = n >= 1 && n <= T && g >= 0 && g < N3g;
    z.records += n;
  }
  whole = whole && static_cast<long>(u.level1values.size()) == z.records * n1 &&
          static_cast<long>(u.indicvalues.size()) == z.records * T;
  if (!whole) veq::fatalexit(veq::kExitMessage, "The model or the data of the fit are incomplete.");
  if (z.q < 1) {
    if (FILE* fp = veq::outfile) {
      std::fputs("You cannot run a model with no random beta effects!", fp);
      veq::outnewline(fp);
    }
    veq::fatalexit(veq::kExitMessage);
  }
  return z;
}

// The persons group by group: groups in the order of the ID list, persons in MDM order; a group
// without persons takes no part in the fit. Returns the list index of each group with persons.
std::vector<long> ordergroups(const FitSizes& z, UnitStore& u) {
  est.l3sizes.assign(static_cast<size_t>(z.N3g), 0);
  for (long j = 0; j < z.N2; ++j) ++est.l3sizes[static_cast<size_t>(u.groupof[static_cast<size_t>(j)])];
  std::vector<long> groupindex;
  for (long g = 0; g < z.N3g; ++g)
    if (est.l3sizes[static_cast<size_t>(g)] > 0) groupindex.push_back(g);
  est.N3 = static_cast<long>(groupindex.size());
  std::vector<long> slotof(static_cast<size_t>(z.N3g), -1);
  for (size_t k = 0; k < groupindex.size(); ++k) slotof[static_cast<size_t>(groupindex[k])] = static_cast<long>(k);
  u.groupstart.assign(static_cast<size_t>(est.N3) + 1, 0);
  for (size_t k = 0; k < groupindex.size(); ++k)
    u.groupstart[k + 1] = u.groupstart[k] + est.l3sizes[static_cast<size_t>(groupindex[k])];
  std::vector<long> fill(u.groupstart.begin(), u.groupstart.end() - 1);
  u.order.assign(static_cast<size_t>(z.N2), 0);
  for (long j = 0; j < z.N2; ++j)
    u.order[static_cast<size_t>(fill[static_cast<size_t>(slotof[static_cast<size_t>(u.groupof[static_cast<size_t>(j)])])]++)] = j;
  return groupindex;
}

// Degrees of freedom of the gammas: of a random beta N3 minus its gammas, of a fixed one N2
// minus its coefficient's betas; the numbers of the random betas.
void gammadegrees(const FitModel& model, long N2) {
  est.gammadf.clear();
  est.randombeta.clear();
  int b = 0;
  for (const Level1Coef& c : model.coefs)
    for (const Level2Term& t : c.terms) {
      if (t.random) est.randombeta.push_back(b);
      ++b;
      for (size_t h = 0; h < t.level3.size(); ++h)
        est.gammadf.push_back(t.random ? static_cast<int>(est.N3 - static_cast<long>(t.level3.size()))
                                       : static_cast<int>(N2 - static_cast<long>(c.terms.size())));
    }
}

// The occasion design: the occasion values of the centred level-1 variables centred on their
// grand means, the LOGLIN covariates, Z of the random coefficients and their labels (the
// variable's name, the residual symbol and the coefficient's number from 0 among all).
void occasiondesign(const FitModel& model, const FitSizes& z) {
  const int T = z.T, n1 = z.n1, P = z.P;
  const Vec occ = veq::multivar::centredoccasions(model, model.coefs);
  est.ntimevars = static_cast<int>(model.timevars.size());
  est.loglincov = veq::multivar::loglincovariates(model, occ);
  est.nfixedcoef = 0;
  for (const Level1Coef& c : model.coefs) est.nfixedcoef += c.random ? 0 : 1;
  est.nrandom = P - est.nfixedcoef;
  est.zmatrix.clear();
  for (int t = 0; t < T; ++t)
    for (const Level1Coef& c : model.coefs)
      if (c.random) est.zmatrix.push_back(occ[static_cast<size_t>(t * (n1 + 1) + c.slot)]);
  if (model.covstructure != kUnrestricted && est.nrandom < 1) {
    if (FILE* fp = veq::outfile) {
      std::fputs("You cannot run a model with no random pi effects!", fp);
      veq::outnewline(fp);
    }
    veq::fatalexit(veq::kExitMessage);
  }
  est.TauPi.assign(static_cast<size_t>(est.nrandom) * est.nrandom, 0.0);
  est.coeflabels.clear();
  for (int i = 0; i < P; ++i) {
    const Level1Coef& c = model.coefs[static_cast<size_t>(i)];
    if (!c.random) continue;
    std::string name = model.level1names[static_cast<size_t>(c.slot)];
    name.erase(0, name.find_first_not_of(' '));
    name = name.substr(0, name.find(' '));
    char buf[320];
    if (veq::htmlmode) std::snprintf(buf, sizeof buf, "%s,<i>r</i><sub><small><i>%d</i></small></sub>", name.c_str(), i);
    else std::snprintf(buf, sizeof buf, "%s,r%d", name.c_str(), i);
    est.coeflabels.push_back(buf);
  }
}

// What the design pass needs of the fit besides the model: sizes, the first record of each
// person, the graph file's columns.
struct DesignPass {
  const FitModel& model;
  const FitSizes& z;
  UnitStore& u;
  std::vector<long> personstart;  // first record of each person
  bool graph = false;
  int kgraph = 0;                 // level-1 predictors of the graph file
  bool groupmeans = false;        // some level-2 variable is group-mean centred
};

// W3' (F x B) of group g: column b holds, in the rows of b's gammas, 1.0 for INTRCPT3 and
// otherwise the group's value of the level-3 predictor; gmean the group's means of the level-2
// values when some are group-mean centred.
void groupdesign(const DesignPass& dp, long g, long p0, long p1, Vec& W3, Vec& gmean) {
  const UnitStore& u = dp.u;
  const int n2 = dp.z.n2, n3 = dp.z.n3, F = dp.z.F;
  if (dp.groupmeans) {
    std::fill(gmean.begin(), gmean.end(), 0.0);
    for (long pp = p0; pp < p1; ++pp)
      for (int v = 0; v < n2; ++v) gmean[static_cast<size_t>(v)] += u.level2values[static_cast<size_t>(u.order[static_cast<size_t>(pp)] * n2 + v)];
    for (double& x : gmean) x /= static_cast<double>(p1 - p0);
  }
  std::fill(W3.begin(), W3.end(), 0.0);
  int b = 0, row = 0;
  for (const Level1Coef& c : dp.model.coefs)
    for (const Level2Term& t : c.terms) {
      for (int v : t.level3) W3[static_cast<size_t>(row++ + b * F)] = v == 0 ? 1.0 : u.level3values[static_cast<size_t>(g * n3 + v - 1)];
      ++b;
    }
}

// One person's design: its level-2 values centred, y_j, A_j', the level-1 values L1 (P x n) and
// from W2' (B x P) and W3' the blocks X_j' and Z_j'; its addends to X'X and X'y.
struct PersonDesign {
  Vec W2, L1, XB, XtX, Xty;
};
void persondesign(const DesignPass& dp, long j, const Vec& W3, const Vec& gmean, PersonDesign& pd) {
  const FitModel& model = dp.model;
  UnitStore& u = dp.u;
  const int T = dp.z.T, n1 = dp.z.n1, n2 = dp.z.n2, P = dp.z.P, B = dp.z.B, F = dp.z.F, q = dp.z.q;
  const int n = u.nrec[static_cast<size_t>(j)];
  double* l2 = n2 > 0 ? &u.level2values[static_cast<size_t>(j * n2)] : nullptr;
  for (int v = 1; v <= n2; ++v) {
    const int cc = model.level2centring[static_cast<size_t>(v)];
    if (cc == 1) l2[v - 1] -= gmean[static_cast<size_t>(v - 1)];
    else if (cc == 2) l2[v - 1] -= model.level2means[static_cast<size_t>(v - 1)];
  }
  // W2' (B x P): column p holds, in the rows of p's betas, 1.0 for INTRCPT2 and otherwise the
  // person's value of the level-2 predictor.
  Vec &W2 = pd.W2, &L1 = pd.L1, &XB = pd.XB;
  std::fill(W2.begin(), W2.end(), 0.0);
  {
    int row = 0;
    for (int p = 0; p < P; ++p)
      for (const Level2Term& t : model.coefs[static_cast<size_t>(p)].terms)
        W2[static_cast<size_t>(row++ + p * B)] = t.slot == 0 ? 1.0 : l2[t.slot - 1];
  }
  double* y = &u.outcome[static_cast<size_t>(j) * T];
  double* Xp = &u.design[static_cast<size_t>(j) * F * T];
  double* Zp = &u.zdesign[static_cast<size_t>(j) * q * T];
  double* Ap = &u.indicators[static_cast<size_t>(j) * T * T];
  const double* means = &u.unitmeans[static_cast<size_t>(j * n1)];
  for (int r = 0; r < n; ++r) {
    const long rec = dp.personstart[static_cast<size_t>(j)] + r;
    const double* x = &u.level1values[static_cast<size_t>(rec * n1)];
    const double* a = &u.indicvalues[static_cast<size_t>(rec * T)];
    y[r] = x[model.outcome - 1];
    for (int t = 0; t < T; ++t) Ap[t + r * T] = a[t];
    int gk = 0;
    for (int p = 0; p < P; ++p) {
      const Level1Coef& c = model.coefs[static_cast<size_t>(p)];
      double v = 1.0;
      if (c.slot > 0) {
        v = x[c.slot - 1];
        if (c.centring == 1) v -= means[c.slot - 1];
        else if (c.centring == 2) v -= model.level1means[static_cast<size_t>(c.slot - 1)];
        if (dp.graph) u.graphlevel1[static_cast<size_t>(rec * dp.kgraph + gk++)] = v;
      }
      L1[static_cast<size_t>(p + r * P)] = v;
    }
  }
  // XB' = W2' L1 (B x n); X' = W3' XB' (F x n); Z' = the rows of XB' of the random betas.
  for (int r = 0; r < n; ++r)
    for (int b = 0; b < B; ++b) {
      double s = 0.0;
      for (int p = 0; p < P; ++p) s += W2[static_cast<size_t>(b + p * B)] * L1[static_cast<size_t>(p + r * P)];
      XB[static_cast<size_t>(b + r * B)] = s;
    }
  for (int r = 0; r < n; ++r) {
    for (int f = 0; f < F; ++f) {
      double s = 0.0;
      for (int b = 0; b < B; ++b) s += W3[static_cast<size_t>(f + b * F)] * XB[static_cast<size_t>(b + r * B)];
      Xp[f + r * F] = s;
    }
    for (int s = 0; s < q; ++s) Zp[s + r * q] = XB[static_cast<size_t>(est.randombeta[static_cast<size_t>(s)] + r * B)];
  }
  for (int b = 0; b < F; ++b) {
    for (int a = 0; a < F; ++a) {
      double s = 0.0;
      for (int r = 0; r < n; ++r) s += Xp[a + r * F] * Xp[b + r * F];
      pd.XtX[static_cast<size_t>(a + b * F)] = s;
    }
    double s = 0.0;
    for (int r = 0; r < n; ++r) s += Xp[b + r * F] * y[r];
    pd.Xty[static_cast<size_t>(b)] = s;
  }
}

// The persons group by group: their designs (unit after unit, each person's X'X and X'y added
// in order) and the OLS gammas from the sums.
void designpass(const FitModel& model, const FitSizes& z, UnitStore& u, const std::vector<long>& groupindex) {
  const int T = z.T, n2 = z.n2, P = z.P, B = z.B, F = z.F, q = z.q;
  const long N2 = z.N2;
  DesignPass dp{model, z, u, std::vector<long>(static_cast<size_t>(N2) + 1, 0)};
  for (long j = 0; j < N2; ++j) dp.personstart[static_cast<size_t>(j) + 1] = dp.personstart[static_cast<size_t>(j)] + u.nrec[static_cast<size_t>(j)];
  u.outcome.assign(static_cast<size_t>(N2) * T, 0.0);
  u.design.assign(static_cast<size_t>(N2) * F * T, 0.0);
  u.zdesign.assign(static_cast<size_t>(N2) * q * T, 0.0);
  u.indicators.assign(static_cast<size_t>(N2) * T * T, 0.0);
  const int first = !model.coefs.empty() && model.coefs[0].slot == 0 ? 0 : 1;
  dp.graph = !model.graphname.empty();
  dp.kgraph = P - (first == 0 ? 1 : 0);
  if (dp.graph) {
    u.graphlevel1.assign(static_cast<size_t>(z.records) * dp.kgraph, 0.0);
    u.graphlevel2.clear();
  }
  for (int v = 1; v <= n2; ++v) dp.groupmeans = dp.groupmeans || model.level2centring[static_cast<size_t>(v)] == 1;
  Vec XtX(static_cast<size_t>(F) * F, 0.0), Xty(static_cast<size_t>(F), 0.0);
  Vec W3(static_cast<size_t>(F) * B), gmean(static_cast<size_t>(n2));
  PersonDesign pd{Vec(static_cast<size_t>(B) * P), Vec(static_cast<size_t>(P) * T), Vec(static_cast<size_t>(B) * T),
                  Vec(static_cast<size_t>(F) * F), Vec(static_cast<size_t>(F))};
  for (long k = 0; k < est.N3; ++k) {
    veq::checkinterrupt();
    const long p0 = u.groupstart[static_cast<size_t>(k)], p1 = u.groupstart[static_cast<size_t>(k) + 1];
    groupdesign(dp, groupindex[static_cast<size_t>(k)], p0, p1, W3, gmean);
    for (long pp = p0; pp < p1; ++pp) {
      const long j = u.order[static_cast<size_t>(pp)];
      persondesign(dp, j, W3, gmean, pd);
      if (dp.graph) {
        const double* l2 = n2 > 0 ? &u.level2values[static_cast<size_t>(j * n2)] : nullptr;
        u.graphlevel2.insert(u.graphlevel2.end(), l2, l2 + n2);
      }
      for (int x = 0; x < F * F; ++x) XtX[static_cast<size_t>(x)] += pd.XtX[static_cast<size_t>(x)];
      for (int f = 0; f < F; ++f) Xty[static_cast<size_t>(f)] += pd.Xty[static_cast<size_t>(f)];
    }
  }
  // Ordinary least squares.
  est.Gammas.assign(static_cast<size_t>(F), 0.0);
  est.gammacov.assign(static_cast<size_t>(F) * F, 0.0);
  if (veq::badcovmat(F, XtX.data(), nullptr, F) || !veq::invsym(F, XtX.data(), est.gammacov.data(), nullptr))
    veq::fatalexit(kExitFixedSingular);
  for (int f = 0; f < F; ++f) {
    double s = 0.0;
    for (int f2 = 0; f2 < F; ++f2) s += est.gammacov[static_cast<size_t>(f + f2 * F)] * Xty[static_cast<size_t>(f2)];
    est.Gammas[static_cast<size_t>(f)] = s;
  }
  veq::requirefinitestart(F, est.Gammas.data(), "of the fixed effects");
}

// Group k's OLS random betas b_k = (Z_k'Z_k)^-1 Z_k' r_k; false when Z_k'Z_k does not invert.
bool groupbetas(const FitSizes& z, const UnitStore& u, long k, Vec& ZtZ, Vec& inv, Vec& Ztr, Vec& bk) {
  const int T = z.T, F = z.F, q = z.q;
  const long p0 = u.groupstart[static_cast<size_t>(k)], p1 = u.groupstart[static_cast<size_t>(k) + 1];
  std::fill(ZtZ.begin(), ZtZ.end(), 0.0);
  std::fill(Ztr.begin(), Ztr.end(), 0.0);
  for (long pp = p0; pp < p1; ++pp) {
    const long j = u.order[static_cast<size_t>(pp)];
    const int n = u.nrec[static_cast<size_t>(j)];
    const double* y = &u.outcome[static_cast<size_t>(j) * T];
    const double* Xp = &u.design[static_cast<size_t>(j) * F * T];
    const double* Zp = &u.zdesign[static_cast<size_t>(j) * q * T];
    for (int a = 0; a < n; ++a) {
      double s = y[a];
      for (int f = 0; f < F; ++f) s -= Xp[f + a * F] * est.Gammas[static_cast<size_t>(f)];
      for (int s1 = 0; s1 < q; ++s1) {
        Ztr[static_cast<size_t>(s1)] += Zp[s1 + a * q] * s;
        for (int s2 = 0; s2 < q; ++s2) ZtZ[static_cast<size_t>(s1 + s2 * q)] += Zp[s1 + a * q] * Zp[s2 + a * q];
      }
    }
  }
  if (!veq::invsym(q, ZtZ.data(), inv.data(), nullptr)) return false;
  for (int s1 = 0; s1 < q; ++s1) {
    double s = 0.0;
    for (int s2 = 0; s2 < q; ++s2) s += inv[static_cast<size_t>(s1 + s2 * q)] * Ztr[static_cast<size_t>(s2)];
    bk[static_cast<size_t>(s1)] = s;
  }
  return true;
}

// Person j's starting residual vector e_j = A_j'(r_j - Z_j b_k) into its slot of est.residuals.
void personresidual(const FitSizes& z, const UnitStore& u, long j, const Vec& bk) {
  const int T = z.T, F = z.F, q = z.q;
  double* res = &est.residuals[static_cast<size_t>(j) * T];
  const int n = u.nrec[static_cast<size_t>(j)];
  const auto [y, Xp, Ap] = veq::multivar::personblocks(u, j, T, F);
  const double* Zp = &u.zdesign[static_cast<size_t>(j) * q * T];
  std::fill(res, res + T, 0.0);
  for (int a = 0; a < n; ++a) {
    double s = y[a];
    for (int f = 0; f < F; ++f) s -= Xp[f + a * F] * est.Gammas[static_cast<size_t>(f)];
    for (int s1 = 0; s1 < q; ++s1) s -= Zp[s1 + a * q] * bk[static_cast<size_t>(s1)];
    for (int t = 0; t < T; ++t) res[t] += Ap[t + a * T] * s;
  }
}

// Starting tau(beta): the mean of b_k b_k' over the groups whose Z_k'Z_k inverts; starting
// Delta: the mean of e_j e_j' over their persons. Groups and persons are added in order.
void startingcovs(const FitSizes& z, const UnitStore& u) {
  const int T = z.T, q = z.q;
  est.TauBeta.assign(static_cast<size_t>(q) * q, 0.0);
  est.OccasionCov.assign(static_cast<size_t>(T) * T, 0.0);
  double* D = est.OccasionCov.data();
  double* Tb = est.TauBeta.data();
  long groupsused = 0, personsused = 0;
  Vec ZtZ(static_cast<size_t>(q) * q), inv(static_cast<size_t>(q) * q), Ztr(static_cast<size_t>(q)), bk(static_cast<size_t>(q));
  for (long k = 0; k < est.N3; ++k) {
    const long p0 = u.groupstart[static_cast<size_t>(k)], p1 = u.groupstart[static_cast<size_t>(k) + 1];
    const bool used = groupbetas(z, u, k, ZtZ, inv, Ztr, bk);
    if (used) {
      ++groupsused;
      for (int s2 = 0; s2 < q; ++s2)
        for (int s1 = 0; s1 < q; ++s1) Tb[s1 + s2 * q] += bk[static_cast<size_t>(s1)] * bk[static_cast<size_t>(s2)];
    }
    for (long pp = p0; pp < p1; ++pp) {
      const long j = u.order[static_cast<size_t>(pp)];
      double* res = &est.residuals[static_cast<size_t>(j) * T];
      if (!used) {
        res[0] = kMissingResid;
        continue;
      }
      ++personsused;
      personresidual(z, u, j, bk);
      for (int b = 0; b < T; ++b)
        for (int a = 0; a < T; ++a) D[a + b * T] += res[a] * res[b];
    }
  }
  // Every group's Z_k'Z_k singular: nothing to start from.
  if (groupsused == 0) veq::fatalexit(kExitStartValues, "3");
  for (int k = 0; k < q * q; ++k) Tb[k] /= static_cast<double>(groupsused);
  for (int k = 0; k < T * T; ++k) D[k] /= static_cast<double>(personsused);
  veq::requirefinitestart(T * T, D, "of D(0)");
  veq::requirefinitestart(q * q, Tb, "of tau(beta)");
}

// The unrestricted model's start in the listing: its summary and the starting Delta and
// tau(beta), each corrected first when it is not acceptable (or when asked).
void reportstart(const FitModel& model, int T, int q) {
  double* D = est.OccasionCov.data();
  double* Tb = est.TauBeta.data();
  if (FILE* fp = veq::outfile)
    std::fputs(veq::htmlmode ? "<h2>Output for the Unrestricted Model</h2>\n" : "\f OUTPUT FOR UNRESTRICTED MODEL\n\n", fp);
  observer().modelsummary(model, kUnrestricted);
  observer().newtau(model, true, false, D);
  if (!acceptablecov(T, D) || model.fixtau2code == 5) {
    fixtau(model, D, T, 1, model.fixtau2code == 5 ? 0 : model.fixtau2code);
    observer().newtau(model, true, true, D);
  }
  observer().newtaubeta(model, true, Tb, "");
  if (!acceptablecov(q, Tb) || model.fixtau3code == 5) {
    fixtau(model, Tb, q, 2, model.fixtau3code == 5 ? 0 : model.fixtau3code);
    observer().newtaubeta(model, true, Tb, "New");
  }
  if (!veq::listingisconsole()) {
    std::printf("Starting values computed.  Iterations begun.\n");
    std::printf("Should you wish to terminate the iterations prior to convergence, enter cntl-c\n");
  }
}

}  // namespace

void startup(const FitModel& model, UnitStore& u) {
  const FitSizes z = checkedsizes(model, u);
  est.covered = veq::multivar::coveredpairs(z.T, u.nrec, u.indicvalues);
  veq::multivar::requireeveryoccasion(model, est.covered);
  const bool slopes = std::any_of(model.coefs.begin(), model.coefs.end(),
                                  [](const Level1Coef& c) { return c.random && c.slot > 0; });
  veq::multivar::requirecompletepersons(model, u.nrec, model.covstructure == veq::kLogLinear || slopes);
  est.ntime = z.T;
  est.ngamma = z.F;
  est.ncoef = z.P;
  est.nbeta = z.B;
  est.q = z.q;
  est.N2 = z.N2;
  est.numit = model.numit;
  est.unitsizes = u.nrec;
  est.N1 = z.records;
  const std::vector<long> groupindex = ordergroups(z, u);
  // Level-3 centring on the grand means.
  for (long g = 0; g < z.N3g; ++g)
    for (int v = 1; v <= z.n3; ++v)
      if (model.level3centring[static_cast<size_t>(v)] != 0)
        u.level3values[static_cast<size_t>(g * z.n3 + v - 1)] -= model.level3means[static_cast<size_t>(v - 1)];
  gammadegrees(model, z.N2);
  occasiondesign(model, z);
  designpass(model, z, u, groupindex);
  est.loglik2pi = static_cast<double>(est.N1) * std::log(6.2831853);
  est.vinvstore.assign(static_cast<size_t>(z.N2) * z.T * z.T, 0.0);
  est.residuals.assign(static_cast<size_t>(z.N2) * z.T, 0.0);
  est.ebbeta.assign(static_cast<size_t>(est.N3) * z.q, 0.0);
  est.ebbetacov.assign(static_cast<size_t>(est.N3) * z.q * z.q, 0.0);
  startingcovs(z, u);
  if (model.unrestricted) reportstart(model, z.T, z.q);
}

}  // namespace nokt2
