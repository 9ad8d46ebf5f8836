#include "common/rawdata/spss.h"

#include <bit>
#include <cstddef>
#include <cstring>

#include "common/io/binio.h"
#include "common/run/fatal.h"
#include "common/run/runinit.h"

namespace veq {

namespace {

// The few bytes of a value or a block of bytecodes come straight from the stream's buffer.
bool readn(FILE* fp, void* p, size_t n) {
  if (n <= 16) {
#ifdef __GLIBC__
    // The bytes at once when the stream's buffer holds them (where getc_unlocked reads them one
    // by one).
    if (fp->_IO_read_end - fp->_IO_read_ptr >= static_cast<std::ptrdiff_t>(n)) {
      std::memcpy(p, fp->_IO_read_ptr, n);
      fp->_IO_read_ptr += n;
      return true;
    }
#endif
    auto* b = static_cast<unsigned char*>(p);
    for (size_t i = 0; i < n; ++i) {
      const int c = getc_unlocked(fp);
      if (c == EOF) return false;
      b[i] = static_cast<unsigned char>(c);
    }
    return true;
  }
  return std::fread(p, 1, n, fp) == n;
}

bool readi32(FILE* fp, int32_t& v) {
  unsigned char b[4];
  if (!readn(fp, b, 4)) return false;
  v = static_cast<int32_t>(load_u32le(b));
  return true;
}

bool readf64(FILE* fp, double& v) {
  unsigned char b[8];
  if (!readn(fp, b, 8)) return false;
  uint64_t u = load_u64le(b);
  std::memcpy(&v, &u, 8);
  return true;
}

// Size of the file in bytes (the position is kept); -1 when it cannot be told.
long filesize(FILE* fp) {
  long here = std::ftell(fp);
  if (here < 0 || std::fseek(fp, 0, SEEK_END) != 0) return -1;
  long size = std::ftell(fp);
  if (std::fseek(fp, here, SEEK_SET) != 0) return -1;
  return size;
}

// Skips n bytes; false when n is negative or would pass the end of the file.
bool skipbytes(FILE* fp, long long n) {
  if (n < 0) return false;
  long here = std::ftell(fp);
  long size = filesize(fp);
  if (here < 0 || size < 0 || n > static_cast<long long>(size - here)) return false;
  return std::fseek(fp, static_cast<long>(n), SEEK_CUR) == 0;
}

void strangeheader(int level) {
  std::printf("The level-%d SPSS has a strange header.\n", level + 1);
  std::fflush(stdout);
}

// A value after the user-missing rule of its record: range, discrete values, or none.
double applymissing(const SpssVarRecord& r, double v) {
  // The system-missing value (the most negative double) is missing whatever the record declares.
  if (v <= missingval) return missingval;
  switch (r.nmissing) {
    case 1:
    case 2:
    case 3:
      for (int k = 0; k < r.nmissing; ++k)
        if (v == r.missing[k]) return missingval;
      return v;
    case -2:
      return (v >= r.missing[0] && v <= r.missing[1]) ? missingval : v;
    case -3:
      return ((v >= r.missing[0] && v <= r.missing[1]) || v == r.missing[2]) ? missingval : v;
    default:
      return v;
  }
}

}  // namespace

int spsshead(int level) {
  RawReaderLevel& lv = rawreaders.level[level];
  SpssState& sp = lv.spss;
  FILE* fp = lv.fp;
  sp.cmdpos = 8;
  unsigned char h[176];
  std::rewind(fp);
  bool ok = readn(fp, h, 176);
  uint32_t layout = ok ? load_u32le(h + 64) : 0;
  int32_t compression = ok ? static_cast<int32_t>(load_u32le(h + 72)) : 0;
  // Files with zlib-compressed data (".zsav", compression 2) are left to the other route.
  if (!ok || std::memcmp(h, "$FL2", 4) != 0 || layout > 3 || compression == 2) {
    notakindmessage(level, "SPSS");
    fatalexit(kExitEmptyFile, lv.filename);
  }
  sp.casesize = static_cast<int32_t>(load_u32le(h + 68));
  sp.compression = compression;
  sp.weightindex = static_cast<int32_t>(load_u32le(h + 76));
  sp.ncases = static_cast<int32_t>(load_u32le(h + 80));
  sp.nread = 0;
  uint64_t b = load_u64le(h + 84);
  std::memcpy(&sp.bias, &b, 8);
  lv.nvars = sp.casesize;
  return 0;
}

int spssdict(FILE* fp, int level, int count, std::vector<SpssVarRecord>& records) {
  RawReaderLevel& lv = rawreaders.level[level];
  records.clear();
  // The steps of a case are made for this dictionary's slots.
  lv.spss.steps.clear();
  lv.spss.stepcodes.clear();
  lv.spss.stepnids = -1;
  int nvariables = 0;
  for (int i = 0; i < count; ++i) {
    int32_t rectype = 0, type = 0, haslabel = 0, nmiss = 0;
    unsigned char fmt[8], name[8];
    if (!readi32(fp, rectype) || rectype != 2) {
      notakindmessage(level, "SPSS");
      fatalexit(kExitEmptyFile, lv.filename);
    }
    if (!readi32(fp, type) || !readi32(fp, haslabel) || !readi32(fp, nmiss) || !readn(fp, fmt, 8) ||
        !readn(fp, name, 8)) {
      strangeheader(level);
      return 0;
    }
    SpssVarRecord r;
    r.kind = type == 0 ? 1 : 2;
    r.width = static_cast<int16_t>(type == 0 ? 0 : (type < 0 ? -1 : (type == 1 ? 8 : (type > 32767 ? 32767 : type))));
    r.nmissing = nmiss;
    std::memset(r.name.c, 0, sizeof r.name.c);
    std::memcpy(r.name.c, name, 8);
    normname(8, r.name.c);
    if (haslabel) {
      int32_t len = 0;
      if (!readi32(fp, len) || !skipbytes(fp, (static_cast<long long>(len) + 3) / 4 * 4)) {
        strangeheader(level);
        return 0;
      }
    }
    // At most three values fit the record: a range and one value, or three values. The count is
    // checked before it is negated (a damaged -2^31 has no positive counterpart).
    if (nmiss < -3 || nmiss > 3) {
      strangeheader(level);
      return 0;
    }
    const int nm = nmiss < 0 ? -nmiss : nmiss;
    for (int k = 0; k < nm; ++k) {
      if (!readf64(fp, r.missing[k])) {
        strangeheader(level);
        return 0;
      }
    }
    if (type != -1) ++nvariables;
    records.push_back(r);
  }
  for (;;) {
    int32_t rectype = 0;
    if (!readi32(fp, rectype)) {
      strangeheader(level);
      return 0;
    }
    if (rectype == 3) {
      int32_t nlabels = 0;
      if (!readi32(fp, nlabels) || nlabels < 0) {
        strangeheader(level);
        return 0;
      }
      for (int32_t k = 0; k < nlabels; ++k) {
        unsigned char d;
        if (!skipbytes(fp, 8) || !readn(fp, &d, 1) || !skipbytes(fp, (d + 1 + 7) / 8 * 8 - 1)) {
          strangeheader(level);
          return 0;
        }
      }
      int32_t next = 0, n = 0;
      if (!readi32(fp, next) || next != 4 || !readi32(fp, n) || !skipbytes(fp, 4LL * n)) {
        strangeheader(level);
        return 0;
      }
    } else if (rectype == 4) {
      int32_t n = 0;
      if (!readi32(fp, n) || !skipbytes(fp, 4LL * n)) {
        strangeheader(level);
        return 0;
      }
    } else if (rectype == 6) {
      int32_t n = 0;
      if (!readi32(fp, n) || !skipbytes(fp, 80LL * n)) {
        strangeheader(level);
        return 0;
      }
    } else if (rectype == 7) {
      int32_t subtype = 0, size = 0, n = 0;
      if (!readi32(fp, subtype)) {
        strangeheader(level);
        return 0;
      }
      if (subtype < 3 || subtype > 24) {
        std::printf("Invalid dictionary subtype %d in SPSS level-%d file.  This is\n", subtype, level + 1);
        std::printf("probably due to a new version of SPSS that VEQ does not know about yet.\n");
        std::fflush(stdout);
        return 0;
      }
      // Every extension record states its element size and count: skip size x count bytes.
      if (!readi32(fp, size) || !readi32(fp, n) || size < 0 || n < 0 ||
          !skipbytes(fp, static_cast<long long>(size) * n)) {
        strangeheader(level);
        return 0;
      }
    } else if (rectype == 999) {
      if (!skipbytes(fp, 4)) {
        strangeheader(level);
        return 0;
      }
      lv.spss.datastart = std::ftell(fp);
      return nvariables;
    } else {
      strangeheader(level);
      return 0;
    }
  }
}

int readspssrecord(char* id, double* data, int level) {
  return readspssrecordn(1, reinterpret_cast<IdSlots>(id), data, level);
}

namespace {

// What a step does with its slot.
enum SpssOp : uint8_t {
  kNumSkip,   // a number not taken
  kNumKeep,   // a kept number, after its user-missing rule
  kNumId,     // a number as the unit ID
  kTextSkip,  // a string not chosen
  kTextKeep,  // a chosen string among the values: missing
  kTextId,    // a string as the unit ID
  kTextNone,  // a chosen string that goes nowhere
  kTextIdEnd, // a later slot of a string unit ID wider than 16: must be blank
};

// The steps for the slots' present codes, nids ID fields and the kind of IDs.
void makesteps(SpssState& sp, int nids, int numeric) {
  const int nslots = static_cast<int>(sp.vars.size());
  sp.steps.clear();
  sp.stepcodes.resize(static_cast<size_t>(nslots));
  for (int i = 0; i < nslots; ++i) sp.stepcodes[static_cast<size_t>(i)] = sp.vars[static_cast<size_t>(i)].code;
  sp.stepnids = nids;
  sp.stepnumeric = numeric;
  for (int i = 0; i < nslots; ++i) {
    const SpssVarRecord& r = sp.vars[static_cast<size_t>(i)];
    SpssStep st;
    st.slot = i;
    const int f = idfieldof(r.code, nids);
    st.field = static_cast<int8_t>(f);
    if (r.kind == 1) {
      st.op = r.code == kSelKeep ? kNumKeep : f >= 0 ? kNumId : kNumSkip;
      const int nm = r.nmissing;
      st.rule = (nm >= 1 && nm <= 3) || nm == -2 || nm == -3 ? 1 : 0;
    } else {
      const bool wanted = r.code != kSelNone;
      st.op = !wanted ? kTextSkip : r.code == kSelKeep ? kTextKeep : f >= 0 ? kTextId : kTextNone;
      // The ninth to twelfth characters of a chosen long string come from its next slot. A
      // unit ID wider than 12 has places beyond the twelfth: they must be blank (pair 2 for
      // the thirteenth to sixteenth, one step of kTextIdEnd for each slot after).
      if (wanted && r.width >= 9 && i + 1 < nslots) {
        st.pair = st.op == kTextId && r.width > 12 ? 2 : 1;
        ++i;
      }
    }
    sp.steps.push_back(st);
    if (st.pair == 2) {
      SpssStep tail;
      tail.op = kTextIdEnd;
      tail.field = st.field;
      while (i + 1 < nslots && sp.vars[static_cast<size_t>(i + 1)].width == -1) {
        tail.slot = ++i;
        sp.steps.push_back(tail);
      }
    }
  }
  sp.stepsnumbers = true;
  for (const SpssStep& st : sp.steps) sp.stepsnumbers = sp.stepsnumbers && st.op <= kNumId;
}

// Whether every slot's code is the one the steps were made for.
bool samecodes(const SpssState& sp) {
  const size_t n = sp.stepcodes.size();
  if (n != sp.vars.size()) return false;
  const int16_t* codes = sp.stepcodes.data();
  const SpssVarRecord* v = sp.vars.data();
  bool same = true;
  for (size_t i = 0; i < n; ++i) same &= codes[i] == v[i].code;
  return same;
}

// Where the stream's buffered bytes stand (glibc's stream fields, as getc_unlocked reads
// them): p the next byte, e the end of what the buffer holds; none elsewhere.
struct Buffered {
  const unsigned char* p;
  const unsigned char* e;
  bool ok;
};

Buffered buffered(FILE* fp, bool ok) {
#ifdef __GLIBC__
  return {reinterpret_cast<const unsigned char*>(fp->_IO_read_ptr),
          reinterpret_cast<const unsigned char*>(fp->_IO_read_end), ok};
#else
  static_cast<void>(fp);
  return {nullptr, nullptr, ok};
#endif
}

void putback(FILE* fp, const unsigned char* p) {
#ifdef __GLIBC__
  if (p) fp->_IO_read_ptr = const_cast<char*>(reinterpret_cast<const char*>(p));
#else
  static_cast<void>(fp);
  static_cast<void>(p);
#endif
}

// n bytes where the buffer holds fewer: through the stream.
[[gnu::noinline]] Buffered slowtake(FILE* fp, const unsigned char* p, unsigned char* out, size_t n) {
  putback(fp, p);
  const bool ok = readn(fp, out, n);
  return buffered(fp, ok);
}

// The stream's buffer position over a case, held in registers.
struct Cursor {
  const unsigned char* p;
  const unsigned char* e;
};

// Eight bytes into b from the buffer, or through the stream where it holds fewer.
[[gnu::always_inline]] inline bool take8(FILE* fp, Cursor& c, unsigned char* b) {
  if (c.e - c.p >= 8) {
    std::memcpy(b, c.p, 8);
    c.p += 8;
    return true;
  }
  const Buffered at = slowtake(fp, c.p, b, 8);
  c.p = at.p;
  c.e = at.e;
  return at.ok;
}

// The next bytecode of a compressed case, reading a new block of 8 when the last is used up;
// command 0 is padding within a block and is passed over. -1 at the end of the file.
[[gnu::always_inline]] inline int nextcommand(FILE* fp, Cursor& c, uint64_t& cmd, int& pos) {
  for (;;) {
    if (pos >= 8) {
      unsigned char b[8];
      if (!take8(fp, c, b)) return -1;
      cmd = load_u64le(b);
      pos = 0;
    }
    const int x = static_cast<int>((cmd >> (8 * pos)) & 0xFF);
    ++pos;
    if (x != 0) return x;
  }
}

inline double f64of(const unsigned char* b) {
  const uint64_t u = load_u64le(b);
  double v;
  std::memcpy(&v, &u, 8);
  return v;
}

// The block of bytecodes at hand (its first command in the low byte) and the place of the next.
inline void keepcommands(SpssState& sp, uint64_t cmd, int pos) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(sp.cmd, &cmd, 8);
  } else {
    for (int k = 0; k < 8; ++k) sp.cmd[k] = static_cast<unsigned char>(cmd >> (8 * k));
  }
  sp.cmdpos = pos;
}

