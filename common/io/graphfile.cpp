/*
 * Writes the sections of a graph file one after another at the stream's current position, so the
 * caller's order of calls sets the layout. Nothing marks where a section ends: a reader depends on
 * the counts written and on the fixed sizes, which is why short vectors are padded. Block
 * statistics are computed from the raw values just before they are written.
 */
#include "common/io/graphfile.h"

#include "common/io/binio.h"
#include "common/base/constants.h"
#include "common/stats/distrib.h"
#include "common/base/version.h"
#include "common/stats/graphstats.h"

namespace veq {

void graphvariablestats(const GraphVariable& v, double& mean, double& sd, std::vector<double>& table) {
  graphvariablestats(v, mean, sd, table, 0.0);
}

void graphvariablestats(const GraphVariable& v, double& mean, double& sd, std::vector<double>& table,
                        double emptyfill) {
  table.assign(101, emptyfill);
  mean = sd = emptyfill;
  long m = static_cast<long>(v.values.size());
  if (m == 0) return;  // a block variable without values: emptyfill, no read of an empty array
  graphmeansd(v.values.data(), m, v.divisor > 0 ? v.divisor : m, mean, sd);
  // Sorted in a copy, since v is const and its values must keep their order.
  std::vector<double> sorted = v.values;
  dsort(sorted.data(), static_cast<int>(m));
  percentiletable(sorted.data(), m, table.data());
}

void putgraphhead(FILE* fp, const char* tag, int ngammas) {
  put_bytes(fp, tag, 6);
  put_f32(fp, kVersionFloat);
  put_i32(fp, ngammas);
}

void putgraphvalues(FILE* fp, const std::vector<double>& v, size_t n) {
  for (size_t i = 0; i < n; ++i) put_f64(fp, i < v.size() ? v[i] : 0.0);
}

void putgraphstage(FILE* fp, const std::vector<double>& v, size_t n) {
  if (v.empty()) {
    // The missing marker goes in the first place only, and n values are still written, so what
    // follows stays at the same offset.
    for (size_t i = 0; i < n; ++i) put_f64(fp, i == 0 ? missingval : 0.0);
    return;
  }
  putgraphvalues(fp, v, n);
}

void putgraphblock(FILE* fp, const std::vector<GraphVariable>& vars) { putgraphblock(fp, vars, 0.0); }

void putgraphblock(FILE* fp, const std::vector<GraphVariable>& vars, double emptyfill) {
  int k = static_cast<int>(vars.size());
  put_i32(fp, k);
  // An empty block is just its zero count.
  if (k == 0) return;
  std::vector<double> mean(k), sd(k);
  std::vector<std::vector<double>> tables(k);
  // Worked out for all variables first, because the file groups names, means, SDs and tables
  // rather than storing variable by variable. Two variables take 4 + 2 * (13 + 8 + 8 + 808) = 1678
  // bytes.
  for (int i = 0; i < k; ++i) graphvariablestats(vars[i], mean[i], sd[i], tables[i], emptyfill);
  for (const GraphVariable& v : vars) put_bytes(fp, v.name.c, 13);
  for (double x : mean) put_f64(fp, x);
  for (double x : sd) put_f64(fp, x);
  for (const auto& t : tables) putgraphvalues(fp, t, kGraphTableEntries);
}

void putgraphcounts(FILE* fp, int mdmtype, long T, long J) {
  put_i32(fp, mdmtype);
  put_i32(fp, static_cast<int32_t>(T));
  put_i32(fp, static_cast<int32_t>(J));
}

void putgraphfitted(FILE* fp, const std::vector<double>& fitted, long T) {
  put_i32(fp, static_cast<int32_t>(T));
  // A negative T would become a huge size_t, so it writes no values.
  putgraphvalues(fp, fitted, T > 0 ? static_cast<size_t>(T) : 0);
}

}  // namespace veq
