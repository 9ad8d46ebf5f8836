/*
 * Collects what a finished run leaves in the global run state (options, selections, labels,
 * counts) and in its FitResult, and hands it to writeresidfiles as one ResidInput. residinput
 * copies the settings, fills the row, column and cluster tables through unittable, and cuts the
 * flat level-1 arrays into one ResidL1Unit per row when RESFIL1 is wanted. The cuts go through
 * slice, which pads, so the sizes agree with the record counts. The globals must still describe
 * the run that produced the fit.
 */
#include "zuk3/results/residhook.h"

#include <algorithm>
#include <string>
#include <vector>

#include "common/run/interrupt.h"
#include "zuk3/model/runstate.h"

namespace zuk3 {

namespace {

// Gives exactly n elements whatever v holds, filling up with T{}: from 3 and n 4 on a vector of 5
// give its last two values and two zeros.
template <class T>
std::vector<T> slice(const std::vector<T>& v, size_t from, size_t n) {
  // Without this return, v.begin() + from could lie past the end.
  if (from >= v.size()) return std::vector<T>(n, T{});
  std::vector<T> out(v.begin() + static_cast<long>(from), v.begin() + static_cast<long>(std::min(v.size(), from + n)));
  out.resize(n, T{});
  return out;
}

void unittable(ResidUnitTable& t, const std::vector<double>& numids, const std::vector<std::string>& charids,
               int nvars, const std::vector<double>& data, const std::vector<long>& records, const std::vector<double>& eb,
               const std::vector<double>& postvar, int q) {
  // The record counts decide how many units the table has; the other arrays are cut or padded to
  // match.
  const size_t n = records.size();
  if (mdm.numericids) t.numids = slice(numids, 0, n);
  else
    for (size_t u = 0; u < n; ++u) {
      std::string id = u < charids.size() ? charids[u] : std::string();
      // Shorter IDs get blanks on the right and longer ones are cut, so that each fills its slot.
      // The IDs are appended, so t must arrive with charids empty.
      id.resize(12, ' ');
      t.charids.push_back(id);
    }
  t.nvars = nvars;
  t.data = slice(data, 0, n * static_cast<size_t>(nvars));
  t.nrecords = records;
  t.eb = slice(eb, 0, n * static_cast<size_t>(q));
  // Each unit has a full q x q block: 3 units with q = 2 take 12 values.
  t.postvar = slice(postvar, 0, n * static_cast<size_t>(q) * static_cast<size_t>(q));
}

// The labels of the random effects of one table, labels per effect after one another.
std::vector<std::string> effectlabels(const std::vector<std::string>* rows, int nrows, int q) {
  // Label r of effect k lands at k * nrows + r. A missing label becomes an empty string instead of
  // being left out, which would shift the labels after it.
  std::vector<std::string> out;
  for (int k = 0; k < q; ++k)
    for (int r = 0; r < nrows; ++r)
      out.push_back(static_cast<size_t>(k) < rows[r].size() ? rows[r][static_cast<size_t>(k)] : std::string());
  return out;
}

}  // namespace

ResidInput residinput(const FitResult& fit) {
  ResidInput in;
  const ResidSource& src = fit.resid;
  in.kind = options.resfiltype;
  in.numericids = mdm.numericids != 0;
  for (int l = 0; l < kLevels; ++l) in.names[l] = mdm.names[l];
  in.resfil1 = {options.resfil1 != 0, options.resfil1name};
  in.resrow = {options.resrow != 0, options.resrowname};
  in.rescol = {options.rescol != 0, options.rescolname};
  in.resclus = {options.resclus != 0, options.resclusname};
  in.l1vars = sel.resl1[kL1];
  in.l1rowvars = sel.resl1[kRow];
  in.l1colvars = sel.resl1[kCol];
  in.l1clusvars = sel.resl1[kClus];
  in.rowvars = sel.resown[kRow];
  in.colvars = sel.resown[kCol];
  in.clusvars = sel.resown[kClus];
  const int p = static_cast<int>(fit.gammas.size());
  const int qr = randcounts.qrow, qc = randcounts.qcol, qs = randcounts.qclus;
  in.qrow = qr;
  in.qcol = qc;
  in.qclus = qs;
  in.rowlabels = effectlabels(labels.row, 3, qr);
  in.collabels = effectlabels(labels.col, 2, qc);
  in.cluslabels = effectlabels(labels.clus, 3, qs);
  in.sigma2 = fit.sigma2;
  in.gamma = fit.gammas;
  unittable(in.rows, src.rownumids, src.rowcharids, counts.nvar[kRow], src.rowdata, src.rowrecords, fit.roweffects,
            fit.rowpostvar, qr);
  unittable(in.cols, src.colnumids, src.colcharids, counts.nvar[kCol], src.coldata, src.colrecords, fit.coleffects,
            fit.colpostvar, qc);
  unittable(in.clusters, src.clusnumids, src.cluscharids, counts.nvar[kClus], src.clusdata, src.clusrecords,
            fit.cluseffects, fit.cluspostvar, qs);
  in.cols.clusindex = slice(src.colcluster, 0, src.colrecords.size());
  in.cols.cumulative = src.cumcols;
  in.clusters.cumulative = src.cumclusters;
  if (options.resfil1) {
    const size_t n1 = static_cast<size_t>(counts.nvar[kL1]);
    // Number of records in the rows already cut. Each array starts at first times its own width:
    // after a row of 3 records and with n1 = 2, the next row's values start at 6.
    size_t first = 0;
    for (long count : src.rowrecords) {
      veq::checkinterrupt();
      ResidL1Unit u;
      // A row with a count of zero or less still gets a unit, an empty one, so l1units stays in
      // step with the row table.
      const size_t n = count > 0 ? static_cast<size_t>(count) : 0;
      u.count = static_cast<int>(n);
      u.colindex = slice(src.reccol, first, n);
      u.clusindex = slice(src.recclus, first, n);
      u.values = slice(src.recvalues, first * n1, n * n1);
      u.outcome = slice(src.recoutcome, first, n);
      u.xfixed = slice(src.recx, first * static_cast<size_t>(p), n * static_cast<size_t>(p));
      u.zrow = slice(src.reczr, first * static_cast<size_t>(qr), n * static_cast<size_t>(qr));
      u.zcol = slice(src.reczc, first * static_cast<size_t>(qc), n * static_cast<size_t>(qc));
      u.zclus = slice(src.reczs, first * static_cast<size_t>(qs), n * static_cast<size_t>(qs));
      in.l1units.push_back(std::move(u));
      first += n;
    }
  }
  in.inputs = {runfiles.mdmname};
  if (!runfiles.cmdname.empty()) in.inputs.push_back(runfiles.cmdname);
  for (const std::string& raw : mdm.rawfilenames)
    if (!raw.empty()) in.inputs.push_back(raw);
  return in;
}

void writefitresidfiles(const FitResult& fit) {
  // Tested before residinput, which copies all the tables.
  if (!fit.residfiles) return;
  writeresidfiles(residinput(fit));
}

}  // namespace zuk3
