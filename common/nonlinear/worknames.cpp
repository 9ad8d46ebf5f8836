/*
 * Builds the name list of the working data and carries variable numbers of the old level-1 list
 * over to it. The link is the name alone: workslot looks up an old slot's name in the new list,
 * and workchosen does so for the chosen variables.
 */
#include "common/nonlinear/worknames.h"

namespace veq {

namespace {
size_t sz(int v) { return static_cast<size_t>(v); }
}  // namespace

std::vector<VarName13> worknames(const std::vector<VarName13>& old, int outcome, const std::vector<int>& predictors) {
  const int P = static_cast<int>(predictors.size());
  std::vector<VarName13> now(sz(4 + P), blankname);
  now[0] = old.empty() ? makename("INTRCPT1") : old[0];
  now[1] = rawname("NONLINWT    ");
  if (outcome >= 0 && sz(outcome) < old.size()) now[2] = old[sz(outcome)];
  now[3] = rawname("       Z    ");
  // Predictors are columns, one below their slot: column 2 takes its name from old[3]. One out of
  // range leaves its slot blank.
  for (int k = 0; k < P; ++k)
    if (predictors[sz(k)] >= 0 && sz(predictors[sz(k)] + 1) < old.size()) now[sz(4 + k)] = old[sz(predictors[sz(k)] + 1)];
  return now;
}

int workslot(const std::vector<VarName13>& old, int k, const std::vector<VarName13>& now) {
  if (k < 0 || sz(k) >= old.size()) return -1;
  VarName13 n = old[sz(k)];
  return findname(n, now.data(), static_cast<int>(now.size()) - 1);
}

std::vector<int> workchosen(const std::vector<VarName13>& old, const std::vector<int>& was,
                            const std::vector<VarName13>& now) {
  std::vector<int> chosen(now.size(), 0);
  for (const int v : was) {
    if (v <= 0) continue;
    const int j = workslot(old, v, now);
    // j > 0 drops both a name that was not found and the intercept's slot.
    if (j > 0) chosen[sz(j)] = j;
  }
  return chosen;
}

}  // namespace veq
