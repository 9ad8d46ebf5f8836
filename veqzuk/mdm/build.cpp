#include "veqzuk/mdm/build.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "common/io/binio.h"
#include "common/io/names.h"
#include "common/io/outfiles.h"
#include "common/mdm/buildkit.h"
#include "common/mdm/buildrecipe.h"
#include "common/mdm/crossbuild.h"
#include "common/mdm/crossheader.h"
#include "common/mdm/idrecords.h"
#include "common/mdm/leveltable.h"
#include "common/mdm/headerlayout.h"
#include "common/mdm/mdmfile.h"
#include "common/rawdata/rawfile.h"
#include "common/rawdata/rawkinds.h"
#include "common/rawdata/rawreaders.h"
#include "common/report/report.h"
#include "common/report/strfmt.h"
#include "common/run/fatal.h"
#include "common/run/interrupt.h"
#include "common/run/runinit.h"
#include "common/run/scratch.h"
#include "common/base/version.h"
#include "veqzuk/mdm/rawdialog.h"
#include "veqzuk/mdm/template.h"
#include "veqzuk/model/exitcodes.h"
#include "veqzuk/model/runstate.h"

namespace veqzuk {

using namespace veq;

BuildState buildstate;

void resetbuildstate() { buildstate = BuildState{}; }

namespace {

const char* const kIntercepts[kBuildFiles] = {"INTRCPT1", "INTRCPT2", "ICPTROW", "ICPTCOL"};
const char* const kHeadings[kBuildFiles] = {"      LEVEL-1", "      LEVEL-2", "    ROW LEVEL", " COLUMN LEVEL"};
// SAS transport numeric IDs: floor(v + 0.2), refused beyond twelve digits.
constexpr int kSasIds = 2;

// The row or the column table.
using UnitTable = veq::LevelTable;

// Reads the row or the column file whole into t: units whose numeric ID is missing are not
// kept; units with a missing value (in ASCII data a blank field) are dropped and counted. Units are
// looked up by ID, so a column file out of order only earns a notice at each descent.
long readlevelgroup(int level, int nv, UnitTable& t) {
  const MdmCreateSettings& cs = createsettings;
  const bool numeric = cs.numericids != 0;
  IdRecordReader rd(level, 1, nv, cs.rawkind, numeric);
  rd.sasids = kSasIds;
  rd.asciiwording = 1;
  t.nv = nv;
  t.ids.reserve(100);
  t.vals.reserve(100 * static_cast<size_t>(nv));
  int r;
  while ((r = rd.readrecord()) == 0) {
    if (missingids(numeric, rd.ids, 1, missingval)) continue;
    if (level == kColFile && !t.ids.empty() && cmpid(numeric, rd.ids.s[0], t.ids.back().s[0]) < 0) {
      std::printf("The level-%d file is not sorted!\n", 3);
      std::fflush(stdout);
    }
    t.ids.push_back(rd.ids);
    t.vals.insert(t.vals.end(), rd.values.begin(), rd.values.begin() + nv);
  }
  if (r == 10) problemat(rd.nread);
  closerawfile(level);
  const long dropped = t.dropmissing(rawmissing(&ismissingcode));
  t.used.assign(t.size(), 0);
  t.reindex(numeric);
  return dropped;
}

void printboth(FILE* sts, int level, const VarStats& s, const std::vector<VarName13>& names) {
  for (FILE* fp : {stdout, sts}) {
    printdescstats(fp, kHeadings[level], static_cast<int>(s.n.size()), names.data(), s.n.data(), s.mean.data(),
                   s.sumsq.data(), s.min.data(), s.max.data());
    std::fflush(fp);
  }
}

// The level-1 or level-2 file read in the order of the level-2 ID, which the merge needs: a
// record whose ID is below the one before it would be passed over unmatched (or would let the
// records of its unit go), so the build ends and names the file to sort.
struct SortedReader {
  IdRecordReader rd;
  RecordIds last{};
  bool have = false;
  SortedReader(int level, int nids, int nv) : rd(level, nids, nv, createsettings.rawkind, createsettings.numericids != 0) {
    rd.sasids = kSasIds;
    rd.asciiwording = 1;
  }
  // The next record with an ID; false at the end of the file.
  bool next(FILE* sts) {
    const bool numeric = rd.numericids;
    for (;;) {
      const int r = rd.readrecord();
      if (r == 10) problemat(rd.nread);
      if (r != 0) return false;
      if (missingids(numeric, rd.ids, 1, missingval)) continue;
      if (have && cmpid(numeric, rd.ids.s[0], last.s[0]) < 0) {
        if (rd.level == kL1File) level1notsorted(sts, "level-2 ID");
        both(sts, strfmt(" It looks like your level-%d file is not sorted. Please sort this file\n by the level-2 ID "
                         "and re-run.\n",
                         rd.level + 1));
        fatalexit(kExitMessage);
      }
      last = rd.ids;
      have = true;
      return true;
    }
  }
};

void addi32(std::vector<unsigned char>& b, int32_t v) {
  b.resize(b.size() + 4);
  store_u32le(b.data() + b.size() - 4, static_cast<uint32_t>(v));
}

// n doubles from p (which may be a numeric ID's slot) in little-endian order.
void addf64s(std::vector<unsigned char>& b, const void* p, size_t n) {
  const size_t at = b.size();
  b.resize(at + 8 * n);
  for (size_t i = 0; i < n; ++i) {
    uint64_t u;
    std::memcpy(&u, static_cast<const unsigned char*>(p) + 8 * i, 8);
    store_u64le(b.data() + at + 8 * i, u);
  }
}

// A record with a missing value among its first n (ASCII: a blank field).
bool anymissing(const double* v, int n) { return veq::anymissing(v, static_cast<size_t>(n), rawmissing(&ismissing)); }

// The ID questions of a file, in the order its ID slots take them.
std::vector<IdFieldSpec> idquestions(int level, bool systat) {
  const IdFieldSpec l2{" What variable is the level-2 ID?", -1};
  const char* rowq = systat ? "\n What variable is the row ID?" : " What variable is the row ID?";
  const char* colq = " What variable is the column ID?";
  switch (level) {
    case kL1File: return {l2};
    case kL2File: return {l2, {rowq, -2}, {colq, -3}};
    case kRowFile: return {{rowq, -1}};
    default: return {{colq, -1}};
  }
}

}  // namespace

const CrossBuildForm& buildform() {
  static const CrossBuildForm form = [] {
    CrossBuildForm f;
    f.id = ProgramId::veqzuk;
    f.program = veq::programspec(veq::ProgramId::veqzuk).name;
    f.stsname = kStsName;
    f.header = veq::programspec(veq::ProgramId::veqzuk).templateheader;
    // The raw files: the level-1 file, the level-2 units', the rows' and the columns'.
    const char* const words[kBuildFiles] = {"level-1", "level-2", "row", "column"};
    const char* const picks[kBuildFiles] = {"level-1", "level-2", "row-level", "column-level"};
    // The ID lines that open each block, in the order the file's ID slots take them.
    const std::vector<TplKey> idkeys[kBuildFiles] = {
        {TplKey::level2id}, {TplKey::level2id, TplKey::rowid, TplKey::colid}, {TplKey::rowid}, {TplKey::colid}};
    for (int l = 0; l < kBuildFiles; ++l) {
      f.filewords[l] = words[l];
      f.picklabels[l] = picks[l];
      f.idkeys[l] = idkeys[l];
    }
    f.formatcountbyword = true;
    f.nodelete = "VEQ-ZUK";
    f.invalidname = " Invalid response. Try again.\n";
    f.stlabelled = true;
    f.refuseempty = true;
    f.noresponse = kExitNoResponse;
    f.idquestions = idquestions;
    f.names = buildstate.names;
    f.stkeywords = buildstate.stkeywords;
    f.allocnames = allocnames;
    f.resetstate = resetbuildstate;
    return f;
  }();
  return form;
}

void allocnames(int level, int n) { interceptnames(buildstate.names[level], n, kIntercepts[level]); }

namespace {

// One build: the counts, the row and column tables, the level-1 and level-2 readers, and what the
// merge gathers (the unit's records, the statistics), then the index maps of the final tables.
struct Build {
  int n[kBuildFiles] = {};
  UnitTable rows, cols;
  std::optional<SortedReader> r1, r2;
  bool ok1 = false, ok2 = false;  // a level-1, a level-2 record at hand
  VarStats s1{0}, s2{0}, sr{0}, sc{0};
  std::vector<double> records, sums, means;
  std::vector<unsigned char> blockbytes;
  bool reported = false;
  std::string lastreported;
  std::vector<int32_t> rowat, colat;  // index before the drop -> index in the final table

