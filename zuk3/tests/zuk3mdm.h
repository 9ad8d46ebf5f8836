// A small ZUK3 MDM file written from the layout, for the tests of the analysis side (header
// reader, command files, listing, whole runs). Numeric IDs; every row's records lie in the
// columns of one cluster unless the test says otherwise.
#pragma once
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/io/binio.h"
#include "common/io/names.h"
#include "tests/support/consoleinput.h"

namespace z3test {

// One level-1 record. The values follow the order of MdmLayout::l1 and must match it in number:
// the block means index them by variable, and the whole vector is written out.
struct Record {
  int col = 0;   // column index
  int clus = 0;  // cluster index of that column
  std::vector<double> values;
};

// The counts in the header are taken from the sizes of these vectors, so parallel ones must be
// changed together: colids, colclus and coldata by column, clusids and clusdata by cluster,
// rowids, rowdata and blocks by row.
struct MdmLayout {
  char magic[7] = "SSZUK3";
  double version = 7.01;
  std::vector<std::string> l1{"Y", "X1", "X2"};
  std::vector<std::string> rows{"W1", "W2"};
  std::vector<std::string> cols{"V1", "V2"};
  std::vector<std::string> clus{"Z1", "Z2"};
  int rawtype = 6;  // stored negated: numeric IDs
  int deletenow = 1;
  int designflag = 1;
  // Width in bytes of each raw-file name field, whatever the length of the name.
  int pathlen = 260;
  std::vector<double> colids{7, 8, 9};
  // Cluster IDs, not indices: the third column has ID 2 here, while its record in blocks has
  // cluster index 1.
  std::vector<double> colclus{1, 1, 2};
  std::vector<std::vector<double>> coldata{{0.5, 1.0}, {1.5, 2.0}, {2.5, 3.0}};
  std::vector<double> clusids{1, 2};
  std::vector<std::vector<double>> clusdata{{10, 11}, {20, 21}};
  std::vector<double> rowids{1, 2};
  std::vector<std::vector<double>> rowdata{{1.0, 10.0}, {3.0, 20.0}};
  std::vector<std::vector<Record>> blocks{{{0, 0, {1, 2, 3}}, {1, 0, {2, 3, 4}}}, {{2, 1, {3, 4, 5}}}};
  // The grand means; when empty, 1, 2, 3, ... in place of them.
  std::vector<double> means;
};

inline veq::VarName13 slot8(const std::string& s) { return veq::makename(s); }

// Writes list.size() + 1 slots of 13 bytes, the intercept first. It is padded to 12 characters
// plus the terminating zero, and a leading blank as in " ICPTROW" is kept.
inline void names(std::FILE* fp, const char* intercept, const std::vector<std::string>& list) {
  veq::VarName13 s = veq::blankname;
  std::snprintf(s.c, sizeof s.c, "%-12.12s", intercept);
  veq::put_bytes(fp, s.c, 13);
  for (const std::string& n : list) {
    s = slot8(n);
    veq::put_bytes(fp, s.c, 13);
  }
}

// The header alone (through the raw-file names).
inline void header(std::FILE* fp, const MdmLayout& m) {
  int N1 = 0, maxunit = 0;
  for (const auto& b : m.blocks) {
    N1 += static_cast<int>(b.size());
    maxunit = std::max(maxunit, static_cast<int>(b.size()));
  }
  veq::put_bytes(fp, m.magic, 6);
  veq::put_f64(fp, m.version);
  // The variable counts leave out the intercept, though names() writes a slot for it.
  for (int v : {static_cast<int>(m.l1.size()), static_cast<int>(m.rows.size()), static_cast<int>(m.cols.size()),
                static_cast<int>(m.clus.size()), N1, static_cast<int>(m.rowids.size()), static_cast<int>(m.colids.size()),
                static_cast<int>(m.clusids.size()), 0})
    veq::put_i32(fp, v);
  // This field and the design flag exist only from a certain version on; a lower version shifts
  // all that follows by four bytes each.
  if (m.version > 0.299) veq::put_i32(fp, m.deletenow);
  veq::put_i32(fp, -m.rawtype);
  veq::put_i32(fp, maxunit);
  if (m.version > 0.399) veq::put_i32(fp, m.designflag);
  names(fp, "INTRCPT1", m.l1);
  names(fp, " ICPTROW", m.rows);
  names(fp, " ICPTCOL", m.cols);
  names(fp, "ICPTCLUS", m.clus);
  veq::put_i32(fp, m.pathlen);
  for (const char* raw : {"l1.sav", "row.sav", "col.sav", "clus.sav"}) {
    std::string field(static_cast<size_t>(m.pathlen), '\0');
    // The name is cut to the field and the rest stays zero; a pathlen of 5 would give "l1.sa" with
    // no terminating zero.
    field.replace(0, std::min(field.size(), std::string(raw).size()), raw, std::min(field.size(), std::string(raw).size()));
    veq::put_bytes(fp, field.data(), field.size());
  }
}

// The file's bytes as the build writes them.
inline std::string mdmbytes(const MdmLayout& m) {
  std::FILE* fp = std::tmpfile();
  header(fp, m);
  const size_t nmeans = m.l1.size() + m.rows.size() + m.cols.size() + m.clus.size();
  // A list of means that is too short is filled up by position: with the default layout and two
  // means given, the other seven are 3 to 9.
  for (size_t i = 0; i < nmeans; ++i) veq::put_f64(fp, i < m.means.size() ? m.means[i] : 1.0 + static_cast<double>(i));
  for (double id : m.colids) veq::put_f64(fp, id);
  for (double id : m.colclus) veq::put_f64(fp, id);
  for (const auto& u : m.coldata)
    for (double v : u) veq::put_f64(fp, v);
  for (double id : m.clusids) veq::put_f64(fp, id);
  for (const auto& u : m.clusdata)
    for (double v : u) veq::put_f64(fp, v);
  // Each row's block holds its record count, all column indices, all cluster indices, the variable
  // means, the records, then the row's ID and data.
  for (size_t r = 0; r < m.blocks.size(); ++r) {
    const auto& b = m.blocks[r];
    veq::put_i32(fp, static_cast<int>(b.size()));
    for (const Record& rec : b) veq::put_i32(fp, rec.col);
    for (const Record& rec : b) veq::put_i32(fp, rec.clus);
    for (size_t k = 0; k < m.l1.size(); ++k) {
      double s = 0;
      for (const Record& rec : b) s += rec.values[k];
      // The mean within the row; for Y in the first default block (1 + 2) / 2 = 1.5. A block needs
      // at least one record, as the size is the divisor.
      veq::put_f64(fp, s / static_cast<double>(b.size()));
    }
    for (const Record& rec : b)
      for (double v : rec.values) veq::put_f64(fp, v);
    veq::put_f64(fp, m.rowids[r]);
    for (double v : m.rowdata[r]) veq::put_f64(fp, v);
  }
  return veqtest::tmpfilebytes(fp);
}

inline void writefile(const std::string& path, const std::string& bytes) { veqtest::writeall(path, bytes); }

}  // namespace z3test
