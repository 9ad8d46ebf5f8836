// Records read with several unit IDs (a level-1 record carries the IDs of every level above it):
// the ID slots, their order and the reader that refuses values that are not finite numbers.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/io/names.h"

namespace veq {

// Records carry at most this many unit IDs (a four-level file: level-2, -3 and -4 IDs).
inline constexpr int kMaxRecordIds = 3;

// One record's IDs as the readers deliver them, in 13-byte slots (slot 0 the highest level).
struct RecordIds {
  char s[kMaxRecordIds][13];
};

// The text of a character ID without its blanks at either end (the readers right-justify IDs in
// their 12 places).
std::string idtext(const char* slot);
// The text of a character ID upper-cased without its blanks: IDs equal in any case meet.
std::string idmatchkey(const char* slot);
// An ID as the messages show it: numeric IDs "%12.0lf" (fixed) or "%lf", character IDs their text.
std::string showid(bool numeric, const char* slot, bool fixed);
// The key under which equal IDs meet: the double of a numeric ID (-0 and 0 one ID), the 12
// places of a character ID (the readers leave them normalised: upper case, right-justified).
std::string idkey(bool numeric, const char* slot);
// An ID in the statistics file's lines: numeric IDs "%12.0lf", character IDs their 12 places.
std::string msgid(bool numeric, const char* slot);

// Character IDs compare ignoring case on their text; two IDs that are both all digits compare by
// their value ("2" before "10", as a file of numbers in character fields is sorted), texts equal
// in value ("01", "1") by their characters. Numeric IDs compare as doubles.
// The records of a unit repeat its IDs byte for byte: that case is taken inline.
inline int cmpid(bool numeric, const char* a, const char* b);
// The first nids slots compared in turn (slot 0 first).
inline int cmpids(bool numeric, const RecordIds& a, const RecordIds& b, int nids);
// A numeric ID equal to the missing-value code matches nothing.
inline bool missingids(bool numeric, const RecordIds& p, int nids, double missing);

// cmpid of two character IDs whose 12 places differ.
int cmpidtext(const char* a, const char* b);

inline int cmpid(bool numeric, const char* a, const char* b) {
  if (numeric) {
    double x, y;
    std::memcpy(&x, a, sizeof x);
    std::memcpy(&y, b, sizeof y);
    return x < y ? -1 : (x > y ? 1 : 0);
  }
  const IdWords x = idwords(a), y = idwords(b);
  if (x.lo == y.lo && x.hi == y.hi) return 0;
  return cmpidtext(a, b);
}
inline int cmpids(bool numeric, const RecordIds& a, const RecordIds& b, int nids) {
  for (int k = 0; k < nids; ++k) {
    const int c = cmpid(numeric, a.s[k], b.s[k]);
    if (c != 0) return c;
  }
  return 0;
}
inline bool missingids(bool numeric, const RecordIds& p, int nids, double missing) {
  if (!numeric) return false;
  for (int k = 0; k < nids; ++k) {
    double v;
    std::memcpy(&v, p.s[k], sizeof v);
    if (v == missing) return true;
  }
  return false;
}

// Character IDs in the one form the MDM file keeps, whatever the reader of the kind left in the
// slot: upper case, right-justified in 12 places, blank padded, a zero at 12 (numeric IDs stay).
void normrecordids(bool numeric, RecordIds& p, int nids);

// Missing values among the count chosen level-1 values of a record (createsettings): ASCII data
// count the blank fields (missingval) and, when missing data were declared, the values equal to
// their variable's code; every other kind the values below -1e34.
int checkmissing(int count, const double* values);

// Reads the records of one raw file through the reader of the build's raw kind, counting them,
// refusing IDs and values that are not finite numbers and polling for interrupts.
struct IdRecordReader {
  int level;
  int nids;
  int nvals;
  int rawkind;
  bool numericids;
  // How the SAS transport reader takes numeric IDs (RawReaderState::sasidtrunc).
  int sasids = 1;
  // The wording of the ASCII reader's refusals (RawReaderState::asciiwording).
  int asciiwording = 0;
  long nread = 0;
  std::vector<double> values;
  RecordIds ids{};
  IdRecordReader(int lv, int ni, int nv, int kind, bool numeric);
  // 0 with the record in ids and values, else the reader's end-of-data or failure code.
  int next();
  // The next record as a build takes it: its character IDs normalised (normrecordids) and, in
  // the level-1 file of a build declared to have missing data, the records with a missing value
  // (checkmissing) passed over. Result as next().
  int readrecord();
  // The records that follow the last one next() gave while their ID fields repeat its
  // characters (ASCII files; none from the other kinds): up to a block's worth, their values
  // into block (resized to hold them and the reader's room), nvals each, counted and checked
  // as next() does. Returns how many; ids stay those of the last record.
  size_t nextrun(std::vector<double>& block);
  // The most records one nextrun gives: fewer mean only that the run stopped (the next record
  // may still be of the unit, read the usual way).
  static constexpr size_t kRunCases = 256;
  [[noreturn]] void refuse(const std::string& what) const;
  // Refuses the first of the record's nvals values at v that is not a finite number, if any.
  void refusevalues(const double* v) const;
};

}  // namespace veq
