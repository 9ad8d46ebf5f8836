// VEQ3 whole-fit benchmark: reads the generated data (l3 l2 y x w2 z3 per line, sorted by
// unit), writes the MDM file with the layout writer, and fits the model of lmer3_time.R
// (random level-2 intercept and slope of X, W2 on both, Z3 on the intercept, random level-3
// intercept) by the estimation of a linear run. Prints the times and the estimates.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "common/run/fatal.h"
#include "common/io/names.h"
#include "common/report/output.h"
#include "veq3/driver/fitrun.h"
#include "veq3/model/notation.h"
#include "veq3/model/estimstate.h"
#include "veq3/mdm/mdmfile.h"
#include "veq3/model/modelspec.h"
#include "veq3/model/runstate.h"

using namespace veq3;

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: veq3fit data.txt out.mdm\n");
    return 2;
  }
  using clock = std::chrono::steady_clock;
  const auto t0 = clock::now();
  struct Row {
    double l3, l2, y, x, w2, z3;
  };
  std::vector<Row> rows;
  {
    std::FILE* in = std::fopen(argv[1], "r");
    if (!in) return 2;
    // Reading stops at end of file or at the first line that does not yield six numbers, so rows
    // after such a line are not loaded.
    Row r;
    while (std::fscanf(in, "%lf %lf %lf %lf %lf %lf", &r.l3, &r.l2, &r.y, &r.x, &r.w2, &r.z3) == 6) rows.push_back(r);
    std::fclose(in);
  }
  const auto t1 = clock::now();
  resetrunstate();
  // Both vectors hold row indexes. A level-2 unit starts wherever l2 differs from the row before:
  // l2 values 1, 1, 2 give starts 0 and 2. Neighbouring units need different l2 values even across
  // a level-3 boundary, since l3 is not compared here.
  std::vector<size_t> starts, l3starts;
  for (size_t i = 0; i < rows.size(); ++i)
    if (i == 0 || rows[i].l2 != rows[i - 1].l2) starts.push_back(i);
  int maxn = 0;
  for (size_t s = 0; s < starts.size(); ++s) {
    // The last unit has no successor, so it ends at the row count.
    const size_t e = s + 1 < starts.size() ? starts[s + 1] : rows.size();
    maxn = std::max(maxn, static_cast<int>(e - starts[s]));
    if (l3starts.empty() || rows[starts[s]].l3 != rows[l3starts.back()].l3) l3starts.push_back(starts[s]);
  }
  // The level counts and the mdm fields have to be filled before writemdmheader, which receives
  // nothing but the file.
  counts = LevelCounts{2, 1, 1, static_cast<int>(rows.size()), static_cast<int>(starts.size()),
                       static_cast<int>(l3starts.size())};
  mdm.rawdatatype = 8;
  mdm.numericids = 1;
  mdm.maxunitsize = maxn;
  mdm.names[0] = {veq::makename("INTRCPT1"), veq::makename("Y"), veq::makename("X")};
  mdm.names[1] = {veq::makename("INTRCPT2"), veq::makename("W2")};
  mdm.names[2] = {veq::makename("INTRCPT3"), veq::makename("Z3")};
  mdm.grandmeans[0] = {0, 0};
  mdm.grandmeans[1] = {0};
  mdm.grandmeans[2] = {0};
  for (size_t i : l3starts) {
    mdm.l3idnum.push_back(rows[i].l3);
    mdm.l3data.push_back(rows[i].z3);
  }
  // Opened for update because the same stream is read back for the fit once it is written.
  std::FILE* fp = std::fopen(argv[2], "w+b");
  if (!fp) return 2;
  std::vector<char> buf(1 << 20);
  std::setvbuf(fp, buf.data(), _IOFBF, buf.size());
  writemdmheader(fp);
  std::vector<double> rec;
  for (size_t s = 0; s < starts.size(); ++s) {
    const size_t b = starts[s], e = s + 1 < starts.size() ? starts[s + 1] : rows.size();
    rec.clear();
    double means[2] = {0, 0};
    for (size_t i = b; i < e; ++i) {
      // The order y, x follows the names after INTRCPT1, and the means use it too.
      rec.push_back(rows[i].y);
      rec.push_back(rows[i].x);
      means[0] += rows[i].y / static_cast<double>(e - b);
      means[1] += rows[i].x / static_cast<double>(e - b);
    }
    UnitId id3, id2;
    id3.num = rows[b].l3;
    id2.num = rows[b].l2;
    // W2 is constant within a unit, so its first row supplies the value.
    writeunitblock(fp, 2, static_cast<int>(e - b), means, rec.data(), id3, id2, 1, &rows[b].w2);
  }
  // A stream in update mode needs a flush or a reposition between writing and reading.
  std::fflush(fp);
  // The fit time starts here, so it also covers rereading the header and setting up the model.
  const auto t2 = clock::now();
  runfiles.mdmfile = fp;
  runfiles.mdmname = argv[2];
  readmdmheaderfrom(fp, runfiles.mdmname);
  allocmodelarrays(2, 1, 1);
  resetrunsettings();
  settings.numit = 1000;
  settings.itpolicy = 0;
  // Indexes follow mdm.names[0]: 0 is INTRCPT1, 1 is Y and 2 is X. Y is the outcome, so its sel
  // entry is -1 instead of 1.
  model.outcome = 1;
  model.sel(0, 0) = 1;
  model.sel(0, 1) = -1;
  model.sel(0, 2) = 1;
  model.pred2(0, 0, 0) = 0;
  model.pred2(0, 0, 1) = 1;
  model.pred2(0, 1, 0) = 0;
  model.pred2(0, 1, 1) = 1;
  model.pred3(0, 0, 0) = 0;
  model.pred3(0, 0, 1) = 1;
  // Two level-1 coefficients with two level-2 predictors each make four level-2 coefficients, q =
  // 0 to 3. Z3 enters q = 0 alone; the other three get just the level-3 intercept and are fixed,
  // which leaves one random effect at level 3.
  for (int q = 1; q < 4; ++q) {
    model.pred3(0, q, 0) = 0;
    model.fixed2(0, q) = 1;
  }
  veq::outfile = std::fopen("veq3fit.lis", "w");
  veq::outname = "veq3fit.lis";
  setsymbols();
  try {
    fitmodel();
  } catch (const veq::FatalExit& e) {
    std::printf("ended with code %d\n", e.code);
    return 1;
  }
  const auto t3 = clock::now();
  auto sec = [](auto a, auto b) { return std::chrono::duration<double>(b - a).count(); };
  std::printf("veq3_read_seconds %.2f\nveq3_mdm_write_seconds %.2f\nveq3_fit_seconds %.2f\n", sec(t0, t1),
              sec(t1, t2), sec(t2, t3));
  std::printf("veq3 iterations %d\nveq3 deviance %.6f\nveq3 gammas", est.iterations, -2.0 * est.loglik);
  for (double g : est.gammas) std::printf(" %.7g", g);
  std::printf("\nveq3 sigma2 %.7g\nveq3 taupi", est.sigma2);
  for (double t : est.taupi) std::printf(" %.7g", t);
  // With one random effect at level 3, the first element is the whole of taubeta.
  std::printf("\nveq3 taubeta %.7g\n", est.taubeta[0]);
  std::fclose(veq::outfile);
  std::fclose(fp);
  return 0;
}
