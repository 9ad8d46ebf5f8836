#include "veq4/mdm/build.h"

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "common/io/binio.h"
#include "common/io/names.h"
#include "common/io/outfiles.h"
#include "common/mdm/buildkit.h"
#include "common/mdm/crossbuild.h"
#include "common/mdm/buildrecipe.h"
#include "common/mdm/idrecords.h"
#include "common/mdm/leveltable.h"
#include "common/mdm/headerlayout.h"
#include "common/mdm/mdmfile.h"
#include "common/rawdata/rawfile.h"
#include "common/rawdata/rawkinds.h"
#include "common/rawdata/rawreaders.h"
#include "common/rawdata/stattransfer.h"
#include "common/report/strfmt.h"
#include "common/run/fatal.h"
#include "common/run/interrupt.h"
#include "common/run/runinit.h"
#include "common/run/scratch.h"
#include "common/base/version.h"
#include "veq4/mdm/rawdialog.h"
#include "veq4/mdm/template.h"

namespace veq4 {

using namespace veq;

BuildRequest buildrequest;
BuildState buildstate;

void resetbuildstate() { buildstate = BuildState{}; }

void initnames(int level, int n) {
  static const char* const icpt[kBuildFiles] = {"INTRCPT1", "INTRCPT2", "INTRCPT3", "INTRCPT4"};
  buildstate.names[level].assign(static_cast<size_t>(n) + 1, blankname);
  buildstate.names[level][0] = makename(icpt[level], 8);
}

namespace {


// A raw file out of order: the file and its record are named and the build ends, since the
// merge would pass over units or nest them wrongly.
[[noreturn]] void notsorted(FILE* sts, int level, long record) {
  both(sts, strfmt("\nThe level-%d file is not sorted!\n", level + 1));
  both(sts, strfmt("Record %ld of %s comes before the record above it.\n", record,
                   createsettings.raw[level].fname.c_str()));
  fatalexit(kExitMessage);
}

// A table of higher-level units read whole, in ID order: per unit its IDs (slot 0 the level-4
// ID; the level-3 table also slot 1, its own ID), its values and the units found under it
// (level-3 units of a level-4 unit, level-2 units of a level-3 unit).
using UnitTable = veq::LevelTable;

// Reads the level-3 or level-4 file whole: sorted by its IDs (a record before the one above it
// ends the build), numeric IDs equal to the missing code dropped, units with a missing value
// (ASCII: a blank field) deleted and counted.
void readlevelgroup(int level, UnitTable& t, FILE* sts, long& deleted) {
  const bool numeric = createsettings.numericids != 0;
  t.nids = level == kL4File ? 1 : 2;
  IdRecordReader rd(level, t.nids, t.nv, createsettings.rawkind, numeric);
  RecordIds last{};
  bool have = false;
  long records = 0;
  int r;
  while ((r = rd.next()) == 0) {
    ++records;
    if (missingids(numeric, rd.ids, t.nids, missingval)) continue;
    normrecordids(numeric, rd.ids, t.nids);
    if (have && cmpids(numeric, rd.ids, last, t.nids) < 0) notsorted(sts, level, records);
    last = rd.ids;
    have = true;
    t.ids.push_back(rd.ids);
    t.vals.insert(t.vals.end(), rd.values.begin(), rd.values.begin() + t.nv);
  }
  if (r == 10) fatalexit(kExitEof, createsettings.raw[level].fname + strfmt(" (record %ld)", records + 1));
  checkcomplete(level, records);
  closerawfile(level);
  t.used.assign(t.ids.size(), 0);
  deleted += t.dropmissing(rawmissing(&ismissing));
}

// The level-1 and level-2 files read in step: each record carries (level-4, level-3, level-2)
// IDs; records with a missing numeric ID are passed over, the order is checked.
struct MergeReader {
  IdRecordReader rd;
  int level;
  FILE* sts;
  RecordIds last{};
  bool have = false;
  long records = 0;
  MergeReader(int lv, int nv, FILE* s)
      : rd(lv, 3, nv, createsettings.rawkind, createsettings.numericids != 0), level(lv), sts(s) {}
  bool next() {
    const bool numeric = createsettings.numericids != 0;
    for (;;) {
      const int r = rd.next();
      if (r != 0) {
        if (r == 10) fatalexit(kExitEof, createsettings.raw[level].fname + strfmt(" (record %ld)", records + 1));
        checkcomplete(level, records);
        return false;
      }
      ++records;
      if (missingids(numeric, rd.ids, 3, missingval)) continue;
      normrecordids(numeric, rd.ids, 3);
      if (have && cmpids(numeric, rd.ids, last, 3) < 0) notsorted(sts, level, records);
      last = rd.ids;
      have = true;
      return true;
    }
  }
};

// A level-1 record with a missing value: ASCII a blank field or its variable's declared code,
// other kinds a missing datum.
bool l1missing(const double* v, int n) {
  const MdmCreateSettings& cs = createsettings;
  for (int k = 0; k < n; ++k) {
    if (cs.rawkind == kRawAscii) {
      if (v[k] == missingval) return true;
      if (cs.missingflag && static_cast<size_t>(k) < cs.l1misscodes.size() && v[k] == cs.l1misscodes[static_cast<size_t>(k)])
        return true;
    } else if (ismissing(v[k])) {
      return true;
    }
  }
  return false;
}

void writeid(FILE* fp, bool numeric, const char* slot) { writemdmid(fp, numeric, loadnumid(slot), slot); }

}  // namespace

namespace {

// One build: the counts, the level-3 and level-4 tables, the level-1 and level-2 readers, and
// what the merge gathers (the unit block, the statistics, the totals).
struct Build {
  int n[kBuildFiles] = {};
  UnitTable l3, l4;
  std::optional<MergeReader> r1, r2;
  bool ok1 = false, ok2 = false;  // a level-1, a level-2 record at hand
  VarStats s1{0}, s2{0}, s3{0}, s4{0};
  std::vector<double> records, sums, means;
  UnitBlock block;
  long N1 = 0, N2 = 0;

