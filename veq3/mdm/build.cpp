#include "veq3/mdm/build.h"

#include <strings.h>

#include <cctype>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "common/io/binio.h"
#include "common/run/fatal.h"
#include "common/run/interrupt.h"
#include "common/io/names.h"
#include "common/io/outfiles.h"
#include "common/rawdata/rawfile.h"
#include "common/mdm/buildkit.h"
#include "common/mdm/crossbuild.h"
#include "common/mdm/buildrecipe.h"
#include "common/mdm/idrecords.h"
#include "common/mdm/leveltable.h"
#include "common/mdm/mdmfile.h"
#include "common/rawdata/rawkinds.h"
#include "common/rawdata/rawreaders.h"
#include "common/rawdata/stattransfer.h"
#include "common/report/report.h"
#include "common/run/runinit.h"
#include "common/run/scratch.h"
#include "common/report/strfmt.h"
#include "veq3/mdm/mdmfile.h"
#include "veq3/mdm/rawdialog.h"
#include "veq3/mdm/template.h"
#include "veq3/model/runstate.h"

namespace veq3 {

using namespace veq;

BuildCounts buildcounts;

namespace {


// The level-3 table: IDs, rows of n3 values, level-2 units per level-3 unit; character IDs meet
// by their text in any case.
using Level3Table = LevelTable;

void readlevelgroup(Level3Table& t, int n3, FILE* sts) {
  const bool numeric = createsettings.numericids != 0;
  IdRecordReader rd(kL3File, 1, n3, createsettings.rawkind, createsettings.numericids);
  t.nv = n3;
  t.bytext = true;
  t.ids.reserve(500);
  t.vals.reserve(500 * static_cast<size_t>(n3));
  int r;
  while ((r = rd.next()) == 0) {
    if (missingids(numeric, rd.ids, 1, missingval)) continue;
    if (!t.ids.empty() && cmpid(numeric, rd.ids.s[0], t.ids.back().s[0]) < 0) {
      both(sts, strfmt("\nThe level-%d file is not sorted!\n", 3));
      both(sts, "ID " + showid(numeric, rd.ids.s[0], false) + "\n");
      fatalexit(kExitMessage);
    }
    t.ids.push_back(rd.ids);
    t.vals.insert(t.vals.end(), rd.values.begin(), rd.values.begin() + n3);
  }
  if (r == 10) {
    std::printf("problem at line %ld\n", static_cast<long>(t.ids.size()));
    fatalexit(kExitMessage);
  }
  closerawfile(kL3File);
  buildcounts.l3deleted += t.dropmissing(rawmissing(&ismissingcode));
}

std::vector<VarName13>& levelnames(int level, int n) {
  static const char* const icpt[3] = {"INTRCPT1", "INTRCPT2", "INTRCPT3"};
  auto& list = mdm.names[level];
  if (list.empty()) list.push_back(makename(icpt[level], 8));
  if (static_cast<int>(list.size()) < n + 1) list.resize(static_cast<size_t>(n) + 1, blankname);
  list.resize(static_cast<size_t>(n) + 1);
  return list;
}

}  // namespace

int buildnvars(int level) { return chosenvars(level); }

namespace {

// One build: the counts, the level-3 table, the level-1 and level-2 readers with their order
// checks, the unit blocks and what the merge gathers.
struct Build {
  int n1 = 0, n2 = 0, n3 = 0;
  Level3Table l3;
  std::optional<IdRecordReader> r1, r2;
  RecordIds last1{}, last2{};
  bool have1 = false, have2 = false;
  bool ok1 = false, ok2 = false;  // a level-1, a level-2 record at hand
  FILE* sts = nullptr;
  FILE* out = nullptr;
  UnitBlockWriter blocks;
  VarStats s1{0}, s2{0}, s3{0};
  std::vector<double> records, means, run;
  UnitBlock block;
  long N1 = 0, N2 = 0, N3 = 0;
  int maxunitsize = 0;
  bool reported = false;
  std::string lastreported;

