#include "zuk2/mdm/build.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

#include "common/io/binio.h"
#include "common/io/names.h"
#include "common/io/outfiles.h"
#include "common/mdm/buildkit.h"
#include "common/mdm/crossbuild.h"
#include "common/mdm/crossheader.h"
#include "common/mdm/buildrecipe.h"
#include "common/mdm/idrecords.h"
#include "common/mdm/leveltable.h"
#include "common/mdm/headerlayout.h"
#include "common/mdm/mdmfile.h"
#include "common/rawdata/rawfile.h"
#include "common/rawdata/rawkinds.h"
#include "common/rawdata/rawreaders.h"
#include "common/rawdata/stattransfer.h"
#include "common/report/report.h"
#include "common/report/strfmt.h"
#include "common/run/fatal.h"
#include "common/run/interrupt.h"
#include "common/run/runinit.h"
#include "common/run/scratch.h"
#include "common/base/version.h"
#include "zuk2/mdm/rawdialog.h"
#include "zuk2/mdm/template.h"
#include "zuk2/model/exitcodes.h"

namespace zuk2 {

using namespace veq;

BuildState buildstate;

namespace {

const char* const kIntercepts[3] = {"INTRCPT1", "ICPTROW", "ICPTCOL"};

// The units of the row file or the column file: IDs, nv values each, and the level-1 records
// that use each unit; character IDs meet by their text in any case.
using UnitTable = veq::LevelTable;

// The unit of an ID in t, or -1: a missing numeric ID names no unit (the column file keeps units
// whose ID is missing).
long findunit(const UnitTable& t, bool numeric, const char* slot) {
  if (numeric && loadnumid(slot) == missingval) return -1;
  return t.find(numeric, slot);
}

// Reads the row file (rowfile) or the column file whole into t; returns the cases dropped for
// missing data. The blocks of the MDM file follow the row IDs in order, so a row file out of
// order is put in order here (with a notice) rather than paired with the wrong blocks.
long readlevelgroup(UnitTable& t, int level, int nv, bool rowfile) {
  const bool numeric = createsettings.numericids != 0;
  IdRecordReader rd(level, 1, nv, createsettings.rawkind, numeric);
  t.nv = nv;
  t.bytext = true;
  t.ids.reserve(100);
  t.vals.reserve(100 * static_cast<size_t>(nv));
  bool sorted = true;
  int r;
  while ((r = rd.next()) == 0) {
    normrecordids(numeric, rd.ids, 1);
    if (rowfile) {
      if (missingids(numeric, rd.ids, 1, missingval)) continue;
      if (sorted && !t.ids.empty() && cmpid(numeric, rd.ids.s[0], t.ids.back().s[0]) < 0) {
        std::printf("The level-%d file is not sorted!\n", 2);
        std::fflush(stdout);
        sorted = false;
      }
    }
    t.ids.push_back(rd.ids);
    t.vals.insert(t.vals.end(), rd.values.begin(), rd.values.begin() + nv);
  }
  if (r == 10) {
    std::printf("problem at line %ld\n", static_cast<long>(t.ids.size()));
    fatalexit(kExitMessage);
  }
  closerawfile(level);
  if (!sorted) {
    std::vector<size_t> order(t.ids.size());
    std::iota(order.begin(), order.end(), size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return cmpid(numeric, t.ids[a].s[0], t.ids[b].s[0]) < 0; });
    std::vector<RecordIds> ids;
    std::vector<double> rows;
    ids.reserve(order.size());
    rows.reserve(t.vals.size());
    for (size_t k : order) {
      ids.push_back(t.ids[k]);
      rows.insert(rows.end(), t.values(k), t.values(k) + nv);
    }
    t.ids.swap(ids);
    t.vals.swap(rows);
    std::printf("The row file has been put in order of the row IDs.\n");
    std::fflush(stdout);
  }
  const long dropped = t.dropmissing(rawmissing(&ismissingcode));
  t.used.assign(t.ids.size(), 0);
  t.reindex(numeric);
  return dropped;
}

void writeheader(FILE* fp, int n[3], long N1, const UnitTable& rows, const UnitTable& cols, int maxunitsize,
                 const VarStats& s1, const std::vector<double>& rowmeans, const std::vector<double>& colmeans) {
  const MdmCreateSettings& cs = createsettings;
  const bool numeric = cs.numericids != 0;
  const long units[3] = {N1, static_cast<long>(rows.size()), static_cast<long>(cols.size())};
  const MdmHeaderValues h = crossbuildheader(ProgramId::zuk2, std::span<const int>(n, 3), units, buildstate.names, true, maxunitsize);
  writemdmheader(fp, ProgramId::zuk2, h);
  writemdmdoubles(fp, s1.mean, static_cast<size_t>(n[0]));
  writemdmdoubles(fp, rowmeans, static_cast<size_t>(n[1]));
  writemdmdoubles(fp, colmeans, static_cast<size_t>(n[2]));
  for (const UnitTable* t : {&rows, &cols}) {
    for (const RecordIds& id : t->ids) writemdmid(fp, numeric, loadnumid(id.s[0]), id.s[0]);
    writemdmdoubles(fp, t->vals, t->size() * static_cast<size_t>(t->nv));
  }
}

// Copies the row-unit blocks of the scratch file behind the header, each record's column index
// renumbered by colmap (old index -> index in the final column table).
void copyblocks(FILE* scratch, FILE* out, int n1, const std::vector<int32_t>& colmap) {
  if (std::fflush(scratch) != 0 || std::fseek(scratch, 0, SEEK_SET) != 0) fatalexit(kExitTempFile);
  MdmReader rd(scratch, "");
  std::vector<int32_t> idx;
  std::vector<double> vals;
  int32_t count = 0;
  while (readunitcount(scratch, count)) {
    checkinterrupt();
    idx.resize(static_cast<size_t>(count));
    for (auto& k : idx) {
      const int32_t old = rd.i32();
      k = old >= 0 && static_cast<size_t>(old) < colmap.size() ? colmap[static_cast<size_t>(old)] : -1;
    }
    vals.resize(static_cast<size_t>(n1) * (static_cast<size_t>(count) + 1));
    rd.f64s(vals.data(), vals.size());
    put_i32(out, count);
    for (int32_t k : idx) put_i32(out, k);
    for (double v : vals) put_f64(out, v);
  }
}

// An ID in the statistics file's messages: "%12.0lf", or the 12 places of a character ID.
std::string cellid(bool numeric, const char* slot) {
  return numeric ? showid(true, slot, true) : strfmt("%12s", idtext(slot).c_str());
}

void printtable(FILE* fp, int code, const VarStats& s, const std::vector<VarName13>& names) {
  std::fputs("\n", fp);
  printdescstats(fp, code, static_cast<int>(s.n.size()), names.data(), s.n.data(), s.mean.data(), s.sumsq.data(),
                 s.min.data(), s.max.data());
}

}  // namespace

