/*
 * Turns the model specification and the data header into the settings of a fit, and deals with
 * data too thin for the chosen model. coveredpairs finds which occasions were measured together
 * within persons, and its T x T flags feed both requireeveryoccasion, which may end the run, and
 * uncoveredpairs. The pairs found there become parameter indices in uncoveredindices, a form that
 * reducedinverse takes as its drop list, and printuncoverednote explains them in the output. The
 * pairs count occasions from 0, while messages to the user count from 1.
 */
#include "common/multivariate/fitsettings.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "common/base/strfmt.h"
#include "common/linalg/matcheck.h"
#include "common/report/output.h"
#include "common/run/fatal.h"

namespace veq::multivar {

namespace {

// Reads at most 12 characters, so a name that fills its slot needs no terminator. Padding blanks
// stay in the name, which is why the messages below trim it.
std::string slot(const VarName13& n) { return std::string(n.c, strnlen(n.c, 12)); }

}  // namespace

// Names, time variables and hypotheses are appended, so m must come in with those lists empty; a
// second call on the same m would double them.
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
  // row runs on across the hypotheses: row counts 2, 1, 0 give rows 0 and 1 to the first, row 2 to
  // the second, and end the loop at the third.
  for (int k = 0; k < kMaxContrastHypotheses && s.contrasts.rowcount[k] > 0; ++k) {
    std::vector<double> C;
    for (int r = 0; r < s.contrasts.rowcount[k] && row < s.contrasts.rows.size(); ++r, ++row) {
      std::vector<double> v = s.contrasts.rows[row];
      // Each contrast is brought to exactly nfixed weights, with zeros for missing ones, so that
      // contrast r starts at r * nfixed in C.
      v.resize(static_cast<size_t>(s.nfixed), 0.0);
      C.insert(C.end(), v.begin(), v.end());
    }
    m.contrasts.push_back(C);
  }
  // A deviance of 0 counts as none given: comparedeviance then keeps the value it had, by default
  // the far negative one that marks no comparison.
  if (s.deviance != 0.0) {
    m.comparedeviance = s.deviance;
    m.comparedf = s.df;
  }
}

void requirecompletepersons(const FitSettings& m, std::span<const int> nrec, bool fromtable) {
  if (m.covstructure == kUnrestricted || !fromtable) return;
  long complete = 0;
  // A person counts as complete when the number of records equals the number of occasions; the
  // indicators are not looked at.
  for (int n : nrec) complete += n == m.ntime ? 1 : 0;
  if (complete >= 2) return;
  const std::string who = complete == 1 ? "Only 1 person is" : "No person is";
  listingmessage({{0, strfmt("%s measured at all %d occasions. The structured models take the values of", who.c_str(), m.ntime)},
                  {0, "the level-1 variables at each occasion as means over such persons and need at least"},
                  {0, "two of them: only the unrestricted model can be fitted to these data."}});
  fatalexit(kExitMessage);
}

// Gathers each person's occasions over all their records first and then flags every pair among
// them. With T = 3, a person seen at occasions 0 and 2 flags (0,0), (0,2), (2,0) and (2,2). rec is
// never reset between persons, so nrec must follow the order of the records in indic.
std::vector<char> coveredpairs(int T, std::span<const int> nrec, std::span<const double> indic) {
  const auto n = static_cast<size_t>(T);
  std::vector<char> covered(n * n, 0), here(n);
  size_t rec = 0;
  for (int records : nrec) {
    std::fill(here.begin(), here.end(), 0);
    for (int r = 0; r < records && (rec + 1) * n <= indic.size(); ++r, ++rec)
      for (size_t t = 0; t < n; ++t) here[t] = here[t] || indic[rec * n + t] != 0.0;
    for (size_t s = 0; s < n; ++s)
      for (size_t t = 0; here[s] && t < n; ++t) covered[s + t * n] = covered[s + t * n] || here[t];
  }
  return covered;
}

std::vector<std::pair<int, int>> uncoveredpairs(int T, const std::vector<char>& covered) {
  std::vector<std::pair<int, int>> pairs;
  if (covered.size() != static_cast<size_t>(T) * T) return pairs;  // no data pass made
  for (int s = 0; s < T; ++s)
    for (int t = s + 1; t < T; ++t)
      if (!covered[static_cast<size_t>(s + t * T)]) pairs.emplace_back(s, t);
  return pairs;
}

void requireeveryoccasion(const FitSettings& m, const std::vector<char>& covered) {
  const int T = m.ntime;
  if ((!m.unrestricted && m.covstructure != kHeterogeneous) || covered.size() != static_cast<size_t>(T) * T) return;
  // The diagonal flag of an occasion is set as soon as one record has it, so an unset one means no
  // data there.
  for (int t = 0; t < T; ++t) {
    if (covered[static_cast<size_t>(t + t * T)]) continue;
    std::string name = t < static_cast<int>(m.occasionnames.size()) ? m.occasionnames[static_cast<size_t>(t)] : "";
    // For a name of blanks alone the first erase empties it, and the second then has nothing to
    // remove.
    name.erase(0, name.find_first_not_of(' '));
    name.erase(name.find_last_not_of(' ') + 1);
    listingmessage({{0, strfmt("No record was taken at occasion %d (%s): its indicator is 0 in every record.", t + 1,
                               name.c_str())},
                    {0, m.unrestricted ? "The unrestricted model cannot be estimated without data at every occasion;"
                                       : "The level-1 variance of that occasion cannot be estimated without data;"},
                    {0, "build the MDM file without that occasion."}});
    fatalexit(kExitMessage);
  }
}

