// What a repeated-measures fit is told that both programs tell it alike: the occasions, the
// names and means of the level-1 and level-2 variables, the outcome, the covariance structure,
// the iteration settings and the hypotheses. Each program's fit record adds its own levels.
#pragma once
#include <cstddef>
#include <cstdio>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "common/multivariate/mvmodel.h"

namespace veq::multivar {

// Person j's blocks in a store that the start-up built in fixed-size blocks: the outcome values
// (T slots), X_j' (F x T, one column per record) and A_j' (T x T, one column per record).
struct PersonBlocks {
  const double* y;
  const double* X;
  const double* A;
};
template <class Store>
PersonBlocks personblocks(const Store& u, long j, int T, int F) {
  const auto k = static_cast<size_t>(j);
  return {&u.outcome[k * T], &u.design[k * F * T], &u.indicators[k * T * T]};
}

struct FitSettings {
  int ntime = 0;  // T, the number of occasions
  int nvar1 = 0;  // n1 level-1 variables
  int nvar2 = 0;  // n2 level-2 variables
  // Names as the 12 characters of their 13-byte slots in the MDM file.
  std::vector<std::string> occasionnames;  // T names of the occasion indicators
  std::vector<std::string> level1names;    // n1 + 1, slot 0 "INTRCPT1"
  std::vector<std::string> level2names;    // n2 + 1, slot 0 "INTRCPT2"
  // OccasionTable: per level-1 slot its subject-invariance flag (n1 + 1), and per occasion t the
  // values of the n1 + 1 slots at (n1 + 1) * t + slot (slot 0 is 1.0).
  std::vector<int> occasionflags;
  std::vector<double> occasionvalues;
  std::vector<double> level1means;  // n1 grand means
  std::vector<double> level2means;  // n2 grand means
  std::vector<int> level2centring;  // n2 + 1: 1 group mean, 2 grand mean
  int outcome = 1;                  // level-1 slot of the outcome
  std::vector<int> timevars;        // LOGLIN: level-1 slots of the time-related variables, in slot order
  int covstructure = kUnrestricted;  // CovStructure
  bool unrestricted = true;  // false after UNRESTRICTED:N
  int numit = 0;             // NUMIT:
  int continuepolicy = 2;    // at NUMIT: 2 ask, 1 go on, 0 stop
  double stopval = 0.000001; // STOPVAL:
  int accel = 5;             // ACCEL: the interval of the Fisher steps
  int fulloutput = 1;        // FULLOUTPUT:
  int debuglevel = 0;        // DEBUG:
  std::string graphname;     // GRAPHGAMMAS: the graph-equation file (empty: none)
  // The hypotheses of the GAMMA lines in order: each holds its contrasts one after another, one
  // weight per fixed effect (contrast k of hypothesis h at hypotheses[h][k*F + f]).
  std::vector<std::vector<double>> contrasts;
  int printvcv = 0;          // PRINTVARIANCE-COVARIANCE: 0 none, 1 written anew, 2 appended
  double comparedeviance = -1e36;  // DEVIANCE: (below -1e34: none)
  int comparedf = 0;               // DF:
};

// The persons measured at every occasion: the occasion values of the header are their means and
// the subject-invariance flags their spread. A structured model whose Z (or LOGLIN covariates)
// comes from those values needs two such persons: with none the values are no means at all, with
// one every level-1 variable looks the same for every person. Without them the fit is refused
// before it starts, in the listing and on the console (code 100); fromtable: the model takes
// values from the occasion table (LOGLIN's covariates, or a random slope's Z without a ZFILE;
// the intercept's Z is 1 at every occasion).
void requirecompletepersons(const FitSettings& m, std::span<const int> nrec, bool fromtable);

// The pairs of occasions that some person's records cover together, as T x T flags (both
// triangles; the diagonal flags the occasions that have a record at all): pair (s, t) is covered
// when one of a person's records has a non-zero indicator at s and one (the same or another) at
// t. Only the covered elements of an unrestricted Delta enter the likelihood. nrec holds the
// persons' record counts, indic the T indicator values of every record, person after person.
std::vector<char> coveredpairs(int T, std::span<const int> nrec, std::span<const double> indic);

// The elements of an unrestricted Delta that the data cannot estimate: the pairs (s, t), s < t,
// that covered does not flag, s the smaller, by s and then t (none when covered is not T x T).
std::vector<std::pair<int, int>> uncoveredpairs(int T, const std::vector<char>& covered);

// An occasion that no record has leaves its row of an unrestricted Delta (or its level-1
// variance) without data: when the fit needs it (unrestricted model, or a level-1 variance per
// occasion), the fit is refused before it starts, naming the first such occasion, in the
// listing and on the console (code 100).
void requireeveryoccasion(const FitSettings& m, const std::vector<char>& covered);

// The parameter indices of the pairs (s, t), s < t, of uncoveredpairs among the T(T+1)/2
// elements of Delta: counted through the lower triangle row by row (element (t, s) is
// t(t+1)/2 + s), or, when upper, through the upper triangle row by row.
std::vector<int> uncoveredindices(const std::vector<std::pair<int, int>>& pairs, int T, bool upper);

// The sampling covariance of the parameters that the data estimate: the K x K info (column-major)
// without the rows and columns of drop inverted into inv (K x K, zero in those rows and columns);
// false when that part is no information matrix (not invertible, or not positive definite).
bool reducedinverse(int K, const std::vector<double>& info, const std::vector<int>& drop, std::vector<double>& inv);

// The note after an unrestricted Delta (its symbol delta, its row labels names) with elements
// the data cannot estimate, in lines of at most 78 characters: it names them and says that they
// are neither estimates nor counted among the parameters, and that no standard errors of Delta
// can be computed (nose) or that theirs are shown as 9999.99990. Nothing without such elements.
void printuncoverednote(FILE* fp, const char* delta, const std::vector<std::string>& names,
                        const std::vector<std::pair<int, int>>& pairs, bool nose);

// The settings of m from the model specification s and the header h.
void fitsettingsfromspec(const Level2Model& s, const OccasionHeader& h, FitSettings& m);

// The occasion values (T rows of n1 + 1) with those of the centred level-1 coefficients (each
// with its slot and centring) centred on their grand means.
template <class Coefs>
std::vector<double> centredoccasions(const FitSettings& m, const Coefs& coefs) {
  const int T = m.ntime, n1 = m.nvar1;
  std::vector<double> occ = m.occasionvalues;
  for (const auto& c : coefs)
    if (c.slot > 0 && c.centring != 0)
      for (int t = 0; t < T; ++t) occ[static_cast<size_t>(t * (n1 + 1) + c.slot)] -= m.level1means[static_cast<size_t>(c.slot - 1)];
  return occ;
}
// The LOGLIN covariates: per occasion the values in occ of the time-related variables (T rows of
// nC values).
std::vector<double> loglincovariates(const FitSettings& m, const std::vector<double>& occ);

}  // namespace veq::multivar
