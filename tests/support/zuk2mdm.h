// A small cross-classified MDM file of the ZUK2 layout, written for the tests of the analysis
// side (header reader, command files, listing, whole runs).
#pragma once
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/io/binio.h"
#include "common/io/names.h"

namespace z2test {

// What the test writer lays out: names, IDs, row and column tables and the row-unit blocks.
struct MdmLayout {
  // Six characters and a closing zero; mdmbytes writes the six characters alone.
  char magic[7] = "SSZUK2";
  float version = 7.01f;
  std::vector<std::string> l1{"Y", "X1", "X2", "X3"};
  std::vector<std::string> rows{"W1", "W2"};
  std::vector<std::string> cols{"Z1", "Z2"};
  bool numericids = true;
  // Written negated when numericids is set, so the sign of this header field tells a reader which
  // kind of ID follows.
  int rawtype = 6;
  // rowids, rowdata and blocks run in parallel: the header takes the number of row units from
  // rowids, so all three must have the same length.
  std::vector<double> rowids{1, 2};
  std::vector<std::vector<double>> rowdata{{1.0, 10.0}, {3.0, 20.0}};
  // The column index of a record in blocks counts from 0 into this list: index 2 is column 9.
  std::vector<double> colids{7, 8, 9};
  std::vector<std::vector<double>> coldata{{0.5, 1.0}, {1.5, 2.0}, {2.5, 3.0}};
  // Per row unit: (column index, n1 values) of its records.
  std::vector<std::vector<std::pair<int, std::vector<double>>>> blocks{
      {{0, {1, 2, 3, 4}}, {1, {2, 3, 4, 5}}},
      {{1, {3, 4, 5, 6}}, {2, {4, 5, 6, 7}}, {0, {5, 6, 7, 8}}}};
};

inline veq::VarName13 slot8(const std::string& s) { return veq::makename(s); }

// The file's bytes as the build writes them.
inline std::string mdmbytes(const MdmLayout& m) {
  std::FILE* fp = std::tmpfile();
  const int n1 = static_cast<int>(m.l1.size()), nr = static_cast<int>(m.rows.size()), nc = static_cast<int>(m.cols.size());
  // With the default blocks of 2 and 3 records, N1 becomes 5 and maxunit 3.
  int N1 = 0, maxunit = 0;
  for (const auto& b : m.blocks) {
    N1 += static_cast<int>(b.size());
    maxunit = std::max(maxunit, static_cast<int>(b.size()));
  }
  veq::put_bytes(fp, m.magic, 6);
  veq::put_f32(fp, m.version);
  for (int v : {n1, nr, nc, N1, static_cast<int>(m.rowids.size()), static_cast<int>(m.colids.size()), 0, 1,
                m.numericids ? -m.rawtype : m.rawtype, maxunit})
    veq::put_i32(fp, v);
  // The intercept's name goes before the list, so a list of n names takes n + 1 slots of 13 bytes.
  auto names = [&](const char* icpt, const std::vector<std::string>& list) {
    veq::VarName13 s = slot8(icpt);
    veq::put_bytes(fp, s.c, 13);
    for (const std::string& n : list) {
      s = slot8(n);
      veq::put_bytes(fp, s.c, 13);
    }
  };
  names("INTRCPT1", m.l1);
  names("ICPTROW", m.rows);
  names("ICPTCOL", m.cols);
  veq::put_i32(fp, 260);
  for (const char* f : {"l1.sav", "row.sav", "col.sav"}) {
    // Zero-filled, so that the bytes after the short file name are zeros up to the 260 announced
    // above.
    char field[260] = {};
    std::snprintf(field, sizeof field, "%s", f);
    veq::put_bytes(fp, field, 260);
  }
  // The grand means follow from the place alone, not from the records: 0, 0.5, ... 3.5 for the
  // default 4 + 2 + 2 variables.
  for (int i = 0; i < n1 + nr + nc; ++i) veq::put_f64(fp, 0.5 * i);
  // A numeric ID takes 8 bytes as a double, a character ID a 13-byte slot, so the offsets of what
  // follows depend on numericids.
  auto ids = [&](const std::vector<double>& v) {
    for (double id : v) {
      if (m.numericids) {
        veq::put_f64(fp, id);
      } else {
        veq::VarName13 s = veq::makename(std::to_string(static_cast<int>(id)), 12);
        veq::put_bytes(fp, s.c, 13);
      }
    }
  };
  ids(m.rowids);
  for (const auto& r : m.rowdata)
    for (double v : r) veq::put_f64(fp, v);
  ids(m.colids);
  for (const auto& c : m.coldata)
    for (double v : c) veq::put_f64(fp, v);
  // A block holds its record count, the column indices, the unit's means and then the records. It
  // needs at least one record, since the means divide by the count; the first default block has
  // the means 1.5, 2.5, 3.5 and 4.5.
  for (const auto& b : m.blocks) {
    veq::put_i32(fp, static_cast<int>(b.size()));
    for (const auto& rec : b) veq::put_i32(fp, rec.first);
    for (int j = 0; j < n1; ++j) {
      double s = 0;
      for (const auto& rec : b) s += rec.second[static_cast<size_t>(j)];
      veq::put_f64(fp, s / static_cast<double>(b.size()));
    }
    for (const auto& rec : b)
      for (double v : rec.second) veq::put_f64(fp, v);
  }
  // The position after the last write is the file's size. A short read gives an empty string
  // instead of a partly filled one.
  std::fflush(fp);
  const long size = std::ftell(fp);
  std::rewind(fp);
  std::string bytes(static_cast<size_t>(size), '\0');
  if (std::fread(bytes.data(), 1, bytes.size(), fp) != bytes.size()) bytes.clear();
  std::fclose(fp);
  return bytes;
}

inline void writefile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// A file that cannot be opened gives an empty string, without an error.
inline std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace z2test
