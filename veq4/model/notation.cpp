/*
 * Chooses the symbols and matrix names printed in equations and tables, turns stored name slots
 * into printable strings and writes the centring notes. setsymbols copies one row of the constant
 * tables into the shared notation, so it has to run once mdm.mdmtype is known and before a report
 * reads notation. varname checks its bounds and hands the slot to namestr, which centernote also
 * uses for its names.
 */
#include "veq4/model/notation.h"

#include <cstdio>

#include "common/report/notation.h"
#include "common/report/output.h"
#include "veq4/model/runstate.h"

namespace veq4 {

namespace {

// One column of the symbol tables: coefficients, random effects and variance names, level 1 first.
struct Symbols {
  const char* coef[4];
  const char* resid[4];
  const char* var[4];
};

// Cross-sectional or longitudinal data, then data with a measurement model at level 1.
constexpr Symbols kText[2] = {
    {{"P", "B", "G", "D"}, {"e", "r", "u", "v"}, {"sigma^2", "tau(pi)", "tau(beta)", "tau(gamma)"}},
    {{"Psi", "P", "B", "G"}, {"eps", "e", "r", "u"}, {"sigma^2(epsilon)", "sigma^2(e)", "tau(pi)", "tau(beta)"}},
};
constexpr Symbols kHtml[2] = {
    {{"<i>&pi;</i>", "<i>&beta;</i>", "<i>&gamma;</i>", "<i>&delta;</i>"},
     {"<i>e</i>", "<i>r</i>", "<i>u</i>", "<i>v</i>"},
     {"&sigma;<sup><small>2</small></sup>", "&tau;<sub><small>&pi;</small></sub>",
      "&tau;<sub><small>&beta;</small></sub>", "&tau;<sub><small>&gamma;</small></sub>"}},
    {{"<i>&psi;</i>", "<i>&pi;</i>", "<i>&beta;</i>", "<i>&gamma;</i>"},
     {"<i>&epsilon;</i>", "<i>e</i>", "<i>r</i>", "<i>u</i>"},
     {"&sigma;<sup><small>2</small></sup><sub><small>&epsilon;</small></sub>",
      "&sigma;<sup><small>2</small></sup><sub><small>e</small></sub>", "&tau;<sub><small>&pi;</small></sub>",
      "&tau;<sub><small>&beta;</small></sub>"}},
};
constexpr const char* kSubscripts[4] = {"ijkl", "mijk", "tijk", "mtij"};
constexpr const char* kMeans[4] = {"level-2", "level-3", "level-4", "grand"};

}  // namespace

std::string namestr(const veq::VarName13& slot) {
  veq::VarName13 copy = slot;
  // The terminator goes into a copy, so a slot filled to its end still makes a C string and the
  // stored name stays as read.
  copy.c[12] = '\0';
  return veq::cutname(copy.c);
}

std::string varname(int l, int v) {
  if (l < 0 || l >= kLevels || v < 0 || static_cast<size_t>(v) >= mdm.names[l].size()) return {};
  return namestr(mdm.names[l][static_cast<size_t>(v)]);
}

void setsymbols() {
  const int type = veq::symboltype(mdm.mdmtype);
  // Types 1 and 3 take the second row, where symbols move down a level: in text, type 1 gives Psi,
  // P, B, G and type 0 gives P, B, G, D.
  const int measure = (type == 1 || type == 3) ? 1 : 0;
  const Symbols& s = veq::symbolset(kText, kHtml, measure);
  for (int l = 0; l < kLevels; ++l) {
    notation.coef[l] = s.coef[l];
    notation.resid[l] = s.resid[l];
  }
  notation.sigma2name = s.var[0];
  for (int k = 0; k < 3; ++k) notation.tauname[k] = s.var[k + 1];
  notation.subscripts = kSubscripts[type];
}

void centernote(int n, const std::vector<int>& codes, const std::vector<veq::VarName13>& names) {
  FILE* fp = veq::outfile;
  if (!fp) return;
  // Counting comes first because the line break precedes the names and the verb depends on their
  // number. Codes 0 and 1 write nothing.
  for (int code = 2; code <= 5; ++code) {
    int count = 0;
    for (int v = 0; v <= n && v < static_cast<int>(codes.size()); ++v)
      if (codes[static_cast<size_t>(v)] == code) ++count;
    if (count == 0) continue;
    veq::outnewline(fp);
    for (int v = 0; v <= n && v < static_cast<int>(codes.size()); ++v)
      if (codes[static_cast<size_t>(v)] == code && static_cast<size_t>(v) < names.size())
        std::fprintf(fp, "%s ", namestr(names[static_cast<size_t>(v)]).c_str());
    std::fprintf(fp, "%s been centered around the %s mean.\n", count == 1 ? "has" : "have", kMeans[code - 2]);
  }
}

}  // namespace veq4
