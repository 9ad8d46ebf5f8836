// A small finished four-level analysis put by hand into VEQ4's run and estimation state, with the
// level-2 scratch streams the estimation leaves behind, for the tests of the residual and graph
// writers: 2 level-4 units holding 2 and 1 level-3 units, which hold 2, 1 and 1 level-2 units;
// q1 = 2, q2 = 1, q3 = 1; sigma2 = 4.
#pragma once
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "common/io/binio.h"
#include "common/io/names.h"
#include "common/run/runinit.h"
#include "common/run/scratch.h"
#include "veq4/model/estimstate.h"
#include "veq4/model/runstate.h"

namespace v4res {

// Level-1 records kept of each level-2 unit (unit 1 loses its only record for a missing outcome).
constexpr int kRecords[4] = {2, 0, 3, 2};

struct StreamCut {
  int l2eb = -1, l2unit = -1, l2pv = -1;  // bytes to keep of a stream (-1: all)
};

inline FILE* cutstream(FILE* fp, int keep) {
  if (keep < 0) return fp;
  std::fflush(fp);
  std::vector<char> b(static_cast<size_t>(keep));
  std::rewind(fp);
  if (keep && std::fread(b.data(), 1, b.size(), fp) != b.size()) return fp;
  FILE* t = veq::openscratch();
  if (keep) std::fwrite(b.data(), 1, b.size(), t);
  veq::closescratch(fp);
  return t;
}

// The state; kind the residual-file kind, numeric or character IDs.
inline void setanalysis(int kind, bool numeric, StreamCut cut = {}) {
  using namespace veq4;
  resetrunstate();
  resetestimation();
  // The SPSS goldens carry the clock of a process that never ran initrun (an earlier test of
  // the same process may have set it).
  veq::runtime = std::tm{};
  const std::vector<std::string> names[4] = {{"Y", "X1", "X2"}, {"Z1", "Z2"}, {"W1", "W2"}, {"V1", "V2"}};
  const char* icpt[4] = {"INTRCPT1", "INTRCPT2", "INTRCPT3", "INTRCPT4"};
  for (int l = 0; l < 4; ++l) {
    mdm.names[l] = {veq::makename(icpt[l])};
    for (const std::string& n : names[l]) mdm.names[l].push_back(veq::makename(n));
    counts.n[l] = static_cast<int>(names[l].size());
  }
  mdm.numericids = numeric ? 1 : 0;
  mdm.deletenow = 1;
  mdm.maxunitsize = 3;
  allocmodelarrays();
  settings.resfiltype = kind;
  for (int f = 0; f < 4; ++f) settings.resfilname[f] = "resfil" + std::to_string(f + 1);
  // RESFIL2: Z1 / W2 / V1; RESFIL3: W1 / -; RESFIL4: V2.
  model.resid.mark[1][1][1] = 1;
  model.resid.mark[1][2][2] = 1;
  model.resid.mark[1][3][1] = 1;
  model.resid.mark[2][2][1] = 1;
  model.resid.mark[3][3][2] = 1;
  labels.taupi = {{"INTRCPT1,P0"}, {"      X1,P1"}};
  labels.taubeta = {{"INTRCPT1", "INTRCPT2,B00"}};
  labels.taugamma = {{"INTRCPT1", "INTRCPT2", "INTRCPT3,G000"}};
  sizes = FitSizes{2, 2, 1, 1, 3, 2, 2, 2, 7, 4, 3, 2};
  est.sigma2 = 4.0;
  est.gammas = {1.0, 0.5};
  higher.l4idnum = {41, 42};
  higher.l3idnum = {31, 32, 33};
  higher.l4idtext = {"        D1 x", "          D2"};
  higher.l3idtext = {"          C1", "          C2", "          C3"};
  higher.l3per4 = {2, 1};
  higher.l2per3 = {2, 1, 1};
  higher.l3data = {1, 10, 2, 20, 3, 30};
  higher.l4data = {100, 0.5, 200, -99};
  higher.grandmeans = {0, 0, 0, 0, 0, 0, 0, 0, 0};
  posterior.l3eb = {0.1, -0.2, 0.3};
  posterior.l3pv = {0.25, 0.5, 0.75};
  posterior.l4eb = {-99, 0.04};
  posterior.l4pv = {0.125, 0.0625};
  // Level-2 streams: unit j has EB (0.1 j, -99 for j = 3), count j, ID 21 + j, level-2 values.
  posterior.l2ebfile = veq::openscratch();
  posterior.l2unitfile = veq::openscratch();
  posterior.l2pvfile = veq::openscratch();
  for (int j = 0; j < 4; ++j) {
    veq::put_f64(posterior.l2ebfile, 0.1 * j);
    veq::put_f64(posterior.l2ebfile, j == 3 ? -99.0 : 0.01);
    veq::put_i32(posterior.l2unitfile, kRecords[j]);
    if (numeric) {
      veq::put_f64(posterior.l2unitfile, 21 + j);
    } else {
      char id[13];
      std::snprintf(id, sizeof id, "%12s", ("B" + std::to_string(j + 1)).c_str());
      veq::put_bytes(posterior.l2unitfile, id, 13);
    }
    veq::put_f64(posterior.l2unitfile, 5.0 + j);
    veq::put_f64(posterior.l2unitfile, -1.5);
    for (double v : {1.0, 0.5, 0.5, 0.25 * (j + 1)}) veq::put_f64(posterior.l2pvfile, v);
  }
  posterior.l2ebfile = cutstream(posterior.l2ebfile, cut.l2eb);
  posterior.l2unitfile = cutstream(posterior.l2unitfile, cut.l2unit);
  posterior.l2pvfile = cutstream(posterior.l2pvfile, cut.l2pv);
}

inline void putid(FILE* fp, bool numeric, int num, const std::string& text) {
  if (numeric) {
    veq::put_f64(fp, num);
  } else {
    char id[13];
    std::snprintf(id, sizeof id, "%12s", text.c_str());
    veq::put_bytes(fp, id, 13);
  }
}

// The MDM file of the analysis (built without deletion): unit j, record r holds Y = 10 + j + r,
// X1 = r + 1, X2 = 0.5 r + j; the only record of unit 1 has a missing Y and record 1 of unit 2 a
// missing X2 (not in the model). The model: Y on X1 centred around the unit mean; RESFIL1 with
// X2 / Z2 / - / V1.
inline void setlevel1(bool numeric, const std::string& path = "a.mdm") {
  using namespace veq4;
  runfiles.mdmname = path;
  mdm.deletenow = 0;
  model.inmodel = {1, -1, 1, 0};
  model.outcome = 1;
  model.cent[0][2] = 2;
  model.resid.mark[0][0][3] = 1;
  model.resid.mark[0][1][2] = 1;
  model.resid.mark[0][3][1] = 1;
  FILE* fp = std::fopen(path.c_str(), "wb");
  veq::put_bytes(fp, "SSVEQ4", 6);
  veq::put_f64(fp, 7.01);
  for (int v : {3, 2, 2, 2, 8, 4, 3, 2, 0, 0, 0, numeric ? -6 : 6, 3}) veq::put_i32(fp, v);
  for (int l = 0; l < 4; ++l)
    for (const auto& n : mdm.names[l]) veq::put_bytes(fp, n.c, 13);
  veq::put_i32(fp, 260);
  const std::string none(4 * 260, '\0');
  veq::put_bytes(fp, none.data(), none.size());
  for (int i = 0; i < 9; ++i) veq::put_f64(fp, 0.0);
  const int parent[3] = {41, 41, 42};
  for (int k = 0; k < 3; ++k) putid(fp, numeric, parent[k], k < 2 ? "D1 x" : "D2");
  for (int k = 0; k < 3; ++k) putid(fp, numeric, 31 + k, "C" + std::to_string(k + 1));
  for (double v : higher.l3data) veq::put_f64(fp, v);
  for (int l = 0; l < 2; ++l) putid(fp, numeric, 41 + l, l ? "D2" : "D1 x");
  for (double v : higher.l4data) veq::put_f64(fp, v);
  for (int c : {2, 1, 2, 1, 1}) veq::put_i32(fp, c);
  const int l3of[4] = {0, 0, 1, 2};
  for (int j = 0; j < 4; ++j) {
    const int m = j == 1 ? 1 : kRecords[j];
    veq::put_i32(fp, m);
    for (int c = 0; c < 3; ++c) veq::put_f64(fp, 99.0);  // means of the build (unused: recomputed)
    for (int r = 0; r < m; ++r) {
      veq::put_f64(fp, j == 1 ? -1e36 : 10 + j + r);
      veq::put_f64(fp, r + 1);
      veq::put_f64(fp, j == 2 && r == 1 ? -1e36 : 0.5 * r + j);
    }
    putid(fp, numeric, 21 + j, "B" + std::to_string(j + 1));
    putid(fp, numeric, 31 + l3of[j], "C" + std::to_string(l3of[j] + 1));
    veq::put_f64(fp, 5.0 + j);
    veq::put_f64(fp, -1.5);
  }
  std::fclose(fp);
}

// Reads one unit block as the MDM and the work file lay it out.
inline int testblock(FILE* fp, int* count, int withextras, double* means, double* data, double* l2values, void* id1,
                     void* id2) {
  int32_t m = 0;
  if (!veq::try_get_i32(fp, m)) return 0;
  *count = m;
  const int K1 = veq4::sizes.K1, K2 = veq4::sizes.K2;
  if (withextras)
    for (int c = 0; c < K1; ++c) means[c] = veq::get_f64(fp);
  for (int i = 0; i < m * K1; ++i) data[i] = veq::get_f64(fp);
  if (withextras) {
    const size_t id = veq4::mdm.numericids ? 8 : 13;
    veq::get_bytes(fp, id1, id);
    veq::get_bytes(fp, id2, id);
  }
  for (int v = 0; v < K2; ++v) l2values[v] = veq::get_f64(fp);
  return 1;
}

// Design rows: x = z2 = (1, the record's column 1), z3 = z4 = (1).
inline void testdesign(int m, long, long, const double* records, const double*, const double*, double* x, double* z4,
                       double* z3, double* z2) {
  const int K1 = veq4::sizes.K1;
  const int col = veq4::runflags.nonlinear ? 3 : 1;
  for (int r = 0; r < m; ++r) {
    const double x1 = records[r * K1 + col];
    x[2 * r] = z2[2 * r] = 1.0;
    x[2 * r + 1] = z2[2 * r + 1] = x1;
    z3[r] = z4[r] = 1.0;
  }
}

inline void closestreams() {
  for (FILE** fp : {&veq4::posterior.l2ebfile, &veq4::posterior.l2unitfile, &veq4::posterior.l2pvfile,
                    &veq4::posterior.l1extrafile}) {
    if (*fp) veq::closescratch(*fp);
    *fp = nullptr;
  }
}

}  // namespace v4res