// One case of a compressed file whose steps all take numbers (the usual file of a build) from
// the cursor, the block of bytecodes cmd and the next command's place pos; 1 at the end of the
// data (or of the file within a case).
[[gnu::always_inline]] inline int numberscase(const SpssState& sp, FILE* fp, Cursor& cur, uint64_t& cmd, int& pos,
                                              IdSlots ids, double* data, bool numericids) {
  const SpssStep* st = sp.steps.data();
  const SpssStep* const end = st + sp.steps.size();
  double* out = data;
  while (st != end) {
    const int c = nextcommand(fp, cur, cmd, pos);
    if (c < 0) return 1;
    double value;
    if (c <= 251) {
      value = static_cast<double>(c) - 100.0;
    } else if (c == 253) {
      unsigned char b[8];
      if (!take8(fp, cur, b)) return 1;
      value = f64of(b);
    } else if (c == 252) {
      return 1;
    } else {
      value = missingval;  // 254, 255
    }
    if (st->op == kNumKeep) {
      // The system-missing value (the most negative double) is missing whatever the record
      // declares.
      *out++ = st->rule == 0 ? (value <= missingval ? missingval : value)
                             : applymissing(sp.vars[static_cast<size_t>(st->slot)], value);
    } else if (st->op == kNumId) {
      char* id = ids[st->field];
      if (numericids) {
        storenumid(id, numidof(value));
      } else {
        std::memcpy(id, blankname.c, 13);
        normname(12, id);
      }
    }
    ++st;
  }
  return 0;
}