  size_t nv() const { return static_cast<size_t>(n1); }
  // The steps of the shared recipe.
  void before();
  void pass(FILE* stats, FILE* scratch);
  void settle(FILE* stats);
  void write(FILE* stats, FILE* mdmfile, FILE* scratch);
  void after(FILE*) {}
  long extramessages() const { return buildcounts.extramessages; }

  void refusals();
  void sortcheck(int level, const RecordIds& p, RecordIds& last, bool& have);
  bool read1();
  bool read2();
  void firstrecords();
  void takeunit(const RecordIds& unit);
  void merge();
  void header();
};

// 1.-2. Counts and refusals.
void Build::refusals() {
  static const char* const none[3] = {"", "level-2", "level-3"};
  int n[3];
  crossbuildcounts(none, kStsName, n, 3);
  n1 = n[kL1File];
  n2 = n[kL2File];
  n3 = n[kL3File];
}

// Both files must be sorted by (level-3 ID, level-2 ID); a pair smaller than the one before it
// would let the merge pass over units and records unnoticed, so it ends the build.
void Build::sortcheck(int level, const RecordIds& p, RecordIds& last, bool& have) {
  const bool numeric = createsettings.numericids != 0;
  if (missingids(numeric, p, 2, missingval)) return;
  if (have && cmpids(numeric, p, last, 2) < 0) {
    both(sts, strfmt("\nThe level-%d file is not sorted!\n", level));
    both(sts, "ID " + showid(numeric, p.s[0], false) + " " + showid(numeric, p.s[1], false) + "\n");
    fatalexit(kExitMessage);
  }
  last = p;
  have = true;
}

bool Build::read1() {
  const bool numeric = createsettings.numericids != 0;
  for (;;) {
    const int r = r1->next();
    if (r != 0) return false;
    if (missingids(numeric, r1->ids, 2, missingval)) continue;
    sortcheck(1, r1->ids, last1, have1);
    return true;
  }
}

bool Build::read2() {
  const bool numeric = createsettings.numericids != 0;
  for (;;) {
    const int r = r2->next();
    if (r != 0) return false;
    if (missingids(numeric, r2->ids, 2, missingval)) continue;
    sortcheck(2, r2->ids, last2, have2);
    if (anymissing(r2->values.data(), static_cast<size_t>(n2), rawmissing(&ismissingcode))) {
      buildcounts.l2deleted += 1;
      continue;
    }
    return true;
  }
}

// 6. The first level-1 record and the first acceptable level-2 record.
void Build::firstrecords() {
  const MdmCreateSettings& cs = createsettings;
  r1.emplace(kL1File, 2, n1, cs.rawkind, cs.numericids);
  r2.emplace(kL2File, 2, n2, cs.rawkind, cs.numericids);
  ok1 = read1();
  if (!ok1) fatalexit(kExitEmptyFile, cs.raw[kL1File].fname);
  ok2 = read2();
  if (!ok2) fatalexit(kExitEmptyFile, cs.raw[kL2File].fname);
}

// 8.2-8.6 The level-1 records of a unit, their missing values, its level-3 unit and its block.
void Build::takeunit(const RecordIds& unit) {
  const MdmCreateSettings& cs = createsettings;
  const bool numeric = cs.numericids != 0;
  records.clear();
  while (ok1 && cmpids(numeric, r1->ids, unit, 2) == 0) {
    const double* v = r1->values.data();
    records.insert(records.end(), v, v + n1);
    // The records after it that repeat its ID characters, read as runs.
    for (size_t k = IdRecordReader::kRunCases; k == IdRecordReader::kRunCases;) {
      k = r1->nextrun(run);
      records.insert(records.end(), run.begin(), run.begin() + static_cast<std::ptrdiff_t>(k * nv()));
    }
    ok1 = read1();
  }
  // A record without variables counts as all missing: the unit keeps none.
  size_t nrec = n1 > 0 ? records.size() / nv() : 0;
  // 8.3 ASCII missing-value codes; 8.4 records with missing values.
  if (cs.rawkind == kRawAscii && cs.missingflag) applymisscodes(records, nv(), cs.l1misscodes);
  // A value of the raw data that counts as missing: the missing-value code itself.
  nrec = dropmissingrecords(records, nrec, nv(), cs, sts, ismissingcode);
  if (nrec == 0) {
    // 8.6 A unit without records.
    std::fprintf(sts, "Level-2 group %s has inadequate data\n", showid(numeric, unit.s[1], true).c_str());
    buildcounts.extramessages += 1;
    return;
  }
  // 8.5 The unit's level-3 unit.
  const long u = l3.find(numeric, unit.s[0]);
  if (u < 0) {
    const std::string key = numeric ? showid(true, unit.s[0], true) : idmatchkey(unit.s[0]);
    if (!reported || key != lastreported) {
      std::fprintf(sts, " Group %s not in level-3 file.\n", showid(numeric, unit.s[0], true).c_str());
      buildcounts.extramessages += 1;
      reported = true;
      lastreported = key;
    }
    return;
  }
  l3.used[static_cast<size_t>(u)] += 1;
  unitmeans(records, nrec, nv(), s1, means, ismissingcode);
  for (int v = 0; v < n2; ++v) s2.add(static_cast<size_t>(v), r2->values[static_cast<size_t>(v)]);
  if (static_cast<int>(nrec) > maxunitsize) maxunitsize = static_cast<int>(nrec);
  block.begin(static_cast<int32_t>(nrec));
  block.f64s(means.data(), nv());
  block.f64s(records.data(), nrec * nv());
  block.id(numeric, loadnumid(unit.s[0]), unit.s[0]);
  block.id(numeric, loadnumid(unit.s[1]), unit.s[1]);
  block.f64s(r2->values.data(), static_cast<size_t>(n2));
  blocks.write(block);
  N1 += static_cast<long>(nrec);
  N2 += 1;
  if (N1 > 2147483647L) fatalexit(kExitMessage, "More than 2147483647 level-1 records cannot be kept in an MDM file.");
}

// 7. The unit blocks: straight into the MDM file when it can be created now, behind room for a
// header of every level-3 unit read; else through a scratch file, and the MDM file is opened (or
// refused) when the blocks are done. 8. The merge.
void Build::merge() {
  const MdmCreateSettings& cs = createsettings;
  const bool numeric = cs.numericids != 0;
  out = tryopenoutput(cs.mdmname, "wb");
  blocks.start(out, mdmheadersize(n1, n2, n3, static_cast<long>(l3.ids.size()), numeric));
  s1 = VarStats(n1);
  s2 = VarStats(n2);
  records.reserve(50 * static_cast<size_t>(n1 > 0 ? n1 : 1));
  means.assign(nv(), 0.0);
  while (ok1 && ok2) {
    // 8.1 Align the two files on one ID pair.
    int c;
    while ((c = cmpids(numeric, r1->ids, r2->ids, 2)) != 0) {
      if (c < 0) ok1 = read1();
      else ok2 = read2();
      if (!ok1 || !ok2) break;
    }
    if (!ok1 || !ok2) break;
    takeunit(r2->ids);
  }
  // 9. Nothing to write.
  if (N2 == 0) {
    both(sts, "No groups left for analysis\n");
    fatalexit(kExitMessage);
  }
}

// 10. Level-3 units without level-2 units leave the table; 11.-12. grand means and the level-1
// table.
void Build::settle(FILE*) {
  std::vector<char> keep(l3.size(), 0);
  for (size_t k = 0; k < l3.size(); ++k) keep[k] = l3.used[k] > 0 ? 1 : 0;
  l3.keepif(keep);
  N3 = static_cast<long>(l3.ids.size());
  auto& names1 = levelnames(0, n1);
  (void)levelnames(1, n2);
  (void)levelnames(2, n3);
  s1.meansbycount();
  s1.print(stdout, 1, names1);
  s1.print(sts, 1, names1);
  s2.meansover(static_cast<double>(N2));
  s3 = VarStats(n3);
  for (long k = 0; k < N3; ++k)
    for (int v = 0; v < n3; ++v) s3.add(static_cast<size_t>(v), l3.vals[static_cast<size_t>(k) * static_cast<size_t>(n3) + static_cast<size_t>(v)]);
  s3.meansover(static_cast<double>(N3));
}

// 13. The header.
void Build::header() {
  const MdmCreateSettings& cs = createsettings;
  const bool numeric = cs.numericids != 0;
  counts.n1 = n1;
  counts.n2 = n2;
  counts.n3 = n3;
  counts.N1 = static_cast<int>(N1);
  counts.N2 = static_cast<int>(N2);
  counts.N3 = static_cast<int>(N3);
  mdm.missingflag = cs.missingflag;
  mdm.deletenow = cs.deletenow;
  mdm.mdmtype = cs.mdmtype;
  mdm.rawdatatype = cs.rawkind;
  mdm.numericids = cs.numericids;
  mdm.maxunitsize = maxunitsize;
  for (int l = 0; l < 3; ++l) mdm.rawfilenames[l] = cs.raw[l].fname;
  mdm.grandmeans[0] = s1.mean;
  mdm.grandmeans[1] = s2.mean;
  mdm.grandmeans[2] = s3.mean;
  mdm.l3idnum.clear();
  mdm.l3idchar.clear();
  for (const auto& p : l3.ids) {
    if (numeric) mdm.l3idnum.push_back(loadnumid(p.s[0]));
    else mdm.l3idchar.push_back(std::string(p.s[0], 12));
  }
  mdm.l3data = l3.vals;
}

// 13.-14. The header with the unit blocks behind it; the level-2 and level-3 tables.
void Build::write(FILE*, FILE*, FILE*) {
  header();
  closerawfile(kL1File);
  closerawfile(kL2File);
  if (!out) out = openoutput(createsettings.mdmname, "wb");
  blocks.finish(out, [](FILE* fp) { writemdmheader(fp); }, true);
  s2.print(stdout, 2, mdm.names[1]);
  s2.print(sts, 2, mdm.names[1]);
  s3.print(stdout, 3, mdm.names[2]);
  s3.print(sts, 3, mdm.names[2]);
}

// 1.-4. Counts, refusals and the working state.
void Build::before() {
  refusals();
  buildcounts = BuildCounts{};
  counts.N1 = counts.N2 = counts.N3 = 0;
}

// 5. The level-3 file; 6.-9. the merge of the level-1 and level-2 files.
void Build::pass(FILE* stats, FILE*) {
  sts = stats;
  readlevelgroup(l3, n3, sts);
  l3.used.assign(l3.ids.size(), 0);
  l3.reindex(createsettings.numericids != 0);
  firstrecords();
  merge();
}

}  // namespace

// The unit blocks go straight into the MDM file the merge opens where it can (no scratch file).
void makemdm() {
  Build b;
  BuildRecipe r = buildsteps(b, kStsName);
  r.scratch = false;
  r.output = [&] { return b.out; };
  runbuildrecipe(r);
}

void runbuild() {
  takebuildsettings(runfiles.templatejob ? runfiles.templatename : std::string(), std::string(), readmdmtemplate,
                    rawdatadialog);
  makemdm();
  const BuildTally tally[] = {{"level-1", static_cast<long>(counts.N1), 0},
                              {"level-2", static_cast<long>(counts.N2), static_cast<long>(buildcounts.l2deleted)},
                              {"level-3", static_cast<long>(counts.N3), static_cast<long>(buildcounts.l3deleted)}};
  printbuildtally(tally, 6);
  fatalexit(kExitOk);
}

}  // namespace veq3
