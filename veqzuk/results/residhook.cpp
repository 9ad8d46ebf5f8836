/*
 * Gathers what the residual files need from two sources, the estimates in the FitResult and the
 * run's global settings, name lists, sizes and labels, and starts the writing when the fit asks
 * for it. The globals must therefore still describe the run that made the fit. The level-1 arrays
 * of the fit hold all units end to end, and residinput cuts them into one block per unit by the
 * unit sizes.
 */
#include "veqzuk/results/residhook.h"

#include <cstddef>

#include "veqzuk/model/runstate.h"
#include "veqzuk/results/residfiles.h"

namespace veqzuk {

namespace {

// Element block k of size n of v (empty when v is short).
std::vector<double> slice(const std::vector<double>& v, size_t k, size_t n) {
  // Block 2 of size 3 is elements 6 to 8 and needs at least 9 values; a shorter vector gives no
  // values rather than a partial block.
  if (v.size() < (k + 1) * n) return {};
  return {v.begin() + static_cast<std::ptrdiff_t>(k * n), v.begin() + static_cast<std::ptrdiff_t>((k + 1) * n)};
}

// Posterior covariances held times sigma2, handed over in units of sigma2.
std::vector<double> unscaled(std::vector<double> v, double sigma2) {
  // The vector is a copy, so the covariances in the fit stay as they are. With sigma2 = 2 a held
  // 0.5 becomes 0.25; a sigma2 of zero or less leaves the values undivided.
  if (sigma2 > 0.0)
    for (double& x : v) x /= sigma2;
  return v;
}

// Fills what the three tables have in common. The row and column indices belong to level-2 units
// only and are set by the caller.
void table(ResidUnitTable& t, const std::vector<double>& numids, const std::vector<std::string>& charids, int nvars,
           const std::vector<double>& data, std::vector<long> nrecords, const std::vector<double>& eb,
           const std::vector<double>& cov, double sigma2) {
  t.numids = numids;
  t.charids = charids;
  t.nvars = nvars;
  t.data = data;
  t.nrecords = std::move(nrecords);
  t.eb = eb;
  t.postvar = unscaled(cov, sigma2);
}

}  // namespace

ResidInput residinput(const FitResult& fit) {
  ResidInput in;
  in.kind = options.resfiltype;
  in.numericids = mdm.numericids != 0;
  const ResidData& d = fit.data;
  for (int l = 0; l < kLevels; ++l) in.names[l] = mdm.names[l];
  // A non-linear run's level-1 records are its working records, with their own names.
  if (!d.l1names.empty()) in.names[kL1] = d.l1names;
  in.resfil1 = {options.resfil1 != 0, options.resfil1name};
  in.resfil2 = {options.resfil2 != 0, options.resfil2name};
  in.resrow = {options.resrow != 0, options.resrowname};
  in.rescol = {options.rescol != 0, options.rescolname};
  // The indices must refer to the name list chosen above: with the fit's own names the user's MDM
  // indices would pick other columns.
  in.l1vars = d.l1names.empty() ? reslists.resfil1[kL1] : d.l1chosen;
  in.l1l2vars = reslists.resfil1[kL2];
  in.l1rowvars = reslists.resfil1[kRow];
  in.l1colvars = reslists.resfil1[kCol];
  in.l2vars = reslists.resfil2;
  in.rowvars = reslists.resrow;
  in.colvars = reslists.rescol;
  in.q2 = sizes.q2;
  in.qr = sizes.qr;
  in.qc = sizes.qc;
  in.tausub = randomlabels.tausub;
  in.omegasub = randomlabels.omegasub;
  in.deltasub = randomlabels.deltasub;
  in.sigma2 = fit.sigma2;
  in.gamma = fit.gammas;
  const size_t N2 = fit.unitsize.size();
  // A negative count becomes 0 before the cast, which would otherwise turn it into a huge vector
  // size.
  const size_t Nr = static_cast<size_t>(sizes.Nr > 0 ? sizes.Nr : 0), Nc = static_cast<size_t>(sizes.Nc > 0 ? sizes.Nc : 0);
  // NJ and NK: the level-2 units in each row and column.
  std::vector<long> nj(Nr, 0), nk(Nc, 0), njk(N2, 0);
  for (size_t u = 0; u < N2; ++u) {
    njk[u] = fit.unitsize[u];
    // Units in rows 0, 0 and 1 give NJ = 2 and 1. A unit whose index is absent or out of range is
    // left out of the count but keeps its own NJK.
    if (u < fit.unitrow.size() && fit.unitrow[u] >= 0 && static_cast<size_t>(fit.unitrow[u]) < Nr) ++nj[static_cast<size_t>(fit.unitrow[u])];
    if (u < fit.unitcol.size() && fit.unitcol[u] >= 0 && static_cast<size_t>(fit.unitcol[u]) < Nc) ++nk[static_cast<size_t>(fit.unitcol[u])];
  }
  table(in.units, d.unitnumids, d.unitcharids, counts.nvar[kL2], d.unitdata, njk, fit.ueb, fit.ucov, fit.sigma2);
  in.units.rowindex = fit.unitrow;
  in.units.colindex = fit.unitcol;
  table(in.rows, d.rownumids, d.rowcharids, counts.nvar[kRow], d.rowdata, nj, fit.beb, fit.bcov, fit.sigma2);
  table(in.cols, d.colnumids, d.colcharids, counts.nvar[kCol], d.coldata, nk, fit.ceb, fit.ccov, fit.sigma2);
  if (in.resfil1.on) {
    // This width must equal the one writeresiduals takes from the name list (its size less the
    // intercept), or the values would be read in the wrong columns.
    const size_t n1 = d.l1names.empty() ? static_cast<size_t>(counts.nvar[kL1]) : d.l1names.size() - 1;
    const size_t F = fit.gammas.size();
    size_t first = 0;
    for (size_t u = 0; u < N2; ++u) {
      ResidL1Unit j;
      j.count = fit.unitsize[u];
      // k counts records over all units: with sizes 3 and 2 the second unit takes records 3 and 4.
      for (size_t k = first; k < first + static_cast<size_t>(j.count > 0 ? j.count : 0); ++k) {
        const auto add = [k](std::vector<double>& to, const std::vector<double>& from, size_t n) {
          const std::vector<double> s = slice(from, k, n);
          to.insert(to.end(), s.begin(), s.end());
        };
        add(j.values, d.l1values, n1);
        add(j.outcome, d.outcome, 1);
        add(j.xfixed, d.xfixed, F);
        add(j.z, d.zunit, static_cast<size_t>(sizes.q2));
        add(j.w, d.zrow, static_cast<size_t>(sizes.qr));
        add(j.c, d.zcol, static_cast<size_t>(sizes.qc));
      }
      first += static_cast<size_t>(j.count > 0 ? j.count : 0);
      // A unit without records is added too, so that l1units keeps the same index as the unit
      // table.
      in.l1units.push_back(std::move(j));
    }
  }
  in.inputs = {runfiles.mdmname};
  if (!runfiles.cmdname.empty()) in.inputs.push_back(runfiles.cmdname);
  return in;
}

void writefitresidfiles(const FitResult& fit) {
  if (fit.residfiles) writeresiduals(residinput(fit));
}

}  // namespace veqzuk
