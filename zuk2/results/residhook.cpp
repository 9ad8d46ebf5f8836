/*
 * Collects what a finished fit left in the global state into one ResidInput and passes it to
 * writeresidfiles. Settings, variable lists and labels are copied first, then the two unit tables
 * with their effects and posterior variances, and last the level-1 records with their design rows.
 * It must run while est, l1data and mdm still hold the same analysis, since their entries are
 * matched by position alone.
 */
#include "zuk2/results/residhook.h"

#include <string>
#include <vector>

#include "common/run/interrupt.h"
#include "zuk2/estimation/design.h"
#include "zuk2/model/estimstate.h"
#include "zuk2/model/runstate.h"
#include "zuk2/results/residfiles.h"

namespace zuk2 {

namespace {

void unittable(ResidUnitTable& t, const UnitIds& ids, int nvars, const std::vector<double>& data, long n) {
  if (mdm.numericids) {
    t.numids = ids.nums;
  } else {
    // The explicit length takes all 12 places of the slot, whatever they hold, rather than
    // stopping at a terminator.
    for (const veq::VarName13& s : ids.names) t.charids.emplace_back(s.c, 12);
  }
  t.nvars = nvars;
  t.data = data;
  // Brings the data to exactly n * nvars values, filling with zeros: 15 units with 2 variables
  // need 30.
  t.data.resize(static_cast<size_t>(n) * nvars, 0.0);
}

}  // namespace

void writefitresidfiles() {
  ResidInput in;
  in.kind = settings.resfiltype;
  in.numericids = mdm.numericids != 0;
  for (int l = 0; l < 3; ++l) in.names[l] = mdm.names[l];
  in.resfil1 = {settings.resfil1 != 0, settings.resfil1name};
  in.resrow = {settings.resrow != 0, settings.resrowname};
  in.rescol = {settings.rescol != 0, settings.rescolname};
  in.l1vars = lists.l1resvars;
  in.l1rowvars = lists.rowresvars;
  in.l1colvars = lists.colresvars;
  in.rowvars = lists.resrowvars;
  in.colvars = lists.rescolvars;
  const int qr = sizes.qr, qc = sizes.qc, nf = sizes.nf;
  in.qr = qr;
  in.qc = qc;
  // Each effect adds its two labels side by side, the order in which unitfile reads them back. A
  // label list shorter than qr ends the loop early.
  for (int k = 0; k < qr && static_cast<size_t>(k) < labels.taurowlabels[0].size(); ++k) {
    in.rowlabels.push_back(labels.taurowlabels[0][static_cast<size_t>(k)]);
    in.rowlabels.push_back(labels.taurowlabels[1][static_cast<size_t>(k)]);
  }
  for (int k = 0; k < qc && static_cast<size_t>(k) < labels.taucollabels[0].size(); ++k) {
    in.collabels.push_back(labels.taucollabels[0][static_cast<size_t>(k)]);
    in.collabels.push_back(labels.taucollabels[1][static_cast<size_t>(k)]);
  }
  in.sigma2 = est.Sigma2;
  in.gamma = est.Gammas;
  const long Nrow = counts.Nrow, Ncol = counts.Ncol;
  unittable(in.rows, mdm.rowids, counts.nrow, mdm.rowdata, Nrow);
  unittable(in.cols, mdm.colids, counts.ncol, mdm.coldata, Ncol);
  for (long r = 0; r < Nrow; ++r) in.rows.nrecords.push_back(l1data.count[static_cast<size_t>(r)]);
  in.rows.eb = est.RowEffects;
  in.rows.postvar = est.RowPostVar;
  in.cols.nrecords = est.ColRecords;
  in.cols.eb = est.ColEffects;
  in.cols.postvar = est.ColPostVar;
  // DEFLECTION:CUMULATIVE: a record's column effect also enters the later records of its row.
  in.cols.cumulative = settings.deflection == 2;
  // The design rows are worked out for RESFIL1 alone, so the other two files are spared this pass
  // over the level-1 data.
  if (settings.resfil1) {
    const DesignTerms t = designterms();
    const int n1 = l1data.n1;
    for (long r = 0; r < Nrow; ++r) {
      veq::checkinterrupt();
      ResidL1Unit j;
      j.count = l1data.count[static_cast<size_t>(r)];
      // The start counts records, not values. With start 20, count 3 and n1 = 4 the unit takes
      // cols 20 to 22 and values 80 to 91.
      const long s = l1data.start[static_cast<size_t>(r)];
      j.colindex.assign(l1data.cols.begin() + s, l1data.cols.begin() + s + j.count);
      j.values.assign(l1data.values.begin() + s * n1, l1data.values.begin() + (s + j.count) * n1);
      // settings.outcome counts from 1: for record 2 with n1 = 4 and outcome 2 the value is at 2 *
      // 4 + 2 - 1 = 9.
      for (int i = 0; i < j.count; ++i) j.outcome.push_back(j.values[static_cast<size_t>(i) * n1 + settings.outcome - 1]);
      // designrow writes through bare pointers, so the three arrays must have their full size
      // before the call.
      j.xfixed.resize(static_cast<size_t>(j.count) * nf);
      j.zrow.resize(static_cast<size_t>(j.count) * qr);
      j.zcol.resize(static_cast<size_t>(j.count) * qc);
      designrow(t, j.count, n1, j.values.data(), j.colindex.data(), r, nullptr, j.xfixed.data(), j.zrow.data(),
                j.zcol.data(), 0.0);
      in.l1units.push_back(std::move(j));
    }
  }
  // Names the files that a residual file must not overwrite; the command file and the raw files
  // join only if they have a name.
  in.inputs = {runfiles.mdmname};
  if (!runfiles.cmdname.empty()) in.inputs.push_back(runfiles.cmdname);
  for (const std::string& raw : mdm.rawfilenames)
    if (!raw.empty()) in.inputs.push_back(raw);
  writeresidfiles(in);
}

}  // namespace zuk2
