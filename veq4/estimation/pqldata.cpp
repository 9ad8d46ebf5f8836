// The working data of the macro iterations of a four-level Bernoulli or Poisson fit: the work
// file is rewritten record by record into the weight, the outcome and the working outcome of the
// current estimates, and the model's level-1 layout follows the rewritten records.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "common/io/binio.h"
#include "common/io/names.h"
#include "common/mdm/mdmfile.h"
#include "common/nonlinear/pqlwork.h"
#include "common/run/fatal.h"
#include "common/run/interrupt.h"
#include "common/run/runinit.h"
#include "common/run/scratch.h"
#include "common/stats/pqlrules.h"
#include "veq4/estimation/fitwork.h"
#include "veq4/estimation/passes.h"
#include "veq4/model/estimstate.h"
#include "veq4/model/exitcodes.h"
#include "veq4/model/family.h"
#include "veq4/model/notation.h"
#include "veq4/model/runstate.h"

namespace veq4 {

namespace {

// The level-1 predictor columns of the model (slots, outcome excluded) in MDM order.
std::vector<int> keptcolumns() {
  std::vector<int> kept;
  for (int c = 1; c <= sizes.K1 && static_cast<size_t>(c) < model.inmodel.size(); ++c)
    if (c != model.outcome && model.inmodel[static_cast<size_t>(c)] > 0) kept.push_back(c);
  return kept;
}

// After the first rewrite: the records hold w (slot 1), y (slot 2), z (slot 3) and the kept
// columns (slots 4 and up). The level-1 factors of the four term tables move to their new slots
// and nothing is centred or deleted again.
void newlayout(const std::vector<int>& kept) {
  const int K1new = 3 + static_cast<int>(kept.size());
  const std::vector<veq::VarName13>& old = mdm.names[0];
  auto oldname = [&](int slot) {
    return static_cast<size_t>(slot) < old.size() ? old[static_cast<size_t>(slot)] : veq::blankname;
  };
  std::vector<veq::VarName13>& nn = posterior.worknames;
  nn.assign(static_cast<size_t>(K1new) + 1, veq::blankname);
  nn[0] = oldname(0);
  nn[1] = veq::makename("NONLINWT");
  nn[2] = oldname(model.outcome);
  nn[3] = veq::makename("Z");
  std::vector<int> newslot(static_cast<size_t>(sizes.K1) + 1, -1);
  for (size_t i = 0; i < kept.size(); ++i) {
    nn[i + 4] = oldname(kept[i]);
    newslot[static_cast<size_t>(kept[i])] = static_cast<int>(i) + 4;
  }
  TermTable* tabs[4] = {&terms.fixed, &terms.l2, &terms.l3, &terms.l4};
  for (TermTable* t : tabs)
    for (int r = 0; r < t->used(); ++r) {
      TermRecord& rec = t->rec[static_cast<size_t>(r)];
      for (int f = 0; f < rec.nfactors && f < 4; ++f) {
        if (rec.levels[f] != 0 || rec.vars[f] <= 0) continue;
        const int v = rec.vars[f];
        rec.vars[f] = static_cast<size_t>(v) < newslot.size() ? newslot[static_cast<size_t>(v)] : -1;
      }
    }
  model.inmodel.assign(static_cast<size_t>(K1new) + 1, 0);
  model.inmodel[3] = -1;
  for (int c = 4; c <= K1new; ++c) model.inmodel[static_cast<size_t>(c)] = 1;
  model.cent[0].assign(static_cast<size_t>(K1new) + 1, 0);
  model.deletion.assign(static_cast<size_t>(K1new), 0);
  // model.outcome keeps the outcome's own slot for the tables; the data pass reads z (column 2).
  sizes.K1 = K1new;
}

void readexact(FILE* fp, void* p, size_t n, const std::string& name) {
  if (n && std::fread(p, 1, n, fp) != n) veq::fatalexit(veq::kExitEof, name);
}

}  // namespace

void pqlworkstep(int firstcall, int firstworking, const double* r2, const double* u3, const double* v4) {
  const veq::OutcomeFamily fam = outcomefamily();
  const int K1 = sizes.K1, K2 = sizes.K2, p = sizes.p, q1 = sizes.q1, q2 = sizes.q2, q3 = sizes.q3;
  const std::string& inname = posterior.workdataname;
  const std::string& outname = veq::usetempname(veq::workname2);
  const int ycol = firstcall ? model.outcome - 1 : 1;
  const std::vector<int> kept = firstcall ? keptcolumns() : std::vector<int>{};
  const int nkept = firstcall ? static_cast<int>(kept.size()) : K1 - 3;
  if (ycol < 0 || ycol >= K1 || nkept < 0) veq::fatalexit(veq::kExitEof, inname);

  FILE* in = veq::openfile(inname, "rb");
  FILE* out = veq::openfile(outname, "wb");
  const size_t maxm = static_cast<size_t>(std::max(1, mdm.maxunitsize));
  std::vector<double> data(maxm * K1 + 1), l2v(static_cast<size_t>(K2) + 1), x(maxm * p + 1), z4(maxm * q3 + 1),
      z3(maxm * q2 + 1), z2(maxm * q1 + 1);
  const double* g = est.gammas.data();
  double ymax = -1.0;
  long j = 0;
  for (long l = 0; l < sizes.N4; ++l) {
    const double* v = v4 + static_cast<size_t>(l) * q3;
    for (long k = nest.l3first[static_cast<size_t>(l)]; k < nest.l3first[static_cast<size_t>(l) + 1]; ++k) {
      const double* u = u3 + static_cast<size_t>(k) * q2;
      for (; j < nest.l2first[static_cast<size_t>(k) + 1]; ++j) {
        veq::checkinterrupt();
        int32_t m = 0;
        // A work file that ends before its last unit, or a count no unit of the file can have, is
        // damage: the fit never goes on with part of its data.
        if (!veq::readunitcount(in, m) || m < 0 || static_cast<size_t>(m) > maxm) veq::fatalexit(veq::kExitEof, inname);
        readexact(in, data.data(), sizeof(double) * K1 * static_cast<size_t>(m), inname);
        readexact(in, l2v.data(), sizeof(double) * K2, inname);
        for (size_t i = 0; i < static_cast<size_t>(m) * K1; ++i)
          if (!std::isfinite(data[i])) veq::fatalexit(veq::kExitEof, inname);
        const double* r = r2 + static_cast<size_t>(j) * q1;
        designrow(m, k, l, data.data(), l2v.data(), nullptr, x.data(), z4.data(), z3.data(), z2.data());
        veq::put_i32(out, m);
        for (int i = 0; i < m; ++i) {
          const double* rec = &data[static_cast<size_t>(i) * K1];
          const double y = rec[ycol];
          // The outcome as read, before the first working data: a 0/1 outcome of 2 or a count of -3
          // has no likelihood to fit.
          if (firstcall && !veq::pqloutcomeok(fam, y)) veq::pqloutcomefault(fam, varname(0, model.outcome));
          ymax = std::max(ymax, y);
          // After the linear step the mean comes from y itself.
          double eta = y;
          if (!firstcall) {
            eta = 0.0;
            for (int a = 0; a < p; ++a) eta += x[static_cast<size_t>(i) * p + a] * g[a];
            for (int a = 0; a < q3; ++a) eta += z4[static_cast<size_t>(i) * q3 + a] * v[a];
            for (int a = 0; a < q2; ++a) eta += z3[static_cast<size_t>(i) * q2 + a] * u[a];
            for (int a = 0; a < q1; ++a) eta += z2[static_cast<size_t>(i) * q1 + a] * r[a];
          }
          veq::PqlStep step;
          step.first = firstcall != 0;
          step.justafterlinear = firstworking != 0;
          step.macroiter = est.macroiter;
          step.ymax = ymax;
          const veq::PqlWorking wk = veq::pqlworkdata(fam, step, eta, y, 1.0).work;
          veq::put_f64(out, wk.wfit);
          veq::put_f64(out, y);
          veq::put_f64(out, wk.z);
          if (firstcall) {
            for (int c : kept) veq::put_f64(out, rec[c - 1]);
          } else {
            for (int c = 3; c < K1; ++c) veq::put_f64(out, rec[c]);
          }
        }
        for (int a = 0; a < K2; ++a) veq::put_f64(out, l2v[static_cast<size_t>(a)]);
      }
    }
  }
  std::fclose(in);
  if (std::fflush(out) != 0 || std::ferror(out) || std::fclose(out) != 0) veq::fatalexit(veq::kExitDiskFull);
  if (std::rename(outname.c_str(), inname.c_str()) != 0) veq::fatalexit(veq::kExitDiskFull);
  if (firstcall) {
    newlayout(kept);
    if (settings.fixsigma2 != 0.0) est.sigma2 = settings.fixsigma2;
  }
}

}  // namespace veq4
