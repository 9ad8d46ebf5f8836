#include "common/rawdata/systat.h"

#include <sys/stat.h>

#include <cstring>
#include <vector>

#include "common/io/binio.h"
#include "common/run/fatal.h"
#include "common/run/interrupt.h"
#include "common/run/runinit.h"

namespace veq {

namespace {

bool readn(FILE* fp, void* p, size_t n) { return n == 0 || std::fread(p, 1, n, fp) == n; }

int le16(const unsigned char* p) { return static_cast<int16_t>(p[0] | (p[1] << 8)); }

// Comment records searched for the end of the comments of a stream whose size cannot be told
// (a device, a pipe), as many as the lines of a command file.
constexpr long kCommentRecordsMax = 16383;

// Reads the header (and the comment records with the repeated header behind them); false at
// the end of the file.
bool readheader(RawReaderLevel& lv) {
  FILE* fp = lv.fp;
  std::rewind(fp);
  unsigned char h[9];
  if (!readn(fp, h, 9)) return false;
  int nv = le16(h + 2);
  int t = le16(h + 6);
  if (t <= 0) {
    // A regular file holds no more comment records than its size allows.
    struct stat sb;
    const long most = fstat(fileno(fp), &sb) == 0 && S_ISREG(sb.st_mode) ? static_cast<long>(sb.st_size / 74) + 1
                                                                          : kCommentRecordsMax;
    for (long n = 0;; ++n) {
      checkinterrupt();
      if (n >= most) {
        std::printf("\nThe comments of the SYSTAT file %s do not end within %ld records\n", lv.filename.c_str(), most);
        std::fflush(stdout);
        fatalexit(kExitMessage);
      }
      unsigned char c[74];
      if (!readn(fp, c, 74)) return false;
      bool dollars = true;
      for (int i = 1; i <= 72; ++i) dollars = dollars && c[i] == '$';
      if (dollars) break;
    }
    // The repeated header is mark, NV, a word, T, mark: eight bytes, one mark fewer than the
    // first header has.
    unsigned char r[8];
    if (!readn(fp, r, 8)) return false;
    nv = le16(r + 1);
    t = le16(r + 5);
  }
  lv.systat.nv = nv;
  lv.systat.t = t;
  return true;
}

// The bytes of a case record, continued over pieces: 128 bytes first, then pieces whose size
// is the high byte of the length word before them (128 when it is 128 or more).
struct PieceReader {
  FILE* fp;
  int left = 128;
  bool read(void* p, size_t n) {
    unsigned char* out = static_cast<unsigned char*>(p);
    while (n > 0) {
      if (left == 0) {
        unsigned char w[2];
        if (!readn(fp, w, 2)) return false;
        left = w[1] >= 128 ? 128 : w[1];
        continue;
      }
      size_t k = n < static_cast<size_t>(left) ? n : static_cast<size_t>(left);
      if (!readn(fp, out, k)) return false;
      out += k;
      n -= k;
      left -= static_cast<int>(k);
    }
    return true;
  }
};

// Reads the NN numbers and NS strings of a case through get, then puts them in dictionary order.
template <typename Get>
int readvalues(VarName13* strings, double* values, RawReaderLevel& lv, Get&& get) {
  SystatState& sy = lv.systat;
  const int nn = sy.nn, ns = sy.ns, nv = sy.nv;
  std::vector<double> nums(static_cast<size_t>(nn));
  std::vector<VarName13> strs(static_cast<size_t>(ns));
  if (sy.t == 1) {
    for (int i = 0; i < nn; ++i) {
      unsigned char b[4];
      if (!get(b, 4)) return 1;
      uint32_t u = load_u32le(b);
      float f;
      std::memcpy(&f, &u, 4);
      nums[i] = f > fmissingval ? static_cast<double>(f) : missingval;
    }
  } else {
    for (int i = 0; i < nn; ++i) {
      unsigned char b[8];
      if (!get(b, 8)) return 1;
      uint64_t u = load_u64le(b);
      std::memcpy(&nums[i], &u, 8);
    }
  }
  for (int i = 0; i < ns; ++i) {
    if (!get(strs[i].c, 12)) return 1;
    strs[i].c[12] = '\0';
  }
  // Walking the dictionary from the last variable back, each takes the last value of its kind
  // not yet placed.
  int kn = nn, ks = ns;
  for (int i = nv - 1; i >= 0; --i) {
    if (std::strchr(sy.names[i].c, '$')) {
      strings[i] = ks > 0 ? strs[--ks] : blankname;
      values[i] = missingval;
    } else {
      values[i] = kn > 0 ? nums[--kn] : missingval;
      strings[i] = blankname;
    }
  }
  return 0;
}

}  // namespace

int systathead(int level) {
  RawReaderLevel& lv = rawreaders.level[level];
  if (!readheader(lv)) return 1;
  lv.nvars = lv.systat.nv;
  // A negative count is as unusable as none.
  return lv.systat.nv <= 0 ? 1 : 0;
}

int systatnames(RawReaderLevel& lv) {
  SystatState& sy = lv.systat;
  if (!readheader(lv)) return 1;
  sy.nn = 0;
  sy.ns = 0;
  sy.names.clear();
  if (sy.nv <= 0) return 0;
  sy.names.assign(static_cast<size_t>(sy.nv), blankname);
  for (int i = 0; i < sy.nv; ++i) {
    unsigned char r[14];
    if (!readn(lv.fp, r, 14)) return 1;
    VarName13& slot = sy.names[i];
    slot = blankname;
    std::memcpy(slot.c, r + 1, 12);
    char copy[13];
    std::memcpy(copy, slot.c, 13);
    cutname(copy);
    bool isstring = std::strchr(slot.c, '$') != nullptr;
    if (std::strlen(copy) > 8 && copy[8] != '$') {
      std::printf("\nVariable names limited to 8 characters.\n");
      std::fflush(stdout);
      fatalexit(kExitMessage);
    }
    normname(isstring ? 9 : 8, slot.c);
    if (isstring)
      ++sy.ns;
    else
      ++sy.nn;
  }
  sy.work.assign(static_cast<size_t>(sy.nv), 0.0);
  sy.strings.assign(static_cast<size_t>(sy.nv), blankname);
  return 0;
}

int systatrecx(VarName13* strings, double* values, RawReaderLevel& lv) {
  PieceReader pr{lv.fp};
  int r = readvalues(strings, values, lv, [&](void* p, size_t n) { return pr.read(p, n); });
  if (r) return r;
  unsigned char mark;
  return readn(lv.fp, &mark, 1) ? 0 : 1;
}

int systatrec(VarName13* strings, double* values, RawReaderLevel& lv) {
  if (static_cast<int>(lv.systat.names.size()) != lv.systat.nv || lv.systat.t < 1 || lv.systat.t > 2) return 1;
  unsigned char mark;
  if (!readn(lv.fp, &mark, 1)) return 1;
  if (mark == 0x81) return systatrecx(strings, values, lv);
  int r = readvalues(strings, values, lv, [&](void* p, size_t n) { return readn(lv.fp, p, n); });
  if (r) return r;
  return readn(lv.fp, &mark, 1) ? 0 : 1;
}

int readsystatrecord(int level, double* work, double* data, char* id) {
  return readsystatrecordn(level, work, data, 1, reinterpret_cast<IdSlots>(id));
}

int readsystatrecordn(int level, double* work, double* data, int nids, IdSlots ids) {
  RawReaderLevel& lv = rawreaders.level[level];
  SystatState& sy = lv.systat;
  if (static_cast<int>(sy.strings.size()) != sy.nv) sy.strings.assign(static_cast<size_t>(sy.nv > 0 ? sy.nv : 0), blankname);
  int r = systatrec(sy.strings.data(), work, lv);
  if (r) return r;
  const int positions[3] = {sy.idindex, sy.id2index, sy.id3index};
  for (int f = 0; f < nids && f < 3; ++f) {
    const int pos = positions[f];
    if (pos < 0 || pos >= sy.nv) continue;
    char* id = ids[f];
    if (!rawreaders.numericids) {
      std::memcpy(id, sy.strings[pos].c, 12);
      normname(12, id);
      id[12] = '\0';
    } else {
      double v = numidof(work[pos]);
      if (v > maxnumid) {
        std::printf("ID must be no more than 12 digits long\n");
        std::fflush(stdout);
        fatalexit(kExitMessage);
      }
      storenumid(id, v);
    }
  }
  for (size_t k = 0; k < sy.keep.size(); ++k) {
    int i = sy.keep[k];
    data[k] = (i >= 0 && i < sy.nv) ? work[i] : missingval;
  }
  return 0;
}

}  // namespace veq
