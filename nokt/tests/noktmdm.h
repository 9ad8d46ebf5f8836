// A small NOKT MDM file written from the layout, for the tests of the analysis side (header
// reader, command files, listing, whole runs). Persons measured at some of T occasions; the
// occasion flags and means are given as they stand, not computed.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/io/names.h"

namespace nktest {

// indicators needs one row for each row of records: mdmbytes writes the count from records and
// then both lists in full. Of numid and charid, the one chosen by numericids is written.
struct Person {
  double numid = 0;
  std::string charid;
  std::vector<double> l2;                     // n2 values
  std::vector<std::vector<double>> records;   // each n1 values
  std::vector<std::vector<double>> indicators;  // each T values
};

// The defaults give n1 = 5, n2 = 2, T = 2, three persons and N1 = 2 + 1 + 2 = 5 records. Person 2
// lacks the second occasion.
struct MdmLayout {
  char magic[7] = "SSNOKT";
  float version = 7.01f;
  // Y, the two occasion indicators O1 O2, a time variable and a person-varying one.
  std::vector<std::string> l1{"Y", "O1", "O2", "TIME", "X"};
  std::vector<std::string> l2{"W1", "W2"};
  std::vector<std::string> occasions{"O1", "O2"};
  // Slot 0 is the intercept, then the variables of l1 in order. Y and X have 0 because their
  // values differ between persons at the same occasion; TIME has 1, being 0 at the first occasion
  // and 1 at the second for everyone.
  std::vector<short> occflags{1, 0, 1, 1, 1, 0};
  int rawtype = 6;
  bool numericids = true;
  int pathlen = 260;
  std::vector<Person> persons{
      {1, "", {0.5, 10}, {{3.0, 1, 0, 0, 0.2}, {4.0, 0, 1, 1, 0.4}}, {{1, 0}, {0, 1}}},
      {2, "", {1.5, 20}, {{5.0, 1, 0, 0, 0.1}}, {{1, 0}}},
      {3, "", {2.5, 30}, {{2.0, 1, 0, 0, 0.9}, {6.0, 0, 1, 1, 0.3}}, {{1, 0}, {0, 1}}},
  };
};

// Low byte first whatever the machine; the shift is done on the unsigned value so that negative
// numbers such as -6 keep their bit pattern.
inline void put32(std::string& b, int32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<char>((static_cast<uint32_t>(v) >> (8 * i)) & 0xff));
}
inline void put16(std::string& b, int16_t v) {
  b.push_back(static_cast<char>(static_cast<uint16_t>(v) & 0xff));
  b.push_back(static_cast<char>(static_cast<uint16_t>(v) >> 8));
}
inline void putf32(std::string& b, float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  put32(b, static_cast<int32_t>(u));
}
inline void putf64(std::string& b, double d) {
  uint64_t u;
  std::memcpy(&u, &d, 8);
  for (int i = 0; i < 8; ++i) b.push_back(static_cast<char>((u >> (8 * i)) & 0xff));
}
inline void putslot(std::string& b, const veq::VarName13& s) { b.append(s.c, 13); }
// Writes one slot more than the list has names, the intercept's coming first. Its name is laid
// over a blank name, so the rest of the slot keeps the blank filling.
inline void putnames(std::string& b, const char* intercept, const std::vector<std::string>& list) {
  veq::VarName13 s = veq::blankname;
  std::memcpy(s.c, intercept, std::strlen(intercept));
  putslot(b, s);
  for (const std::string& n : list) putslot(b, veq::makename(n));
}

// The bytes of the whole file.
inline std::string mdmbytes(const MdmLayout& m) {
  const int n1 = static_cast<int>(m.l1.size()), n2 = static_cast<int>(m.l2.size());
  const int T = static_cast<int>(m.occasions.size());
  int N1 = 0;
  for (const Person& p : m.persons) N1 += static_cast<int>(p.records.size());
  std::string b(m.magic, 6);
  putf32(b, m.version);
  put32(b, n1);
  put32(b, n2);
  put32(b, N1);
  put32(b, static_cast<int32_t>(m.persons.size()));
  put32(b, 0);
  put32(b, 1);
  // Numeric IDs are marked by a negative raw type, so the default 6 is written as -6.
  put32(b, m.numericids ? -m.rawtype : m.rawtype);
  put32(b, T);
  // A flag list shorter than n1 + 1 is filled up with 1, so a layout with more variables still
  // gets a full row.
  for (int k = 0; k <= n1; ++k) put16(b, k < static_cast<int>(m.occflags.size()) ? m.occflags[static_cast<size_t>(k)] : 1);
  // Made-up means, with 1.0 for the intercept: Y (k = 1) gets 0.5 at the first occasion and 1.5 at
  // the second.
  for (int t = 0; t < T; ++t)
    for (int k = 0; k <= n1; ++k) putf64(b, k == 0 ? 1.0 : 0.5 * k + t);
  putnames(b, "INTRCPT1", m.l1);
  putnames(b, "INTRCPT2", m.l2);
  for (const std::string& o : m.occasions) putslot(b, veq::makename(o));
  put32(b, m.pathlen);
  for (const char* raw : {"level1.sav", "level2.sav"}) {
    // The name is padded with zero bytes to pathlen, or cut when pathlen is shorter.
    std::string f(static_cast<size_t>(m.pathlen), '\0');
    std::memcpy(f.data(), raw, std::min(f.size(), std::strlen(raw)));
    b += f;
  }
  for (int k = 0; k < n1; ++k) putf64(b, 1.0 + k);
  for (int k = 0; k < n2; ++k) putf64(b, 2.0 + k);
  for (const Person& p : m.persons) {
    if (m.numericids) putf64(b, p.numid);
    else putslot(b, veq::makename(p.charid, 12));
  }
  for (const Person& p : m.persons)
    for (double v : p.l2) putf64(b, v);
  // One block per person, in the same order as the IDs and level-2 rows above: count, means,
  // indicators, records.
  for (const Person& p : m.persons) {
    put32(b, static_cast<int32_t>(p.records.size()));
    for (int k = 0; k < n1; ++k) {
      // Unlike the overall means, these are computed: person 1 has Y = (3.0 + 4.0) / 2 = 3.5. The
      // division needs at least one record.
      double s = 0;
      for (const auto& r : p.records) s += r[static_cast<size_t>(k)];
      putf64(b, s / static_cast<double>(p.records.size()));
    }
    for (const auto& ind : p.indicators)
      for (double v : ind) putf64(b, v);
    for (const auto& r : p.records)
      for (double v : r) putf64(b, v);
  }
  return b;
}

}  // namespace nktest
