#include "veq2/results/residfiles.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/distrib.h"
#include "common/fatal.h"
#include "common/interrupt.h"
#include "common/matcheck.h"
#include "common/output.h"
#include "common/runinit.h"
#include "common/strfmt.h"
#include "veq2/driver/modelspec.h"
#include "veq2/driver/steps.h"
#include "veq2/estimation/estimstate.h"
#include "veq2/estimation/pql.h"
#include "veq2/estimation/smallmat.h"
#include "veq2/estimation/unitpasses.h"
#include "veq2/estimation/vartests.h"
#include "veq2/mdm/mdmstate.h"
#include "veq2/nonlinear/workdata.h"

namespace veq2 {

ResidRecords residrecords;

void residcapture(int n, int n1, const double* recs, const double* means) {
  residrecords.n1 = n1;
  residrecords.recs.emplace_back(recs, recs + static_cast<size_t>(n) * n1);
  residrecords.means.emplace_back(means, means + n1);
}

namespace {

// A name without its leading blanks, cut at its first blank.
std::string cut(const veq::VarName13& n) {
  std::string s(n.c, strnlen(n.c, 12));
  size_t a = s.find_first_not_of(' ');
  if (a == std::string::npos) return std::string();
  s = s.substr(a);
  size_t b = s.find(' ');
  return b == std::string::npos ? s : s.substr(0, b);
}

std::string idtext(long j) {
  if (mdmflags.numericids) return veq::strfmt("%lf,", l2.l2numids[j]);
  return std::string(l2.l2charids[j].c, strnlen(l2.l2charids[j].c, 12)) + ",";
}

// Ends a row: its last comma becomes the line end.
void endrow(FILE* fp, std::string& row) {
  if (!row.empty() && row.back() == ',') row.back() = '\n';
  else row += '\n';
  if (std::fputs(row.c_str(), fp) == EOF) veq::fatalexit(5);
}

FILE* openresid(const std::string& name) {
  FILE* fp = std::fopen(name.c_str(), "w");
  if (!fp) {
    std::perror("");
    std::printf("Unable to open %s for ", name.c_str());
    std::printf("writing\n");
    veq::fatalexit(100);
  }
  return fp;
}

bool keptcoef(int q) { return mia.l2map[static_cast<size_t>(q) * mc.n2p] != -99; }

std::string num(double v) { return v == -99.0 ? std::string(".,") : veq::strfmt("%lf,", v); }

// Fitted coefficients W_j gamma of unit j (Q values).
void fittedcoefs(long j, std::vector<double>& fv) {
  int Q = est.Q, F = est.F;
  std::vector<double> W(static_cast<size_t>(Q) * F), full(static_cast<size_t>(Q) * (F + cons.ndropped + 1));
  designrow(F, Q, j, full.data(), W.data());
  fv.assign(Q, 0.0);
  for (int q = 0; q < Q; ++q)
    for (int c = 0; c < F; ++c) fv[q] += W[c + static_cast<size_t>(q) * F] * est.gamma[c];
}

void writel1resid(FILE* fp) {
  int Q = est.Q, f = est.f;
  // The records of the last pass: the working data in non-linear runs, else the kept records.
  const std::vector<std::vector<double>>& recs = flags.pqlmodel ? pqlwork.recs : residrecords.recs;
  int n1 = flags.pqlmodel ? pqlwork.ncols : residrecords.n1;
  int ycol = mia.outcome - 1;
  double sigma = std::sqrt(est.sigma2);
  std::vector<double> ec, x(Q);
  for (long j = 0; j < est.J && static_cast<size_t>(j) < recs.size(); ++j) {
    fittedcoefs(j, ec);
    for (int a = 0; a < f; ++a) ec[est.randcoef[a]] += est.u[static_cast<size_t>(j) * f + a];
    const std::vector<double>& r = recs[j];
    int n = static_cast<int>(r.size() / static_cast<size_t>(n1));
    for (int i = 0; i < n; ++i) {
      const double* rec = r.data() + static_cast<size_t>(i) * n1;
      double fit = 0.0;
      for (int q = 0; q < Q; ++q) {
        int v = est.coefslot[q];
        double xv = 1.0;
        if (v > 0) {
          xv = rec[v - 1];
          if (mia.l1centre[v] == 1 && !flags.pqlmodel) xv -= residrecords.means[j][v - 1];
          else if (mia.l1centre[v] == 2) xv -= l2.l1means[v - 1];
        }
        fit += xv * ec[q];
      }
      std::string row = idtext(j);
      row += veq::strfmt("%lf,%lf,%lf,", rec[ycol] - fit, fit, sigma);
      for (int k = 0; k < mc.nl1res; ++k) {
        int v = mia.l1use[k];
        double x = v >= 1 && v <= n1 ? rec[v - 1] : -99.0;
        // Non-linear runs: the values kept from the MDM's columns before the working layout.
        if (flags.pqlmodel && pqlwork.working && static_cast<size_t>(j) < pqlwork.extra.size())
          x = pqlwork.extra[j][static_cast<size_t>(i) * mc.nl1res + k];
        row += veq::strfmt("%lf,", x);
      }
      for (int k = 0; k < mc.nl2use; ++k)
        row += veq::strfmt("%lf,", l2.l2data[static_cast<size_t>(j) * counts.n2 + mia.l2use[k] - 1]);
      endrow(fp, row);
    }
  }
}

}  // namespace

void writeresidheader(FILE* fp, int level, int V, const veq::VarName13* names) {
  std::string h;
  int f = est.f;
  if (level == 1) {
    h = "L2ID,L1RESID,FITVAL,SIGMA,";
    for (int k = 0; k < mc.nl1res; ++k) {
      bool kept = flags.pqlmodel && pqlwork.working && static_cast<size_t>(k) < pqlwork.extranames.size();
      h += cut(kept ? pqlwork.extranames[k] : varnames.l1names[mia.l1use[k]]) + ",";
    }
    for (int k = 0; k < mc.nl2use; ++k) h += cut(varnames.l2names[mia.l2use[k]]) + ",";
  } else {
    h = "ID,NJ,CHIPCT,MDIST,";
    if (!flags.pqlmodel && settings.fixsigma2 == 0.0) h += "LNTOTVAR,OLSRSVAR,MDRSVAR,";
    for (int a = 0; a < f; ++a) h += veq::strfmt("EB%6.6s,", cut(names[est.randcoef[a]]).c_str());
    for (int a = 0; a < f; ++a) h += veq::strfmt("OL%6.6s,", cut(names[est.randcoef[a]]).c_str());
    for (int q = 0, k = 0; q < est.Q && k < V; ++q)
      if (keptcoef(q)) h += veq::strfmt("FV%6.6s,", cut(names[q]).c_str()), ++k;
    for (int q = 0, k = 0; q < est.Q && k < V; ++q)
      if (keptcoef(q)) h += veq::strfmt("EC%6.6s,", cut(names[q]).c_str()), ++k;
    for (int a = 0; a < f; ++a)
      for (int b = 0; b <= a; ++b)
        h += veq::strfmt("PV%s%s,", cut(names[est.randcoef[a]]).c_str(), cut(names[est.randcoef[b]]).c_str());
    if (!settings.fullml)
      for (int a = 0; a < f; ++a)
        for (int b = 0; b <= a; ++b)
          h += veq::strfmt("PVC%s%s,", cut(names[est.randcoef[a]]).c_str(), cut(names[est.randcoef[b]]).c_str());
    for (int k = 0; k < mc.nl2res; ++k) h += cut(varnames.l2names[mia.l2resuse[k]]) + ",";
  }
  endrow(fp, h);
}

void writeresidfiles() {
  if (settings.resfiltype != 2) notbuilt("Residual files in SYSTAT, SAS, SPSS and Stata formats");
  int f = est.f, Q = est.Q, F = est.F;
  long J = est.J;
  bool want2 = settings.resfil2 && f > 0;
  int V = 0;
  for (int q = 0; q < Q; ++q)
    if (keptcoef(q)) ++V;
  FILE* fp1 = settings.resfil1 ? openresid(settings.resfil1name) : nullptr;
  FILE* fp2 = want2 ? openresid(settings.resfil2name) : nullptr;
  if (fp1) writeresidheader(fp1, 1, V, mia.coefnames.data());
  if (fp2) writeresidheader(fp2, 2, V, mia.coefnames.data());
  if (fp1) writel1resid(fp1);
  bool failed = false;
  if (fp2) {
    bool varstats = !flags.pqlmodel && settings.fixsigma2 == 0.0;
    std::vector<double> S(J);
    l2residpass(S.data());
    std::vector<double> s = residvariances();
    std::vector<double> R = homvarterms(s);
    int f2 = f * f;
    std::vector<double> mdist(J, -99.0), Vj(f2), Vi(f2), work(std::max(3, f * (f + 1) / 2)), tmp(f);
    for (long j = 0; j < J; ++j) {
      const double* P = est.D.data() + static_cast<size_t>(j) * f2;
      for (int i = 0; i < f2; ++i) Vj[i] = est.T[i] - est.sigma2 * P[i];
      bool ok = est.nj[j] - f > 0;
      for (int a = 0; a < f && ok; ++a)
        if (Vj[a + a * f] < 0.0) ok = false;
      if (ok && veq::badcorr(f, Vj.data(), f)) ok = false;
      if (ok && !veq::posdefcheck(f, Vj.data(), nullptr, f)) ok = false;
      if (ok && veq::syminvdet(f, Vj.data(), Vi.data(), work.data(), f, f) != 0) ok = false;
      if (!ok) continue;
      const double* u = est.u.data() + static_cast<size_t>(j) * f;
      mv(f, f, Vi.data(), u, tmp.data());
      mdist[j] = dot(f, u, tmp.data());
    }
    std::vector<int> order(J), rank(J);
    for (long j = 0; j < J; ++j) order[j] = static_cast<int>(j);
    veq::sortindex(static_cast<int>(J), mdist.data(), order.data());
    for (long k = 0; k < J; ++k) rank[order[k]] = static_cast<int>(k) + 1;
    double lg = veq::lngamma(f / 2.0);
    std::vector<double> fv, Cj(f2), Aj(f2), M(static_cast<size_t>(f) * F), MV(static_cast<size_t>(f) * F),
        W(static_cast<size_t>(Q) * F), full(static_cast<size_t>(Q) * (F + cons.ndropped + 1));
    est.C.rewind();
    est.A.rewind();
    for (long j = 0; j < J; ++j) {
      veq::checkinterrupt();
      est.C.get(j, Cj.data());
      est.A.get(j, Aj.data());
      long nj = est.nj[j];
      if (nj <= 0) continue;  // a unit without level-1 cases gets no row
      fittedcoefs(j, fv);
      const double* u = est.u.data() + static_cast<size_t>(j) * f;
      std::string row = idtext(j) + veq::strfmt("%ld,", nj);
      double chipct = -99.0;
      if (mdist[j] != -99.0) {
        int err = 0;
        chipct = veq::chisqpct((rank[j] - 0.5) / static_cast<double>(J), f, lg, &err);
        if (err) chipct = -99.0;
      }
      if (mdist[j] == -99.0 || chipct == -99.0) failed = true;
      row += num(chipct) + num(mdist[j]);
      if (varstats) {
        double lnt = est.Sj[j] > 0.0 && nj > 1
                         ? 0.5 * std::log(est.Sj[j] / (nj - 1) + 1.0 / static_cast<double>(nj - 1))
                         : -99.0;
        double mdr = -99.0;
        if (!veq::ismissing(S[j]) && S[j] > 0.0 && nj - f >= 1) mdr = 0.5 * std::log(S[j] + 1.0 / static_cast<double>(nj - f));
        if (lnt == -99.0 || R[j] == -99.0 || mdr == -99.0) failed = true;
        row += num(lnt) + num(R[j]) + num(mdr);
      }
      for (int a = 0; a < f; ++a) row += veq::strfmt("%lf,", u[a]);
      const double* bols = est.beta.data() + static_cast<size_t>(j) * f;
      for (int a = 0; a < f; ++a) {
        double ol = veq::ismissing(bols[0]) ? -99.0 : bols[a] - fv[est.randcoef[a]];
        if (ol == -99.0) failed = true;
        row += num(ol);
      }
      for (int q = 0; q < Q; ++q)
        if (keptcoef(q)) row += veq::strfmt("%lf,", fv[q]);
      std::vector<double> ec(fv);
      for (int a = 0; a < f; ++a) ec[est.randcoef[a]] += u[a];
      for (int q = 0; q < Q; ++q)
        if (keptcoef(q)) row += veq::strfmt("%lf,", ec[q]);
      const double* P = est.D.data() + static_cast<size_t>(j) * f2;
      for (int a = 0; a < f; ++a)
        for (int b = 0; b <= a; ++b) row += veq::strfmt("%lf,", est.sigma2 * P[a + b * f]);
      if (!settings.fullml) {
        // M_j = (I - C_j A_j) W_j^R; PVC = sigma2 (C_j + M_j Vg M_j').
        designrow(F, Q, j, full.data(), W.data());
        std::vector<double> CA(f2);
        mm(f, f, f, Cj.data(), Aj.data(), CA.data());
        for (int a = 0; a < f; ++a)
          for (int c = 0; c < F; ++c) {
            double s = W[c + static_cast<size_t>(est.randcoef[a]) * F];
            for (int k = 0; k < f; ++k) s -= CA[a + k * f] * W[c + static_cast<size_t>(est.randcoef[k]) * F];
            M[a + static_cast<size_t>(c) * f] = s;
          }
        mm(f, F, F, M.data(), est.Vg.data(), MV.data());
        for (int a = 0; a < f; ++a)
          for (int b = 0; b <= a; ++b) {
            double s = Cj[a + b * f];
            for (int c = 0; c < F; ++c) s += MV[a + static_cast<size_t>(c) * f] * M[b + static_cast<size_t>(c) * f];
            row += veq::strfmt("%lf,", est.sigma2 * s);
          }
      }
      for (int k = 0; k < mc.nl2res; ++k)
        row += veq::strfmt("%lf,", l2.l2data[static_cast<size_t>(j) * counts.n2 + mia.l2resuse[k] - 1]);
      endrow(fp2, row);
    }
  }
  if (fp1 && std::fclose(fp1) != 0) veq::fatalexit(5);
  if (fp2 && std::fclose(fp2) != 0) veq::fatalexit(5);
  if (failed && veq::outfile) {
    veq::outnewline(veq::outfile);
    veq::outnewline(veq::outfile);
    std::fprintf(veq::outfile, "A residual file, called %s, has been created.  Note, some statistics\n",
                 settings.resfil2name.c_str());
    veq::outnewline(veq::outfile);
    std::fprintf(veq::outfile, "could not be computed and a value of -99 has been entered. These should be");
    veq::outnewline(veq::outfile);
    std::fprintf(veq::outfile, "recoded to 'missing values' before any analyses are performed.");
    veq::outnewline(veq::outfile);
  }
}

}  // namespace veq2