void allocnames(int level, int n) { interceptnames(buildstate.names[level], n, kIntercepts[level]); }

int buildnvars(int level) { return chosenvars(level); }

namespace {

// One build: the counts, the row and column tables, the level-1 reader, and what the pass over
// the level-1 file gathers (the open block of a row unit, the statistics, the totals).
struct Build {
  int n[3] = {};
  UnitTable rows, cols;
  std::optional<IdRecordReader> r1;
  bool ok = false;  // a level-1 record is at hand
  VarStats s1{0}, sr{0}, sc{0};
  std::vector<double> records, sums, means, grand;
  std::vector<int32_t> colidx;
  long cur = -1;        // row unit of the open block
  long lastdone = -1;   // row unit of the last block closed
  RecordIds lastrow{};  // row ID of the last record kept
  bool havelast = false;
  bool reported = false;
  std::string lastreported;
  int maxunitsize = 0;
  long N1 = 0;
  std::vector<int32_t> colmap;  // column index before the drop -> index in the final table

  size_t nv() const { return static_cast<size_t>(n[0]); }
  void before();
  void refusals();
  void tables();
  void closeblock(FILE* scratch);
  void takerecord(FILE* sts, FILE* scratch, long r);
  void pass(FILE* sts, FILE* scratch);
  void settle(FILE* sts);
  void write(FILE* sts, FILE* out, FILE* scratch);
  void after(FILE*) {}
  long extramessages() const { return static_cast<long>(buildstate.extramessages); }
};

// 1.-3. The counts, the row and column tables and the first level-1 record.
void Build::before() {
  refusals();
  tables();
}

// 1. Counts and refusals.
void Build::refusals() {
  static const char* const none[3] = {"", "row", "column"};
  crossbuildcounts(none, kStsName, n, 3);
  for (int l = 0; l < 3; ++l)
    if (buildstate.names[l].size() < static_cast<size_t>(n[l]) + 1) buildstate.names[l].resize(static_cast<size_t>(n[l]) + 1, blankname);
  buildstate.N1 = buildstate.Nrow = buildstate.Ncol = 0;
  buildstate.rowdeleted = buildstate.coldeleted = buildstate.extramessages = 0;
  s1 = VarStats(n[0]);
  sums.assign(nv(), 0.0);
  means.assign(nv(), 0.0);
  grand.assign(nv(), 0.0);
}

// 2. The row and column tables; 3. the first level-1 record.
void Build::tables() {
  const MdmCreateSettings& cs = createsettings;
  buildstate.rowdeleted = readlevelgroup(rows, kRowFile, n[1], true);
  buildstate.coldeleted = readlevelgroup(cols, kColFile, n[2], false);
  r1.emplace(kL1File, 2, n[0], cs.rawkind, cs.numericids != 0);
  ok = r1->readrecord() == 0;
  if (!ok) fatalexit(kExitEmptyFile, cs.raw[kL1File].fname);
}

void Build::closeblock(FILE* scratch) {
  if (cur < 0) return;
  const size_t count = colidx.size();
  for (size_t k = 0; k < nv(); ++k) grand[k] += sums[k];
  if (count > 0) {
    if (static_cast<int>(count) > maxunitsize) maxunitsize = static_cast<int>(count);
    putrowblock(scratch, colidx, nv(), sums, means, records);
    N1 += static_cast<long>(count);
    checklevel1total(N1);
  }
  lastdone = cur;
  cur = -1;
  records.clear();
  colidx.clear();
  std::fill(sums.begin(), sums.end(), 0.0);
}

// 6.-8. A record of row unit r: its column unit, the block, missing values, statistics.
void Build::takerecord(FILE* sts, FILE* scratch, long r) {
  const MdmCreateSettings& cs = createsettings;
  const bool numeric = cs.numericids != 0;
  // 6. The column unit.
  const long c = findunit(cols, numeric, r1->ids.s[1]);
  if (c < 0) {
    std::fprintf(sts, " Cell %s not in column file.\n", cellid(numeric, r1->ids.s[1]).c_str());
    buildstate.extramessages += 1;
    return;
  }
  // 7. The level-1 file must be in order of the row IDs: a block is one row unit.
  if (havelast && cmpid(numeric, r1->ids.s[0], lastrow.s[0]) < 0) level1notsorted(sts, "row ID");
  lastrow = r1->ids;
  havelast = true;
  if (r != cur) {
    closeblock(scratch);
    // A row unit whose block is closed cannot open a second one (blocks pair with rows by
    // position); with the level-1 file in row order this cannot happen.
    if (r <= lastdone) level1notsorted(sts, "row ID");
    cur = r;
  }
  // 8. Missing values and the level-1 statistics.
  const double* v = r1->values.data();
  if (!cs.missingflag && anymissing(v, nv(), rawmissing(&ismissing))) {
    both(sts, strfmt("There are missing data at level-%d. Unable to continue.\n", 1));
    fatalexit(kExitMessage);
  }
  for (size_t k = 0; k < nv(); ++k) {
    if (!cs.missingflag && v[k] == missingval) continue;
    s1.add(k, v[k]);
    sums[k] += v[k];
  }
  rows.used[static_cast<size_t>(r)] += 1;
  cols.used[static_cast<size_t>(c)] += 1;
  colidx.push_back(static_cast<int32_t>(c));
  records.insert(records.end(), v, v + nv());
}
// 4.-9. One pass over the level-1 file.
void Build::pass(FILE* sts, FILE* scratch) {
  const bool numeric = createsettings.numericids != 0;
  // The records of a row come together: the ID of the record before names the same unit.
  char lastid[sizeof r1->ids.s[0]] = {};
  long lastr = -1;
  bool havelastid = false;
  while (ok) {
    const bool same = havelastid && std::memcmp(lastid, r1->ids.s[0], sizeof lastid) == 0;
    const long r = same ? lastr : findunit(rows, numeric, r1->ids.s[0]);
    if (!same) {
      std::memcpy(lastid, r1->ids.s[0], sizeof lastid);
      lastr = r;
      havelastid = true;
    }
    if (r < 0) {
      // 5. A row ID the row file does not have: one message per run of the same ID.
      const std::string key = numeric ? showid(true, r1->ids.s[0], true) : idmatchkey(r1->ids.s[0]);
      if (!reported || key != lastreported) {
        std::fprintf(sts, " Cell %s not in row file.\n", cellid(numeric, r1->ids.s[0]).c_str());
        buildstate.extramessages += 1;
        reported = true;
        lastreported = key;
      }
    } else {
      takerecord(sts, scratch, r);
    }
    ok = r1->readrecord() == 0;
  }
  closeblock(scratch);
  closerawfile(kL1File);
}

// 10. Units without records leave the tables; 11. means and the level-1 table.
void Build::settle(FILE* sts) {
  if (rows.size() == 0) {
    both(sts, "No row cells left for analysis\n");
    fatalexit(kExitMessage);
  }
  std::vector<char> keep(rows.size());
  for (size_t k = 0; k < rows.size(); ++k) keep[k] = rows.used[k] > 0 ? 1 : 0;
  rows.keepif(keep);
  if (rows.size() == 0) {
    both(sts, "No rows left for analysis\n");
    fatalexit(kExitMessage);
  }
  // colmap: the new place of each column unit (-1: gone).
  keep.assign(cols.size(), 0);
  for (size_t k = 0; k < cols.size(); ++k) keep[k] = cols.used[k] > 0 ? 1 : 0;
  cols.keepif(keep, &colmap);
  for (size_t k = 0; k < nv(); ++k) s1.mean[k] = s1.n[k] ? grand[k] / static_cast<double>(s1.n[k]) : grand[k];
  printtable(stdout, 1, s1, buildstate.names[0]);
  printtable(sts, 1, s1, buildstate.names[0]);
  sr = VarStats(n[1]);
  sc = VarStats(n[2]);
  for (size_t k = 0; k < rows.size(); ++k)
    for (int v = 0; v < n[1]; ++v) sr.add(static_cast<size_t>(v), rows.values(k)[v]);
  for (size_t k = 0; k < cols.size(); ++k)
    for (int v = 0; v < n[2]; ++v) sc.add(static_cast<size_t>(v), cols.values(k)[v]);
  sr.meansover(static_cast<double>(rows.size()));
  sc.meansover(static_cast<double>(cols.size()));
  buildstate.N1 = N1;
  buildstate.Nrow = static_cast<long>(rows.size());
  buildstate.Ncol = static_cast<long>(cols.size());
}

// 12. The header and the blocks; 13. the row and column tables.
void Build::write(FILE* sts, FILE* out, FILE* scratch) {
  writeheader(out, n, N1, rows, cols, maxunitsize, s1, sr.mean, sc.mean);
  copyblocks(scratch, out, n[0], colmap);
  printtable(stdout, 2, sr, buildstate.names[1]);
  printtable(sts, 2, sr, buildstate.names[1]);
  printtable(stdout, 3, sc, buildstate.names[2]);
  printtable(sts, 3, sc, buildstate.names[2]);
}

}  // namespace

void makemdm() {
  Build b;
  runbuildsteps(b, kStsName);
}

void runbuild() {
  // The template's MDM file name stands, whatever the command line names.
  takebuildsettings(createsettings.templatename, std::string(), readmdmtemplate, rawdatadialog);
  makemdm();
  const BuildState& bs = buildstate;
  const BuildTally tally[] = {{"level-1", bs.N1, 0}, {"row-level", bs.Nrow, bs.rowdeleted}, {"column-level", bs.Ncol, bs.coldeleted}};
  printbuildtally(tally);
  fatalexit(kExitOk);
}

}  // namespace zuk2
