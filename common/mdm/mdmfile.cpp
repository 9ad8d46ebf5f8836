/*
 * Writes and reads the pieces of an MDM file: name slots, doubles, IDs and unit blocks, each block
 * a record count followed by optional means and the records. UnitBlock gathers a block in memory
 * and writes it in one call. MdmReader takes the values back in the same order and ends the run
 * with kExitEof when the file is short or a value cannot be right; made by whole(), it also tracks
 * the bytes left, so sizes can be checked before anything is read. unitblocksmatch() walks the
 * blocks by their counts alone.
 */
#include "common/mdm/mdmfile.h"

#include <bit>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "common/io/binio.h"
#include "common/run/fatal.h"
#include "common/run/interrupt.h"

namespace veq {

void writemdmnames(FILE* fp, const std::vector<VarName13>& list, int count, const char* intercept, bool fixedintercept) {
  for (int i = 0; i < count; ++i) {
    const size_t at = static_cast<size_t>(i);
    // Slots past the end of the list are still written, so the file always gets count slots: the
    // intercept for slot 0, blanks for the others.
    VarName13 n = at < list.size() ? list[at] : (i == 0 ? makename(intercept, 8) : blankname);
    if (i == 0 && fixedintercept) n = makename(intercept, 8);
    n.c[12] = '\0';
    put_bytes(fp, n.c, 13);
  }
}

void writemdmdoubles(FILE* fp, const std::vector<double>& values, size_t n) {
  for (size_t i = 0; i < n; ++i) put_f64(fp, i < values.size() ? values[i] : 0.0);
}

void writemdmid(FILE* fp, bool numeric, double num, const char* slot) {
  // A numeric ID takes 8 bytes in the file and a character ID 13, so a reader must know the ID
  // kind to stay in step.
  if (numeric) {
    put_f64(fp, num);
    return;
  }
  char c[13];
  std::memcpy(c, slot, 12);
  c[12] = '\0';
  put_bytes(fp, c, 13);
}

void UnitBlock::begin(int32_t count) {
  // Clearing keeps the buffer's capacity, so one UnitBlock can serve many units without allocating
  // each time.
  b_.clear();
  i32(count);
}

void UnitBlock::i32(int32_t v) {
  unsigned char x[4];
  store_u32le(x, static_cast<uint32_t>(v));
  b_.insert(b_.end(), x, x + 4);
}

void UnitBlock::f64(double v) {
  uint64_t u;
  std::memcpy(&u, &v, 8);
  unsigned char x[8];
  store_u64le(x, u);
  b_.insert(b_.end(), x, x + 8);
}

void UnitBlock::f64s(const double* v, size_t n) {
  if constexpr (std::endian::native == std::endian::little) {
    // The doubles' bytes are already in the file's order.
    const auto* p = reinterpret_cast<const unsigned char*>(v);
    b_.insert(b_.end(), p, p + 8 * n);
    return;
  }
  const size_t at = b_.size();
  b_.resize(at + 8 * n);
  unsigned char* x = b_.data() + at;
  for (size_t i = 0; i < n; ++i) {
    uint64_t u;
    std::memcpy(&u, &v[i], 8);
    store_u64le(x + 8 * i, u);
  }
}

void UnitBlock::id(bool numeric, double num, const char* slot) {
  if (numeric) {
    f64(num);
    return;
  }
  char c[13];
  std::memcpy(c, slot, 12);
  c[12] = '\0';
  b_.insert(b_.end(), c, c + 13);
}

void UnitBlock::writeto(FILE* fp) const { put_bytes(fp, b_.data(), b_.size()); }

void storeunit(FILE* fp, int n1, int count, const double* means, const double* records) {
  UnitBlock b;
  b.begin(count);
  // Null means leaves them out altogether, with no mark in the file. With n1 3 and count 2 the
  // block is 4 + 24 + 48 = 76 bytes with means and 52 without.
  if (means) b.f64s(means, static_cast<size_t>(n1));
  b.f64s(records, static_cast<size_t>(count) * static_cast<size_t>(n1));
  b.writeto(fp);
}

// An unbounded reader has no byte count to check against: need() and needall() let everything
// pass, and a short file shows only when fread falls short.
MdmReader::MdmReader(FILE* fp, std::string name) : fp_(fp), name_(std::move(name)), bounded_(false) {}

MdmReader MdmReader::whole(FILE* fp, std::string name) {
  MdmReader rd(fp, std::move(name));
  // The size is taken from the end and the file then rewound, so bounded reading starts at byte 0
  // wherever fp stood before.
  if (std::fseek(fp, 0, SEEK_END) != 0) fatalexit(kExitEof, rd.name_);
  const long size = std::ftell(fp);
  if (size < 0 || std::fseek(fp, 0, SEEK_SET) != 0) fatalexit(kExitEof, rd.name_);
  rd.bounded_ = true;
  rd.left_ = static_cast<uint64_t>(size);
  return rd;
}

bool MdmReader::lead(char (&out)[6]) {
  // A short file gives false here instead of ending the run, so the caller can answer a file of
  // another kind in its own way.
  if (bounded_ && left_ < 6) return false;
  if (std::fread(out, 1, 6, fp_) != 6) return false;
  left_ -= bounded_ ? 6 : 0;
  return true;
}

bool MdmReader::magic(const char* m) {
  char got[6];
  return lead(got) && std::memcmp(got, m, 6) == 0;
}

void MdmReader::damaged() const { fatalexit(kExitEof, name_); }

void MdmReader::need(uint64_t count, uint64_t size) {
  // Dividing avoids the overflow that count * size could have. With 100 bytes left and size 8 the
  // limit is 12, so a count of 13 ends the run.
  if (bounded_ && size != 0 && count > left_ / size) fatalexit(kExitEof, name_);
}

void MdmReader::bytes(void* p, size_t n) {
  need(n, 1);
  if (n && std::fread(p, 1, n, fp_) != n) fatalexit(kExitEof, name_);
  if (bounded_) left_ -= n;
}

int32_t MdmReader::i32() {
  unsigned char b[4];
  bytes(b, 4);
  return static_cast<int32_t>(load_u32le(b));
}

int32_t MdmReader::count() {
  const int32_t v = i32();
  if (v < 0) fatalexit(kExitEof, name_);
  return v;
}

int32_t MdmReader::rawkind(int& numericids) {
  const int32_t v = i32();
  // INT32_MIN has no positive counterpart in an int32, so it is refused before the negation; a
  // stored -3 gives kind 3 with numericids 1.
  if (v == INT32_MIN) fatalexit(kExitEof, name_);
  numericids = v < 0 ? 1 : 0;
  return v < 0 ? -v : v;
}

void MdmReader::needall(std::initializer_list<MdmSpan> spans) {
  if (!bounded_) return;
  // The spans are charged one after another to a copy, and left_ itself stays as it is. With 100
  // bytes left, 5 and 8 items of 8 bytes would each fit alone, but the first leaves 60, room for
  // only 7 more.
  uint64_t left = left_;
  for (const MdmSpan& s : spans) {
    if (s.size != 0 && s.count > left / s.size) fatalexit(kExitEof, name_);
    left -= s.count * s.size;
  }
}

float MdmReader::f32() {
  unsigned char b[4];
  bytes(b, 4);
  const uint32_t u = load_u32le(b);
  float f;
  std::memcpy(&f, &u, 4);
  return f;
}

void MdmReader::f64s(double* out, uint64_t n) {
  need(n, 8);
  // In pieces, so that a count no bound has checked cannot size a buffer.
  constexpr uint64_t kPiece = 4096;
  // The buffer stays at 32768 bytes whatever n is; 10000 doubles come in pieces of 4096, 4096 and
  // 1808.
  unsigned char b[8 * kPiece];
  for (uint64_t done = 0; done < n;) {
    const uint64_t m = std::min(kPiece, n - done);
    bytes(b, static_cast<size_t>(m) * 8);
    for (uint64_t i = 0; i < m; ++i) {
      const uint64_t u = load_u64le(b + 8 * i);
      std::memcpy(&out[done + i], &u, 8);
    }
    done += m;
  }
}

void MdmReader::finitef64s(double* out, uint64_t n) {
  f64s(out, n);
  for (uint64_t i = 0; i < n; ++i)
    if (!std::isfinite(out[i])) fatalexit(kExitEof, name_);
}

void MdmReader::slot(VarName13& s) {
  bytes(s.c, 13);
  s.c[12] = '\0';
}

void readmdmnames(MdmReader& rd, std::vector<VarName13>& list, int count) {
  list.assign(static_cast<size_t>(count), blankname);
  for (auto& n : list) rd.slot(n);
}

void readmdmflags(MdmReader& rd, std::vector<int16_t>& flags, uint64_t n) {
  // The check comes before the assign, so in a bounded file a count larger than the file cannot
  // size the vector.
  rd.need(n, 2);
  flags.assign(static_cast<size_t>(n), 0);
  for (auto& f : flags) {
    unsigned char b[2];
    rd.bytes(b, 2);
    // The low byte comes first, and going through uint16_t keeps the sign bit: two bytes of 255
    // give -1.
    f = static_cast<int16_t>(static_cast<uint16_t>(b[0] | (b[1] << 8)));
  }
}

std::string readmdmpath(MdmReader& rd, size_t fieldlen, size_t keep) {
  // The extra zero byte ends the text even when the name fills its field. The whole field is
  // consumed although at most keep characters are returned, which leaves the reader at the next
  // field.
  std::vector<char> field(fieldlen + 1, '\0');
  rd.bytes(field.data(), fieldlen);
  field[std::min(keep, fieldlen)] = '\0';
  return field.data();
}

namespace {

// The record counts of a file's unit blocks, read through a window of the file that moves
// forward: a block's count is mostly in the window already, so the walk reads the file once in
// large pieces, not a call a block.
class CountWindow {
 public:
  CountWindow(FILE* fp, long base) : fp_(fp), base_(base), buf_(kSize) {}
  // The little-endian int32 at offset o from base (offsets only grow); false when it cannot be read.
  bool count(uint64_t o, int32_t& v) {
    // A count that straddles the window's end also reloads, with the new window starting at o, so
    // its four bytes are always together in the buffer.
    if (o < start_ || o + 4 > start_ + len_) {
      start_ = o;
      len_ = 0;
      if (std::fseek(fp_, base_ + static_cast<long>(o), SEEK_SET) != 0) return false;
      len_ = std::fread(buf_.data(), 1, buf_.size(), fp_);
      if (len_ < 4) return false;
    }
    v = static_cast<int32_t>(load_u32le(buf_.data() + (o - start_)));
    return true;
  }

