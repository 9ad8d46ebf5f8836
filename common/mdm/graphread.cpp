/*
 * Reads the predictor blocks and plain doubles of a graph file, checking each size against the
 * rest of the file before using it.
 */
#include "common/mdm/graphread.h"

namespace veq {

void getgraphblock(MdmReader& rd, GraphBlockRead& b) {
  const int32_t k = rd.count();
  // Clears what an earlier block left, so a count of zero yields empty lists.
  b = GraphBlockRead{};
  b.k = k;
  if (k == 0) return;
  const uint64_t n = static_cast<uint64_t>(k);
  rd.need(n, kGraphNameBytes + 16 + 8 * kGraphTableEntries);
  readmdmnames(rd, b.names, k);
  b.means.assign(n, 0.0);
  b.sds.assign(n, 0.0);
  b.tables.assign(n * kGraphTableEntries, 0.0);
  rd.f64s(b.means.data(), n);
  rd.f64s(b.sds.data(), n);
  rd.f64s(b.tables.data(), n * kGraphTableEntries);
}

void getgraphvalues(MdmReader& rd, double* out, uint64_t n) {
  rd.need(n, 8);
  rd.f64s(out, n);
}

void skipgraphvalues(MdmReader& rd, uint64_t n) {
  rd.need(n, 8);
  double buf[512];
  while (n > 0) {
    // The buffer bounds memory: 1300 values go as 512, 512 and 276.
    const uint64_t m = n < 512 ? n : 512;
    rd.f64s(buf, m);
    n -= m;
  }
}

}  // namespace veq
