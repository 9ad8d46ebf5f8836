/*
 * Gathers the final estimates from est into one record.
 */
#include <utility>

#include "zuk3/estimation/fitreports.h"
#include "zuk3/model/runstate.h"

namespace zuk3 {

FitResult fitresult() {
  FitResult r;
  r.residfiles = options.resfil1 || options.resrow || options.rescol || options.resclus;
  r.gammas = est.Gammas;
  r.sigma2 = est.Sigma2;
  r.roweffects = est.RowEffects;
  r.coleffects = est.ColEffects;
  r.cluseffects = est.ClusEffects;
  r.rowpostvar = est.RowPostVar;
  r.colpostvar = est.ColPostVar;
  r.cluspostvar = est.ClusPostVar;
  // Moved, so a second call would return an empty resid; the reset gives est.resid a defined state
  // again.
  r.resid = std::move(est.resid);
  est.resid = ResidSource{};
  return r;
}

}  // namespace zuk3
