/*
 * Turns the specification, the MDM header and the file's unit blocks into the two inputs of the
 * estimation, a FitModel and a UnitStore. fitandreport fills both, resets the estimation state,
 * runs the fit and passes the results on to the reports.
 */
#include "nokt/driver/fitinput.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/io/binio.h"
#include "common/multivariate/fitsettings.h"
#include "common/run/fatal.h"
#include "common/run/interrupt.h"
#include "nokt/estimation/estimate.h"
#include "nokt/model/estimstate.h"
#include "nokt/results/fittables.h"
#include "nokt/model/runstate.h"

namespace nokt {

void fitmodelfromspec(FitModel& m) {
  m = FitModel{};
  veq::multivar::fitsettingsfromspec(mspec, mdm, m);
  const int T = mdm.ntime;
  const std::vector<int> vars = coefvariables();
  for (size_t g = 0; g < vars.size(); ++g) {
    Level1Coef c;
    c.slot = vars[g];
    c.centring = mspec.l1center[static_cast<size_t>(c.slot)];
    // A coefficient beyond the end of fixedcoef counts as random.
    c.random = g >= mspec.fixedcoef.size() || mspec.fixedcoef[g] == 0;
    for (int l = 0; l < mspec.nl2terms[g]; ++l) c.level2.push_back(mspec.l2at(static_cast<int>(g), l));
    m.coefs.push_back(c);
  }
  // ZFILE: the occasion design, T x c, row after row.
  if (mspec.zcols > 0) {
    m.zcols = mspec.zcols;
    // mspec.zmatrix holds columns one after another and zfile rows, so the copy transposes: with T
    // = 3 and 2 columns, row 1, column 1 moves from index 4 to index 3.
    m.zfile.assign(static_cast<size_t>(T) * mspec.zcols, 0.0);
    for (int t = 0; t < T; ++t)
      for (int i = 0; i < mspec.zcols; ++i)
        m.zfile[static_cast<size_t>(t * mspec.zcols + i)] = mspec.zmatrix[static_cast<size_t>(t + i * T)];
  }
  m.fixtaucode = mspec.fixtaucode;
  if (mspec.lvrgiven) m.lvrroles = mspec.lvrroles;
  for (const FixedEffectLabel& f : fixedlabels) {
    // The coefficient's label heads its first effect only.
    const bool first = f.coefname.find_first_not_of(' ') != std::string::npos;
    m.fecoeflabels.push_back(first ? f.coeflabel : std::string());
    m.fepredlabels.push_back(f.predlabel);
  }
}

void readunits(UnitStore& u) {
  u = UnitStore{};
  FILE* fp = runfiles.mdmfile;
  const int n1 = mdm.n1, n2 = mdm.n2, T = mdm.ntime;
  const long N = mdm.N2;
  if (std::fseek(fp, mdm.datastart, SEEK_SET) != 0) veq::fatalexit(veq::kExitEof, runfiles.mdmname);
  u.npersons = N;
  u.nrec.reserve(static_cast<size_t>(N));
  u.unitmeans.reserve(static_cast<size_t>(N) * n1);
  u.level1values.reserve(static_cast<size_t>(mdm.N1) * n1);
  u.indicvalues.reserve(static_cast<size_t>(mdm.N1) * T);
  std::vector<unsigned char> buf;
  // Assembles the eight bytes as a little-endian number first, so the result does not depend on
  // the machine's byte order.
  auto value = [&](size_t k) {
    const uint64_t bits = veq::load_u64le(&buf[k * 8]);
    double d;
    std::memcpy(&d, &bits, 8);
    return d;
  };
  for (long j = 0; j < N; ++j) {
    if ((j & 1023) == 0) veq::checkinterrupt();
    const int32_t n = veq::get_i32(fp);
    // Checked before n sizes the buffer: a person has at least one record and at most one per
    // occasion.
    if (n < 1 || n > T) veq::fatalexit(veq::kExitEof, runfiles.mdmname);
    // A block holds the n1 means, then n rows of T indicators, then n rows of n1 values. With n1 =
    // 4, T = 3 and n = 2 that is 4 + 6 + 8 = 18 numbers, 144 bytes. The three loops below share k
    // and must keep this order.
    const size_t count = static_cast<size_t>(n1) + static_cast<size_t>(n) * T + static_cast<size_t>(n) * n1;
    buf.resize(count * 8);
    veq::get_bytes(fp, buf.data(), buf.size());
    size_t k = 0;
    for (int v = 0; v < n1; ++v) u.unitmeans.push_back(value(k++));
    for (size_t r = 0; r < static_cast<size_t>(n) * T; ++r) u.indicvalues.push_back(value(k++));
    for (size_t r = 0; r < static_cast<size_t>(n) * n1; ++r) u.level1values.push_back(value(k++));
    u.nrec.push_back(n);
  }
  u.level2values = mdm.level2data;
  // Brings the level-2 data to exactly N rows of n2, filling with zeros where the header held
  // fewer.
  u.level2values.resize(static_cast<size_t>(N) * n2, 0.0);
}

void fitandreport() {
  FitModel model;
  UnitStore units;
  fitmodelfromspec(model);
  readunits(units);
  resetestimation();
  ReportObserver reports;
  const FitResults results = estimate(model, units, reports);
  reportfit(model, units, results);
}

}  // namespace nokt