// numberscase on the stream's buffer and the state's bytecodes.
int readnumbers(SpssState& sp, FILE* fp, IdSlots ids, double* data, bool numericids) {
  const Buffered at = buffered(fp, true);
  Cursor cur{at.p, at.e};
  uint64_t cmd = load_u64le(sp.cmd);
  int pos = sp.cmdpos;
  const int r = numberscase(sp, fp, cur, cmd, pos, ids, data, numericids);
  putback(fp, cur.p);
  keepcommands(sp, cmd, pos);
  return r;
}

// One case through the steps; 1 at the end of the data (or of the file within a case). The
// stream's buffer position, the block of bytecodes and the next command's place are held in
// locals over the case and written back at its end.
int readsteps(SpssState& sp, FILE* fp, IdSlots ids, double* data, bool numericids) {
  const bool compressed = sp.compression != 0;
  const Buffered at = buffered(fp, true);
  Cursor cur{at.p, at.e};
  uint64_t cmd = load_u64le(sp.cmd);
  int pos = sp.cmdpos;
  int r = 0;
  const SpssStep* st = sp.steps.data();
  const SpssStep* const end = st + sp.steps.size();
  int ndata = 0;
  for (; st != end; ++st) {
    const uint8_t op = st->op;
    const bool textstep = op >= kTextSkip;
    double value = missingval;
    char text[13];
    if (op > kNumKeep) std::memcpy(text, blankname.c, 13);
    unsigned char b[8];
    // A unit ID's places beyond the twelfth that are not blank.
    bool beyond = false;
    if (compressed) {
      const int c = nextcommand(fp, cur, cmd, pos);
      if (c < 0 || c == 252) {
        r = 1;
        break;
      }
      if (c <= 251) {
        if (!textstep) value = static_cast<double>(c) - 100.0;
      } else if (c == 253) {
        if (!take8(fp, cur, b)) {
          r = 1;
          break;
        }
        if (!textstep) value = f64of(b);
        else if (op != kTextSkip) std::memcpy(text, b, 8);
      }  // 254: a string slot of blanks; 255: the system-missing value
    } else {
      if (!take8(fp, cur, b)) {
        r = 1;
        break;
      }
      if (!textstep) value = f64of(b);
      else std::memcpy(text, b, 8);
    }
    if (st->pair) {
      if (compressed) {
        const int c = nextcommand(fp, cur, cmd, pos);
        if (c < 0 || c == 252) {
          r = 1;
          break;
        }
        if (c == 253) {
          if (!take8(fp, cur, b)) {
            r = 1;
            break;
          }
          std::memcpy(text + 8, b, 4);
          beyond = st->pair == 2 && idtextlength(reinterpret_cast<const char*>(b) + 4, 4) > 0;
        }
      } else {
        if (!take8(fp, cur, b)) {
          r = 1;
          break;
        }
        std::memcpy(text + 8, b, 4);
        beyond = st->pair == 2 && idtextlength(reinterpret_cast<const char*>(b) + 4, 4) > 0;
      }
    }
    if (op == kNumKeep) {
      // The system-missing value (the most negative double) is missing whatever the record
      // declares.
      if (st->rule == 0) data[ndata++] = value <= missingval ? missingval : value;
      else data[ndata++] = applymissing(sp.vars[static_cast<size_t>(st->slot)], value);
    } else if (op == kTextKeep) {
      data[ndata++] = missingval;
    } else if (op == kNumId || op == kTextId) {
      char* id = ids[st->field];
      if (numericids) {
        storenumid(id, textstep ? missingval : numidof(value));
      } else {
        if (beyond) refuselongid();
        std::memcpy(id, text, 12);
        id[12] = '\0';
        normname(12, id);
      }
    } else if (op == kTextIdEnd) {
      if (!numericids && idtextlength(text, 8) > 0) refuselongid();
    }
  }
  putback(fp, cur.p);
  keepcommands(sp, cmd, pos);
  return r;
}

}  // namespace

