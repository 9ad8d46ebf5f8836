// Results of the known-variance analysis written after its iterations: the exploratory table of
// candidate level-2 predictors and the level-2 residual file in SYSTAT command form.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/stats/distrib.h"
#include "common/run/fatal.h"
#include "common/run/interrupt.h"
#include "common/io/names.h"
#include "common/io/outfiles.h"
#include "common/report/output.h"
#include "common/report/strfmt.h"
#include "veq2/model/modelspec.h"
#include "veq2/model/mdmstate.h"
#include "veq2/nonlinear/vknown.h"

namespace veq2 {

using veq::htmlmode;
using veq::outfile;

namespace {

// The longest data line SYSTAT reads (LRECL=255); longer lines are wrapped at this many values.
constexpr int kLrecl = 255;
constexpr int kWrapValues = 7;

void rule() {
  std::fprintf(outfile, "%s%s\n", htmlmode ? "&nbsp;" : " ", std::string(77, '-').c_str());
}

// The count groups of one record line in the format statement: "%2ld*#w" when the line fits
// in LRECL, else one "/"-separated group per wrapped line of kWrapValues values.
std::string formatgroups(long count, int width) {
  if (count * width <= kLrecl) return veq::strfmt("%2ld*#%d", count, width);
  std::string s;
  for (long k = 0; k < count; k += kWrapValues) {
    if (k > 0) s += "/";
    s += veq::strfmt("%2ld*#%d", std::min<long>(kWrapValues, count - k), width);
  }
  return s;
}

// count values with fmt, each line of at most kWrapValues values when the whole line would
// exceed LRECL; every line ends with a newline.
void valuelines(FILE* fp, const double* v, long count, int width, const char* fmt) {
  const bool wrap = count * width > kLrecl;
  for (long k = 0; k < count; ++k) {
    std::fprintf(fp, fmt, v[k]);
    if (wrap && (k + 1) % kWrapValues == 0 && k + 1 < count) std::fprintf(fp, "\n");
  }
  std::fprintf(fp, "\n");
}

// The name of a coefficient without leading blanks, cut at its first blank.
std::string trimmed(const veq::VarName13& n) {
  char s[13];
  std::memcpy(s, n.c, 13);
  s[12] = '\0';
  veq::cutname(s);
  return s;
}

}  // namespace

void vkexploratory() {
  const VknownData& d = vkdata;
  if (!outfile) return;
  const int Q = d.Q, n2 = counts.n2;
  const long J = d.J;
  const double n = static_cast<double>(d.n);
  // 1. Heading.
  // A form feed is not a character of an HTML page.
  std::fprintf(outfile, "%s Exploratory Analysis: estimated level-2 coefficients and their standard errors\n",
               htmlmode ? "" : "\f");
  std::fprintf(outfile, "         obtained by regressing EB residuals on level-2 predictors selected for\n");
  std::fprintf(outfile, "         possible inclusion in subsequent VEQ runs\n\n");
  rule();
  std::fprintf(outfile, " Level-1 Coefficient      Potential Level-2 Predictors\n");
  rule();
  // 2. Level-2 means over the usable units.
  std::vector<double> xbar(static_cast<size_t>(n2), 0.0);
  for (long j = 0; j < J; ++j)
    if (d.usable[static_cast<size_t>(j)])
      for (int v = 0; v < n2; ++v) xbar[static_cast<size_t>(v)] += l2.l2data[static_cast<size_t>(j) * n2 + v];
  for (double& x : xbar) x /= n;
  // 3-4. Each coefficient with candidates.
  for (int k = 0; k < Q; ++k) {
    const int c = mia.nl2extra[k];
    if (c <= 0) continue;
    double ubar = 0.0;
    for (long j = 0; j < J; ++j)
      if (d.usable[static_cast<size_t>(j)]) ubar += d.u[static_cast<size_t>(j) * Q + k];
    ubar /= n;
    std::vector<double> b(c), se(c), tv(c);
    for (int m = 0; m < c; ++m) {
      const int v = mia.l2extra[static_cast<size_t>(k) * 12 + m] - 1;
      double sxy = 0.0, sxx = 0.0;
      for (long j = 0; j < J; ++j) {
        if (!d.usable[static_cast<size_t>(j)]) continue;
        const double x = l2.l2data[static_cast<size_t>(j) * n2 + v] - xbar[static_cast<size_t>(v)];
        sxy += (d.u[static_cast<size_t>(j) * Q + k] - ubar) * x;
        sxx += x * x;
      }
      const double bb = sxy / sxx;
      double rss = 0.0;
      for (long j = 0; j < J; ++j) {
        if (!d.usable[static_cast<size_t>(j)]) continue;
        const double x = l2.l2data[static_cast<size_t>(j) * n2 + v] - xbar[static_cast<size_t>(v)];
        const double e = d.u[static_cast<size_t>(j) * Q + k] - ubar - x * bb;
        rss += e * e;
      }
      const double s2 = d.n <= 2 ? 1.0e-7 : rss / (n - 2.0);
      b[m] = bb;
      se[m] = std::sqrt(s2 / sxx);
      tv[m] = bb / se[m];
    }
    for (int m0 = 0; m0 < c; m0 += 6) {
      const int m1 = std::min(c, m0 + 6);
      std::fprintf(outfile, "\n%s", std::string(25, ' ').c_str());
      for (int m = m0; m < m1; ++m)
        std::fprintf(outfile, " %8.8s", varnames.l2names[static_cast<size_t>(mia.l2extra[static_cast<size_t>(k) * 12 + m])].c);
      veq::outnewline(outfile);
      std::fprintf(outfile, " %8.8s, B%1d\n", mia.coefnames[static_cast<size_t>(k)].c, k);
      const char* labels[3] = {"    Coefficient         ", "    Standard Error      ", "    t value             "};
      const std::vector<double>* rows[3] = {&b, &se, &tv};
      for (int r = 0; r < 3; ++r) {
        std::fprintf(outfile, "%s", labels[r]);
        for (int m = m0; m < m1; ++m) std::fprintf(outfile, " %8.3f", (*rows[r])[static_cast<size_t>(m)]);
        veq::outnewline(outfile);
      }
    }
  }
}

void vkresidfile() {
  const VknownData& d = vkdata;
  const int Q = d.Q, n2 = counts.n2;
  const long J = d.J;
  const size_t QQ = static_cast<size_t>(Q) * Q;
  const int nres = mc.nl2res;
  FILE* fp = veq::openoutput(settings.resfil2name, "w");
  // 1-4. The SYSTAT commands and the names of the columns.
  std::fprintf(fp, "SAVE RESFIL2\nLRECL=255\nINPUT (ID$,CHIPCT,MDIST,\n");
  std::vector<std::string> names;
  for (int k = 0; k < Q; ++k) names.push_back(trimmed(mia.coefnames[static_cast<size_t>(k)]));
  for (const char* pre : {"EB", "OL", "FV"}) {
    for (int k = 0; k < Q; ++k) std::fprintf(fp, "%s%6.6s,", pre, names[static_cast<size_t>(k)].c_str());
    std::fprintf(fp, "\n");
  }
  for (int m = 0; m < nres; ++m) {
    std::fprintf(fp, "%8.8s, ", varnames.l2names[static_cast<size_t>(mia.l2resuse[static_cast<size_t>(m)])].c);
    if (m % 7 == 0) std::fprintf(fp, "\n");
  }
  std::fprintf(fp, "\n");
  // Without level-2 variables the file has no line for them, and the format no group.
  const std::string q = formatgroups(Q, 11);
  std::fprintf(fp, "),($12,2*#11,/%s/%s/%s", q.c_str(), q.c_str(), q.c_str());
  if (nres > 0) std::fprintf(fp, ",/%s", formatgroups(nres, 12).c_str());
  std::fprintf(fp, ")\nRUN\n");

  // 5. Mahalanobis distances and their chi-square percentiles.
  std::vector<double> mdist(static_cast<size_t>(J), -99.0), chipct(static_cast<size_t>(J), -99.0);
  std::vector<int> valid;
  for (long j = 0; j < J; ++j) {
    if (!d.usable[static_cast<size_t>(j)]) continue;
    const double* D = d.Dinv.data() + static_cast<size_t>(j) * QQ;
    if (D[0] == -99.0) continue;
    const double* u = d.u.data() + static_cast<size_t>(j) * Q;
    double s = 0.0;
    for (int c = 0; c < Q; ++c)
      for (int r = 0; r < Q; ++r) s += u[r] * D[r + c * Q] * u[c];
    mdist[static_cast<size_t>(j)] = s;
    valid.push_back(static_cast<int>(j));
  }
  // Only the units with a distance are ranked, among themselves.
  const int m = static_cast<int>(valid.size());
  std::vector<double> vals(static_cast<size_t>(m));
  std::vector<int> order(static_cast<size_t>(m));
  for (int i = 0; i < m; ++i) {
    vals[static_cast<size_t>(i)] = mdist[static_cast<size_t>(valid[static_cast<size_t>(i)])];
    order[static_cast<size_t>(i)] = i;
  }
  veq::sortindex(m, vals.data(), order.data());
  const double lg = veq::lngamma(Q / 2.0);
  for (int l = 0; l < m; ++l) {
    int err = 0;
    const double x = veq::chisqpct((l + 0.5) / static_cast<double>(m), Q, lg, &err);
    chipct[static_cast<size_t>(valid[static_cast<size_t>(order[static_cast<size_t>(l)])])] = err ? -99.0 : x;
  }
  // 6. Four or five lines per usable unit, in file order.
  std::vector<double> ols(static_cast<size_t>(Q)), l2v(static_cast<size_t>(nres));
  for (long j = 0; j < J; ++j) {
    veq::checkinterrupt();
    if (!d.usable[static_cast<size_t>(j)]) continue;
    std::fprintf(fp, "%12.12s%11.4lf%11.4lf\n", d.ids[static_cast<size_t>(j)].c, chipct[static_cast<size_t>(j)],
                 mdist[static_cast<size_t>(j)]);
    const double* b = d.bhat.data() + static_cast<size_t>(j) * Q;
    const double* fit = d.fit.data() + static_cast<size_t>(j) * Q;
    for (int k = 0; k < Q; ++k) ols[static_cast<size_t>(k)] = b[k] - fit[k];
    valuelines(fp, d.u.data() + static_cast<size_t>(j) * Q, Q, 11, "%11.4lf");
    valuelines(fp, ols.data(), Q, 11, "%11.4lf");
    valuelines(fp, fit, Q, 11, "%11.4lf");
    if (nres > 0) {
      for (int k = 0; k < nres; ++k)
        l2v[static_cast<size_t>(k)] = l2.l2data[static_cast<size_t>(j) * n2 + mia.l2resuse[static_cast<size_t>(k)] - 1];
      valuelines(fp, l2v.data(), nres, 12, "%12.5f");
    }
  }
  // 7.
  veq::closeoutput(fp);
}

}  // namespace veq2
