/*
 * Describes each program's MDM header as an ordered table of fields and drives reading, writing
 * and measuring from that one table. A field may depend on the version, the spatial flag or the
 * raw-data type, and inheader settles this for all three uses. The reader works forward through
 * the table, so whatever decides or sizes a field must stand before it. The writer and the size
 * functions first pass their values through asinfile, which makes them follow the same decisions a
 * reader would make. A change to a table therefore changes the file format on every side at once.
 */
#include "common/mdm/headerlayout.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "common/base/version.h"
#include "common/io/binio.h"

namespace veq {

namespace {

using F = MdmField;
using K = MdmFieldKind;

constexpr MdmFieldSpec always(F f, K k) { return {f, k}; }
constexpr MdmFieldSpec above(F f, K k, double v) {
  MdmFieldSpec s{f, k};
  s.gated = true;
  s.above = v;
  return s;
}
// Only lists with an intercept slot are made this way; the occasion names use always(), since
// their list starts with the first occasion.
constexpr MdmFieldSpec names(F f, const char* intercept) {
  MdmFieldSpec s{f, K::names};
  s.intercept = intercept;
  return s;
}
// VEQ2's known-variance files end with the name lists.
constexpr MdmFieldSpec ordinary(MdmFieldSpec s) {
  // The mark takes effect through rawdatatype, which must therefore come earlier in the table than
  // any field marked so.
  s.notvknown = true;
  return s;
}

// The order matters beyond the byte positions: spatialflag precedes the fields that need it, and
// rawdatatype precedes the paths.
constexpr MdmFieldSpec kVeq2[] = {
    always(F::magic, K::magic),
    always(F::version, K::float32),
    always(F::nvar1, K::count),
    always(F::nvar2, K::count),
    always(F::nrec1, K::count),
    always(F::nrec2, K::count),
    always(F::missingflag, K::int32),
    always(F::deletenow, K::int32),
    above(F::mdmtype, K::int32, 5.349),
    above(F::spatialflag, K::int32, 6.209),
    [] {
      // No version limit of its own is needed: where the version leaves out spatialflag, the flag
      // counts as 0 and this field goes too.
      MdmFieldSpec s{F::nspatvar, K::count};
      s.spatial = true;
      return s;
    }(),
    always(F::rawdatatype, K::int32),
    always(F::maxunitsize, K::count),
    names(F::names1, "INTRCPT1"),
    names(F::names2, "INTRCPT2"),
    ordinary(always(F::pathlen, K::count)),
    ordinary(always(F::path1, K::path)),
    ordinary(always(F::path2, K::path)),
    // The spatial weight file, in the spatial files of the later versions.
    [] {
      // Three conditions must hold together: a version above 6.281, a nonzero spatialflag and a
      // rawdatatype other than 1.
      MdmFieldSpec s = ordinary(above(F::path3, K::path, 6.281));
      s.spatial = true;
      return s;
    }(),
};

constexpr MdmFieldSpec kVeq3[] = {
    always(F::magic, K::magic),
    always(F::version, K::float32),
    always(F::nvar1, K::count),
    always(F::nvar2, K::count),
    always(F::nvar3, K::count),
    always(F::nrec1, K::count),
    always(F::nrec2, K::count),
    always(F::nrec3, K::count),
    always(F::missingflag, K::int32),
    always(F::deletenow, K::int32),
    above(F::mdmtype, K::int32, 6.295),
    always(F::rawdatatype, K::int32),
    always(F::maxunitsize, K::count),
    names(F::names1, "INTRCPT1"),
    names(F::names2, "INTRCPT2"),
    names(F::names3, "INTRCPT3"),
    always(F::pathlen, K::count),
    always(F::path1, K::path),
    always(F::path2, K::path),
    always(F::path3, K::path),
};

// The two repeated-measures layouts: after the counts and codes T (ntime), the occasion flags and
// means, the name lists and the T occasion names.
constexpr MdmFieldSpec kNokt[] = {
    always(F::magic, K::magic),
    always(F::version, K::float32),
    always(F::nvar1, K::count),
    always(F::nvar2, K::count),
    always(F::nrec1, K::count),
    always(F::nrec2, K::count),
    always(F::missingflag, K::int32),
    always(F::deletenow, K::int32),
    always(F::rawdatatype, K::int32),
    always(F::ntime, K::count),
    always(F::occflags, K::flags16),
    always(F::occmeans, K::table),
    names(F::names1, "INTRCPT1"),
    names(F::names2, "INTRCPT2"),
    always(F::occnames, K::names),
    always(F::pathlen, K::count),
    always(F::path1, K::path),
    always(F::path2, K::path),
};

// Like the two-level layout it has no maxunitsize. The counts nvar1 and ntime come before the
// flags, means and names because they size them.
constexpr MdmFieldSpec kNokt2[] = {
    always(F::magic, K::magic),
    always(F::version, K::float32),
    always(F::nvar1, K::count),
    always(F::nvar2, K::count),
    always(F::nvar3, K::count),
    always(F::nrec1, K::count),
    always(F::nrec2, K::count),
    always(F::nrec3, K::count),
    always(F::missingflag, K::int32),
    always(F::deletenow, K::int32),
    always(F::rawdatatype, K::int32),
    always(F::ntime, K::count),
    always(F::occflags, K::flags16),
    always(F::occmeans, K::table),
    names(F::names1, "INTRCPT1"),
    names(F::names2, "INTRCPT2"),
    names(F::names3, "INTRCPT3"),
    always(F::occnames, K::names),
    always(F::pathlen, K::count),
    always(F::path1, K::path),
    always(F::path2, K::path),
    // The level-3 name always has a field of 260 bytes, whatever pathlen says.
    [] {
      // A nonzero width takes precedence over pathlen in both fieldbytes and readfield.
      MdmFieldSpec s{F::path3, K::path};
      s.width = kMdmPathLen;
      return s;
    }(),
};

// No field here is conditional, so the header's length follows from the counts and pathlen alone.
constexpr MdmFieldSpec kZuk2[] = {
    always(F::magic, K::magic),
    always(F::version, K::float32),
    always(F::nvar1, K::count),
    always(F::nvar2, K::count),
    always(F::nvar3, K::count),
    always(F::nrec1, K::count),
    always(F::nrec2, K::count),
    always(F::nrec3, K::count),
    always(F::missingflag, K::int32),
    always(F::deletenow, K::int32),
    always(F::rawdatatype, K::int32),
    always(F::maxunitsize, K::count),
    names(F::names1, "INTRCPT1"),
    names(F::names2, "ICPTROW"),
    names(F::names3, "ICPTCOL"),
    always(F::pathlen, K::count),
    always(F::path1, K::path),
    always(F::path2, K::path),
    always(F::path3, K::path),
};

// The version is a double here, and two fields depend on it: a file of version 0.3 has deletenow
// but no designflag, while one of 0.4 has both.
constexpr MdmFieldSpec kZuk3[] = {
    always(F::magic, K::magic),
    always(F::version, K::float64),
    always(F::nvar1, K::count),
    always(F::nvar2, K::count),
    always(F::nvar3, K::count),
    always(F::nvar4, K::count),
    always(F::nrec1, K::count),
    always(F::nrec2, K::count),
    always(F::nrec3, K::count),
    always(F::nrec4, K::count),
    always(F::missingflag, K::int32),
    above(F::deletenow, K::int32, 0.299),
    always(F::rawdatatype, K::int32),
    always(F::maxunitsize, K::count),
    above(F::designflag, K::int32, 0.399),
    names(F::names1, "INTRCPT1"),
    names(F::names2, "ICPTROW"),
    names(F::names3, "ICPTCOL"),
    names(F::names4, "ICPTCLUS"),
    always(F::pathlen, K::count),
    always(F::path1, K::path),
    always(F::path2, K::path),
    always(F::path3, K::path),
    always(F::path4, K::path),
};

// Only mdmtype is conditional; in a file of version 0.29 or lower, rawdatatype follows deletenow
// directly.
constexpr MdmFieldSpec kVeq4[] = {
    always(F::magic, K::magic),
    always(F::version, K::float64),
    always(F::nvar1, K::count),
    always(F::nvar2, K::count),
    always(F::nvar3, K::count),
    always(F::nvar4, K::count),
    always(F::nrec1, K::count),
    always(F::nrec2, K::count),
    always(F::nrec3, K::count),
    always(F::nrec4, K::count),
    always(F::missingflag, K::int32),
    always(F::deletenow, K::int32),
    above(F::mdmtype, K::int32, 0.29),
    always(F::rawdatatype, K::int32),
    always(F::maxunitsize, K::count),
    names(F::names1, "INTRCPT1"),
    names(F::names2, "INTRCPT2"),
    names(F::names3, "INTRCPT3"),
    names(F::names4, "INTRCPT4"),
    always(F::pathlen, K::count),
    always(F::path1, K::path),
    always(F::path2, K::path),
    always(F::path3, K::path),
    always(F::path4, K::path),
};

// It differs from the layout above in having no mdmtype and in the intercept names of levels 3 and
// 4.
constexpr MdmFieldSpec kVeqzuk[] = {
    always(F::magic, K::magic),
    always(F::version, K::float64),
    always(F::nvar1, K::count),
    always(F::nvar2, K::count),
    always(F::nvar3, K::count),
    always(F::nvar4, K::count),
    always(F::nrec1, K::count),
    always(F::nrec2, K::count),
    always(F::nrec3, K::count),
    always(F::nrec4, K::count),
    always(F::missingflag, K::int32),
    always(F::deletenow, K::int32),
    always(F::rawdatatype, K::int32),
    always(F::maxunitsize, K::count),
    names(F::names1, "INTRCPT1"),
    names(F::names2, "INTRCPT2"),
    names(F::names3, "ICPTROW"),
    names(F::names4, "ICPTCOL"),
    always(F::pathlen, K::count),
    always(F::path1, K::path),
    always(F::path2, K::path),
    always(F::path3, K::path),
    always(F::path4, K::path),
};

// In the order of the program ids.
const MdmHeaderLayout kLayouts[kPrograms] = {
    {ProgramId::veq2, 2, kVeq2},  {ProgramId::veq3, 3, kVeq3}, {ProgramId::nokt, 2, kNokt},
    {ProgramId::nokt2, 3, kNokt2}, {ProgramId::zuk2, 3, kZuk2}, {ProgramId::zuk3, 4, kZuk3},
    {ProgramId::veq4, 4, kVeq4},  {ProgramId::veqzuk, 4, kVeqzuk},
};

int at(F f) { return static_cast<int>(f); }

// The level (0-based) of a name list or path field; -1 for the occasion names.
int levelof(F f) {
  // The subtractions rely on names1 to names4 and path1 to path4 being consecutive in MdmField.
  if (f == F::occnames) return -1;
  if (f >= F::names1 && f <= F::names4) return at(f) - at(F::names1);
  return at(f) - at(F::path1);
}

// A version that is not a number compares false, so the fields with a limit are then taken as
// absent.
bool versionabove(double v, double limit) { return v > limit; }

// Whether field s is in a header of v (the same rule for the reader and the writer).
bool inheader(const MdmFieldSpec& s, const MdmHeaderValues& v) {
  // Each test looks at values that earlier fields have supplied; during a read, a field not yet
  // reached would still show its initial value.
  if (s.gated && !versionabove(v.version, s.above)) return false;
  if (s.spatial && v.get(F::spatialflag) == 0) return false;
  if (s.notvknown && v.get(F::rawdatatype) == 1) return false;
  return true;
}

// v as a reader would find it: a field the version or flags leave out holds 0, so that the
// fields whose presence depends on it are left out too.
MdmHeaderValues asinfile(ProgramId p, const MdmHeaderValues& v) {
  // The copy is changed while the loop runs, so one omission leads to the next. With VEQ2 values
  // of version 6.2 and spatialflag 1, 6.2 is not above 6.209, the flag becomes 0, and nspatvar is
  // then left out as well.
  MdmHeaderValues w = v;
  for (const MdmFieldSpec& s : mdmheaderlayout(p).fields)
    if (!inheader(s, w)) w.ints[static_cast<int>(s.field)] = 0;
  return w;
}

// Without this a negative count would turn into a huge unsigned size in the sums.
uint64_t nonneg(int32_t n) { return n > 0 ? static_cast<uint64_t>(n) : 0; }

// The bytes field s takes in a header of v.
uint64_t fieldbytes(const MdmFieldSpec& s, const MdmHeaderValues& v) {
  // These sizes must agree with what readfield consumes and writemdmheader puts, or the offsets
  // computed from them point into the wrong field.
  switch (s.kind) {
    case K::magic: return 6;
    case K::float32: case K::int32: case K::count: return 4;
    case K::float64: return 8;
    case K::flags16: return 2 * (nonneg(v.nvar(0)) + 1);
    // One row per occasion, each with the intercept's place: 4 occasions and 3 level-1 variables
    // give 8 * 4 * 4 = 128 bytes.
    case K::table: return 8 * nonneg(v.get(F::ntime)) * (nonneg(v.nvar(0)) + 1);
    case K::names: {
      const int l = levelof(s.field);
      // The added slot belongs to the level lists only: 3 variables take 13 * 4 = 52 bytes, and 5
      // occasions take 13 * 5 = 65.
      return 13 * (l < 0 ? nonneg(v.get(F::ntime)) : nonneg(v.nvar(l)) + 1);
    }
    case K::path: return s.width ? static_cast<uint64_t>(s.width) : nonneg(v.get(F::pathlen));
  }
  return 0;
}

}  // namespace

// The id less one is the index, so the table must keep the order of the ids and p must be one of
// its programs.
const MdmHeaderLayout& mdmheaderlayout(ProgramId p) { return kLayouts[static_cast<int>(p) - 1]; }

MdmHeaderValues newmdmheader(ProgramId p) {
  MdmHeaderValues v;
  v.program = p;
  // Field 1 is the version in every layout, and its kind tells which precision the file stores.
  // Starting from the single-precision value keeps the version in memory equal to the one read
  // back.
  const bool single = mdmheaderlayout(p).fields[1].kind == K::float32;
  v.version = single ? static_cast<double>(kVersionFloat) : kVersionNumber;
  v.set(F::pathlen, kMdmPathLen);
  return v;
}

bool splitrawkind(int32_t stored, int32_t& kind, int& numericids) {
  // This value has no positive counterpart, so negating it would overflow. The outputs are left
  // untouched.
  if (stored == INT32_MIN) return false;
  numericids = stored < 0 ? 1 : 0;
  kind = stored < 0 ? -stored : stored;
  return true;
}

MdmHeaderReader::MdmHeaderReader(MdmReader& rd, ProgramId p, bool refusenegative)
    : rd_(rd), layout_(mdmheaderlayout(p)), refusenegative_(refusenegative) {
  v_.program = p;
}

bool MdmHeaderReader::inthefile(const MdmFieldSpec& s) const { return inheader(s, v_); }

// Reading resumes at next_, so a caller can stop after some fields, check them and go on later.
// Asking for a field already passed, or one the layout lacks, reads nothing.
void MdmHeaderReader::readthrough(MdmField f) {
  const auto& fs = layout_.fields;
  const auto last = std::find_if(fs.begin(), fs.end(), [f](const MdmFieldSpec& s) { return s.field == f; });
  if (last == fs.end()) return;
  const size_t through = static_cast<size_t>(last - fs.begin());
  while (next_ <= through) {
    // After a foreign magic the remaining bytes have no known meaning, so reading stops without an
    // error and the caller must look at magicok.
    if (next_ > 0 && !v_.magicok) return;
    // The position advances even when the field is absent from this file; its value then stays as
    // initialized.
    const MdmFieldSpec& s = fs[next_++];
    if (inthefile(s)) readfield(s);
  }
}

// The last field may itself be absent, as path3 often is in VEQ2; the walk still passes every
// field before it.
void MdmHeaderReader::readall() { readthrough(layout_.fields.back().field); }

bool MdmHeaderReader::tooold() const {
  const double minimum = programspec(layout_.program).minversion;
  // The negated comparison also counts a version that is not a number as too old. A minimum of 0
  // or less turns the test off.
  return minimum > 0 && !(v_.version >= minimum);
}

// Counts kept as read may be negative, and one must be stopped here before the cast makes it an
// enormous size.
uint64_t MdmHeaderReader::sizing(MdmField f) const {
  const int32_t n = v_.get(f);
  if (n < 0) rd_.damaged();
  return static_cast<uint64_t>(n);
}

void MdmHeaderReader::readfield(const MdmFieldSpec& s) {
  v_.present[at(s.field)] = true;
  switch (s.kind) {
    case K::magic: {
      // A file shorter than a magic is no MDM file of any kind.
      char m[6] = {};
      if (!rd_.lead(m)) return;
      const ProgramSpec& p = programspec(layout_.program);
      v_.magicok = std::memcmp(m, p.magic, 6) == 0;
      v_.oldmagic = !v_.magicok && p.oldmagic && std::memcmp(m, p.oldmagic, 6) == 0;
      // From here magicok means either magic was accepted, and oldmagic tells which one.
      v_.magicok = v_.magicok || v_.oldmagic;
      return;
    }
    // The two version kinds leave the switch to reach the check at the end; the other kinds return
    // from their cases.
    case K::float32: v_.version = static_cast<double>(rd_.f32()); break;
    case K::float64: rd_.f64s(&v_.version, 1); break;
    case K::int32: v_.set(s.field, rd_.i32()); return;
    case K::count:
      // Without refusenegative_ a negative count is kept as stored, and is refused only if sizing
      // later needs it.
      v_.set(s.field, refusenegative_ ? rd_.count() : rd_.i32());
      return;
    case K::flags16: readmdmflags(rd_, v_.occflags, sizing(F::nvar1) + 1); return;
    case K::table: {
      const uint64_t T = sizing(F::ntime), w1 = sizing(F::nvar1) + 1;
      // The bound is tested as T rows of 8 * w1 bytes before the product T * w1 sizes the list.
      rd_.need(T, 8 * w1);
      v_.occmeans.assign(T * w1, 0.0);
      rd_.finitef64s(v_.occmeans.data(), v_.occmeans.size());
      return;
    }
    case K::names: {
      const int l = levelof(s.field);
      // Stepping from nvar1 by level needs the nvar fields to be consecutive in MdmField.
      const uint64_t n = l < 0 ? sizing(F::ntime) : sizing(static_cast<F>(at(F::nvar1) + l)) + 1;
      rd_.need(n, 13);
      readmdmnames(rd_, l < 0 ? v_.occnames : v_.names[l], static_cast<int>(n));
      return;
    }
    case K::path: {
      const uint64_t w = s.width ? static_cast<uint64_t>(s.width) : sizing(F::pathlen);
      rd_.need(1, w);
      // A pathlen of 0 leaves no bytes to read, and the name is empty.
      v_.paths[levelof(s.field)] = w ? readmdmpath(rd_, static_cast<size_t>(w), static_cast<size_t>(w)) : std::string();
      return;
    }
  }
  // A version that is no number is damage in a program that reads every version; the others
  // refuse it as too old.
  if (programspec(layout_.program).minversion <= 0 && !std::isfinite(v_.version)) rd_.damaged();
}

// Writes at the file's current position and takes the program's current magic, even for values
// read from a file with the old one.
void writemdmheader(FILE* fp, ProgramId p, const MdmHeaderValues& values) {
  const MdmHeaderLayout& layout = mdmheaderlayout(p);
  const MdmHeaderValues v = asinfile(p, values);
  for (const MdmFieldSpec& s : layout.fields) {
    if (!inheader(s, v)) continue;
    switch (s.kind) {
      case K::magic: put_bytes(fp, programspec(p).magic, 6); break;
      case K::float32: put_f32(fp, static_cast<float>(v.version)); break;
      case K::float64: put_f64(fp, v.version); break;
      case K::int32: case K::count: put_i32(fp, v.get(s.field)); break;
      case K::flags16: {
        const size_t n = static_cast<size_t>(nonneg(v.nvar(0)) + 1);
        std::vector<unsigned char> b(2 * n, 0);
        // Flags missing from the list stay zero, so the field keeps its full length. Bytes go out
        // low first on any machine: 258 becomes 2, 1.
        for (size_t k = 0; k < n && k < v.occflags.size(); ++k) {
          const uint16_t u = static_cast<uint16_t>(v.occflags[k]);
          b[2 * k] = static_cast<unsigned char>(u & 0xff);
          b[2 * k + 1] = static_cast<unsigned char>(u >> 8);
        }
        put_bytes(fp, b.data(), b.size());
        break;
      }
      case K::table: writemdmdoubles(fp, v.occmeans, static_cast<size_t>(fieldbytes(s, v) / 8)); break;
      case K::names: {
        const int l = levelof(s.field);
        if (l >= 0) {
          writemdmnames(fp, v.names[l], static_cast<int>(nonneg(v.nvar(l)) + 1), s.intercept, !v.ownslot0);
          break;
        }
        // The count comes from ntime, not from the list: missing names go out blank and surplus
        // ones are dropped, which keeps the later fields in place.
        for (size_t t = 0; t < nonneg(v.get(F::ntime)); ++t) {
          VarName13 n = t < v.occnames.size() ? v.occnames[t] : blankname;
          n.c[12] = '\0';
          put_bytes(fp, n.c, 13);
        }
        break;
      }
      case K::path: {
        // A longer name is cut so that its field ends with a zero.
        std::vector<char> field(static_cast<size_t>(fieldbytes(s, v)), '\0');
        const std::string& name = v.paths[levelof(s.field)];
        // A 260-byte field takes at most 259 characters of the name. The test for an empty field
        // also keeps size() - 1 from wrapping around.
        if (!field.empty()) std::memcpy(field.data(), name.data(), std::min(name.size(), field.size() - 1));
        put_bytes(fp, field.data(), field.size());
        break;
      }
    }
  }
}

// Equals the number of bytes writemdmheader puts for the same values, since both use asinfile and
// inheader.
uint64_t mdmheaderbytes(ProgramId p, const MdmHeaderValues& values) {
  const MdmHeaderValues v = asinfile(p, values);
  uint64_t n = 0;
  for (const MdmFieldSpec& s : mdmheaderlayout(p).fields)
    if (inheader(s, v)) n += fieldbytes(s, v);
  return n;
}

// Counted from the start of the header. A field absent from this version gives the place where it
// would stand, and one the layout lacks gives the whole header's length.
uint64_t mdmfieldoffset(ProgramId p, const MdmHeaderValues& values, MdmField f) {
  const MdmHeaderValues v = asinfile(p, values);
  uint64_t n = 0;
  for (const MdmFieldSpec& s : mdmheaderlayout(p).fields) {
    if (s.field == f) break;
    if (inheader(s, v)) n += fieldbytes(s, v);
  }
  return n;
}

std::string filemagic(const std::string& path) {
  FILE* fp = std::fopen(path.c_str(), "rb");
  if (!fp) return {};
  char b[6] = {};
  const size_t n = std::fread(b, 1, sizeof b, fp);
  std::fclose(fp);
  // A file that cannot be opened or has fewer than six bytes gives an empty string. The explicit
  // length keeps any zero bytes in the magic.
  return n == sizeof b ? std::string(b, sizeof b) : std::string();
}

}  // namespace veq
