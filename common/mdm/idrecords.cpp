/*
 * Reduces fixed 12-place ID slots to trimmed text, match keys and an order, and pulls raw-file
 * records through the reader of the build's raw kind. next() blanks the slots, reads one record
 * and refuses IDs or values that are not finite; readrecord() builds on it, normalising the IDs
 * and passing over level-1 records with missing values. For ASCII data nextrun() then takes the
 * records that repeat the last IDs, so it has to follow a successful read. Reader options travel
 * through the shared rawreaders state, and the build's choices come from createsettings.
 */
#include "common/mdm/idrecords.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "common/io/names.h"
#include "common/mdm/buildkit.h"
#include "common/rawdata/asciiformat.h"
#include "common/rawdata/rawfile.h"
#include "common/rawdata/rawreaders.h"
#include "common/base/strfmt.h"
#include "common/run/fatal.h"
#include "common/run/interrupt.h"

namespace veq {

namespace {

// The text of a character ID as [b, e): its 12 places without blanks at either end.
void idbounds(const char* slot, const char** b, const char** e) {
  const char* p = slot;
  // The length stops at 12, so a slot without a terminating zero is not overrun; an all-blank slot
  // ends with both bounds equal, the empty text.
  const char* q = slot + strnlen(slot, 12);
  while (p < q && *p == ' ') ++p;
  while (q > p && q[-1] == ' ') --q;
  *b = p;
  *e = q;
}

inline int lowerascii(int c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }

// Whether [b, e) is a non-empty run of digits.
bool alldigits(const char* b, const char* e) {
  if (b == e) return false;
  for (; b < e; ++b)
    if (*b < '0' || *b > '9') return false;
  return true;
}

}  // namespace

std::string idtext(const char* slot) {
  const char *b, *e;
  idbounds(slot, &b, &e);
  return std::string(b, static_cast<size_t>(e - b));
}

std::string idmatchkey(const char* slot) {
  std::string k = idtext(slot);
  for (auto& c : k)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return k;
}

std::string showid(bool numeric, const char* slot, bool fixed) {
  if (numeric) return strfmt(fixed ? "%12.0lf" : "%lf", loadnumid(slot));
  return idtext(slot);
}

std::string idkey(bool numeric, const char* slot) {
  if (numeric) {
    double v = loadnumid(slot);
    if (v == 0.0) v = 0.0;  // -0 and 0 are one ID
    // These are eight raw bytes, zeros among them, so the string gets an explicit length; it
    // serves as a map key, not as text to print.
    return std::string(reinterpret_cast<const char*>(&v), sizeof v);
  }
  return std::string(slot, 12);
}

std::string msgid(bool numeric, const char* slot) {
  return numeric ? strfmt("%12.0lf", loadnumid(slot)) : std::string(slot, 12);
}

int cmpidtext(const char* a, const char* b) {
  const char *pa, *ea, *pb, *eb;
  idbounds(a, &pa, &ea);
  idbounds(b, &pb, &eb);
  if (alldigits(pa, ea) && alldigits(pb, eb)) {
    // Leading zeros go but the last digit stays, so "000" becomes "0". The longer rest is then the
    // larger number: "007" against "12" compares "7" with "12", one digit with two, and gives -1.
    const char *sa = pa, *sb = pb;
    while (sa + 1 < ea && *sa == '0') ++sa;
    while (sb + 1 < eb && *sb == '0') ++sb;
    if (ea - sa != eb - sb) return ea - sa < eb - sb ? -1 : 1;
    // With equal lengths the first differing digit decides. Equal values fall through to the
    // character comparison below, where "01" comes before "1".
    for (; sa < ea; ++sa, ++sb)
      if (*sa != *sb) return *sa < *sb ? -1 : 1;
  }
  for (; pa < ea && pb < eb; ++pa, ++pb) {
    const int x = lowerascii(static_cast<unsigned char>(*pa));
    const int y = lowerascii(static_cast<unsigned char>(*pb));
    if (x != y) return x < y ? -1 : 1;
  }
  // One text is the start of the other here, and the longer one sorts later. A result of 0 is
  // still possible for slots whose bytes differ, as with "ab" and "AB".
  if (pa < ea) return 1;
  if (pb < eb) return -1;
  return 0;
}

IdRecordReader::IdRecordReader(int lv, int ni, int nv, int kind, bool numeric)
    : level(lv), nids(ni), nvals(nv), rawkind(kind), numericids(numeric), values(static_cast<size_t>(nv) + 1, 0.0) {}

int IdRecordReader::next() {
  RecordReaderN rd = recordreadern(rawkind);
  if (!rd) fatalexit(kExitMessage, std::string("Reading ") + rawkindname(rawkind) + " raw files is not available.");
  // The state is shared, so it is set anew for this call: a reader object with other settings may
  // have read in between.
  rawreaders.sasidtrunc = sasids;
  rawreaders.asciiwording = asciiwording;
  // Blanking first keeps the previous record's IDs from showing through in a slot the reader
  // leaves untouched.
  for (int k = 0; k < kMaxRecordIds; ++k) std::memcpy(ids.s[k], blankname.c, 13);
  // nread rises before r is looked at, so refusals name the current record counted from 1, and the
  // call that meets the end is counted too.
  const int r = rd(values.data(), level, nids, ids.s);
  // An interrupted read ends like the data, so the end of the data polls too.
  if ((++nread & 1023) == 0 || r != 0) checkinterrupt();
  if (r != 0) return r;
  if (numericids)
    for (int k = 0; k < nids; ++k)
      if (!std::isfinite(loadnumid(ids.s[k]))) refuse("a unit ID");
  // Mostly every value is finite: the check that names the bad one runs only when one is not.
  if (!allfinite(values.data(), static_cast<size_t>(nvals > 0 ? nvals : 0))) refusevalues(values.data());
  return 0;
}

void IdRecordReader::refusevalues(const double* v) const {
  for (int k = 0; k < nvals; ++k)
    if (!std::isfinite(v[k])) refuse(strfmt("value %d", k + 1));
}

size_t IdRecordReader::nextrun(std::vector<double>& block) {
  if (rawkind != kRawAscii || nvals <= 0) return 0;
  const size_t nv = static_cast<size_t>(nvals);
  // The reader writes the level's values of a case, which may be more than the build's.
  const int levelvalues = createsettings.raw[level].nvars;
  // Cases lie nv apart, so the last one needs space for everything the reader writes. With nv 3
  // and 10 level values, room is 11 and the block 256 * 3 + 11 = 779 doubles; the last case starts
  // at 765 and ends before 775.
  const size_t room = std::max(nv, static_cast<size_t>(levelvalues > 0 ? levelvalues : 0)) + 1;
  if (block.size() < kRunCases * nv + room) block.resize(kRunCases * nv + room);
  rawreaders.asciiwording = asciiwording;
  const size_t k = readasciirun(block.data(), nv, kRunCases, level);
  const long before = nread;
  if (allfinite(block.data(), k * nv)) {
    nread += static_cast<long>(k);
  } else {
    // The record with the value that is not finite is named by its number.
    for (size_t c = 0; c < k; ++c) {
      ++nread;
      refusevalues(block.data() + c * nv);
    }
  }
  // A run can jump over a multiple of 1024, so the quotients are compared: going from 1000 to 1100
  // changes 0 to 1 and polls once.
  if ((before >> 10) != (nread >> 10)) checkinterrupt();
  return k;
}

int IdRecordReader::readrecord() {
  for (;;) {
    const int r = next();
    if (r != 0) return r;
    normrecordids(numericids, ids, nids);
    // Records passed over here have already been counted in nread, so later refusals still give
    // the record's place in the file.
    if (level == kRawLevel1 && createsettings.missingflag && checkmissing(nvals, values.data()) > 0) continue;
    return 0;
  }
}

void normrecordids(bool numeric, RecordIds& p, int nids) {
  // A numeric slot holds the bytes of a double, which blank padding would destroy.
  if (numeric) return;
  for (int k = 0; k < nids; ++k) {
    // The text is copied out before the slot is blanked, because it comes from those same bytes.
    const std::string t = idtext(p.s[k]);
    std::memset(p.s[k], ' ', 12);
    std::memcpy(p.s[k], t.data(), t.size() < 12 ? t.size() : 12);
    p.s[k][12] = '\0';
    normname(12, p.s[k]);
  }
}

int checkmissing(int count, const double* values) {
  const MdmCreateSettings& cs = createsettings;
  int k = 0;
  if (cs.rawkind == kRawAscii) {
    // A blank field (missingval) always; a variable's code when missing data were declared.
    for (int i = 0; i < count; ++i) {
      const size_t u = static_cast<size_t>(i);
      // A variable beyond the end of l1misscodes has no code and counts only when blank. With
      // codes {9, 9}, missing data declared and values {missingval, 9, 4}, the count is 2.
      const bool code = cs.missingflag && u < cs.l1misscodes.size() && values[i] == cs.l1misscodes[u];
      if (values[i] == missingval || code) ++k;
    }
    return k;
  }
  for (int i = 0; i < count; ++i) k += values[i] < -1.0e34 ? 1 : 0;
  return k;
}

void IdRecordReader::refuse(const std::string& what) const {
  refusenonfinite(strfmt("Level-%d file", level + 1), nread, what);
}

}  // namespace veq