int readspssrecordn(int nids, IdSlots ids, double* data, int level) {
  return readspsscase(nids, ids, data, level, samecodes(rawreaders.level[level].spss));
}

int readspsscase(int nids, IdSlots ids, double* data, int level, bool codesmade) {
  RawReaderLevel& lv = rawreaders.level[level];
  SpssState& sp = lv.spss;
  const int numericids = rawreaders.numericids;
  if (!numericids)
    for (int k = 0; k < nids; ++k) std::memcpy(ids[k], blankname.c, 13);
  if (!codesmade || sp.stepnids != nids || sp.stepnumeric != numericids) makesteps(sp, nids, numericids);
  const int r = sp.stepsnumbers && sp.compression != 0 ? readnumbers(sp, lv.fp, ids, data, numericids != 0)
                                                       : readsteps(sp, lv.fp, ids, data, numericids != 0);
  if (r != 0) return r;
  sp.nread += 1;
  return 0;
}

namespace {

// Whether the ID a case left in its slot is the unit's: the same number, or the same 12 places.
[[gnu::always_inline]] inline bool unitsid(const char* slot, const char* uid, double uval, bool numericids) {
  return numericids ? loadnumid(slot) == uval : std::memcmp(slot, uid, 12) == 0;
}

// The run of readspssrun for a compressed file whose steps all take numbers and numeric IDs
// (the usual level-1 file of a build): each case read as numberscase reads it, through a loop of
// its own that holds the steps, the stream's buffer position and the bytecodes in locals over
// the run, each case's ID in a register.
// The commands of the block not yet used stand in rest, the next in its low byte; zeros are
// padding, so those that end a block (a case's commands padded to a whole block) are as good as
// used: the place of the next command kept at the end is the one after rest's last command.
size_t numbersrun(SpssState& sp, FILE* fp, double* values, size_t stride, size_t most, double uval, char* idslot,
                  int& after) {
  const SpssStep* const first = sp.steps.data();
  const SpssStep* const end = first + sp.steps.size();
  const SpssVarRecord* const vars = sp.vars.data();
  const Buffered at = buffered(fp, true);
  Cursor cur{at.p, at.e};
  uint64_t rest = sp.cmdpos >= 8 ? 0 : load_u64le(sp.cmd) >> (8 * sp.cmdpos);
  // A case without an ID step leaves the blank slot.
  const double blankid = loadnumid(blankname.c);
  double id = blankid;
  // What a step does with its value.
  const auto take = [&](const SpssStep* st, double value, double*& out) {
    if (st->op == kNumKeep) {
      // The system-missing value (the most negative double) is missing whatever the record
      // declares: value <= missingval ? missingval : value, written as the one instruction of
      // a maximum (a nan stays, as there).
      *out++ = st->rule == 0 ? (missingval > value ? missingval : value)
                             : applymissing(vars[static_cast<size_t>(st->slot)], value);
    } else if (st->op == kNumId) {
      id = numidof(value);
    }
  };
  // The block of a case that starts a block and has every value behind its commands (253), its
  // padding after them: mostly every case of a file whose cases are padded to whole blocks.
  const size_t nsteps = static_cast<size_t>(end - first);
  const bool wholeblocks = nsteps >= 1 && nsteps <= 8;
  const uint64_t whole = wholeblocks ? (~uint64_t{0} >> (64 - 8 * nsteps)) & 0xFDFDFDFDFDFDFDFDull : 0;
  const std::ptrdiff_t wholebytes = static_cast<std::ptrdiff_t>(8 * (nsteps + 1));
  // One case into out, its ID into id; 1 at the end of the data.
  const auto onecase = [&](double* out) -> int {
    id = blankid;
    if (wholeblocks && rest == 0 && cur.e - cur.p >= wholebytes && load_u64le(cur.p) == whole) {
      const unsigned char* v = cur.p + 8;
      for (const SpssStep* st = first; st != end; ++st, v += 8) take(st, f64of(v), out);
      cur.p = v;
      return 0;
    }
    for (const SpssStep* st = first; st != end; ++st) {
      int c = static_cast<int>(rest & 0xFF);
      if (c == 0) {
        while (rest == 0) {
          unsigned char b[8];
          if (!take8(fp, cur, b)) return 1;
          rest = load_u64le(b);
        }
        rest >>= __builtin_ctzll(rest) & ~7;
        c = static_cast<int>(rest & 0xFF);
      }
      rest >>= 8;
      double value;
      if (c == 253) {
        unsigned char b[8];
        if (!take8(fp, cur, b)) return 1;
        value = f64of(b);
      } else if (c <= 251) {
        value = static_cast<double>(c) - 100.0;
      } else if (c == 252) {
        return 1;
      } else {
        value = missingval;  // 254, 255
      }
      take(st, value, out);
    }
    return 0;
  };
  size_t k = 0;
  for (; k < most; ++k) {
    const int r = onecase(values + k * stride);
    if (r != 0) {
      after = r;
      break;
    }
    if (id != uval) {
      std::memcpy(idslot, blankname.c, 13);
      storenumid(idslot, id);
      after = 0;
      break;
    }
  }
  sp.nread += static_cast<long>(k) + (after == 0 ? 1 : 0);
  putback(fp, cur.p);
  // rest's commands stand in the last places of the block.
  const int pos = rest == 0 ? 8 : __builtin_clzll(rest) >> 3;
  keepcommands(sp, pos < 8 ? rest << (8 * pos) : 0, pos);
  return k;
}

}  // namespace

