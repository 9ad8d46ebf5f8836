// Each program's MDM header as one list of fields, with the versions and flags under which a field
// is in the file; one reader that reads a header by that list and one writer that writes it. The
// header runs from the magic through the raw-file names; what follows it (grand means, unit
// tables, unit blocks) is each program's own.
#pragma once
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "common/base/programs.h"
#include "common/io/names.h"
#include "common/mdm/mdmfile.h"

namespace veq {

// The fields a header may hold, in any program. Levels count from 1 (nvar1 is level 1's number of
// variables); the path fields are the raw-file names, level by level (VEQ2's path3 is the
// spatial weight file).
enum class MdmField : int {
  magic,
  version,
  nvar1,
  nvar2,
  nvar3,
  nvar4,
  nrec1,
  nrec2,
  nrec3,
  nrec4,
  missingflag,
  deletenow,
  mdmtype,
  spatialflag,
  nspatvar,
  rawdatatype,
  maxunitsize,
  ntime,
  designflag,
  occflags,
  occmeans,
  names1,
  names2,
  names3,
  names4,
  occnames,
  pathlen,
  path1,
  path2,
  path3,
  path4,
};
inline constexpr int kMdmFields = static_cast<int>(MdmField::path4) + 1;

// How a field is stored.
enum class MdmFieldKind {
  magic,    // the program's 6 characters (or its older ones), no terminating zero
  float32,  // the version as a float
  float64,  // the version as a double
  int32,    // a flag or a code
  count,    // an int32 that is 0 or more
  flags16,  // nvar1 + 1 int16 occasion-indicator flags
  table,    // ntime rows of nvar1 + 1 doubles (the occasion means)
  names,    // a level's nvar + 1 13-byte name slots, slot 0 the intercept; occnames: ntime slots
  path,     // a raw-file name in a zero-filled field of pathlen bytes (or of width bytes)
};

struct MdmFieldSpec {
  MdmField field;
  MdmFieldKind kind;
  // In the file only when the version is greater than above (when gated), when the file has a
  // spatial table, when it is not a known-variance file (rawdatatype 1).
  bool gated = false;
  double above = 0.0;
  bool spatial = false;
  bool notvknown = false;
  // names: the level's intercept as the builds write it; path: a fixed width (0: pathlen).
  const char* intercept = nullptr;
  int width = 0;
};

struct MdmHeaderLayout {
  ProgramId program = ProgramId::none;
  int nlevels = 0;
  std::span<const MdmFieldSpec> fields;
};

// The header layout of program p (not none).
const MdmHeaderLayout& mdmheaderlayout(ProgramId p);

// The values of one header, by field.
struct MdmHeaderValues {
  ProgramId program = ProgramId::none;
  // The file opened with the program's magic, or with its older one.
  bool magicok = false;
  bool oldmagic = false;
  // The version as stored (a float widened to double, or the double).
  double version = 0.0;
  int32_t ints[kMdmFields] = {};
  bool present[kMdmFields] = {};
  std::vector<int16_t> occflags;
  std::vector<double> occmeans;
  std::vector<VarName13> names[kMdmMaxLevels];
  std::vector<VarName13> occnames;
  std::string paths[kMdmMaxLevels];
  // Writing: slot 0 of each name list is the list's own (else the level's intercept).
  bool ownslot0 = false;

  int32_t get(MdmField f) const { return ints[static_cast<int>(f)]; }
  void set(MdmField f, int32_t v) { ints[static_cast<int>(f)] = v; }
  // Whether the file held the field (the reader's answer).
  bool has(MdmField f) const { return present[static_cast<int>(f)]; }
  // Level l's (0-based) number of variables and of records or units.
  int32_t nvar(int l) const { return ints[static_cast<int>(MdmField::nvar1) + l]; }
  int32_t nrec(int l) const { return ints[static_cast<int>(MdmField::nrec1) + l]; }
  void setnvar(int l, int32_t v) { ints[static_cast<int>(MdmField::nvar1) + l] = v; }
  void setnrec(int l, int32_t v) { ints[static_cast<int>(MdmField::nrec1) + l] = v; }
};

// The values a build starts from: the version this package writes (in the layout's precision)
// and raw-file name fields of kMdmPathLen bytes.
MdmHeaderValues newmdmheader(ProgramId p);

// Splits a stored rawdatatype into the raw-data kind and the numeric-ID flag (a negative value
// marks numeric IDs); false for the one value without a positive counterpart.
bool splitrawkind(int32_t stored, int32_t& kind, int& numericids);

// Reads a header by its layout, field after field, so that a program can refuse a value in its
// own words before the fields that depend on it are read. Every read is checked (a short file is
// code 4); a count that would size a name list, a flag or table, or a path is checked against the
// bytes left (code 4) first. With refusenegative, a count field below 0 is damage (code 4) as soon
// as it is read; otherwise the program checks its counts itself.
class MdmHeaderReader {
 public:
  MdmHeaderReader(MdmReader& rd, ProgramId p, bool refusenegative);
  // Reads the fields up to and including f (those its version and flags leave out are passed
  // by); nothing when f is read already or not in the layout, nothing after a magic that does
  // not match.
  void readthrough(MdmField f);
  // Reads to the end of the header.
  void readall();
  bool magicok() const { return v_.magicok; }
  // Whether the version is older than the program reads (a version that is no number counts as
  // old). A program without a minimum refuses a version that is no number as damage when reading.
  bool tooold() const;
  const MdmHeaderValues& values() const { return v_; }
  MdmHeaderValues& values() { return v_; }
  int32_t get(MdmField f) const { return v_.get(f); }
  bool has(MdmField f) const { return v_.has(f); }

 private:
  bool inthefile(const MdmFieldSpec& s) const;
  void readfield(const MdmFieldSpec& s);
  // A count that sizes what follows: below 0 only in a damaged file.
  uint64_t sizing(MdmField f) const;

  MdmReader& rd_;
  const MdmHeaderLayout& layout_;
  bool refusenegative_;
  size_t next_ = 0;
  MdmHeaderValues v_;
};

// Writes the header of program p from v: every field its layout holds for v.version and v's flags.
// A short write ends the run with code 5 (the binary writers' rule).
void writemdmheader(FILE* fp, ProgramId p, const MdmHeaderValues& v);
// The bytes writemdmheader writes for v.
uint64_t mdmheaderbytes(ProgramId p, const MdmHeaderValues& v);
// Where field f begins in a header of v (the bytes of the fields before it).
uint64_t mdmfieldoffset(ProgramId p, const MdmHeaderValues& v, MdmField f);

// The first six bytes of the file at path, where an MDM file keeps its magic (programbymagic of
// common/base/programs.h names the program); "" when the file cannot be read or is shorter.
std::string filemagic(const std::string& path);

}  // namespace veq
