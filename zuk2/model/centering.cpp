/*
 * Centers row and column data, counts model terms by category and writes symmetric matrices in
 * packed form; the three jobs are independent. Centering overwrites the data in mdm but leaves the
 * means as they were, so a second centerrowcol() would subtract them again.
 */
#include "zuk2/model/centering.h"

#include <cstdint>
#include <cstring>

#include "common/io/binio.h"
#include "common/run/interrupt.h"
#include "zuk2/model/runstate.h"

namespace zuk2 {

namespace {

void centertable(const std::vector<int>& codes, int nvars, int units, const std::vector<double>& means,
                 std::vector<double>& data) {
  for (int v = 1; v <= nvars; ++v) {
    if (codes[static_cast<size_t>(v)] == 0) continue;
    const double m = means[static_cast<size_t>(v - 1)];
    // codes counts variables from 1, means and data from 0, with each unit's values side by side:
    // for nvars 3, variable 2 of unit 4 is data[13].
    for (int u = 0; u < units; ++u) data[static_cast<size_t>(u) * nvars + (v - 1)] -= m;
    veq::checkinterrupt();
  }
}

// Counts of the runs of equal category among the records in use of a table.
std::vector<int> runcounts(const TermRecord* table, int capacity, int ncat, bool skipthresholds) {
  std::vector<int> n(static_cast<size_t>(ncat > 0 ? ncat : 0), 0);
  int at = -1;
  int last = 0;
  // The first record not in use ends the scan, so the table must be filled without gaps.
  for (int i = 0; i < capacity && table[i].inuse; ++i) {
    if (skipthresholds && table[i].threshold == 1) continue;
    // Categories 1, 1, 2, 1 give 2, 1, 1, so a category's terms must be adjacent to be counted
    // together. The at < 0 test opens the first run even when its category equals last's initial
    // 0.
    if (at < 0 || table[i].category != last) {
      ++at;
      last = table[i].category;
      if (at >= static_cast<int>(n.size())) n.resize(static_cast<size_t>(at) + 1, 0);
      n[static_cast<size_t>(at)] = 1;
    } else {
      ++n[static_cast<size_t>(at)];
    }
  }
  return n;
}

}  // namespace

void centerrowcol() {
  centertable(lists.rowcenter, counts.nrow, counts.Nrow, mdm.rowmeans, mdm.rowdata);
  centertable(lists.colcenter, counts.ncol, counts.Ncol, mdm.colmeans, mdm.coldata);
}

CategoryTermCounts countcatterms(int ncat) {
  CategoryTermCounts c;
  c.catgammas = runcounts(FixedTermTable, kFixedTerms, ncat, false);
  c.catrowterms = runcounts(RowTermTable, kRowTerms, ncat, true);
  c.catcolterms = runcounts(ColTermTable, kColTerms, ncat, true);
  return c;
}

// Stores the upper triangle column by column: q = 3 takes a[0], a[3], a[4], a[6], a[7], a[8], 48
// bytes in little-endian order. The caller's buffer is overwritten.
void writepacked(int q, const double* a, std::vector<double>& buffer, FILE* fp) {
  buffer.clear();
  for (int j = 0; j < q; ++j)
    for (int i = 0; i <= j; ++i) buffer.push_back(a[static_cast<size_t>(j) * q + i]);
  std::vector<unsigned char> bytes(buffer.size() * 8);
  for (size_t i = 0; i < buffer.size(); ++i) {
    uint64_t u;
    std::memcpy(&u, &buffer[i], 8);
    veq::store_u64le(bytes.data() + 8 * i, u);
  }
  veq::put_bytes(fp, bytes.data(), bytes.size());
}

}  // namespace zuk2