  size_t nv1() const { return static_cast<size_t>(n[kL1File]); }
  size_t nv2() const { return static_cast<size_t>(n[kL2File]); }
  void before() { refusals(); }
  void refusals();
  void tables(FILE* sts);
  bool read1();
  bool read2();
  void takeunit(FILE* sts, FILE* scratch);
  void pass(FILE* sts, FILE* scratch);
  void settle(FILE* sts);
  void write(FILE* sts, FILE* out, FILE* scratch);
  void after(FILE* sts) const;
  long extramessages() const { return static_cast<long>(buildstate.extramessages); }
};

// Counts and refusals.
void Build::refusals() {
  BuildState& bs = buildstate;
  static const char* const none[kBuildFiles] = {"", "level 2", "level 3", "level 4"};
  crossbuildcounts(none, kStsName, n, kBuildFiles);
  for (int l = 0; l < kBuildFiles; ++l) {
    bs.nvars[l] = n[l];
    bs.nunits[l] = 0;
    if (static_cast<int>(bs.names[l].size()) < n[l] + 1) bs.names[l].resize(static_cast<size_t>(n[l]) + 1, blankname);
    if (bs.names[l].empty()) initnames(l, n[l]);
    bs.names[l].resize(static_cast<size_t>(n[l]) + 1);
  }
  bs.l2deleted = bs.l3deleted = bs.l4deleted = bs.extramessages = 0;
  bs.maxunitsize = 0;
}

// The level-3 and level-4 files, whole.
void Build::tables(FILE* sts) {
  BuildState& bs = buildstate;
  const bool numeric = createsettings.numericids != 0;
  l3.nv = n[kL3File];
  l4.nv = n[kL4File];
  readlevelgroup(kL3File, l3, sts, bs.l3deleted);
  readlevelgroup(kL4File, l4, sts, bs.l4deleted);
  // Level-3 units of a level-4 unit that is not in the level-4 file leave without a message.
  std::vector<char> keep(l3.size(), 1);
  for (size_t k = 0; k < l3.size(); ++k) {
    const long u = l4.findsorted(numeric, l3.ids[k]);
    if (u < 0) keep[k] = 0;
  }
  l3.keepif(keep);
}

// The next level-1 record without missing values.
bool Build::read1() {
  while (r1->next()) {
    if (!l1missing(r1->rd.values.data(), n[kL1File])) return true;
    if (!createsettings.missingflag) {
      both(r1->sts, "There are missing data at level-1. Unable to continue.\n");
      fatalexit(kExitMessage);
    }
  }
  return false;
}

// The next level-2 record without missing values (ASCII: without a blank field).
bool Build::read2() {
  while (r2->next()) {
    if (!anymissing(r2->rd.values.data(), nv2(), rawmissing(&ismissing))) return true;
    buildstate.l2deleted += 1;
  }
  return false;
}

// The level-1 records of the level-2 record at hand, and the unit block they make.
void Build::takeunit(FILE* sts, FILE* scratch) {
  const bool numeric = createsettings.numericids != 0;
  BuildState& bs = buildstate;
  const size_t nv = nv1();
  const int n2 = n[kL2File];
  const RecordIds unit = r2->rd.ids;
  records.clear();
  size_t count = 0;
  while (ok1 && cmpids(numeric, r1->rd.ids, unit, 3) == 0) {
    records.insert(records.end(), r1->rd.values.begin(), r1->rd.values.begin() + n[kL1File]);
    ++count;
    ok1 = read1();
  }
  // The unit's level-3 unit, by its (level-4, level-3) pair: level-3 IDs that restart in
  // every level-4 unit are told apart.
  const long u = l3.findsorted(numeric, unit);
  if (u < 0) {
    const std::string shown = numeric ? showid(true, unit.s[1], true) : std::string(unit.s[1]);
    std::fprintf(sts, " Group %s not in level-3 file.\n", shown.c_str());
    bs.extramessages += 1;
    return;
  }
  l3.used[static_cast<size_t>(u)] += 1;
  std::fill(sums.begin(), sums.end(), 0.0);
  for (size_t rr = 0; rr < count; ++rr)
    for (size_t k = 0; k < nv; ++k) {
      const double v = records[rr * nv + k];
      sums[k] += v;
      s1.add(k, v);
    }
  for (size_t k = 0; k < nv; ++k) means[k] = sums[k] / static_cast<double>(count);
  for (int v = 0; v < n2; ++v) s2.add(static_cast<size_t>(v), r2->rd.values[static_cast<size_t>(v)]);
  if (static_cast<int>(count) > bs.maxunitsize) bs.maxunitsize = static_cast<int>(count);
  block.begin(static_cast<int32_t>(count));
  block.f64s(means.data(), nv);
  block.f64s(records.data(), count * nv);
  block.id(numeric, loadnumid(unit.s[2]), unit.s[2]);
  block.id(numeric, loadnumid(unit.s[1]), unit.s[1]);
  block.f64s(r2->rd.values.data(), static_cast<size_t>(n2));
  block.writeto(scratch);
  N1 += static_cast<long>(count);
  N2 += 1;
  if (N1 > 2147483647L) fatalexit(kExitMessage, "More than 2147483647 level-1 records cannot be kept in an MDM file.");
}

// The tables, the first level-1 and level-2 records, and the merge on (level-4, level-3,
// level-2) IDs.
void Build::pass(FILE* sts, FILE* scratch) {
  const MdmCreateSettings& cs = createsettings;
  const bool numeric = cs.numericids != 0;
  tables(sts);
  r1.emplace(kL1File, n[kL1File], sts);
  r2.emplace(kL2File, n[kL2File], sts);
  ok1 = read1();
  if (!ok1) fatalexit(kExitEmptyFile, cs.raw[kL1File].fname);
  ok2 = read2();
  if (!ok2) fatalexit(kExitEmptyFile, cs.raw[kL2File].fname);
  s1 = VarStats(n[kL1File]);
  s2 = VarStats(n[kL2File]);
  records.reserve(50 * (nv1() > 0 ? nv1() : 1));
  sums.assign(nv1(), 0.0);
  means.assign(nv1(), 0.0);
  while (ok1 && ok2) {
    checkinterrupt();
    const int c = cmpids(numeric, r1->rd.ids, r2->rd.ids, 3);
    if (c < 0) {
      // A level-1 record of a level-2 unit that is not in the level-2 file.
      ok1 = read1();
    } else if (c > 0) {
      // A level-2 record without level-1 records makes no unit.
      ok2 = read2();
    } else {
      takeunit(sts, scratch);
    }
  }
  // The records after the last unit are read too: their order and the file's end are checked
  // over the whole file, so that a level-2 file sorted the wrong way (its first unit the last
  // one to match) is refused rather than cut to a few units.
  while (r2->next()) {
  }
  while (r1->next()) {
  }
  if (N2 == 0) {
    both(sts, "No groups left for analysis\n");
    fatalexit(kExitMessage);
  }
}

// Level-3 units without level-2 units leave, and then level-4 units without level-3 units; the
// statistics of every level.
void Build::settle(FILE*) {
  const bool numeric = createsettings.numericids != 0;
  BuildState& bs = buildstate;
  std::vector<char> keep(l3.size(), 1);
  for (size_t k = 0; k < l3.size(); ++k) keep[k] = l3.used[k] > 0;
  l3.keepif(keep);
  for (size_t k = 0; k < l3.size(); ++k) l4.used[static_cast<size_t>(l4.findsorted(numeric, l3.ids[k]))] += 1;
  std::vector<char> keep4(l4.size(), 1);
  for (size_t k = 0; k < l4.size(); ++k) keep4[k] = l4.used[k] > 0;
  l4.keepif(keep4);
  const long N3 = static_cast<long>(l3.size()), N4 = static_cast<long>(l4.size());
  s1.meansbycount();
  s2.meansover(static_cast<double>(N2));
  s3 = VarStats(l3.nv);
  s4 = VarStats(l4.nv);
  for (size_t k = 0; k < l3.size(); ++k)
    for (int v = 0; v < l3.nv; ++v) s3.add(static_cast<size_t>(v), l3.values(k)[v]);
  for (size_t k = 0; k < l4.size(); ++k)
    for (int v = 0; v < l4.nv; ++v) s4.add(static_cast<size_t>(v), l4.values(k)[v]);
  s3.meansover(static_cast<double>(N3));
  s4.meansover(static_cast<double>(N4));
  bs.nunits[0] = N1;
  bs.nunits[1] = N2;
  bs.nunits[2] = N3;
  bs.nunits[3] = N4;
  closerawfile(kL1File);
  closerawfile(kL2File);
}

// The MDM file: header, grand means, level-3 and level-4 tables, count table, unit blocks.
void Build::write(FILE*, FILE* out, FILE* scratch) {
  const MdmCreateSettings& cs = createsettings;
  const BuildState& bs = buildstate;
  const bool numeric = cs.numericids != 0;
  const VarStats* stats[kBuildFiles] = {&s1, &s2, &s3, &s4};
  MdmHeaderValues h = newmdmheader(ProgramId::veq4);
  for (int l = 0; l < kBuildFiles; ++l) {
    h.setnvar(l, n[l]);
    h.setnrec(l, static_cast<int32_t>(bs.nunits[l]));
    h.names[l] = bs.names[l];
    h.paths[l] = cs.raw[l].fname;
  }
  h.set(MdmField::missingflag, cs.missingflag);
  h.set(MdmField::deletenow, 1);  // records with missing values never reach the file
  h.set(MdmField::mdmtype, cs.mdmtype);
  h.set(MdmField::rawdatatype, numeric ? -cs.rawkind : cs.rawkind);
  h.set(MdmField::maxunitsize, bs.maxunitsize);
  writemdmheader(out, ProgramId::veq4, h);
  for (int l = 0; l < kBuildFiles; ++l) writemdmdoubles(out, stats[l]->mean, static_cast<size_t>(n[l]));
  for (size_t k = 0; k < l3.size(); ++k) writeid(out, numeric, l3.ids[k].s[0]);
  for (size_t k = 0; k < l3.size(); ++k) writeid(out, numeric, l3.ids[k].s[1]);
  writemdmdoubles(out, l3.vals, l3.vals.size());
  for (size_t k = 0; k < l4.size(); ++k) writeid(out, numeric, l4.ids[k].s[0]);
  writemdmdoubles(out, l4.vals, l4.vals.size());
  for (size_t k = 0; k < l4.size(); ++k) put_i32(out, static_cast<int32_t>(l4.used[k]));
  for (size_t k = 0; k < l3.size(); ++k) put_i32(out, static_cast<int32_t>(l3.used[k]));
  copyunitblocks(scratch, out, true);
}

// The tables of every level.
void Build::after(FILE* sts) const {
  const VarStats* stats[kBuildFiles] = {&s1, &s2, &s3, &s4};
  for (int l = 0; l < kBuildFiles; ++l) {
    stats[l]->print(stdout, l + 1, buildstate.names[l]);
    stats[l]->print(sts, l + 1, buildstate.names[l]);
  }
}

}  // namespace

void makemdm() {
  Build b;
  runbuildsteps(b, kStsName);
}

void runbuild() {
  registerrawreaders();
  if (!buildrequest.templatepath.empty()) readmdmtemplate(buildrequest.templatepath);
  else rawdatadialog();
  if (!buildrequest.mdmname.empty()) createsettings.mdmname = buildrequest.mdmname;
  makemdm();
  const BuildState& bs = buildstate;
  const BuildTally tally[kBuildFiles] = {{"level-1", bs.nunits[kL1File], 0},
                                         {"level-2", bs.nunits[kL2File], bs.l2deleted},
                                         {"level-3", bs.nunits[kL3File], bs.l3deleted},
                                         {"level-4", bs.nunits[kL4File], bs.l4deleted}};
  printbuildtally(tally);
  fatalexit(kExitOk);
}

}  // namespace veq4
