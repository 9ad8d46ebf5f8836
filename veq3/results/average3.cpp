/*
 * Pools the runs of a plausible value or multiple imputation analysis and reports the averages.
 * writemirecord stores a run as a binary record, readstatefile loads the successful runs,
 * miaverages forms means and total variances, and miaveragereport prints them, calling avgfixed to
 * pool the gammas. Records carry no sizes or field names, so writer, reader and mirecordbytes must
 * keep the same field order and use the same MiDims.
 */
#include "veq3/results/average3.h"

#include <strings.h>

#include <climits>
#include <cmath>
#include <cstring>

#include "common/io/binio.h"
#include "common/run/fatal.h"
#include "common/io/outfiles.h"
#include "common/report/output.h"
#include "common/stats/rubin.h"

namespace veq3 {

using veq::outfile;

// The extension is cut only when the last dot follows the last slash: "run.v1/out" and
// "run.v1/out.txt" both give "run.v1/out.avg".
std::string avgname(const std::string& out, int html) {
  size_t slash = out.find_last_of("/\\");
  size_t dot = out.find_last_of('.');
  bool hasext = dot != std::string::npos && (slash == std::string::npos || dot > slash);
  return (hasext ? out.substr(0, dot) : out) + (html ? "_avg.html" : ".avg");
}

// Copies the listing to avgpath line by line and puts avgpath after the "= " of lines that start
// with the key, ignoring case. The listing must be open for reading as well as writing; its
// position is kept and restored.
void avgoutname(FILE* listing, const std::string& avgpath) {
  std::fflush(listing);
  long pos = std::ftell(listing);
  std::rewind(listing);
  FILE* avg = veq::openoutput(avgpath, "w");
  static const char kKey[] = "  Output file name";
  std::string line;
  int c;
  auto flush = [&]() {
    if (strncasecmp(line.c_str(), kKey, sizeof kKey - 1) == 0) {
      size_t eq = line.find("= ", sizeof kKey - 1);
      if (eq != std::string::npos) line = line.substr(0, eq + 2) + avgpath + "\n";
    }
    std::fputs(line.c_str(), avg);
    line.clear();
  };
  while ((c = std::fgetc(listing)) != EOF) {
    line += static_cast<char>(c);
    if (c == '\n') flush();
  }
  if (!line.empty()) flush();
  veq::closeoutput(avg);
  std::clearerr(listing);
  std::fseek(listing, pos, SEEK_SET);
}

namespace {

// Writes exactly n values, filling up with zeros, so a record keeps its fixed length when a run
// left a vector empty or short.
void putvec(FILE* fp, const std::vector<double>& v, size_t n) {
  for (size_t i = 0; i < n; ++i) veq::put_f64(fp, i < v.size() ? v[i] : 0.0);
}
std::vector<double> getvec(FILE* fp, size_t n) {
  std::vector<double> v(n);
  for (double& x : v) x = veq::get_f64(fp);
  return v;
}
size_t sq(int n) { return static_cast<size_t>(n) * n; }

}  // namespace

void writemirecord(FILE* fp, const MiDims& d, const MiRecord& r) {
  veq::put_i32(fp, r.nrel2);
  veq::put_i32(fp, r.nrel3);
  veq::put_f64(fp, r.sigma2);
  veq::put_f64(fp, r.deviance);
  if (d.fisher) veq::put_f64(fp, r.s2var);
  putvec(fp, r.taupi, sq(d.n2));
  putvec(fp, r.taubeta, sq(d.n3));
  if (d.fisher) putvec(fp, r.fisher, sq(d.fisherorder()));
  putvec(fp, r.rel2, d.n2);
  putvec(fp, r.rel3, d.n3);
  putvec(fp, r.gamma, d.g);
  putvec(fp, r.V, sq(d.g));
  putvec(fp, r.Vr, sq(d.g));
  veq::put_i32(fp, r.nchi2);
  veq::put_i32(fp, r.nchi3);
  putvec(fp, r.chi2, d.n2);
  putvec(fp, r.chi3, d.n3);
  if (d.popavg) {
    putvec(fp, r.pagamma, d.g);
    putvec(fp, r.paV, sq(d.g));
    putvec(fp, r.paVr, sq(d.g));
  }
}

// Example: n2 = n3 = g = 1 without fisher and popavg gives 24 + 8 * 4 = 56 bytes up to the
// reliabilities, then 24 + 8 + 16 more, 104 in all.
long mirecordbytes(const MiDims& d) {
  const long n2 = d.n2, n3 = d.n3, g = d.g, fo = d.fisher ? d.fisherorder() : 0;
  long n = 4 + 4 + 8 + 8 + (d.fisher ? 8 : 0) + 8 * (n2 * n2 + n3 * n3 + fo * fo + n2 + n3);
  n += 8 * (g + 2 * g * g) + 4 + 4 + 8 * (n2 + n3);
  if (d.popavg) n += 8 * (g + 2 * g * g);
  return n;
}

MiRecord readmirecord(FILE* fp, const MiDims& d) {
  MiRecord r;
  r.nrel2 = veq::get_i32(fp);
  r.nrel3 = veq::get_i32(fp);
  r.sigma2 = veq::get_f64(fp);
  r.deviance = veq::get_f64(fp);
  if (d.fisher) r.s2var = veq::get_f64(fp);
  r.taupi = getvec(fp, sq(d.n2));
  r.taubeta = getvec(fp, sq(d.n3));
  if (d.fisher) r.fisher = getvec(fp, sq(d.fisherorder()));
  r.rel2 = getvec(fp, d.n2);
  r.rel3 = getvec(fp, d.n3);
  r.gamma = getvec(fp, d.g);
  r.V = getvec(fp, sq(d.g));
  r.Vr = getvec(fp, sq(d.g));
  r.nchi2 = veq::get_i32(fp);
  r.nchi3 = veq::get_i32(fp);
  r.chi2 = getvec(fp, d.n2);
  r.chi3 = getvec(fp, d.n3);
  if (d.popavg) {
    r.pagamma = getvec(fp, d.g);
    r.paV = getvec(fp, sq(d.g));
    r.paVr = getvec(fp, sq(d.g));
  }
  return r;
}

// With pv the file has no header: count comes from the caller and the runs are all taken as
// successful. Otherwise the file begins with its own count, which replaces the caller's, and 128
// flag bytes.
MiSeries readstatefile(FILE* fp, const MiDims& d, int pv, int count, int currentrun, int success) {
  MiSeries s;
  std::rewind(fp);
  unsigned char flags[128] = {};
  if (pv) {
    std::memset(flags, 1, sizeof flags);
  } else {
    count = veq::get_i32(fp);
    if (count < 0 || count > 128) veq::fatalexit(veq::kExitEof, "The state file of the imputation series is damaged.");
    veq::get_bytes(fp, flags, sizeof flags);
    // A success reported by the caller counts even when the flag in the file is still 0.
    if (success && currentrun >= 0 && currentrun < 128) flags[currentrun] = 1;
  }
  for (int i = 0; i < count && i < 128; ++i) {
    // A failed run has no record in the file; reading one here would shift the data of the later
    // runs.
    if (!flags[i]) {
      s.failed.push_back(i);
      continue;
    }
    s.runs.push_back(readmirecord(fp, d));
  }
  return s;
}

// Packs both lower triangles row by row, TauPi first: n2 = 2 and n3 = 1 give 3 + 1 = 4 values.
// miaverages uses these positions as indices into the Fisher block, so the two orders must match.
std::vector<double> packtaubeta(const std::vector<double>& taupi, int n2, const std::vector<double>& taubeta, int n3) {
  std::vector<double> out;
  for (int i = 0; i < n2; ++i)
    for (int j = 0; j <= i; ++j) out.push_back(taupi[i + sq(1) * j * n2]);
  for (int i = 0; i < n3; ++i)
    for (int j = 0; j <= i; ++j) out.push_back(taubeta[i + sq(1) * j * n3]);
  return out;
}

MiFixed avgfixed(const std::vector<std::vector<double>>& rungammas, const std::vector<double>& w,
                 const std::vector<double>& wr, const std::vector<int>& owndf) {
  MiFixed f;
  int M = static_cast<int>(rungammas.size());
  f.M = M;
  if (M == 0) return f;
  int g = static_cast<int>(rungammas[0].size());
  std::vector<double> q;
  for (const auto& r : rungammas) q.insert(q.end(), r.begin(), r.end());
  veq::RubinPool p = veq::rubinpool(M, g, q.data(), nullptr);
  f.gamma = p.qbar;
  // With one run there is no between-run variance: the totals are the within values.
  double fac = M > 1 ? 1.0 + 1.0 / M : 0.0;
  // An empty wr or the -1e36 marker leaves Tr, dfr and Trm empty, which the report takes as no
  // robust results.
  bool robust = !wr.empty() && wr[0] > -1e34;
  f.T.resize(g);
  f.df.resize(g);
  if (robust) {
    f.Tr.resize(g);
    f.dfr.resize(g);
  }
  for (int i = 0; i < g; ++i) {
    size_t ii = i + sq(1) * i * g;
    double c = fac * p.B[ii];
    long own = static_cast<size_t>(i) < owndf.size() ? owndf[i] : LONG_MAX / 2;
    f.T[i] = w[ii] + c;
    f.df[i] = static_cast<int>(veq::rubindf(M, w[ii], c, own));
    if (robust) {
      f.Tr[i] = wr[ii] + c;
      f.dfr[i] = static_cast<int>(veq::rubindf(M, wr[ii], c, own));
    }
  }
  f.Tm.resize(sq(g));
  for (size_t e = 0; e < f.Tm.size(); ++e) f.Tm[e] = w[e] + fac * p.B[e];
  if (robust) {
    f.Trm.resize(sq(g));
    for (size_t e = 0; e < f.Trm.size(); ++e) f.Trm[e] = wr[e] + fac * p.B[e];
  }
  return f;
}

MiAverages miaverages(const MiSeries& s, const MiDims& d) {
  MiAverages a;
  int M = static_cast<int>(s.runs.size());
  a.M = M;
  if (M == 0) return a;
  MiRecord& m = a.mean;
  auto addv = [](std::vector<double>& sum, const std::vector<double>& v) {
    if (sum.size() < v.size()) sum.resize(v.size(), 0.0);
    for (size_t i = 0; i < v.size(); ++i) sum[i] += v[i];
  };
  long nrel2 = 0, nrel3 = 0, nchi2 = 0, nchi3 = 0;
  a.robust = a.parobust = 1;
  a.s2ok = d.fisher;
  for (const MiRecord& r : s.runs) {
    nrel2 += r.nrel2;
    nrel3 += r.nrel3;
    nchi2 += r.nchi2;
    nchi3 += r.nchi3;
    m.sigma2 += r.sigma2;
    m.deviance += r.deviance;
    // A run without a sampling variance of sigma2 stops the Fisher blocks from being added.
    if (d.fisher && r.s2var == 0.0) a.s2ok = 0;
    // Once s2ok drops to 0 it stays 0. Sums from earlier runs may remain in m.s2var and m.fisher
    // but cover only part of the runs, so use them only when s2ok is set.
    if (a.s2ok) {
      m.s2var += r.s2var;
      addv(m.fisher, r.fisher);
    }
    addv(m.taupi, r.taupi);
    addv(m.taubeta, r.taubeta);
    addv(m.rel2, r.rel2);
    addv(m.rel3, r.rel3);
    addv(m.gamma, r.gamma);
    addv(m.V, r.V);
    // One run without a robust matrix withdraws the robust average altogether, since a sum over
    // fewer runs divided by M would come out too small.
    if (r.Vr.empty() || r.Vr[0] < -1e34) a.robust = 0;
    else addv(m.Vr, r.Vr);
    addv(m.chi2, r.chi2);
    addv(m.chi3, r.chi3);
    if (d.popavg) {
      addv(m.pagamma, r.pagamma);
      addv(m.paV, r.paV);
      if (r.paVr.empty() || r.paVr[0] < -1e34) a.parobust = 0;
      else addv(m.paVr, r.paVr);
    }
  }
  auto div = [M](std::vector<double>& v) {
    for (double& x : v) x /= M;
  };
  m.nrel2 = static_cast<int>(nrel2 / M);
  m.nrel3 = static_cast<int>(nrel3 / M);
  m.nchi2 = static_cast<int>(nchi2 / M);
  m.nchi3 = static_cast<int>(nchi3 / M);
  m.sigma2 /= M;
  m.deviance /= M;
  m.s2var /= M;
  for (auto* v : {&m.fisher, &m.taupi, &m.taubeta, &m.rel2, &m.rel3, &m.gamma, &m.V, &m.Vr, &m.chi2, &m.chi3,
                  &m.pagamma, &m.paV, &m.paVr})
    div(*v);
  // The factor is the mean sigma2. It goes in here because avgfixed adds the between-run variance
  // of the gammas to these matrices as they stand, so both must be on one scale.
  for (auto* v : {&m.V, &m.Vr, &m.paV, &m.paVr})
    for (double& x : *v) x *= m.sigma2;
  // The marker is set after the scaling: with sigma2 = 0.001, -1e36 would become -1e33, which
  // avgfixed would take for a real matrix.
  if (!a.robust) m.Vr.assign(sq(d.g), 0.0), m.Vr[0] = -1e36;
  if (d.popavg && !a.parobust) m.paVr.assign(sq(d.g), 0.0), m.paVr[0] = -1e36;
  // Total variances of sigma2 and of the tau elements: W + (1 + 1/M) B; with one run B is not formed.
  if (a.s2ok && m.s2var != 0.0) {
    // fac also holds the divisor M - 1 of the between-run variance, so b and B stay plain sums.
    // Runs with sigma2 4 and 6 give b = 2 and fac = 1.5, adding 3 to s2var. With one run, dividing
    // by M - 1 = 0 would end in NaN.
    double fac = M > 1 ? (1.0 + 1.0 / M) / (M - 1) : 0.0;
    double b = 0.0;
    for (const MiRecord& r : s.runs) b += (r.sigma2 - m.sigma2) * (r.sigma2 - m.sigma2);
    a.s2se = std::sqrt(m.s2var + fac * b);
    std::vector<double> q = packtaubeta(m.taupi, d.n2, m.taubeta, d.n3);
    int v = static_cast<int>(q.size());
    std::vector<double> B(sq(v), 0.0);
    for (const MiRecord& r : s.runs) {
      std::vector<double> dd = packtaubeta(r.taupi, d.n2, r.taubeta, d.n3);
      for (int i = 0; i < v; ++i) dd[i] -= q[i];
      for (int i = 0; i < v; ++i)
        for (int j = 0; j < v; ++j) B[i + sq(1) * j * v] += dd[i] * dd[j];
    }
    a.tause.resize(v);
    for (int i = 0; i < v; ++i) {
      double t = m.fisher[i + sq(1) * i * v] + fac * B[i + sq(1) * i * v];
      a.tause[i] = t > 0.0 ? std::sqrt(t) : 0.0;
    }
  }
  return a;
}

void miaveragereport(const MiReportInput& in, const MiAverages& a, const MiSeries& s, const MiDims& d,
                     const MiTables& tables) {
  if (!outfile) return;
  auto br = [] { veq::outnewline(outfile); };
  if (in.pv) {
    std::fputs(veq::htmlmode ? "<h2>The Averaged Results for this Plausible Value Run</h2>\n"
                             : "\fTHE AVERAGED RESULTS FOR THIS PLAUSIBLE VALUE RUN\n",
               outfile);
  } else {
    std::fputs(veq::htmlmode ? "<h2>The Averaged Results for this Multiple Imputation Run</h2>\n"
                             : "\fTHE AVERAGED RESULTS FOR THIS MULTIPLE IMPUTATION RUN\n",
               outfile);
    if (!in.failed.empty()) {
      std::fputs("\nThese results do not reflect the failed sub ", outfile);
      std::fputs(in.failed.size() == 1 ? "analysis: " : "analyses: ", outfile);
      for (int f : in.failed) std::fprintf(outfile, "%d ", f + 1);
      br();
      br();
    }
  }
  if (a.M == 0) return;  // nothing succeeded: nothing to average
  if (a.M < 2) {
    std::fputs("Note: fewer than two analyses succeeded; between-run variances and Rubin's degrees of", outfile);
    br();
    std::fputs("freedom cannot be formed. The results below are those of the one analysis.", outfile);
    br();
  }
  const MiRecord& m = a.mean;
  if (in.fixedsigma2 == 0.0) {
    std::fprintf(outfile, " %s = %12.5lf", in.sigma2name.c_str(), m.sigma2);
    br();
    if (d.fisher) {
      if (!a.s2ok) {
        br();
        std::fprintf(outfile, "Standard errors for %s,%s,%s are not computable.", in.sigma2name.c_str(),
                     in.taupiname.c_str(), in.taubetaname.c_str());
        br();
      } else if (m.s2var != 0.0) {
        br();
        std::fprintf(outfile, " Standard Error of %s = %12.5lf", in.sigma2name.c_str(), a.s2se);
        br();
      }
    }
  }
  // Tables that need the engine's counts are left out when the run ended before they existed.
  bool counts = !in.owndf.empty();
  if (tables.taus) tables.taus(a);
  auto fixedpart = [&](const std::vector<double>& w, const std::vector<double>& wr, bool pa) {
    std::vector<std::vector<double>> rg;
    for (const MiRecord& r : s.runs) rg.push_back(pa ? r.pagamma : r.gamma);
    MiFixed f = avgfixed(rg, w, wr, in.owndf);
    if (!counts) return;
    int kind = in.pv ? 4 : 14;
    if (tables.fixedeffects) tables.fixedeffects(kind, f.gamma, f.T, f.df);
    if (tables.hypotheses) tables.hypotheses(f.gamma, f.Tm);
    // When there are no robust results, an imputation run says so in the listing, while a
    // plausible value run just leaves the tables out.
    if (!f.Tr.empty()) {
      if (tables.fixedeffects) tables.fixedeffects(in.pv ? 7 : 15, f.gamma, f.Tr, f.dfr);
      if (tables.hypotheses) tables.hypotheses(f.gamma, f.Trm);
    } else if (!in.pv) {
      std::fputs("\nThe robust standard errors cannot be computed for this model.\n", outfile);
    }
  };
  fixedpart(m.V, m.Vr, false);
  if (counts && tables.chisquares) tables.chisquares(a);
  if (d.popavg) {
    // This hook must run before the second set of tables, which reuses the table kinds of the
    // first and cannot be told apart by them.
    if (tables.markpopavg) tables.markpopavg();
    fixedpart(m.paV, m.paVr, true);
  }
}

}  // namespace veq3
