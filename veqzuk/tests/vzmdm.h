// A small VEQZUK MDM file written from the layout, for the tests of the analysis side (header
// reader, command files, listing, whole runs). Numeric IDs unless the test says otherwise.
#pragma once
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "common/io/binio.h"
#include "common/io/names.h"
#include "tests/support/consoleinput.h"

namespace vztest {

// One level-2 unit: its row and column (indices into the tables), its records and its values.
struct Unit {
  // Both indices count from 0 and are written as they stand, without a check against rowids and
  // colids.
  int row = 0;
  int col = 0;
  // Each record holds one value per name in l1, in that order; values below does the same for l2.
  std::vector<std::vector<double>> records;
  double id = 0;
  std::vector<double> values;
};

// The lists depend on each other: mdmbytes takes the variable counts from the name lists and
// writes the data as found. A name added to l1 therefore needs one more value in every record, and
// one added to l2, rows or cols one more in each unit, row or column.
struct MdmLayout {
  char magic[7] = "SSZU3Y";
  double version = 7.01;
  std::vector<std::string> l1{"Y", "X1", "X2"};
  std::vector<std::string> l2{"SES", "SIZE"};
  std::vector<std::string> rows{"R1", "R2"};
  std::vector<std::string> cols{"C1", "C2"};
  int rawtype = 6;  // stored negated: numeric IDs
  int missingflag = 0;
  int deletenow = 1;
  int pathlen = 260;
  std::vector<double> rowids{1, 2};
  std::vector<std::vector<double>> rowdata{{1.0, 10.0}, {3.0, 20.0}};
  std::vector<double> colids{7, 8, 9};
  std::vector<std::vector<double>> coldata{{0.5, 1.0}, {1.5, 2.0}, {2.5, 3.0}};
  // The order is l1, l2, rows, cols. A list that is too short is filled up by position, so a
  // missing fifth mean is written as 5.
  std::vector<double> grandmeans;  // empty: 1, 2, 3, ...
  std::vector<Unit> units{{0, 0, {{1, 2, 3}, {2, 3, 4}}, 11, {0.1, 5}},
                          {1, 2, {{3, 4, 5}}, 12, {0.2, 6}},
                          {1, 1, {{4, 5, 6}, {5, 6, 7}}, 13, {0.3, 7}}};
};

// Every name takes 13 bytes, the intercept padded with blanks to 12 and closed by a zero byte. The
// intercept comes first and is not included in the counts of the header.
inline void names(std::FILE* fp, const char* intercept, const std::vector<std::string>& list) {
  veq::VarName13 s = veq::blankname;
  std::snprintf(s.c, sizeof s.c, "%-12.12s", intercept);
  veq::put_bytes(fp, s.c, 13);
  for (const std::string& n : list) {
    s = veq::makename(n);
    veq::put_bytes(fp, s.c, 13);
  }
}

// The file's bytes in the layout the build writes.
inline std::string mdmbytes(const MdmLayout& m) {
  std::FILE* fp = std::tmpfile();
  // The header needs the total and the largest unit before any unit is written. The default units
  // hold 2, 1 and 2 records, giving N1 = 5 and maxunit = 2.
  int N1 = 0, maxunit = 0;
  for (const Unit& u : m.units) {
    N1 += static_cast<int>(u.records.size());
    maxunit = std::max(maxunit, static_cast<int>(u.records.size()));
  }
  veq::put_bytes(fp, m.magic, 6);
  veq::put_f64(fp, m.version);
  for (int v : {static_cast<int>(m.l1.size()), static_cast<int>(m.l2.size()), static_cast<int>(m.rows.size()),
                static_cast<int>(m.cols.size()), N1, static_cast<int>(m.units.size()), static_cast<int>(m.rowids.size()),
                static_cast<int>(m.colids.size()), m.missingflag, m.deletenow, -m.rawtype, maxunit})
    veq::put_i32(fp, v);
  names(fp, "INTRCPT1", m.l1);
  names(fp, "INTRCPT2", m.l2);
  names(fp, " ICPTROW", m.rows);
  names(fp, " ICPTCOL", m.cols);
  veq::put_i32(fp, m.pathlen);
  // Each path fills a field of exactly pathlen bytes: with 260, "l1.sav" is followed by 254 zero
  // bytes. A pathlen below the name's length cuts the name.
  for (const char* raw : {"l1.sav", "l2.sav", "row.sav", "col.sav"}) {
    std::string field(static_cast<size_t>(m.pathlen), '\0');
    const size_t n = std::min(field.size(), std::string(raw).size());
    field.replace(0, n, raw, n);
    veq::put_bytes(fp, field.data(), field.size());
  }
  const size_t nmeans = m.l1.size() + m.l2.size() + m.rows.size() + m.cols.size();
  for (size_t i = 0; i < nmeans; ++i)
    veq::put_f64(fp, i < m.grandmeans.size() ? m.grandmeans[i] : 1.0 + static_cast<double>(i));
  for (double id : m.rowids) veq::put_f64(fp, id);
  for (const auto& r : m.rowdata)
    for (double v : r) veq::put_f64(fp, v);
  for (double id : m.colids) veq::put_f64(fp, id);
  for (const auto& c : m.coldata)
    for (double v : c) veq::put_f64(fp, v);
  for (const Unit& u : m.units) {
    veq::put_i32(fp, static_cast<int>(u.records.size()));
    veq::put_i32(fp, u.row);
    veq::put_i32(fp, u.col);
    // The unit's level-1 means precede its records, so a unit needs at least one record. The first
    // default unit gives 1.5, 2.5 and 3.5.
    for (size_t k = 0; k < m.l1.size(); ++k) {
      double s = 0;
      for (const auto& rec : u.records) s += rec[k];
      veq::put_f64(fp, s / static_cast<double>(u.records.size()));
    }
    for (const auto& rec : u.records)
      for (double v : rec) veq::put_f64(fp, v);
    veq::put_f64(fp, u.id);
    for (double v : u.values) veq::put_f64(fp, v);
  }
  return veqtest::tmpfilebytes(fp);
}

inline void writefile(const std::string& path, const std::string& bytes) { veqtest::writeall(path, bytes); }

}  // namespace vztest
