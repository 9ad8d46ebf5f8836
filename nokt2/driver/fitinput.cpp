/*
 * Turns the finished specification and the open MDM file into the two inputs of the estimation,
 * then runs it and reports the fit. The model side copies settings, equations and labels out of
 * the shared mspec, mdm and label tables, so those must be complete first. The data side reads the
 * person blocks in one forward pass and links each person to a group through a map keyed by ID
 * bytes.
 */
#include "nokt2/driver/fitinput.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "common/io/binio.h"
#include "common/multivariate/fitsettings.h"
#include "common/run/fatal.h"
#include "common/run/interrupt.h"
#include "nokt2/estimation/estimate.h"
#include "nokt2/model/estimstate.h"
#include "nokt2/results/fittables.h"
#include "nokt2/model/modelspec.h"

namespace nokt2 {

namespace {

// A name that fills all 12 characters needs no terminating zero, hence the bounded length.
std::string slot(const veq::VarName13& n) { return std::string(n.c, strnlen(n.c, 12)); }

// A group ID as a key: the 8 bytes of a numeric ID, or the characters of a character ID (at most
// 12, up to a terminating zero).
std::string idkey(const unsigned char* p, size_t idw) {
  // The numeric key keeps zero bytes: 1.0 is stored as six zero bytes, then F0 and 3F, and would
  // be an empty key if cut at the first zero.
  const char* c = reinterpret_cast<const char*>(p);
  return idw == 8 ? std::string(c, 8) : std::string(c, strnlen(c, 12));
}

// text, or blank when it repeats the previous one of its column.
std::string unlessrepeated(const std::string& text, std::string& previous) {
  if (text == previous) return std::string();
  previous = text;
  return text;
}

}  // namespace

void fitmodelfromspec(FitModel& m) {
  m = FitModel{};
  veq::multivar::fitsettingsfromspec(mspec, mdm, m);
  m.nvar3 = mdm.n3;
  for (const veq::VarName13& n : mdm.l3names) m.level3names.push_back(slot(n));
  m.level3means = mdm.grandmeans3;
  m.level3centring = mspec.l3center;
  const std::vector<int> vars = coefvariables();
  // Counts level-2 terms across all coefficients; it must advance with every term, since
  // fixedterm, nl3terms, l3at and termsymbols share this numbering.
  int t = 0;
  for (size_t g = 0; g < vars.size(); ++g) {
    Level1Coef c;
    c.slot = vars[g];
    c.centring = mspec.l1center[static_cast<size_t>(c.slot)];
    c.random = mspec.fixedcoef[g] == 0;
    for (int l = 0; l < mspec.nl2terms[g]; ++l, ++t) {
      Level2Term term;
      term.slot = mspec.l2at(static_cast<int>(g), l);
      term.random = mspec.fixedterm[static_cast<size_t>(t)] == 0;
      for (int j = 0; j < mspec.nl3terms[static_cast<size_t>(t)]; ++j) term.level3.push_back(mspec.l3at(t, j));
      if (term.random && static_cast<size_t>(t) < termsymbols.size())
        m.betalabels.push_back({slot(mdm.l1names[static_cast<size_t>(c.slot)]), slot(mdm.l2names[static_cast<size_t>(term.slot)]),
                                termsymbols[static_cast<size_t>(t)]});
      c.terms.push_back(term);
    }
    m.coefs.push_back(c);
  }
  m.fishertype = mspec.fishertype;
  m.fixtau2code = mspec.fixtau2;
  m.fixtau3code = mspec.fixtau3;
  std::string head, sub;
  for (const FixedEffectLabel& f : fixedlabels) {
    // Must be taken before unlessrepeated overwrites head; otherwise the comparison would find no
    // change and an equal sub-heading under a new coefficient would be blanked.
    const bool newhead = f.coeflabel != head;
    m.feheadings.push_back(unlessrepeated(f.coeflabel, head));
    // A new coefficient starts its sub-headings anew.
    if (newhead) sub.clear();
    m.fesubheadings.push_back(unlessrepeated(f.l2label, sub));
    m.felabels.push_back(f.l3label);
  }
}

void readunits(UnitStore& u) {
  u = UnitStore{};
  FILE* fp = runfiles.mdmfile;
  const int n1 = mdm.n1, n2 = mdm.n2, T = mdm.ntime;
  const long N = mdm.N2;
  const size_t idw = mdm.numericids ? 8 : 13;
  if (std::fseek(fp, mdm.datastart, SEEK_SET) != 0) veq::fatalexit(veq::kExitEof, runfiles.mdmname);
  // The groups by their IDs, as the bytes of the blocks hold them.
  std::map<std::string, long> groups;
  for (long k = 0; k < mdm.N3; ++k) {
    unsigned char id[13] = {};
    if (mdm.numericids) {
      const uint64_t bits = std::bit_cast<uint64_t>(mdm.l3numids[static_cast<size_t>(k)]);
      // Lowest byte first, the order in which load_u64le takes the file's values, so that both
      // keys match whatever the host's byte order.
      for (size_t b = 0; b < 8; ++b) id[b] = static_cast<unsigned char>((bits >> (8 * b)) & 0xff);
    } else {
      std::memcpy(id, mdm.l3charids[static_cast<size_t>(k)].c, 13);
    }
    // emplace keeps the first entry, so a repeated ID stays tied to its earliest index.
    groups.emplace(idkey(id, idw), k);
  }
  u.npersons = N;
  u.ngroups = mdm.N3;
  u.nrec.reserve(static_cast<size_t>(N));
  u.groupof.reserve(static_cast<size_t>(N));
  u.unitmeans.reserve(static_cast<size_t>(N) * n1);
  u.level1values.reserve(static_cast<size_t>(mdm.N1) * n1);
  u.indicvalues.reserve(static_cast<size_t>(mdm.N1) * T);
  u.level2values.reserve(static_cast<size_t>(N) * n2);
  std::vector<unsigned char> buf;
  auto value = [&](size_t at) { return std::bit_cast<double>(veq::load_u64le(&buf[at])); };
  for (long j = 0; j < N; ++j) {
    if ((j & 1023) == 0) veq::checkinterrupt();
    const int32_t n = veq::get_i32(fp);
    // Checked before the count sizes the buffer: a person has at least one record and at most one
    // per occasion.
    if (n < 1 || n > T) veq::fatalexit(veq::kExitEof, runfiles.mdmname);
    // The person's means, then T indicators and n1 values per record. With n1 = 2, T = 4 and n = 3
    // that is 2 + 3 * 6 = 20 doubles; with n2 = 1 and 8-byte IDs the block takes 8 * 21 + 16 = 184
    // bytes.
    const size_t values = static_cast<size_t>(n1) + static_cast<size_t>(n) * (T + n1);
    buf.resize(8 * (values + n2) + 2 * idw);
    veq::get_bytes(fp, buf.data(), buf.size());
    size_t at = 0;
    for (int v = 0; v < n1; ++v, at += 8) u.unitmeans.push_back(value(at));
    for (size_t r = 0; r < static_cast<size_t>(n) * T; ++r, at += 8) u.indicvalues.push_back(value(at));
    for (size_t r = 0; r < static_cast<size_t>(n) * n1; ++r, at += 8) u.level1values.push_back(value(at));
    // The first of the block's two IDs is the group's; the second is stepped over below.
    const auto g = groups.find(idkey(&buf[at], idw));
    if (g == groups.end()) veq::fatalexit(veq::kExitEof, runfiles.mdmname);
    at += 2 * idw;
    for (int v = 0; v < n2; ++v, at += 8) u.level2values.push_back(value(at));
    u.nrec.push_back(n);
    u.groupof.push_back(g->second);
  }
  u.level3values = mdm.level3data;
}

void fitandreport() {
  FitModel model;
  UnitStore units;
  fitmodelfromspec(model);
  readunits(units);
  resetestimation();
  ReportObserver reports;
  const FitResults results = estimate(model, units, reports);
  reportfit(model, units, results);
}

}  // namespace nokt2
