#include "veq2/mdm/makemdm.h"

#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/report/report.h"
#include "common/run/fatal.h"
#include "common/io/outfiles.h"
#include "common/run/interrupt.h"
#include "common/report/strfmt.h"
#include "common/io/names.h"
#include "common/rawdata/asciiformat.h"
#include "common/rawdata/rawfile.h"
#include "common/rawdata/rawkinds.h"
#include "common/rawdata/rawreaders.h"
#include "common/mdm/buildkit.h"
#include "common/mdm/buildrecipe.h"
#include "common/run/runinit.h"
#include "common/run/scratch.h"
#include "veq2/model/runstate.h"
#include "veq2/model/exitcodes.h"
#include "veq2/mdm/mdmfile.h"
#include "veq2/model/mdmstate.h"
#include "veq2/mdm/spatweights.h"

namespace veq2 {

using namespace veq;

namespace {


// A value that is not a finite number (nan, inf, or a number beyond the range of a double) would
// enter the MDM file and spoil every sum of the analysis: the build ends naming the level, the
// case and the variable.
void checkfinite(int level, int n, const double* values, const char* idtext, double idvalue) {
  // The file's name is made only for the message: this runs for every case.
  auto refuse = [&](const std::string& what) {
    const std::string file = level == kRawSpatial ? "Spatial neighbour file" : strfmt("Level-%d file", level + 1);
    refusenonfinite(file, createsettings.raw[level].casesread, what);
  };
  if (createsettings.numericids && !std::isfinite(idvalue)) refuse("the unit ID");
  const std::vector<VarName13>* names = level == kRawLevel1 ? &varnames.l1names
                                        : level == kRawLevel2 ? &varnames.l2names
                                                              : nullptr;
  for (int k = 0; k < n; ++k) {
    if (std::isfinite(values[k])) continue;
    std::string name;
    if (names && static_cast<size_t>(k) + 1 < names->size()) {
      name = leftnamestr((*names)[static_cast<size_t>(k) + 1]);
      while (!name.empty() && name.back() == ' ') name.pop_back();
    }
    if (name.empty()) name = strfmt("value %d", k + 1);
    else name = "variable " + name;
    refuse(name);
  }
  (void)idtext;
}

// What follows the read of one case of the level's raw file, r the reader's code: every kind's
// values are checked here, where they enter the build. n: the level's number of values
// (buildn1() and so on; -1 asks for it).
[[gnu::always_inline]] inline int takecase(int level, int r, const double* values, const char* idtext,
                                           const double* idvalue, int n) {
  if (r == 0) {
    createsettings.raw[level].casesread += 1;
    if (n < 0) n = level == kRawLevel1 ? buildn1() : level == kRawLevel2 ? buildn2() : buildnspat();
    // Mostly every value is finite: the check that names the bad one runs only when one is not.
    const bool finite = allfinite(values, static_cast<size_t>(n > 0 ? n : 0)) &&
                        (!createsettings.numericids || !idvalue || std::isfinite(*idvalue));
    if (!finite) checkfinite(level, n, values, idtext, idvalue ? *idvalue : 0.0);
  }
  // An interrupted read ends like the data, so the end of the data polls too.
  if (r != 0 || (createsettings.raw[level].casesread & 1023) == 0) checkinterrupt();
  return r;
}

// One case of the level's raw file through the reader of the build's kind (takecase checks it).
[[gnu::always_inline]] inline int readcase(int level, double* values, char* idtext, double* idvalue, int n = -1) {
  idtext[12] = '\0';
  int r;
  if (createsettings.rawkind == kRawAscii) {
    // The ASCII reader's own entry (character IDs only), without the table's calls: start-up
    // gives the table its ASCII reader.
    if (idvalue) *idvalue = 0.0;
    r = readasciirecord(values, level, idtext);
  } else {
    RecordReader rd = recordreader(createsettings.rawkind);
    if (!rd) notbuilt((std::string("Reading ") + rawkindname(createsettings.rawkind) + " raw files").c_str());
    r = rd(values, level, idtext, idvalue);
  }
  return takecase(level, r, values, idtext, idvalue, n);
}

// readcase's checks over the k cases of a run, n values each from at on.
[[gnu::always_inline]] inline void takerun(const double* at, size_t k, int n) {
  RawFileState& rf = createsettings.raw[kRawLevel1];
  const size_t nv = static_cast<size_t>(n);
  const long before = rf.casesread;
  if (allfinite(at, k * nv)) {
    rf.casesread += static_cast<long>(k);
  } else {
    // The case with the value that is not finite is named by its number.
    for (size_t c = 0; c < k; ++c) {
      rf.casesread += 1;
      checkfinite(kRawLevel1, n, at + c * nv, "", 0.0);
    }
  }
  if ((before >> 10) != (rf.casesread >> 10)) checkinterrupt();
}

// What readrun read: the cases of the unit, and after them -1 when nothing more was read, else
// the code readcase would have returned for the case read after them (0: a case of another ID,
// its values behind the unit's cases, its ID in idtext and idvalue).
struct RunRead {
  size_t cases = 0;
  int after = -1;
  bool full = false;  // the block is full: the case after them is not read yet
};

// The cases of the level-1 file that follow the last one read while their ID is the unit's
// (uid, uval), for the kinds whose readers read such runs (Kind): ASCII files whose ID fields
// repeat its characters, SPSS files read by spssreader; none for the others (Kind 0). At most
// `most` of them, n values each from at on (readcase's values, the same checks); room for the
// reader's values must follow the last.
template <int Kind>
[[gnu::always_inline]] inline RunRead readrun(double* at, size_t most, int n, const char* uid, double uval,
                                              char* idtext, double* idvalue) {
  if (most == 0) return {};
  const size_t nv = static_cast<size_t>(n);
  if constexpr (Kind == kRawAscii) {
    if (createsettings.numericids) return {};
    // The case of another ID that ends the run is mostly read with it, as readcase reads it.
    bool next = false;
    idtext[12] = '\0';
    const size_t k = readasciirun(at, nv, most, kRawLevel1, reinterpret_cast<IdSlots>(idtext), &next);
    takerun(at, k, n);
    if (next) {
      *idvalue = 0.0;
      takecase(kRawLevel1, 0, at + k * nv, idtext, idvalue, n);
      return {k, 0, false};
    }
    // A run that ends before the block is full ends at a case that readcase takes.
    return {k, -1, k == most};
  } else if constexpr (Kind == kRawSpss) {
    // The SPSS reader does not poll for an interrupt itself: a run reads at most 1024 cases, so
    // that the build polls about as often as case by case.
    constexpr size_t kRunCases = 1024;
    int after = -1;
    const size_t m = most < kRunCases ? most : kRunCases;
    const size_t k = spssrun(at, nv, m, kRawLevel1, uid, uval, idtext, idvalue, after);
    takerun(at, k, n);
    if (after > 0) refusecutshort(kRawLevel1);
    if (after >= 0) {
      idtext[12] = '\0';
      takecase(kRawLevel1, after, at + k * nv, idtext, idvalue, n);
    }
    return {k, after, k > 0 && after < 0};
  } else {
    return {};
  }
}

// strnlen(id, 12), the 12 places looked at as two words.
[[gnu::always_inline]] inline size_t idlength(const char* id) {
  if constexpr (std::endian::native == std::endian::little) {
    const IdWords w = idwords(id);
    const uint64_t z8 = zerobytes(w.lo), z4 = zerobytes(w.hi) & 0x80808080u;
    if (z8 != 0) return static_cast<size_t>(__builtin_ctzll(z8) >> 3);
    if (z4 != 0) return 8 + static_cast<size_t>(__builtin_ctzll(z4) >> 3);
    return 12;
  } else {
    return strnlen(id, 12);
  }
}

// The level-2 list's slot of a character ID put at the list's end: its places up to its end,
// zeros behind them (as rawname gives it). The slot is written in place a word at a time; a slot
// handed over by value goes through the stack in overlapping pieces, each read waiting for the
// write before it.
[[gnu::always_inline]] inline void pushidslot(std::vector<VarName13>& names, const char* id) {
  VarName13& n = names.emplace_back();
  if constexpr (std::endian::native == std::endian::little) {
    IdWords w = idwords(id);
    // The bytes before the first zero: (its flag bit) >> 7, less one, is the mask of them.
    const uint64_t z8 = zerobytes(w.lo), z4 = zerobytes(w.hi) & 0x80808080u;
    if (z8 != 0) {
      w.lo &= ((z8 & (~z8 + 1)) >> 7) - 1;
      w.hi = 0;
    } else if (z4 != 0) {
      w.hi &= static_cast<uint32_t>(((z4 & (~z4 + 1)) >> 7) - 1);
    }
    std::memcpy(n.c, &w.lo, 8);
    std::memcpy(n.c + 8, &w.hi, 4);
  } else {
    std::memcpy(n.c, id, idlength(id));
  }
}

// Key of a character ID: its 12 places upper-cased, so that IDs equal in any case meet.
std::string idkey(const char* id) {
  std::string k(id, strnlen(id, 12));
  k.resize(12, ' ');
  for (auto& c : k)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return k;
}

// A byte the locale may fold: a letter or anything beyond ASCII (every other byte keeps its case).
constexpr bool idletter(unsigned char c) { return c >= 0x80 || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z'); }

// strncasecmp(a, b, 12): the bytes that differ are compared through the locale's lower case.
int casecmp12(const char* a, const char* b) {
  // Most pairs differ by case nowhere: their first differing byte is found a word at a time.
  const IdWords wa = idwords(a), wb = idwords(b);
  const uint64_t a8 = wa.lo, b8 = wb.lo;
  const uint32_t a4 = wa.hi, b4 = wb.hi;
  int i = 0;
  if constexpr (std::endian::native == std::endian::little) {
    // The first byte that differs; the equal bytes before it end both IDs when one is a zero.
    const uint64_t d8 = a8 ^ b8;
    const uint64_t d4 = a4 ^ b4;
    if (d8 == 0 && d4 == 0) return 0;
    const int at = d8 != 0 ? __builtin_ctzll(d8) >> 3 : 8 + (__builtin_ctz(d4) >> 3);
    const uint64_t before8 = at >= 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * at)) - 1;
    const uint64_t before4 = at <= 8 ? 0 : (uint64_t{1} << (8 * (at - 8))) - 1;
    if ((zerobytes(a8) & before8) != 0 || (zerobytes(a4) & before4) != 0) return 0;
    i = at;
  } else if (a8 == b8) {
    // Twelve equal bytes, or eight of which one ends both IDs: equal.
    if (a4 == b4 || zerobytes(a8) != 0) return 0;
    i = 8;
  }
  for (; i < 12; ++i) {
    const unsigned char ca = static_cast<unsigned char>(a[i]), cb = static_cast<unsigned char>(b[i]);
    if (ca == cb) {
      if (ca == '\0') return 0;
      continue;
    }
    // Bytes that are no letters keep their case (the locale is asked only about letters).
    if (!idletter(ca) && !idletter(cb)) return static_cast<int>(ca) - static_cast<int>(cb);
    const int la = std::tolower(ca), lb = std::tolower(cb);
    if (la != lb) return la - lb;
  }
  return 0;
}

// casecmp12 inline for the usual pair: no zero among a's 12 places, and the first places that
// differ no letters; every other pair goes to casecmp12.
[[gnu::always_inline]] inline int idcmp(const char* a, const char* b) {
  if constexpr (std::endian::native == std::endian::little) {
    const IdWords wa = idwords(a), wb = idwords(b);
    const uint64_t d8 = wa.lo ^ wb.lo;
    const uint32_t d4 = wa.hi ^ wb.hi;
    if ((d8 | d4) == 0) return 0;
    // The four high bytes of the second word are no zeros.
    if ((zerobytes(wa.lo) | zerobytes(wa.hi | 0xFFFFFFFF00000000ull)) == 0) {
      const int at = d8 != 0 ? __builtin_ctzll(d8) >> 3 : 8 + (__builtin_ctz(d4) >> 3);
      const unsigned char ca = static_cast<unsigned char>(a[at]), cb = static_cast<unsigned char>(b[at]);
      if (!idletter(ca) && !idletter(cb)) return static_cast<int>(ca) - static_cast<int>(cb);
    }
  }
  return casecmp12(a, b);
}

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Two character IDs with equal keys (idkey), compared in place.
bool samekey(const char* a, const char* b) {
  const size_t la = strnlen(a, 12), lb = strnlen(b, 12);
  for (size_t i = 0; i < 12; ++i) {
    const char ca = i < la ? upper(a[i]) : ' ', cb = i < lb ? upper(b[i]) : ' ';
    if (ca != cb) return false;
  }
  return true;
}

// Level-2 IDs to their first index: the first unit with an ID wins, as a linear search would.
// The level-2 file is in ID order (readlevelgroup refuses it otherwise), so the unit of a
// level-1 case is found by walking the IDs from the unit before it; the hash tables serve the
// lookups in any order (the spatial rows) and IDs that the walk cannot compare: character IDs
// shorter than their 12 places, whose key pads them with blanks where the order sees their end.
struct UnitIndex {
  bool numeric = false;
  bool walkable = false;
  bool hashed = false;
  std::unordered_map<double, int> nums;
  std::unordered_map<std::string, int> names;
  void build() {
    numeric = l2idlist.numeric;
    hashed = false;
    nums.clear();
    names.clear();
    walkable = true;
    if (!numeric)
      for (const VarName13& n : l2idlist.names) walkable = walkable && idlength(n.c) == 12;
  }
  void hash() {
    if (hashed) return;
    hashed = true;
    const int J = static_cast<int>(l2idlist.size());
    if (numeric) {
      nums.reserve(static_cast<size_t>(J));
      for (int j = 0; j < J; ++j) nums.emplace(l2idlist.nums[static_cast<size_t>(j)], j);
    } else {
      names.reserve(static_cast<size_t>(J));
      for (int j = 0; j < J; ++j) names.emplace(idkey(l2idlist.names[static_cast<size_t>(j)].c), j);
    }
  }
  int find(const char* idtext, double idvalue) {
    hash();
    if (numeric) {
      auto it = nums.find(idvalue);
      return it == nums.end() ? -1 : it->second;
    }
    auto it = names.find(idkey(idtext));
    return it == names.end() ? -1 : it->second;
  }
  // Unit k's ID against the case's: below, equal or above (the order of the sort check).
  int cmp(size_t k, const char* idtext, double idvalue) const {
    if (numeric) {
      const double v = l2idlist.nums[k];
      return v < idvalue ? -1 : v > idvalue ? 1 : 0;
    }
    return idcmp(l2idlist.names[k].c, idtext);
  }
  // What find gives for a level-1 case met after unit last (-1 before the first): the first unit
  // with the case's ID, or -1. Units after last are searched from last + 1 on, mostly the very
  // next unit; an ID not above last's can only be at or before it. above: the caller knows the
  // ID to be above last's.
  int findafter(const char* idtext, double idvalue, int last, bool above = false) {
    if (!walkable || (!numeric && idlength(idtext) < 12)) return find(idtext, idvalue);
    const size_t J = l2idlist.size();
    size_t lo, hi;
    if (last >= 0 && !above && cmp(static_cast<size_t>(last), idtext, idvalue) >= 0) {
      lo = 0;
      hi = static_cast<size_t>(last) + 1;
    } else {
      lo = static_cast<size_t>(last + 1);
      if (lo >= J) return -1;
      // Mostly the very next unit.
      const int c = cmp(lo, idtext, idvalue);
      if (c >= 0) return c == 0 ? static_cast<int>(lo) : -1;
      // Galloping from there: [lo, hi) holds the first unit not below the case.
      ++lo;
      size_t step = 1;
      hi = lo;
      while (hi < J && cmp(hi, idtext, idvalue) < 0) {
        lo = hi + 1;
        hi = lo + step - 1 < J ? lo + step - 1 : J;
        step *= 2;
      }
      if (hi < J) ++hi;
    }
    while (lo < hi) {
      const size_t mid = lo + (hi - lo) / 2;
      if (cmp(mid, idtext, idvalue) < 0) lo = mid + 1;
      else hi = mid;
    }
    return lo < J && cmp(lo, idtext, idvalue) == 0 ? static_cast<int>(lo) : -1;
  }
};

// A character ID for messages: without leading blanks, cut at its first blank.
std::string cutid(const char* id) {
  char s[13];
  std::memcpy(s, id, 12);
  s[12] = '\0';
  cutname(s);
  return s;
}

// Removes level-2 unit j (ID and values) from the lists; later units move up.
void dropunit(size_t j, int n2) {
  if (l2idlist.numeric) l2idlist.nums.erase(l2idlist.nums.begin() + static_cast<std::ptrdiff_t>(j));
  else l2idlist.names.erase(l2idlist.names.begin() + static_cast<std::ptrdiff_t>(j));
  auto first = l2.l2data.begin() + static_cast<std::ptrdiff_t>(j * static_cast<size_t>(n2));
  l2.l2data.erase(first, first + n2);
}

// Spatial records read before the level-1 file, matched to their units afterwards.
struct SpatRecord {
  char idtext[13];
  double idvalue;
  std::vector<double> nbrs;
};
std::vector<SpatRecord> spatrecords;

// How many cases of `values` values the level's file may hold, to reserve the level-2 lists at
// once: the count an SPSS header states, else one case for every 8 bytes of each value and the
// ID; never more cases than the file could hold at a byte a value (each value takes at least
// one byte in either kind of file), nor more than a few million. A short guess only makes the
// lists grow; the bounds keep a long one (a wide record, a header's count) from reserving far
// more memory than the data can fill.
size_t casesguess(int level, int values) {
  FILE* fp = createsettings.raw[level].fp;
  struct stat st;
  if (!fp || ::fstat(::fileno(fp), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) return 0;
  const size_t bytes = static_cast<size_t>(st.st_size);
  const size_t percase = static_cast<size_t>(values > 0 ? values : 0) + 1;
  size_t n = bytes / (8 * percase);
  if (createsettings.rawkind == kRawSpss && rawreaders.level[level].spss.ncases > 0)
    n = static_cast<size_t>(rawreaders.level[level].spss.ncases);
  constexpr size_t kMost = size_t{1} << 22;
  return std::min({n, bytes / percase, kMost});
}

}  // namespace

int buildn1() { return chosenvars(kRawLevel1); }
int buildn2() { return chosenvars(kRawLevel2); }
int buildnspat() { return chosenvars(kRawSpatial); }

int nl1deleted() { return createsettings.l2deleted; }
int nspatdeleted() { return createsettings.spatdeleted; }

void readlevelgroup(int n2, double* buffer, FILE* sts) {
  const bool numeric = createsettings.numericids != 0;
  l2idlist.clear();
  l2idlist.numeric = numeric;
  l2.l2data.clear();
  const size_t guess = casesguess(kRawLevel2, n2);
  if (numeric) l2idlist.nums.reserve(guess);
  else l2idlist.names.reserve(guess);
  l2.l2data.reserve(guess * static_cast<size_t>(n2 > 0 ? n2 : 0));
  char idtext[13];
  double idvalue = 0.0;
  long ncases = 0;
  int r;
  const int nread = buildn2();
  // ASCII cases with character IDs are mostly read a block at a time (readasciicases), each
  // through readcase's checks; a line that the block reader leaves goes the usual way.
  const bool blocks = createsettings.rawkind == kRawAscii && !numeric;
  constexpr size_t kBlockCases = 256;
  const size_t stride = static_cast<size_t>(std::max({n2, nread, createsettings.raw[kRawLevel2].nvars, 1}));
  std::vector<double> blockvalues(blocks ? kBlockCases * stride : 0);
  char blockids[kBlockCases][13];
  for (;;) {
    if (blocks) {
      const size_t k = readasciicases(blockvalues.data(), stride, kBlockCases, kRawLevel2, 1, blockids);
      for (size_t c = 0; c < k; ++c) {
        const double* v = blockvalues.data() + c * stride;
        takecase(kRawLevel2, 0, v, blockids[c], &idvalue, nread);
        pushidslot(l2idlist.names, blockids[c]);
        l2.l2data.insert(l2.l2data.end(), v, v + std::max(n2, 0));
      }
      if (k > 0) {
        ncases += static_cast<long>(k);
        checkinterrupt();
        continue;
      }
    }
    if ((r = readcase(kRawLevel2, buffer, idtext, &idvalue, nread)) != 0) break;
    ++ncases;
    checkinterrupt();
    if (numeric && idvalue == missingval) continue;
    if (numeric) l2idlist.nums.push_back(idvalue);
    else pushidslot(l2idlist.names, idtext);
    l2.l2data.insert(l2.l2data.end(), buffer, buffer + n2);
  }
  if (l2idlist.size() == 0 && r != 10) {
    std::printf("Something the matter in reading your level-2 data file\n");
    fatalexit(kExitMessage);
  }
  if (r == 10) {
    std::printf("Error at line %ld\n", ncases + 1);
    fatalexit(kExitMessage);
  }
  closerawstream(kRawLevel2);
  // A unit with a missing level-2 value cannot enter the analysis: ASCII blanks give missing
  // values too, so the rule holds for every kind.
  for (size_t j = l2idlist.size(); j-- > 0;) {
    bool miss = false;
    for (int k = 0; k < n2; ++k) miss = miss || ismissing(l2.l2data[j * static_cast<size_t>(n2) + static_cast<size_t>(k)]);
    if (miss) {
      dropunit(j, n2);
      createsettings.l2deleted += 1;
    }
  }
  // Level-1 records are matched in level-2 order, so an unsorted level-2 file would attach
  // values to the wrong units: it is refused for every kind.
  for (size_t j = 1; j < l2idlist.size(); ++j) {
    bool out = numeric ? l2idlist.nums[j] < l2idlist.nums[j - 1]
                       : idcmp(l2idlist.names[j].c, l2idlist.names[j - 1].c) < 0;
    if (out) {
      both(sts, " It looks like your level-2 file is not sorted. Please sort this file\n and re-run.\n");
      fatalexit(kExitMessage);
    }
  }
}

void readspatcorr(int nspatvar, double* buffer, FILE* sts) {
  const bool numeric = createsettings.numericids != 0;
  UnitIndex index;
  index.build();
  spatrecords.clear();
  char idtext[13];
  double idvalue = 0.0;
  long ncases = 0;
  int r;
  while ((r = readcase(kRawSpatial, buffer, idtext, &idvalue)) == 0) {
    ++ncases;
    if (numeric && idvalue == missingval) continue;
    if (index.find(idtext, idvalue) < 0) {
      if (numeric) std::fprintf(sts, "Cannot find SD group %.0lf in level-2 file!\n", idvalue);
      else std::fprintf(sts, "Cannot find SD group %s in level-2 file!\n", idtext);
      continue;
    }
    SpatRecord rec;
    std::memcpy(rec.idtext, idtext, 13);
    rec.idvalue = idvalue;
    rec.nbrs.assign(buffer, buffer + nspatvar);
    spatrecords.push_back(std::move(rec));
  }
  if (spatrecords.empty() && r != 10) {
    std::printf("Something the matter in reading your spatial correlation file\n");
    fatalexit(kExitMessage);
  }
  if (r == 10) {
    std::printf("Error at line %ld\n", ncases + 1);
    fatalexit(kExitMessage);
  }
  closerawstream(kRawSpatial);
  if (createsettings.rawkind != kRawAscii) {
    for (size_t k = spatrecords.size(); k-- > 0;) {
      bool all = true;
      for (double v : spatrecords[k].nbrs) all = all && ismissing(v);
      if (all && nspatvar > 0) {
        spatrecords.erase(spatrecords.begin() + static_cast<std::ptrdiff_t>(k));
        createsettings.spatdeleted += 1;
      }
    }
  }
}

namespace {

// One build: the counts, the level-1 reader's buffer, the unit index and what the pass gathers
// (the unit in progress, the statistics, the totals); the unit blocks go behind room for the
// header in the MDM file.
struct Build {
  int n1 = 0, n2 = 0, nspat = 0;
  FILE* sts = nullptr;
  int nmessages = 0;
  std::vector<double> buffer;
  UnitIndex index;
  size_t J0 = 0;
  // Per unit, 1 once its records have been taken (a unit's records are met once: a second run of
  // them is refused) and 0 again when every one of them is dropped, a byte each.
  std::vector<unsigned char> matched;
  char idtext[13] = {};
  double idvalue = 0.0;
  int r = 0;  // the reader's result for the case at hand
  UnitBlockWriter blocks;
  VarStats l1stats{0}, l2stats{0};
  std::vector<double> records;  // the unit in progress, record after record (room behind them)
  size_t recordvalues = 0;       // the values of its records in records
  std::vector<double> means;
  long N = 0, J = 0;
  int maxunitsize = 0;
  bool havelastbad = false;
  char lastbadkey[13] = {};
  double lastbadnum = 0.0;

