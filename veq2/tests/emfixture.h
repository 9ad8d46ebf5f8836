// A linear two-level model set up in the run's globals from a CSV file of the tests' data, so
// that the estimation runs in-process on the same data the R reference fits used.
#pragma once
#include <cstdio>
#include <map>
#include <sstream>
#include <fstream>
#include <string>
#include <vector>

#include "common/run/fatal.h"
#include "common/io/names.h"
#include "common/report/output.h"
#include "common/report/report.h"
#include "common/run/runinit.h"
#include "common/run/scratch.h"
#include "common/report/strfmt.h"
#include "veq2/model/modelspec.h"
#include "veq2/results/notation.h"
#include "veq2/model/runstate.h"
#include "veq2/driver/analysis.h"
#include "veq2/model/estimstate.h"
#include "veq2/model/mdmstate.h"

namespace emtest {

struct Csv {
  std::vector<std::string> names;
  std::vector<std::vector<double>> cols;
  int col(const std::string& n) const {
    for (size_t i = 0; i < names.size(); ++i)
      if (names[i] == n || names[i] == "\"" + n + "\"") return static_cast<int>(i);
    return -1;
  }
};

inline Csv readcsv(const std::string& path) {
  Csv c;
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  std::stringstream hs(line);
  std::string tok;
  while (std::getline(hs, tok, ',')) {
    if (tok.size() >= 2 && tok.front() == '"') tok = tok.substr(1, tok.size() - 2);
    c.names.push_back(tok);
  }
  c.cols.resize(c.names.size());
  while (std::getline(in, line)) {
    std::stringstream ls(line);
    for (size_t i = 0; i < c.names.size(); ++i) {
      std::getline(ls, tok, ',');
      c.cols[i].push_back(std::stod(tok));
    }
  }
  return c;
}

// One level-1 coefficient: its predictor column ("" = intercept), random or not, and the
// level-2 columns of its equation ("" = the level-2 intercept).
struct Coef {
  std::string var;
  bool random;
  std::vector<std::string> l2terms;
};

struct Model {
  std::string outcome;
  std::vector<Coef> coefs;
  std::vector<std::string> l2vars;
};

// The data, grouped by unit, as the unit source hands them to the data pass.
struct Units {
  int n1 = 0;
  std::vector<std::vector<double>> recs;  // per unit: n x n1 record-major
  size_t next = 0;
};

inline Units theunits;

// Fills every global the estimation reads; the listing goes to out (may be null).
inline void setupmodel(const Csv& d, const Model& m, FILE* out, bool inmemory) {
  using namespace veq2;
  resetmodelspec();
  resetmdmstate();
  resetrunstate();
  resetestimstate();
  veq::outfile = out;
  veq::htmlmode = 0;
  veq2::setsymbols();
  // Level-1 variables: the outcome, then each predictor column once.
  std::vector<std::string> l1 = {m.outcome};
  for (const Coef& c : m.coefs)
    if (!c.var.empty()) l1.push_back(c.var);
  int n1 = static_cast<int>(l1.size()), n2 = static_cast<int>(m.l2vars.size());
  counts.n1 = n1;
  counts.n2 = n2;
  varnames.l1names.assign(n1 + 1, veq::blankname);
  varnames.l1names[0] = veq::makename("INTRCPT1");
  for (int v = 0; v < n1; ++v) varnames.l1names[v + 1] = veq::makename(l1[v]);
  varnames.l2names.assign(n2 + 1, veq::blankname);
  varnames.l2names[0] = veq::makename("INTRCPT2");
  for (int v = 0; v < n2; ++v) varnames.l2names[v + 1] = veq::makename(m.l2vars[v]);
  int n1p = n1 + 1, n2p = n2 + 1;
  mc.n1p = n1p;
  mc.n2p = n2p;
  mc.neqsets = 1;
  mc.ncoef = static_cast<int>(m.coefs.size());
  mia.l1sel.assign(n1p, 0);
  mia.l1centre.assign(n1p, 0);
  mia.fixedcoef.assign(n1p, 0);
  mia.l1delbasis.assign(n1p, 0);
  mia.nl2terms.assign(n1p, 0);
  mia.nl2extra.assign(n1p, 0);
  mia.l2map.assign(static_cast<size_t>(n1p) * n2p, -99);
  mia.l2centre.assign(n2p, 0);
  mia.outcome = 1;
  mia.l1sel[1] = -1;
  mia.outcomename = veq::makename(m.outcome);
  int nrandom = 0, ngam = 0;
  for (size_t q = 0; q < m.coefs.size(); ++q) {
    const Coef& c = m.coefs[q];
    if (c.var.empty()) {
      mia.l1sel[0] = 1;
    } else {
      for (int v = 1; v < n1; ++v)
        if (l1[v] == c.var) mia.l1sel[v + 1] = 1;
    }
    mia.fixedcoef[q] = c.random ? 0 : 1;
    nrandom += c.random ? 1 : 0;
    mia.nl2terms[q] = static_cast<int>(c.l2terms.size());
    std::string cname = c.var.empty() ? "INTRCPT1" : c.var;
    mia.coefnames.push_back(veq::makename(cname));
    for (size_t t = 0; t < c.l2terms.size(); ++t) {
      int slot = 0;
      for (int v = 0; v < n2; ++v)
        if (m.l2vars[v] == c.l2terms[t]) slot = v + 1;
      mia.l2map[q * n2p + t] = slot;
      std::string l2n = slot == 0 ? "INTRCPT2" : m.l2vars[slot - 1];
      mia.gammalabel1.push_back(t == 0 ? veq::strfmt("%8.8s, B%d", veq::makename(cname).c, static_cast<int>(q)) : "");
      mia.gammalabel2.push_back(veq::strfmt("%8.8s, G%d%d   ", veq::makename(l2n).c, static_cast<int>(q), static_cast<int>(t)));
      ++ngam;
    }
  }
  mc.nrandom = nrandom;
  mc.ngammas = ngam;
  // Units in order of appearance.
  int uc = d.col("unit");
  std::vector<int> l1c;
  for (const std::string& v : l1) l1c.push_back(d.col(v));
  theunits = Units{};
  theunits.n1 = n1;
  std::vector<double> ids;
  std::vector<size_t> firstrow;
  size_t nrows = d.cols[uc].size();
  for (size_t r = 0; r < nrows; ++r) {
    double id = d.cols[uc][r];
    if (ids.empty() || ids.back() != id) {
      ids.push_back(id);
      firstrow.push_back(r);
      theunits.recs.emplace_back();
    }
    for (int v = 0; v < n1; ++v) theunits.recs.back().push_back(d.cols[l1c[v]][r]);
  }
  long J = static_cast<long>(ids.size());
  counts.J = J;
  counts.N = static_cast<long>(nrows);
  counts.nwork = counts.N;
  mdmflags.numericids = 1;
  mdmflags.deletenow = 1;
  l2.l2numids = ids;
  l2.l2data.assign(static_cast<size_t>(J) * n2, 0.0);
  l2.l2means.assign(n2, 0.0);
  l2.l1means.assign(n1, 0.0);
  size_t maxn = 0;
  for (long j = 0; j < J; ++j) {
    maxn = std::max(maxn, theunits.recs[j].size() / n1);
    for (int v = 0; v < n2; ++v) {
      double x = d.cols[d.col(m.l2vars[v])][firstrow[j]];
      l2.l2data[j * n2 + v] = x;
      l2.l2means[v] += x / J;
    }
  }
  for (int v = 0; v < n1; ++v) {
    for (size_t r = 0; r < nrows; ++r) l2.l1means[v] += d.cols[l1c[v]][r] / nrows;
  }
  mdmflags.maxunitsize = static_cast<int>(maxn);
  veq::analysisunits = J;
  runfiles.inmemory = inmemory ? 1 : 0;
  memstorelimit = inmemory ? kMemStoreLimit : 0;  // without -i the scratch files are used
  for (auto& f : runfiles.workfiles) f = inmemory ? nullptr : veq::openscratch();
  settings.microit = 20000;
  settings.numitpolicy = 0;
  settings.stopmicro = 1.0e-10;
  settings.fulloutput = 0;
  unitsource = [](int n1, int& n, double* means, double* recs) {
    if (theunits.next >= theunits.recs.size()) return 0;
    const std::vector<double>& r = theunits.recs[theunits.next++];
    n = static_cast<int>(r.size() / n1);
    for (int v = 0; v < n1; ++v) {
      double s = 0.0;
      for (int i = 0; i < n; ++i) s += r[i * n1 + v];
      means[v] = s / n;
    }
    std::copy(r.begin(), r.end(), recs);
    return 1;
  };
}

inline void closeworkfiles() {
  for (auto& f : veq2::runfiles.workfiles)
    if (f) {
      veq::closescratch(f);
      f = nullptr;
    }
}

// Everything written to fp so far (a listing written to a temporary file).
inline std::string filetext(FILE* fp) {
  std::fflush(fp);
  std::rewind(fp);
  std::string s;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, fp)) > 0) s.append(buf, n);
  return s;
}

// The listing written to fp up to its write position (the driver cuts it there); the position
// is kept.
inline std::string textuptowrite(FILE* fp) {
  long end = std::ftell(fp);
  std::fflush(fp);
  std::rewind(fp);
  std::string s(static_cast<size_t>(end), '\0');
  s.resize(std::fread(s.data(), 1, s.size(), fp));
  std::fseek(fp, end, SEEK_SET);
  return s;
}

// The exit code with which veq2::estimate ends the run, or -1 when it returns.
inline int estimatecode() {
  try {
    veq2::estimate();
  } catch (const veq::FatalExit& e) {
    return e.code;
  }
  return -1;
}

// "key v v v" lines of an R reference file.
inline std::map<std::string, std::vector<double>> readref(const std::string& path) {
  std::map<std::string, std::vector<double>> r;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::stringstream ls(line);
    std::string key;
    ls >> key;
    double x;
    while (ls >> x) r[key].push_back(x);
  }
  return r;
}

}  // namespace emtest