// For T = 3 the pair (0,2) is element 3 of the lower triangle, 2 * 3 / 2 + 0, but element 2 of the
// upper one, 0 - 0 + 2. The caller must pick the order in which its parameters are stored.
std::vector<int> uncoveredindices(const std::vector<std::pair<int, int>>& pairs, int T, bool upper) {
  std::vector<int> k;
  for (const auto& [s, t] : pairs) k.push_back(upper ? s * T - s * (s - 1) / 2 + (t - s) : t * (t + 1) / 2 + s);
  return k;
}

// Cuts the dropped parameters out before inverting, since rows without information would make the
// whole matrix singular. With K = 3 and drop = {1}, keep is {0, 2}: info(2,0) goes to sub(1,0),
// and the inverse's (1,0) returns to inv(2,0).
bool reducedinverse(int K, const std::vector<double>& info, const std::vector<int>& drop, std::vector<double>& inv) {
  if (static_cast<int>(info.size()) != K * K) return false;
  std::vector<int> keep;
  for (int k = 0; k < K; ++k)
    if (std::find(drop.begin(), drop.end(), k) == drop.end()) keep.push_back(k);
  const int n = static_cast<int>(keep.size());
  if (n == 0) return false;
  const auto at = [](int a, int b, int ld) { return static_cast<size_t>(a + b * ld); };
  std::vector<double> sub(static_cast<size_t>(n) * n), subinv(sub.size()), work(static_cast<size_t>(n * (n + 1) / 2 + 3));
  for (int b = 0; b < n; ++b)
    for (int a = 0; a < n; ++a) sub[at(a, b, n)] = info[at(keep[static_cast<size_t>(a)], keep[static_cast<size_t>(b)], K)];
  // Both tests come before inv is first written, so a false return leaves the caller's inv
  // unchanged.
  if (syminvdet(n, sub.data(), subinv.data(), work.data(), n, n) != 0 || badcovmat(n, sub.data(), nullptr, n)) return false;
  inv.assign(static_cast<size_t>(K) * K, 0.0);
  for (int b = 0; b < n; ++b)
    for (int a = 0; a < n; ++a) inv[at(keep[static_cast<size_t>(a)], keep[static_cast<size_t>(b)], K)] = subinv[at(a, b, n)];
  return true;
}

void printuncoverednote(FILE* fp, const char* delta, const std::vector<std::string>& names,
                        const std::vector<std::pair<int, int>>& pairs, bool nose) {
  if (!fp || pairs.empty()) return;
  // Shortens a label to its first word, and falls back on the occasion number from 1 when names is
  // too short.
  auto name = [&](int t) {
    std::string s = t < static_cast<int>(names.size()) ? names[static_cast<size_t>(t)] : std::to_string(t + 1);
    s.erase(0, s.find_first_not_of(' '));
    return s.substr(0, s.find(' '));
  };
  const bool one = pairs.size() == 1;
  std::string text = "Note: no person was measured at both occasions of";
  for (size_t k = 0; k < pairs.size(); ++k)
    text += strfmt(" %s(%s,%s)%s", delta, name(pairs[k].first).c_str(), name(pairs[k].second).c_str(),
                   k + 1 < pairs.size() ? "," : ".");
  text += one ? " The data cannot estimate this element: its value is not an estimate, and it is not counted"
              : " The data cannot estimate these elements: their values are not estimates, and they are not counted";
  text += " among the estimated parameters.";
  if (nose) text += strfmt(" No standard errors of %s can be computed.", delta);
  else text += one ? " Its standard error is shown as 9999.99990." : " Their standard errors are shown as 9999.99990.";
  // Lines of at most 78 characters, broken at blanks.
  while (!text.empty()) {
    size_t cut = text.size();
    // The blank at the break is not printed, so it may stand at index 78 and still leave a line of
    // 78 characters. Without a usable blank that early, the line runs to the next blank or to the
    // end.
    if (cut > 78) {
      cut = text.rfind(' ', 78);
      if (cut == std::string::npos || cut == 0) cut = std::min(text.find(' '), text.size());
    }
    std::fputs(text.substr(0, cut).c_str(), fp);
    outnewline(fp);
    text.erase(0, cut < text.size() ? cut + 1 : cut);
  }
}

// Picks the columns of the time variables out of rows of n1 + 1 values. With n1 = 2 and timevars =
// {2}, occasion 1 reads occ[5] and writes cov[1].
std::vector<double> loglincovariates(const FitSettings& m, const std::vector<double>& occ) {
  const int T = m.ntime, n1 = m.nvar1, nC = static_cast<int>(m.timevars.size());
  std::vector<double> cov(static_cast<size_t>(T) * nC, 0.0);
  for (int c = 0; c < nC; ++c)
    for (int t = 0; t < T; ++t)
      cov[static_cast<size_t>(c + t * nC)] = occ[static_cast<size_t>(t * (n1 + 1) + m.timevars[static_cast<size_t>(c)])];
  return cov;
}

}  // namespace veq::multivar