 private:
  static constexpr size_t kSize = size_t{1} << 20;
  FILE* fp_;
  long base_;
  std::vector<unsigned char> buf_;
  uint64_t start_ = 0;
  size_t len_ = 0;
};

}  // namespace

bool unitblocksmatch(FILE* fp, uint64_t skip, uint64_t units, UnitShape shape, uint64_t records) {
  const long at = std::ftell(fp);
  if (at < 0 || std::fseek(fp, 0, SEEK_END) != 0) return false;
  const long end = std::ftell(fp);
  uint64_t left = end >= at ? static_cast<uint64_t>(end - at) : 0;
  bool ok = end >= at && skip <= left;
  // From here left is the number of bytes after offset o, and the two move together by the same
  // amounts.
  if (ok) left -= skip;
  CountWindow window(fp, at);
  uint64_t o = skip, held = 0;
  for (uint64_t u = 0; ok && u < units; ++u) {
    if ((u & 1023) == 0) checkinterrupt();
    int32_t count = 0;
    ok = left >= 4 && window.count(o, count) && count >= 0;
    if (!ok) break;
    left -= 4;
    const uint64_t n = static_cast<uint64_t>(count);
    // The block's bytes, taken from what is left without overflow.
    ok = shape.fixed <= left && (shape.perrecord == 0 || n <= (left - shape.fixed) / shape.perrecord);
    if (!ok) break;
    // The check above has shown that this product fits in the bytes left. With fixed 24, perrecord
    // 24 and a count of 2, bytes is 72 and o moves on by 76.
    const uint64_t bytes = shape.fixed + n * shape.perrecord;
    o += 4 + bytes;
    left -= bytes;
    held += n;
  }
  // The position goes back to where the caller had it, whether or not the blocks matched, so
  // reading can go on from there.
  if (std::fseek(fp, at, SEEK_SET) != 0) return false;
  // Bytes after the last unit do not matter; the blocks must fit and their counts must add up to
  // records.
  return ok && held == records;
}

bool readunitcount(FILE* fp, int32_t& count) { return try_get_i32(fp, count); }

void readunitrecords(MdmReader& rd, int n1, int count, double* means, double* records) {
  const uint64_t nv = static_cast<uint64_t>(n1 > 0 ? n1 : 0);
  // Whether means is null must agree with how the block was written, as the file does not say;
  // otherwise the records are read from the wrong place.
  if (means) rd.f64s(means, nv);
  rd.f64s(records, static_cast<uint64_t>(count) * nv);
}

}  // namespace veq
