// The pieces every MDM file is made of, for any number of ID levels: the name lists with their
// intercepts, vectors of doubles and unit IDs; the unit blocks (record count, unit means,
// records, then what a program adds); and checked reads of all of them. The header of each
// program is laid out by common/mdm/headerlayout.h; what follows it, by each program.
#pragma once
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

#include "common/io/names.h"

namespace veq {

constexpr int kMdmMaxLevels = 4;
// Bytes of each raw-file name field of a header.
constexpr int kMdmPathLen = 260;

// A name list of count 13-byte slots: list[i] (blank past its end), each ended by a zero at 12.
// Slot 0 is the level's intercept (e.g. "INTRCPT1") when fixedintercept is set or list is
// empty; otherwise list[0] as it is.
void writemdmnames(FILE* fp, const std::vector<VarName13>& list, int count, const char* intercept, bool fixedintercept);
// n doubles: values[0..n-1], 0 past the end of values.
void writemdmdoubles(FILE* fp, const std::vector<double>& values, size_t n);
// A unit ID: numeric as a double, character as its 13-byte slot with a zero at 12.
void writemdmid(FILE* fp, bool numeric, double num, const char* slot);

// A unit block assembled in memory and written with one call: record count (int32), unit
// means and records of the level-1 variables, then the IDs and values a layout adds.
class UnitBlock {
 public:
  void begin(int32_t count);
  void i32(int32_t v);
  void f64(double v);
  void f64s(const double* v, size_t n);
  void id(bool numeric, double num, const char* slot);
  // Writes the block to fp; a short write ends the run with code 5.
  void writeto(FILE* fp) const;
  const unsigned char* data() const { return b_.data(); }
  size_t size() const { return b_.size(); }

 private:
  std::vector<unsigned char> b_;
};
// The unit block of n1 variables: count, the n1 unit means (none when means is null), count x n1
// values record after record. A short write ends the run with code 5.
void storeunit(FILE* fp, int n1, int count, const double* means, const double* records);

// One part of what a header's counts promise behind it: count items of size bytes each.
struct MdmSpan {
  uint64_t count;
  uint64_t size;
};

// Checked reads of an MDM file. A short read ends the run with code 4 (the message naming the
// file when name is not empty). A bounded reader knows the bytes left in the file and refuses
// (code 4) a read or a count that would pass its end, before a buffer is sized by it.
class MdmReader {
 public:
  // Reads fp from where it stands, unbounded.
  MdmReader(FILE* fp, std::string name);
  // Reads fp from its start, bounded by its size (code 4 when the size cannot be taken).
  static MdmReader whole(FILE* fp, std::string name);
  // Whether the file opens with the 6 characters of magic (false also for a file shorter than 6
  // bytes).
  bool magic(const char* m);
  // The 6 characters a file opens with; false (nothing read) for a file shorter than that.
  bool lead(char (&out)[6]);
  // Refuses a read of count items of size bytes past the end (bounded readers only).
  void need(uint64_t count, uint64_t size);
  void bytes(void* p, size_t n);
  int32_t i32();
  // A count of the header: an int32 that is 0 or more, else the file is damaged (code 4).
  int32_t count();
  // The raw-data kind of a header, whose sign marks numeric unit IDs: sets numericids and returns
  // the kind without its sign (code 4 for the one value that has no positive counterpart).
  int32_t rawkind(int& numericids);
  // Refuses (code 4) a file whose rest cannot hold all the spans together, before any of their
  // counts sizes a buffer (bounded readers only; the sum cannot overflow).
  void needall(std::initializer_list<MdmSpan> spans);
  float f32();
  void f64s(double* out, uint64_t n);
  // f64s of values a file never holds as anything but numbers (means, IDs): one that is not a
  // finite number marks the file as damaged (code 4).
  void finitef64s(double* out, uint64_t n);
  // A 13-byte name or ID slot, its place 12 set to zero.
  void slot(VarName13& s);
  uint64_t left() const { return left_; }
  bool bounded() const { return bounded_; }
  // Ends the run: the file is damaged (code 4, naming the file).
  [[noreturn]] void damaged() const;
  FILE* file() const { return fp_; }

 private:
  FILE* fp_;
  std::string name_;
  bool bounded_;
  uint64_t left_ = 0;
};

// A name list of count slots.
void readmdmnames(MdmReader& rd, std::vector<VarName13>& list, int count);
// n little-endian int16 values (the occasion-indicator flags of the repeated-measures layouts),
// the count checked against the bytes left first.
void readmdmflags(MdmReader& rd, std::vector<int16_t>& flags, uint64_t n);
// A raw-file name field of fieldlen bytes: the text before its first zero among the first keep.
std::string readmdmpath(MdmReader& rd, size_t fieldlen, size_t keep);
// What one unit block holds behind its record count: fixed bytes (unit means, IDs, unit values)
// and perrecord bytes for each of its records.
struct UnitShape {
  uint64_t fixed;
  uint64_t perrecord;
};
// Whether the unit blocks behind a header agree with its counts: units blocks, the first skip
// bytes past where fp stands, each with a count that is 0 or more, each ending within the file,
// and records records in all. Only the counts are read; fp is left where it stood. A header
// whose counts were damaged is found here, before a pass takes them for what the blocks hold.
bool unitblocksmatch(FILE* fp, uint64_t skip, uint64_t units, UnitShape shape, uint64_t records);
// The record count that opens a unit block; false at the end of the file.
bool readunitcount(FILE* fp, int32_t& count);
// The rest of a unit's level-1 part: n1 means (skipped when means is null) and count x n1 values.
void readunitrecords(MdmReader& rd, int n1, int count, double* means, double* records);

}  // namespace veq
