// A small four-level MDM file written for the tests, in the layout the build writes: header,
// grand means, the level-3 and level-4 tables, the count table and the level-2 unit blocks.
#pragma once
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/io/binio.h"

namespace mdm4test {

struct Mdm4 {
  double version = 7.01;
  int mdmtype = 0;
  int rawtype = 6;        // written negated when numericids
  bool numericids = true;
  int missingflag = 0;
  int deletenow = 1;
  std::vector<std::string> names[4] = {{"Y", "X1", "X2"}, {"Z1", "Z2"}, {"W1"}, {"V1"}};
  std::string rawfiles[4] = {"l1.sav", "l2.sav", "l3.sav", "l4.sav"};
  int nl4 = 2, l3per4 = 2, l2per3 = 2, recsper2 = 3;  // a balanced design
};

inline void putname(FILE* fp, const std::string& n) {
  char slot[13];
  std::memset(slot, ' ', 12);
  slot[12] = '\0';
  // Right-justified within the first 8 columns, as names are normalised.
  const size_t len = n.size() < 8 ? n.size() : 8;
  std::memcpy(slot + 8 - len, n.data(), len);
  veq::put_bytes(fp, slot, 13);
}

inline void putid(FILE* fp, const Mdm4& m, int id) {
  if (m.numericids) {
    veq::put_f64(fp, id);
  } else {
    char slot[13];
    std::snprintf(slot, sizeof slot, "%12d", id);
    veq::put_bytes(fp, slot, 13);
  }
}

// Writes m to path; the values are simple functions of the unit and record numbers.
inline void writemdm4(const std::string& path, const Mdm4& m) {
  FILE* fp = std::fopen(path.c_str(), "wb");
  const int n[4] = {static_cast<int>(m.names[0].size()), static_cast<int>(m.names[1].size()),
                    static_cast<int>(m.names[2].size()), static_cast<int>(m.names[3].size())};
  const int N4 = m.nl4, N3 = N4 * m.l3per4, N2 = N3 * m.l2per3, N1 = N2 * m.recsper2;
  veq::put_bytes(fp, "SSVEQ4", 6);
  veq::put_f64(fp, m.version);
  for (int x : n) veq::put_i32(fp, x);
  for (int x : {N1, N2, N3, N4}) veq::put_i32(fp, x);
  veq::put_i32(fp, m.missingflag);
  veq::put_i32(fp, m.deletenow);
  if (m.version > 0.29) veq::put_i32(fp, m.mdmtype);
  veq::put_i32(fp, m.numericids ? -m.rawtype : m.rawtype);
  veq::put_i32(fp, m.recsper2);
  const char* icpt[4] = {"INTRCPT1", "INTRCPT2", "INTRCPT3", "INTRCPT4"};
  for (int l = 0; l < 4; ++l) {
    putname(fp, icpt[l]);
    for (const std::string& s : m.names[l]) putname(fp, s);
  }
  veq::put_i32(fp, 260);
  for (const std::string& r : m.rawfiles) {
    char field[260] = {};
    std::memcpy(field, r.data(), r.size() < 259 ? r.size() : 259);
    veq::put_bytes(fp, field, 260);
  }
  for (int l = 0; l < 4; ++l)
    for (int v = 0; v < n[l]; ++v) veq::put_f64(fp, 0.5 * (v + 1));
  for (int k = 0; k < N3; ++k) putid(fp, m, 1 + k / m.l3per4);
  for (int k = 0; k < N3; ++k) putid(fp, m, 1 + k);
  for (int k = 0; k < N3; ++k)
    for (int v = 0; v < n[2]; ++v) veq::put_f64(fp, k + 0.25 * v);
  for (int k = 0; k < N4; ++k) putid(fp, m, 1 + k);
  for (int k = 0; k < N4; ++k)
    for (int v = 0; v < n[3]; ++v) veq::put_f64(fp, 2.0 * k + v);
  for (int k = 0; k < N4; ++k) veq::put_i32(fp, m.l3per4);
  for (int k = 0; k < N3; ++k) veq::put_i32(fp, m.l2per3);
  for (int j = 0; j < N2; ++j) {
    veq::put_i32(fp, m.recsper2);
    for (int v = 0; v < n[0]; ++v) veq::put_f64(fp, j + v);
    for (int r = 0; r < m.recsper2; ++r)
      for (int v = 0; v < n[0]; ++v) veq::put_f64(fp, j + v + 0.1 * r);
    putid(fp, m, 1 + j);
    putid(fp, m, 1 + j / m.l2per3);
    for (int v = 0; v < n[1]; ++v) veq::put_f64(fp, 0.5 * j + v);
  }
  std::fclose(fp);
}

}  // namespace mdm4test