  size_t nv() const { return static_cast<size_t>(n[kL1File]); }
  void before();
  bool next2(FILE* sts);
  int32_t unitrecords(FILE* sts, const RecordIds& unit, long row, long col);
  void writeblock(FILE* scratch, const RecordIds& unit, int32_t count, long row, long col);
  void pass(FILE* sts, FILE* scratch);
  void settle(FILE* sts);
  void write(FILE* sts, FILE* out, FILE* scratch);
  void copyblocks(FILE* out, FILE* scratch);
  void after(FILE* sts);
  long extramessages() const { return static_cast<long>(buildstate.extramessages); }
};

// 1.-2. Counts and refusals; 4. the row and the column table.
void Build::before() {
  BuildState& bs = buildstate;
  static const char* const none[kBuildFiles] = {"", "level-2", "row", "column"};
  crossbuildcounts(none, kStsName, n);
  sizecrossnames(buildform(), n);
  bs.N1 = bs.N2 = bs.Nrow = bs.Ncol = 0;
  bs.l2deleted = bs.rowdeleted = bs.coldeleted = bs.extramessages = 0;
  bs.maxunitsize = 0;
  bs.rowdeleted = readlevelgroup(kRowFile, n[kRowFile], rows);
  bs.coldeleted = readlevelgroup(kColFile, n[kColFile], cols);
}

// The next complete level-2 record.
bool Build::next2(FILE* sts) {
  for (;;) {
    if (!r2->next(sts)) return false;
    if (!anymissing(r2->rd.values.data(), n[kL2File])) return true;
    buildstate.l2deleted += 1;
  }
}

// 7.2-7.4 The unit's records: all of them go when its row is unknown (one line per run of equal
// row IDs), each one when its column is unknown (one line per record). Returns the records kept.
int32_t Build::unitrecords(FILE* sts, const RecordIds& unit, long row, long col) {
  const MdmCreateSettings& cs = createsettings;
  const bool numeric = cs.numericids != 0;
  records.clear();
  std::fill(sums.begin(), sums.end(), 0.0);
  int32_t count = 0;
  while (ok1 && cmpid(numeric, r1->rd.ids.s[0], unit.s[0]) == 0) {
    if (row < 0) {
      const std::string key = idkey(numeric, unit.s[1]);
      if (!reported || key != lastreported) {
        std::fprintf(sts, " Group %s not in row file.\n", msgid(numeric, unit.s[1]).c_str());
        buildstate.extramessages += 1;
        reported = true;
        lastreported = key;
      }
    } else if (col < 0) {
      std::fprintf(sts, " col %s not in column file.\n", msgid(numeric, unit.s[2]).c_str());
      buildstate.extramessages += 1;
    } else {
      const double* v = r1->rd.values.data();
      if (!cs.missingflag && anymissing(v, n[kL1File])) {
        std::printf("There are missing data at level-%d. Unable to continue.\n", 1);
        fatalexit(kExitMessage);
      }
      records.insert(records.end(), v, v + nv());
      for (size_t k = 0; k < nv(); ++k) {
        s1.add(k, v[k]);
        sums[k] += v[k];
      }
      if (count == INT32_MAX) fatalexit(kExitMessage, "More than 2147483647 level-1 records in one unit.");
      ++count;
    }
    ok1 = r1->next(sts);
  }
  return count;
}

// 7.5 A unit with records: its block, the row and column indexes those of the tables read.
void Build::writeblock(FILE* scratch, const RecordIds& unit, int32_t count, long row, long col) {
  BuildState& bs = buildstate;
  const bool numeric = createsettings.numericids != 0;
  const int n2 = n[kL2File];
  for (size_t k = 0; k < nv(); ++k) means[k] = sums[k] / static_cast<double>(count);
  if (count > bs.maxunitsize) bs.maxunitsize = count;
  // The block as the MDM file keeps it (little-endian), written with one call.
  blockbytes.clear();
  for (int32_t v : {count, static_cast<int32_t>(row), static_cast<int32_t>(col)}) addi32(blockbytes, v);
  addf64s(blockbytes, means.data(), nv());
  addf64s(blockbytes, records.data(), records.size());
  if (numeric) {
    addf64s(blockbytes, unit.s[0], 1);
  } else {
    blockbytes.insert(blockbytes.end(), unit.s[0], unit.s[0] + 12);
    blockbytes.push_back(0);
  }
  addf64s(blockbytes, r2->rd.values.data(), static_cast<size_t>(n2));
  put_bytes(scratch, blockbytes.data(), blockbytes.size());
  for (int v = 0; v < n2; ++v) s2.add(static_cast<size_t>(v), r2->rd.values[static_cast<size_t>(v)]);
  rows.used[static_cast<size_t>(row)] += count;
  cols.used[static_cast<size_t>(col)] += count;
  bs.N1 += count;
  bs.N2 += 1;
  checklevel1total(bs.N1);
}

// 5.-6. The first level-1 record and the first complete level-2 record; 7. the merge of the two
// files on the level-2 ID.
void Build::pass(FILE* sts, FILE* scratch) {
  const MdmCreateSettings& cs = createsettings;
  const bool numeric = cs.numericids != 0;
  r1.emplace(kL1File, 1, n[kL1File]);
  r2.emplace(kL2File, 3, n[kL2File]);
  ok1 = r1->next(sts);
  if (!ok1) fatalexit(kExitEmptyFile, cs.raw[kL1File].fname);
  ok2 = next2(sts);
  if (!ok2) fatalexit(kExitEmptyFile, cs.raw[kL2File].fname);
  s1 = VarStats(n[kL1File]);
  s2 = VarStats(n[kL2File]);
  sums.assign(nv(), 0.0);
  means.assign(nv(), 0.0);
  records.reserve(50 * (nv() > 0 ? nv() : 1));
  while (ok1 && ok2) {
    // 7.1 Level-1 records without a unit and units without records are passed over.
    int c;
    while ((c = cmpid(numeric, r1->rd.ids.s[0], r2->rd.ids.s[0])) != 0) {
      if (c < 0) ok1 = r1->next(sts);
      else ok2 = next2(sts);
      if (!ok1 || !ok2) break;
    }
    if (!ok1 || !ok2) break;
    const RecordIds unit = r2->rd.ids;
    const long row = rows.find(idkey(numeric, unit.s[1]));
    const long col = row < 0 ? -1 : cols.find(idkey(numeric, unit.s[2]));
    const int32_t count = unitrecords(sts, unit, row, col);
    if (count > 0) writeblock(scratch, unit, count, row, col);
    if (ok1) ok2 = next2(sts);
  }
  // The rest of either file is read for its order only: a record out of order there would have
  // been passed over unmatched.
  while (ok1) ok1 = r1->next(sts);
  while (ok2) ok2 = r2->next(sts);
  closerawfile(kL1File);
  closerawfile(kL2File);
  // 8. Nothing left.
  if (buildstate.N2 == 0) {
    both(sts, "No groups left for analysis\n");
    fatalexit(kExitMessage);
  }
}

// 9. Rows and columns without a stored record leave the tables (a row whose units lost every
// record to unknown columns too: no unit points to it); 10. means and the level-1 table.
void Build::settle(FILE* sts) {
  BuildState& bs = buildstate;
  std::vector<char> keep(rows.size());
  for (size_t k = 0; k < rows.size(); ++k) keep[k] = rows.used[k] > 0;
  rows.keepif(keep, &rowat);
  keep.assign(cols.size(), 0);
  for (size_t k = 0; k < cols.size(); ++k) keep[k] = cols.used[k] > 0;
  cols.keepif(keep, &colat);
  bs.Nrow = static_cast<long>(rows.size());
  bs.Ncol = static_cast<long>(cols.size());
  s1.meansbycount();
  s2.meansover(static_cast<double>(bs.N2));
  sr = VarStats(n[kRowFile]);
  sc = VarStats(n[kColFile]);
  for (size_t k = 0; k < rows.size(); ++k)
    for (int v = 0; v < n[kRowFile]; ++v) sr.add(static_cast<size_t>(v), rows.values(k)[v]);
  for (size_t k = 0; k < cols.size(); ++k)
    for (int v = 0; v < n[kColFile]; ++v) sc.add(static_cast<size_t>(v), cols.values(k)[v]);
  sr.meansover(static_cast<double>(bs.Nrow));
  sc.meansover(static_cast<double>(bs.Ncol));
  printboth(sts, kL1File, s1, bs.names[kL1File]);
}

// 11. The header, the grand means and the row and column tables; 12. the unit blocks.
void Build::write(FILE*, FILE* out, FILE* scratch) {
  const MdmCreateSettings& cs = createsettings;
  const BuildState& bs = buildstate;
  const bool numeric = cs.numericids != 0;
  const long units[kBuildFiles] = {bs.N1, bs.N2, bs.Nrow, bs.Ncol};
  // Missing level-1 data are always deleted when the file is made.
  const MdmHeaderValues h = crossbuildheader(ProgramId::veqzuk, n, units, bs.names, true, bs.maxunitsize);
  writemdmheader(out, ProgramId::veqzuk, h);
  writemdmdoubles(out, s1.mean, nv());
  writemdmdoubles(out, s2.mean, static_cast<size_t>(n[kL2File]));
  writemdmdoubles(out, sr.mean, static_cast<size_t>(n[kRowFile]));
  writemdmdoubles(out, sc.mean, static_cast<size_t>(n[kColFile]));
  for (const RecordIds& id : rows.ids) writemdmid(out, numeric, loadnumid(id.s[0]), id.s[0]);
  writemdmdoubles(out, rows.vals, rows.vals.size());
  for (const RecordIds& id : cols.ids) writemdmid(out, numeric, loadnumid(id.s[0]), id.s[0]);
  writemdmdoubles(out, cols.vals, cols.vals.size());
  copyblocks(out, scratch);
}

// 12. The unit blocks, their row and column indexes those of the final tables.
void Build::copyblocks(FILE* out, FILE* scratch) {
  const bool numeric = createsettings.numericids != 0;
  if (std::fflush(scratch) != 0 || std::fseek(scratch, 0, SEEK_SET) != 0) fatalexit(kExitTempFile);
  MdmReader rd(scratch, "");
  std::vector<unsigned char> rest;
  int32_t count = 0;
  const size_t tail = static_cast<size_t>(IdWidth(numeric)) + static_cast<size_t>(n[kL2File]) * sizeof(double);
  while (readunitcount(scratch, count)) {
    checkinterrupt();
    const int32_t row = rowat[static_cast<size_t>(rd.i32())];
    const int32_t col = colat[static_cast<size_t>(rd.i32())];
    rest.resize(nv() * sizeof(double) * (static_cast<size_t>(count) + 1) + tail);
    rd.bytes(rest.data(), rest.size());
    put_i32(out, count);
    put_i32(out, row);
    put_i32(out, col);
    put_bytes(out, rest.data(), rest.size());
  }
}

// 13. The other tables.
void Build::after(FILE* sts) {
  const BuildState& bs = buildstate;
  printboth(sts, kL2File, s2, bs.names[kL2File]);
  printboth(sts, kRowFile, sr, bs.names[kRowFile]);
  printboth(sts, kColFile, sc, bs.names[kColFile]);
}

}  // namespace

void makemdm() {
  Build b;
  runbuildsteps(b, kStsName);
}

void runbuild() {
  // An MDM file named on the command line replaces the template's.
  takebuildsettings(runfiles.templatename, runfiles.mdmname, readmdmtemplate, rawdatadialog);
  makemdm();
  const BuildState& bs = buildstate;
  const BuildTally tally[] = {{"level-1", bs.N1, 0},
                              {"level-2", bs.N2, bs.l2deleted},
                              {"row", bs.Nrow, bs.rowdeleted},
                              {"column", bs.Ncol, bs.coldeleted}};
  printbuildtally(tally);
  fatalexit(kExitOk);
}

}  // namespace veqzuk
