/*
 * Owns the three global records of a run and brings them to a fresh state. Allocation builds a
 * complete new model and swaps it in; the settings reset carries some fields over and clears the
 * counters, without touching the model.
 */
#include "veq3/model/modelspec.h"

#include "common/run/runinit.h"

namespace veq3 {

RunSettings settings;
ModelIndexArrays model;
CmdSeen seen;

void allocmodelarrays(int n1, int n2, int n3, int nsets, int thresholds) {
  ModelIndexArrays m;
  m.P = n1 + 1 + thresholds;
  m.W2 = n2 + 1;
  m.W3 = n3 + 1;
  // One level-1 slot is the outcome's and has no equation: n1 = 3, n2 = 2 and no thresholds give P
  // = 4, W2 = 3, Q = 3 * 3 = 9.
  m.Q = (m.P - 1) * m.W2;
  m.nsets = nsets;
  const size_t S = static_cast<size_t>(nsets);
  const size_t P = static_cast<size_t>(m.P), Q = static_cast<size_t>(m.Q);
  m.l1sel.assign(S * P, 0);
  m.l1cent.assign(P, 0);
  m.l1fixed.assign(S * P, 0);
  m.l1resmark.assign(P, 0);
  m.l1delete.assign(P, 0);
  m.l2pred.assign(S * P * m.W2, kUnused);
  m.l2cand.assign(S * P * kMaxCandidates, kUnused);
  m.l2cent.assign(m.W2, 0);
  m.l2fixed.assign(S * Q, 0);
  m.l3pred.assign(S * Q * m.W3, kUnused);
  m.l3cand.assign(S * Q * kMaxCandidates, kUnused);
  m.l3cent.assign(m.W3, 0);
  m.res1l2mark.assign(m.W2, 0);
  m.res1l3mark.assign(m.W3, 0);
  m.res2l2mark.assign(n2, 0);
  m.res2l3mark.assign(n3, 0);
  m.res3l3mark.assign(n3, 0);
  // Replacing the whole record also zeroes its scalars, such as ngamma and outcome.
  model = std::move(m);
}

void resetrunsettings() {
  RunSettings fresh;
  // Kept across the reset: owned by the driver and the run initialisation.
  fresh.nltype = settings.nltype;
  fresh.ordinal = settings.ordinal;
  fresh.hascountvar = settings.hascountvar;
  fresh.printvcv = settings.printvcv;
  fresh.plausvals = settings.plausvals;
  fresh.pvfirst = settings.pvfirst;
  fresh.pvindex = settings.pvindex;
  fresh.pvcurvar = settings.pvcurvar;
  fresh.fulloutput = settings.fulloutput;
  fresh.startvalsname = settings.startvalsname;
  fresh.deviance = veq::missingval;
  settings = std::move(fresh);
  seen = CmdSeen{};
}

}  // namespace veq3