  // The steps of the shared recipe.
  void before() { refusals(); }
  void pass(FILE* stats, FILE* scratch);
  void settle(FILE* stats);
  void write(FILE* stats, FILE* mdmfile, FILE* scratch);
  FILE* output();
  void after(FILE*) { spatrecords.clear(); }
  long extramessages() const { return nmessages; }

  void refusals();
  void units();
  void notfound(const char* id, double v);
  void completeunit(int u, const char* uid, double uval);
  void finishunit(size_t nrec);
  template <int Kind>
  void unitrecords(const char* uid, double uval);
  void level1cases();
  void dropunits();
  void spatialrows();
  void tables();
  void state();
  void spatialweights();
};

// 1. Counts and refusals.
void Build::refusals() {
  const MdmCreateSettings& cs = createsettings;
  n1 = buildn1();
  n2 = buildn2();
  nspat = cs.spatialflag ? buildnspat() : 0;
  if (n2 < 1) fatalexit(kExitMessage, "You must choose at least 1 level-2 variable!");
  if (cs.spatialflag) {
    if (nspat < 1) fatalexit(kExitMessage, "You must choose at least 1 spatial correlation variable!");
    if (cs.numericids == 0) {
      std::printf("Sorry, but you can only use the spatial analysis feature with numeric IDs!\n");
      fatalexit(kExitMessage);
    }
  }
  if (static_cast<int>(varnames.l1names.size()) < n1 + 1) varnames.l1names.resize(static_cast<size_t>(n1) + 1, blankname);
  if (static_cast<int>(varnames.l2names.size()) < n2 + 1) varnames.l2names.resize(static_cast<size_t>(n2) + 1, blankname);
  for (int k = 1; k <= n2; ++k) {
    VarName13 nm = varnames.l2names[static_cast<size_t>(k)];
    normname(8, nm.c);
    VarName13 rnd = makename("RANDOM", 8);
    if (std::strncmp(nm.c, rnd.c, 8) == 0) {
      std::printf("RANDOM is a reserved name for level-2 variables; unable to continue\n");
      fatalexit(kExitMessage);
    }
  }
  counts.n1 = n1;
  counts.n2 = n2;
  createsettings.l2deleted = 0;
  createsettings.spatdeleted = 0;
  int bufsize = n1 > n2 ? n1 : n2;
  if (nspat > bufsize) bufsize = nspat;
  for (const auto& rf : cs.raw)
    if (rf.nvars > bufsize) bufsize = rf.nvars;
  buffer.assign(static_cast<size_t>(bufsize) + 1, 0.0);
}

// 3. Level-2 units and spatial neighbours; 4. the first level-1 case. The unit blocks go behind
// room for a header of every level-2 unit read so far.
void Build::units() {
  const MdmCreateSettings& cs = createsettings;
  readlevelgroup(n2, buffer.data(), sts);
  if (cs.spatialflag) readspatcorr(nspat, buffer.data(), sts);
  index.build();
  J0 = l2idlist.size();
  matched.assign(J0, 0);
  r = readcase(kRawLevel1, buffer.data(), idtext, &idvalue, n1);
  if (r != 0) fatalexit(kExitEmptyFile, cs.raw[kRawLevel1].fname);
  blocks.start(runfiles.mdmfile,
               mdmheadersize(n1, n2, static_cast<long>(J0), cs.numericids != 0, cs.spatialflag != 0, nspat));
  l1stats = VarStats(n1);
  means.assign(static_cast<size_t>(n1), 0.0);
}

// " Group ... not in level-2 file." once per run of equal unknown IDs.
void Build::notfound(const char* id, double v) {
  const bool numeric = createsettings.numericids != 0;
  bool same = havelastbad && (numeric ? v == lastbadnum : samekey(id, lastbadkey));
  if (same) return;
  if (numeric) std::fprintf(sts, " Group %12.0lf not in level-2 file.\n", v);
  else std::fprintf(sts, " Group %s not in level-2 file.\n", id);
  ++nmessages;
  havelastbad = true;
  lastbadnum = v;
  std::memcpy(lastbadkey, id, 12);
}

// 6. Completing unit u with its records.
void Build::completeunit(int u, const char* uid, double uval) {
  const MdmCreateSettings& cs = createsettings;
  const size_t nv = static_cast<size_t>(n1);
  size_t nrec = nv ? recordvalues / nv : recordvalues;
  if (cs.rawkind == kRawAscii && cs.missingflag) {
    records.resize(recordvalues);
    applymisscodes(records, nv, cs.l1misscodes);
  }
  // Mostly no value of the unit is missing: one look says so for the drop and the sums.
  if (nrec > 0 && !anymissing(records.data(), nrec * nv, ismissing)) {
    unitmeanscomplete(records.data(), nrec, nv, l1stats, means.data());
    finishunit(nrec);
    return;
  }
  nrec = dropmissingrecords(records, nrec, nv, cs, sts, ismissing);
  if (nrec == 0) {
    if (cs.numericids != 0) std::fprintf(sts, "Level-2 group %.0lf has inadequate data\n", uval);
    else std::fprintf(sts, "Level-2 group %s has inadequate data\n", cutid(uid).c_str());
    ++nmessages;
    matched[static_cast<size_t>(u)] -= 1;
    return;
  }
  unitmeans(records, nrec, nv, l1stats, means, ismissing);
  finishunit(nrec);
}

// The unit's block of its nrec records, with its means.
void Build::finishunit(size_t nrec) {
  const size_t nv = static_cast<size_t>(n1);
  if (nrec > static_cast<size_t>(maxunitsize)) maxunitsize = static_cast<int>(nrec);
  blocks.unit(static_cast<int32_t>(nrec), means.data(), nv, records.data(), nrec * nv);
  N += static_cast<long>(nrec);
  J += 1;
}

// The records of the unit with ID uid (uval): the cases up to the first of another unit.
// Each case is read straight behind the unit's records (with room for as many values as the
// reader's buffer holds), by runs where the reader of the kind Kind reads them (readrun); the
// first case of the next unit moves to the buffer.
template <int Kind>
void Build::unitrecords(const char* uid, double uval) {
  const bool numeric = createsettings.numericids != 0;
  const size_t nv = static_cast<size_t>(n1);
  const size_t room = buffer.size();
  if (records.size() < nv + room) records.resize(nv + room);
  std::copy(buffer.begin(), buffer.begin() + n1, records.begin());
  size_t used = nv;
  for (;;) {
    if (records.size() < used + room) records.resize(2 * (used + room));
    // The cases of the unit's ID that follow, and mostly the case after them; a block that the
    // run filled may have more of them behind it.
    const RunRead run = nv ? readrun<Kind>(records.data() + used, (records.size() - used - room) / nv + 1, n1, uid,
                                           uval, idtext, &idvalue)
                           : RunRead{};
    used += run.cases * nv;
    if (run.full) continue;
    double* at = records.data() + used;
    r = run.after < 0 ? readcase(kRawLevel1, at, idtext, &idvalue, n1) : run.after;
    if (r != 0) break;
    if (numeric && idvalue == missingval) {
      notfound(idtext, idvalue);
      continue;
    }
    // The case's ID against the unit's, once: equal, below (not sorted) or above.
    const int c = numeric ? (idvalue == uval ? 0 : idvalue < uval ? -1 : 1) : idcmp(idtext, uid);
    if (c == 0) {
      used += nv;
      continue;
    }
    if (c < 0) {
      both(sts, " It looks like your level-1 file is not sorted. Please sort this file\n and re-run.\n");
      fatalexit(kExitMessage);
    }
    std::copy(at, at + room, buffer.begin());
    break;
  }
  recordvalues = used;
}

// 5. Level-1 cases in unit order.
void Build::level1cases() {
  const bool numeric = createsettings.numericids != 0;
  // The kind whose reader reads a unit's cases in runs (readrun), 0 for none.
  const int kind = createsettings.rawkind;
  const int runs = kind == kRawAscii                                            ? kRawAscii
                   : kind == kRawSpss && recordreader(kRawSpss) == spssreader ? kRawSpss
                                                                                : 0;
  int lastunit = -1;
  // Whether the case at hand is known to be above the last unit's ID: it ended that unit's
  // records above their ID, which the walk found equal to the unit's.
  bool above = false;
  while (r == 0) {
    checkinterrupt();
    const int u = numeric && idvalue == missingval ? -1 : index.findafter(idtext, idvalue, lastunit, above);
    if (u < 0) {
      notfound(idtext, idvalue);
      r = readcase(kRawLevel1, buffer.data(), idtext, &idvalue, n1);
      above = false;
      continue;
    }
    // A unit met again after a later one means the records are not in unit order; its two
    // blocks would not match the unit table.
    if (u <= lastunit) {
      both(sts, " It looks like your level-1 file is not sorted. Please sort this file\n and re-run.\n");
      fatalexit(kExitMessage);
    }
    lastunit = u;
    matched[static_cast<size_t>(u)] += 1;
    char uid[13];
    copyslot(uid, idtext);
    const double uval = idvalue;
    if (runs == kRawAscii) unitrecords<kRawAscii>(uid, uval);
    else if (runs == kRawSpss) unitrecords<kRawSpss>(uid, uval);
    else unitrecords<0>(uid, uval);
    above = r == 0 && index.walkable && (numeric || idlength(uid) == 12);
    completeunit(u, uid, uval);
  }
  if (r == 10) {
    std::printf("Error in reading the level-1 file after record %ld\n", N);
    fatalexit(kExitMessage);
  }
  closerawstream(kRawLevel1);
}

// 7. Units without records leave the file.
void Build::dropunits() {
  for (size_t j = J0; j-- > 0;) {
    if (matched[j] > 0) continue;
    if (l2idlist.size() == 1) fatalexit(kExitNoUnits, "2");
    dropunit(j, n2);
  }
  if (static_cast<long>(l2idlist.size()) != J) fatalexit(kExitNoUnits, "2");
}

// 8. Spatial rows in unit order.
void Build::spatialrows() {
  const MdmCreateSettings& cs = createsettings;
  index.build();
  l2.spatdata.assign(static_cast<size_t>(J) * static_cast<size_t>(nspat), missingval);
  std::vector<char> placed(static_cast<size_t>(J), 0);
  long kept = 0;
  for (const auto& rec : spatrecords) {
    const int u = index.find(rec.idtext, rec.idvalue);
    if (u < 0) continue;
    if (placed[static_cast<size_t>(u)]) {
      std::printf("Spatial dependence group %.0lf appears more than once in %s!\n", rec.idvalue,
                  cs.raw[kRawSpatial].fname.c_str());
      fatalexit(kExitMessage);
    }
    placed[static_cast<size_t>(u)] = 1;
    std::copy(rec.nbrs.begin(), rec.nbrs.end(),
              l2.spatdata.begin() + static_cast<std::ptrdiff_t>(static_cast<size_t>(u) * static_cast<size_t>(nspat)));
    ++kept;
  }
  if (kept == 0) fatalexit(kExitNoUnits, "sd");
  if (kept != J) {
    both(sts, "Bother. The number of l2 groups and the number of spatial dependence groups don't match.\n");
    fatalexit(kExitMessage);
  }
}

// 9. Grand means and the descriptive tables.
void Build::tables() {
  l1stats.meansbycount();
  l1stats.print(stdout, 1, varnames.l1names);
  l1stats.print(sts, 1, varnames.l1names);
  l2stats = VarStats(n2);
  for (long j = 0; j < J; ++j)
    for (int k = 0; k < n2; ++k)
      l2stats.add(static_cast<size_t>(k), l2.l2data[static_cast<size_t>(j) * static_cast<size_t>(n2) + static_cast<size_t>(k)]);
  l2stats.meansover(static_cast<double>(J));
  l2stats.print(stdout, 2, varnames.l2names);
  l2stats.print(sts, 2, varnames.l2names);
}

// 10. The in-memory MDM state.
void Build::state() {
  const MdmCreateSettings& cs = createsettings;
  counts.N = N;
  counts.J = J;
  counts.nwork = N;
  counts.jwork = J;
  l2.l1means = l1stats.mean;
  l2.l2means = l2stats.mean;
  // The build's ID list moves into the state: its last readers, the spatial rows' look-ups,
  // go by the index's tables, which spatialrows has filled by now.
  l2.l2numids = std::move(l2idlist.nums);
  l2.l2charids = std::move(l2idlist.names);
  mdmflags.missingflag = cs.missingflag;
  mdmflags.deletenow = cs.deletenow;
  mdmflags.mdmtype = cs.mdmtype;
  mdmflags.spatialflag = cs.spatialflag;
  mdmflags.nspatvar = nspat;
  mdmflags.numericids = cs.numericids;
  mdmflags.rawkind = cs.rawkind;
  mdmflags.maxunitsize = maxunitsize;
  for (int f = 0; f < 3; ++f) mdmflags.rawfilenames[f] = cs.raw[f].fname;
}

// 11. The spatial check. Neighbour IDs become 0-based unit indices; an ID that is no unit leaves
// its row. A missing place moves to the end of the row too: the weights stop reading a row at
// its first missing place, so a neighbour listed after a gap would otherwise be lost.
void Build::spatialweights() {
  for (long j = 0; j < J; ++j) {
    double* row = l2.spatdata.data() + static_cast<size_t>(j) * static_cast<size_t>(nspat);
    int k = 0;
    int len = nspat;
    while (k < len) {
      const int u = row[k] == missingval ? -1 : index.find("", row[k]);
      if (u >= 0) {
        row[k] = static_cast<double>(u);
        ++k;
      } else {
        for (int m = k; m + 1 < nspat; ++m) row[m] = row[m + 1];
        row[nspat - 1] = missingval;
        --len;
      }
    }
  }
  spatweights(nspat);
  if (!spateigen()) {
    l2.spatlow = -1.0;
    l2.spathigh = 1.0;
    std::fprintf(sts, "Spatial matrix is not invertible or has non-real eigenvalues\n");
  }
  if (l2.spathigh > 1.0) l2.spathigh = 1.0;
  if (l2.spatlow < -1.0) l2.spatlow = -1.0;
  spatwt.clear();
  spatwt.shrink_to_fit();
}

// 2.-5. With the statistics file open: the units and the level-1 cases.
void Build::pass(FILE* stats, FILE*) {
  sts = stats;
  units();
  level1cases();
}

// 6.-11. Units without cases leave; the spatial rows, the tables, the state and the weights.
void Build::settle(FILE*) {
  const bool spatial = createsettings.spatialflag != 0;
  dropunits();
  if (spatial) spatialrows();
  tables();
  state();
  if (spatial) spatialweights();
}

// 12. The header, the unit blocks behind it, into the MDM file the driver opened.
void Build::write(FILE*, FILE*, FILE*) {
  FILE* mdm = runfiles.mdmfile;
  if (!mdm) fatalexit(kExitNoFile, createsettings.mdmname);
  blocks.finish(mdm, writemdmheader, false);
}

// The MDM file passes from the driver to the recipe's checked close.
FILE* Build::output() {
  FILE* mdm = runfiles.mdmfile;
  runfiles.mdmfile = nullptr;
  return mdm;
}

}  // namespace

// The unit blocks go straight into the MDM file (no scratch file).
void makemdm() {
  Build b;
  BuildRecipe r = buildsteps(b, kStsName);
  r.scratch = false;
  r.output = [&] { return b.output(); };
  runbuildrecipe(r);
}

}  // namespace veq2
