/*
 * Reads a Stata file in two stages that share the level's StataState and its open FILE. The header
 * pass rewinds, checks the release, loads variable types and names, and skips the rest of the
 * dictionary so that the stream stands at the first observation. The record pass then goes on from
 * that position without seeking, so nothing else may move the stream between calls. The header
 * pass resets the selection codes to kSelNone, so they have to be set after it and before the
 * first observation is read.
 */
#include "common/rawdata/stata.h"

#include <cstring>

#include "common/io/binio.h"
#include "common/run/fatal.h"
#include "common/run/runinit.h"

namespace veq {

namespace {

// A short read counts as failure; a length of 0 succeeds without touching the file, as an empty
// variable list or a zero-width string needs.
bool readn(FILE* fp, void* p, size_t n) { return n == 0 || std::fread(p, 1, n, fp) == n; }

// Returns true at once for n of 0 or less, so a caller with a length taken from the file must
// refuse negative values itself.
bool skipn(FILE* fp, long n) {
  // Read over the bytes so that a skip past the end of the file shows as a short read.
  char buf[512];
  while (n > 0) {
    size_t k = n > 512 ? 512 : static_cast<size_t>(n);
    if (std::fread(buf, 1, k, fp) != k) return false;
    n -= static_cast<long>(k);
  }
  return true;
}

// Maps the release byte to the version number the rest of the reader branches on. 0 marks a
// release inside the accepted range but without a known layout, such as 109 or 112.
int versionof(int release) {
  switch (release) {
    case 108: return 6;
    case 110: return 7;
    case 111:
    case 113: return 8;
    case 114: return 10;
    case 115: return 11;
    default: return 0;
  }
}

// A value as a double with Stata's missing codes turned into missingval.
double statavalue(int version, unsigned char type, const unsigned char* b) {
  const bool old = version < 8;
  // The cast to 16 bits restores the sign: bytes FF FF give 65535 as an int and -1 after it.
  auto i16 = [&] { return static_cast<int16_t>(b[0] | (b[1] << 8)); };
  auto i32 = [&] { return static_cast<int32_t>(load_u32le(b)); };
  auto f32 = [&] {
    uint32_t u = load_u32le(b);
    float f;
    // Copying the bits, rather than converting the integer, keeps the value the file holds.
    std::memcpy(&f, &u, 4);
    return f;
  };
  auto f64 = [&] {
    uint64_t u = load_u64le(b);
    double d;
    std::memcpy(&d, &u, 8);
    return d;
  };
  // Before version 8 each numeric type has one missing code at the top of its range, and type
  // bytes are letters. From version 8 on the top 27 integer codes are all missing, so a byte of
  // 100 is a value while 101 to 127 are not.
  if (old) {
    switch (type) {
      case 'b': { int v = static_cast<signed char>(b[0]); return v == 127 ? missingval : v; }
      case 'i': { int v = i16(); return v == 32767 ? missingval : v; }
      case 'l': { int32_t v = i32(); return v == 2147483647 ? missingval : v; }
      case 'f': { double v = f32(); return v > 1e38 ? missingval : v; }
      case 'd': { double v = f64(); return v > 1e307 ? missingval : v; }
      default: return missingval;
    }
  }
  switch (type) {
    case 251: { int v = static_cast<signed char>(b[0]); return v >= 101 ? missingval : v; }
    case 252: { int v = i16(); return v >= 32741 ? missingval : v; }
    case 253: { int32_t v = i32(); return v >= 2147483621 ? missingval : v; }
    // Compared as a number: the float nearest 1.701e38 lies above it and is missing.
    case 254: { double v = f32(); return v > 1.701e38 ? missingval : v; }
    case 255: { double v = f64(); return v > 8.988e307 ? missingval : v; }
    default: return missingval;
  }
}

}  // namespace

bool statanumeric(int version, unsigned char type) {
  if (version < 8) return type == 'b' || type == 'i' || type == 'l' || type == 'f' || type == 'd';
  return type >= 251;
}

// String types carry their length in the type byte: before version 8 it is type - 127, so 137 is
// 10 bytes; later it is the type itself, up to 244. The numeric letters all lie below 127 and
// cannot be taken for strings.
int statawidth(int version, unsigned char type) {
  if (version < 8) {
    switch (type) {
      case 'b': return 1;
      case 'i': return 2;
      case 'l': return 4;
      case 'f': return 4;
      case 'd': return 8;
      default: return type >= 127 ? type - 127 : -1;
    }
  }
  switch (type) {
    case 251: return 1;
    case 252: return 2;
    case 253: return 4;
    case 254: return 4;
    case 255: return 8;
    default: return type <= 244 ? type : -1;
  }
}

int statahead(int level) {
  RawReaderLevel& lv = rawreaders.level[level];
  StataState& st = lv.stata;
  FILE* fp = lv.fp;
  st.nread = 0;
  // Starting from the beginning lets the function be called again on the same open file, with
  // nread back at 0.
  std::rewind(fp);
  unsigned char h[10];
  if (!readn(fp, h, 10)) return 1;
  int release = h[0];
  if (release < 108 || release >= 128) {
    notakindmessage(level, "Stata");
    return 1;
  }
  int version = versionof(release);
  if (version == 0) {
    std::printf("So sorry, but %s cannot read this version of stata.\n", progname.c_str());
    std::fflush(stdout);
    return 1;
  }
  // Here h[1] is the byte-order mark; 1 means most significant byte first, which the little-endian
  // loads below would misread.
  if (h[1] == 1) {
    std::printf("This file seems to have been created on a different platform!\n");
    std::fflush(stdout);
    return 1;
  }
  st.release = release;
  st.version = version;
  st.nvar = static_cast<int16_t>(h[4] | (h[5] << 8));
  st.nobs = static_cast<int32_t>(load_u32le(h + 6));
  // Both counts are signed in the file; a negative one would turn into a huge size in the assign
  // calls below.
  if (st.nvar < 0 || st.nobs < 0) {
    notakindmessage(level, "Stata");
    return 1;
  }
  lv.nvars = st.nvar;
  const int nv = st.nvar;
  // A name field has 9 bytes in version 6 and 33 afterwards; both fit the 33-byte array.
  const int namelen = version == 6 ? 9 : 33;
  if (!skipn(fp, 99)) return 1;
  st.types.assign(static_cast<size_t>(nv), 0);
  if (!readn(fp, st.types.data(), static_cast<size_t>(nv))) return 1;
  // A type the format does not know leaves the width of an observation unknown.
  for (unsigned char t : st.types) {
    if (statawidth(version, t) < 0) {
      notakindmessage(level, "Stata");
      return 1;
    }
  }
  st.names.assign(static_cast<size_t>(nv), std::array<char, 33>{});
  st.codes.assign(static_cast<size_t>(nv), kSelNone);
  for (int i = 0; i < nv; ++i) {
    if (!readn(fp, st.names[i].data(), static_cast<size_t>(namelen))) return 1;
  }
  for (int i = 0; i < nv; ++i) {
    char* slot = st.names[i].data();
    // The length is bounded by the field, since a damaged name may lack its NUL.
    size_t len = strnlen(slot, static_cast<size_t>(namelen));
    if (len > 8) {
      std::printf("Stata may allow for variable name lengths > 8, but not the VEQs!\n");
      std::fflush(stdout);
      return 1;
    }
    // Bytes after the NUL can be leftovers in the file; clearing them to the end of the array
    // leaves only the name.
    std::memset(slot + len, 0, 33 - len);
    normname(8, slot);
  }
  long fmtlen = version <= 8 ? 12 : 49;
  // Sort list of nv + 1 two-byte entries, then one display format per variable: with 3 variables
  // in version 8 that is 8 + 36 = 44 bytes.
  if (!skipn(fp, 2L * (nv + 1) + fmtlen * nv)) return 1;
  if (!skipn(fp, static_cast<long>(namelen) * nv)) return 1;
  if (!skipn(fp, 81L * nv)) return 1;
  // Expansion fields follow one another as a type byte, a length (2 bytes in version 6, otherwise
  // 4) and that many bytes. Only type and length both 0 end the list; the data start right after.
  for (;;) {
    unsigned char t;
    long len;
    if (!readn(fp, &t, 1)) return 1;
    if (version == 6) {
      unsigned char b[2];
      if (!readn(fp, b, 2)) return 1;
      len = static_cast<int16_t>(b[0] | (b[1] << 8));
    } else {
      unsigned char b[4];
      if (!readn(fp, b, 4)) return 1;
      len = static_cast<int32_t>(load_u32le(b));
    }
    if (t == 0 && len == 0) break;
    // A negative length has to be refused here because skipn would accept it as nothing to skip.
    if (len < 0 || !skipn(fp, len)) return 1;
  }
  st.datastart = std::ftell(fp);
  return 0;
}

int readstatarecord(double* data, char* id, int level) {
  // The single ID is treated as an array of one slot, so id must have room for a whole 13-byte
  // slot.
  return readstatarecordn(data, 1, reinterpret_cast<IdSlots>(id), level);
}

int readstatarecordn(double* data, int nids, IdSlots ids, int level) {
  RawReaderLevel& lv = rawreaders.level[level];
  StataState& st = lv.stata;
  FILE* fp = lv.fp;
  if (st.nread >= st.nobs) return 1;
  int ndata = 0;
  bool ended = false;
  // Every variable is read, chosen or not, because reading is what moves the stream to the next
  // one. Kept values are packed in file order, so data[0] belongs to the first variable with
  // kSelKeep.
  for (int i = 0; i < st.nvar && !ended; ++i) {
    unsigned char type = st.types[i];
    int width = statawidth(st.version, type);
    // Large enough for any width: strings reach at most 128 bytes before version 8 and 244 after.
    unsigned char buf[256];
    if (width < 0 || !readn(fp, buf, static_cast<size_t>(width))) {
      ended = true;
      break;
    }
    const bool numeric = statanumeric(st.version, type);
    if (st.codes[i] == kSelKeep) {
      if (!numeric) {
        std::printf("mdm variables must be numeric!\n");
        std::fflush(stdout);
        fatalexit(kExitMessage);
      }
      data[ndata++] = statavalue(st.version, type, buf);
    } else if (const int f = idfieldof(st.codes[i], nids); f >= 0) {
      char* id = ids[f];
      if (rawreaders.numericids) {
        // A string variable chosen as a numeric ID gives missingval; its text is not parsed.
        double v = numeric ? numidof(statavalue(st.version, type, buf)) : missingval;
        if (v > maxnumid) {
          std::printf("ID must be no more than 12 digits long\n");
          std::fflush(stdout);
          fatalexit(kExitMessage);
        }
        storenumid(id, v);
      } else if (numeric) {
        std::memset(id, 0, 13);  // a number gives no character ID
      } else {
        // A string that fills its field has no NUL, hence the bound by width.
        size_t len = strnlen(reinterpret_cast<const char*>(buf), static_cast<size_t>(width));
        if (len > 12) refuselongid();
        // A shorter ID must not keep the tail of the one before it.
        std::memset(id, 0, 13);
        std::memcpy(id, buf, len);
      }
    }
  }
  // Counted before the warning so that the number printed is the 1-based one of the cut
  // observation. Its values read so far may already be in data and ids, so the caller must ignore
  // both on a result of 1.
  st.nread += 1;
  if (ended) {
    std::printf("Warning: the level-%d file ends inside observation %ld; it is not used.\n", level + 1,
                st.nread);
    std::fflush(stdout);
    return 1;
  }
  return 0;
}

}  // namespace veq