size_t readspssrun(double* values, size_t stride, size_t most, int level, bool codesmade, const char* uid,
                   double uval, char* idslot, int& after) {
  RawReaderLevel& lv = rawreaders.level[level];
  SpssState& sp = lv.spss;
  const bool numericids = rawreaders.numericids != 0;
  if (!codesmade || sp.stepnids != 1 || sp.stepnumeric != rawreaders.numericids)
    makesteps(sp, 1, rawreaders.numericids);
  const IdSlots ids = reinterpret_cast<IdSlots>(idslot);
  FILE* const fp = lv.fp;
  after = -1;
  size_t k = 0;
  if (sp.stepsnumbers && sp.compression != 0 && numericids) {
    k = numbersrun(sp, fp, values, stride, most, uval, idslot, after);
  } else {
    // Case after case through read (one case into its values: 0, else the reader's code) while
    // the ID is the unit's.
    const auto cases = [&](auto&& read) {
      for (; k < most; ++k) {
        std::memcpy(idslot, blankname.c, 13);
        const int r = read(values + k * stride);
        if (r != 0) {
          after = r;
          break;
        }
        sp.nread += 1;
        if (!unitsid(idslot, uid, uval, numericids)) {
          after = 0;
          break;
        }
      }
    };
    if (sp.stepsnumbers && sp.compression != 0) {
      // The stream's buffer position and the bytecodes stay in locals over the run.
      const Buffered at = buffered(fp, true);
      Cursor cur{at.p, at.e};
      uint64_t cmd = load_u64le(sp.cmd);
      int pos = sp.cmdpos;
      cases([&](double* out) { return numberscase(sp, fp, cur, cmd, pos, ids, out, numericids); });
      putback(fp, cur.p);
      keepcommands(sp, cmd, pos);
    } else {
      cases([&](double* out) { return readsteps(sp, fp, ids, out, numericids); });
    }
  }
  return k;
}

}  // namespace veq
