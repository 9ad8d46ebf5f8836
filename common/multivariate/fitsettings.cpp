#include "common/multivariate/fitsettings.h"

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "common/base/strfmt.h"
#include "common/run/fatal.h"

namespace veq::multivar {

namespace {

std::string slot(const VarName13& n) { return std::string(n.c, strnlen(n.c, 12)); }

}  // namespace

void fitsettingsfromspec(const Level2Model& s, const OccasionHeader& h, FitSettings& m) {
  m.ntime = h.ntime;
  m.nvar1 = h.n1;
  m.nvar2 = h.n2;
  for (const VarName13& n : h.occasionnames) m.occasionnames.push_back(slot(n));
  for (const VarName13& n : h.l1names) m.level1names.push_back(slot(n));
  for (const VarName13& n : h.l2names) m.level2names.push_back(slot(n));
  m.occasionflags.assign(h.occflags.begin(), h.occflags.end());
  m.occasionvalues = h.occmeans;
  m.level1means = h.grandmeans1;
  m.level2means = h.grandmeans2;
  m.level2centring = s.l2center;
  m.outcome = s.outcome;
  for (int v = 1; v <= h.n1 && v < static_cast<int>(s.timevar.size()); ++v)
    if (s.timevar[static_cast<size_t>(v)]) m.timevars.push_back(v);
  m.covstructure = s.covstructure;
  m.unrestricted = s.skipunrestricted == 0 || s.covstructure == kUnrestricted;
  m.numit = s.numit;
  m.continuepolicy = s.continuepolicy;
  m.stopval = s.stopval;
  m.accel = s.accel;
  m.fulloutput = s.fulloutput;
  m.debuglevel = s.debuglevel;
  m.printvcv = s.printvcv;
  m.graphname = s.graphname;
  // The hypotheses: the rows of each, in hypothesis order, up to the first without rows.
  size_t row = 0;
  for (int k = 0; k < kMaxContrastHypotheses && s.contrasts.rowcount[k] > 0; ++k) {
    std::vector<double> C;
    for (int r = 0; r < s.contrasts.rowcount[k] && row < s.contrasts.rows.size(); ++r, ++row) {
      std::vector<double> v = s.contrasts.rows[row];
      v.resize(static_cast<size_t>(s.nfixed), 0.0);
      C.insert(C.end(), v.begin(), v.end());
    }
    m.contrasts.push_back(C);
  }
  if (s.deviance != 0.0) {
    m.comparedeviance = s.deviance;
    m.comparedf = s.df;
  }
}

void requirecompletepersons(const FitSettings& m, std::span<const int> nrec, bool fromtable) {
  if (m.covstructure == kUnrestricted || !fromtable) return;
  long complete = 0;
  for (int n : nrec) complete += n == m.ntime ? 1 : 0;
  if (complete >= 2) return;
  const std::string who = complete == 1 ? "Only 1 person is" : "No person is";
  listingmessage({{0, strfmt("%s measured at all %d occasions. The structured models take the values of", who.c_str(), m.ntime)},
                  {0, "the level-1 variables at each occasion as means over such persons and need at least"},
                  {0, "two of them: only the unrestricted model can be fitted to these data."}});
  fatalexit(kExitMessage);
}

std::vector<double> loglincovariates(const FitSettings& m, const std::vector<double>& occ) {
  const int T = m.ntime, n1 = m.nvar1, nC = static_cast<int>(m.timevars.size());
  std::vector<double> cov(static_cast<size_t>(T) * nC, 0.0);
  for (int c = 0; c < nC; ++c)
    for (int t = 0; t < T; ++t)
      cov[static_cast<size_t>(c + t * nC)] = occ[static_cast<size_t>(t * (n1 + 1) + m.timevars[static_cast<size_t>(c)])];
  return cov;
}

}  // namespace veq::multivar
