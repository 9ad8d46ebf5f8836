#include "zuk3/mdm/build.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "common/base/programs.h"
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
#include "common/rawdata/templatelines.h"
#include "common/report/report.h"
#include "common/report/strfmt.h"
#include "common/run/fatal.h"
#include "common/run/interrupt.h"
#include "common/run/runinit.h"
#include "common/run/scratch.h"
#include "common/base/version.h"
#include "zuk3/mdm/rawdialog.h"
#include "zuk3/mdm/template.h"
#include "zuk3/model/exitcodes.h"
#include "zuk3/model/runstate.h"

namespace zuk3 {

using namespace veq;

BuildState buildstate;

void resetbuildstate() { buildstate = BuildState{}; }

namespace {

const char* const kIntercepts[kBuildFiles] = {"INTRCPT1", "ICPTROW", "ICPTCOL", "ICPTCLUS"};
// SAS transport numeric IDs: floor(v + 0.2), refused beyond twelve digits.
constexpr int kSasIds = 2;

// The units of one raw file (rows, columns or clusters); a column is keyed by the pair of its
// cluster ID and its own ID.
using UnitTable = veq::LevelTable;

// Reads the row, column or cluster file whole into t: units whose numeric ID is missing are not
// kept; units with a missing value (in ASCII data a blank field) are dropped and counted. The
// column and cluster files need no order (their units are looked up), so an order that is not
// the IDs' only earns a notice.
long readlevelgroup(int level, int nids, int nv, UnitTable& t) {
  const MdmCreateSettings& cs = createsettings;
  const bool numeric = cs.numericids != 0;
  IdRecordReader rd(level, nids, nv, cs.rawkind, numeric);
  rd.sasids = kSasIds;
  rd.asciiwording = 1;
  t.nids = nids;
  t.nv = nv;
  t.ids.reserve(100);
  t.vals.reserve(100 * static_cast<size_t>(nv));
  bool noticed = level == kRowFile;
  long records = 0;
  int r;
  while ((r = rd.readrecord()) == 0) {
    ++records;
    if (missingids(numeric, rd.ids, nids, missingval)) continue;
    if (!noticed && t.size() >= 2 && cmpid(numeric, rd.ids.s[0], t.ids.back().s[0]) < 0) {
      std::printf("The level-%d file is not sorted!\n", level + 1);
      std::fflush(stdout);
      noticed = true;
    }
    t.ids.push_back(rd.ids);
    t.vals.insert(t.vals.end(), rd.values.begin(), rd.values.begin() + nv);
  }
  if (r == 10) problemat(records);
  closerawfile(level);
  // Rows are refused by a value below -1e34, columns and clusters by one below -5e35 (ASCII
  // files by a blank field).
  const MissingRule package = level == kRowFile ? MissingRule{[](double v) { return v < -1.0e34; }}
                                                : MissingRule{[](double v) { return v < missingval / 2.0; }};
  const long dropped = t.dropmissing(rawmissing(package));
  t.used.assign(t.size(), 0);
  t.reindex(numeric);
  return dropped;
}

void printtable(FILE* fp, int code, const VarStats& s, const std::vector<VarName13>& names) {
  printdescstats(fp, code, static_cast<int>(s.n.size()), names.data(), s.n.data(), s.mean.data(), s.sumsq.data(),
                 s.min.data(), s.max.data());
}

void printboth(FILE* sts, int code, const VarStats& s, const std::vector<VarName13>& names) {
  printtable(stdout, code, s, names);
  std::fflush(stdout);
  printtable(sts, code, s, names);
}

// The A fields an ASCII format must open with.
const char* const kAsciiNotes[kBuildFiles] = {
    "The first A field must be a character row id, the second, the column id,\nthe third, the cluster id\n",
    "The first A field must be a character row id\n",
    "The first A field must be a character column id, the second, the cluster id\n",
    "The first A field must be a character cluster id\n"};

// The ID questions of a file, in the order its ID slots take them.
std::vector<IdFieldSpec> idquestions(int level, bool systat) {
  const IdFieldSpec row{systat ? "\n What variable is the row ID?" : " What variable is the row ID?", -1};
  const char* colq = " What variable is the column ID?";
  const char* clusq = " What variable is the cluster ID?";
  switch (level) {
    case kL1File: return {row, {colq, -2}, {clusq, -3}};
    case kRowFile: return {row};
    case kColFile: return {{colq, -1}, {clusq, -2}};
    default: return {{clusq, -1}};
  }
}

}  // namespace

const CrossBuildForm& buildform() {
  static const CrossBuildForm form = [] {
    CrossBuildForm f;
    f.id = ProgramId::zuk3;
    f.program = veq::programspec(veq::ProgramId::zuk3).name;
    f.stsname = kStsName;
    f.header = veq::programspec(veq::ProgramId::zuk3).templateheader;
    // The raw files: the level-1 file, the rows', the columns' and the clusters'.
    const char* const words[kBuildFiles] = {"level-1", "row", "column", "cluster"};
    const char* const picks[kBuildFiles] = {"level-1", "row-level", "column-level", "cluster-level"};
    // The ID lines that open each block, in the order the file's ID slots take them.
    const std::vector<TplKey> idkeys[kBuildFiles] = {{TplKey::rowid, TplKey::colid, TplKey::clusid},
                                                     {TplKey::rowid},
                                                     {TplKey::colid, TplKey::clusid},
                                                     {TplKey::clusid}};
    for (int l = 0; l < kBuildFiles; ++l) {
      f.filewords[l] = words[l];
      f.picklabels[l] = picks[l];
      f.idkeys[l] = idkeys[l];
      f.asciinotes[l] = kAsciiNotes[l];
    }
    f.formatcountbyword = false;
    f.nodelete = veq::programspec(veq::ProgramId::zuk3).name;
    f.invalidname = " Invalid response. Try again.\n\n";
    f.stlabelled = false;
    f.refuseempty = false;
    f.noresponse = kExitNoResponse;
    f.idquestions = idquestions;
    f.ownkeyword = [](const TemplateKeyword& e, const std::string& line) {
      if (e.key != TplKey::forcefull) return false;
      if (upperat(lstrip(templatekeyvalue(line, e)), 0) == 'Y') buildstate.forcefull = 1;
      return true;
    };
    f.ownvalue = [](const TemplateKeyword& e) -> std::optional<std::string> {
      if (e.key == TplKey::forcefull && buildstate.forcefull) return std::string("y");
      return std::nullopt;
    };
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

// One build: the counts, the unit tables, the level-1 reader and what the pass over the level-1
// file gathers (the open block of a row unit, the statistics), then the final column table.
struct Build {
  int n[kBuildFiles] = {};
  UnitTable cols, clus, rows, fcols;
  std::optional<IdRecordReader> r1;
  bool ok = false;  // a level-1 record is at hand
  VarStats s1{0}, sr{0}, sc{0}, sk{0};
  std::vector<double> records, sums, means;
  std::vector<int32_t> colidx;
  std::vector<char> rowdone;
  long cur = -1;
  long blockclus = -1;
  bool crossed = false;
  bool reported = false;
  std::string lastreported;
  long N1 = 0;
  std::vector<int32_t> colmap;     // column index before the drop -> index in the final table
  std::vector<int32_t> clusofcol;  // cluster of each final column

  size_t nv() const { return static_cast<size_t>(n[0]); }
  bool nextl1();
  void before();
  void closeblock(FILE* scratch);
  void takerecord(FILE* sts, FILE* scratch, long r);
  void pass(FILE* sts, FILE* scratch);
  void regroup();
  void settle(FILE* sts);
  void write(FILE* sts, FILE* out, FILE* scratch);
  void copyblocks(FILE* out, FILE* scratch);
  void after(FILE* sts);
  long extramessages() const { return static_cast<long>(buildstate.extramessages); }
};

// The next level-1 record whose IDs are not missing; false at the end of the file.
bool Build::nextl1() {
  const bool numeric = createsettings.numericids != 0;
  for (;;) {
    const int r = r1->readrecord();
    if (r == 10) problemat(r1->nread);
    if (r != 0) return false;
    if (!missingids(numeric, r1->ids, 3, missingval)) return true;
  }
}

// 1.-3. Counts and refusals; 4. the column and cluster tables (columns of clusters the cluster
// file lacks leave at once); 5. the first level-1 record, then the row table.
void Build::before() {
  MdmCreateSettings& cs = createsettings;
  BuildState& bs = buildstate;
  const bool numeric = cs.numericids != 0;
  static const char* const none[kBuildFiles] = {"", "row", "column", "cluster"};
  crossbuildcounts(none, kStsName, n);
  sizecrossnames(buildform(), n);
  bs.N1 = bs.Nrow = bs.Ncol = bs.Nclus = 0;
  bs.rowdeleted = bs.coldeleted = bs.clusdeleted = bs.extramessages = 0;
  bs.maxunitsize = 0;
  bs.designflag = 0;
  bs.colsregrouped = false;
  bs.coldeleted = readlevelgroup(kColFile, 2, n[2], cols);
  bs.clusdeleted = readlevelgroup(kClusFile, 1, n[3], clus);
  std::vector<char> keep(cols.size(), 1);
  for (size_t k = 0; k < cols.size(); ++k) keep[k] = clus.find(idkey(numeric, cols.ids[k].s[1])) >= 0;
  cols.keepif(keep);
  cols.used.assign(cols.size(), 0);
  cols.reindex(numeric);
  r1.emplace(kL1File, 3, n[0], cs.rawkind, numeric);
  r1->sasids = kSasIds;
  r1->asciiwording = 1;
  ok = nextl1();
  if (!ok) fatalexit(kExitEmptyFile, cs.raw[kL1File].fname);
  bs.rowdeleted = readlevelgroup(kRowFile, 1, n[1], rows);
  if (rows.size() == 0) fatalexit(kExitEmptyFile, cs.raw[kRowFile].fname);
  s1 = VarStats(n[0]);
  sr = VarStats(n[1]);
  sums.assign(nv(), 0.0);
  means.assign(nv(), 0.0);
  rowdone.assign(rows.size(), 0);
}

void Build::closeblock(FILE* scratch) {
  BuildState& bs = buildstate;
  if (cur < 0) return;
  const size_t m = colidx.size();
  if (m > 0) {
    if (static_cast<int>(m) > bs.maxunitsize) bs.maxunitsize = static_cast<int>(m);
    putrowblock(scratch, colidx, nv(), sums, means, records);
    put_i32(scratch, static_cast<int32_t>(cur));
    for (int v = 0; v < n[1]; ++v) sr.add(static_cast<size_t>(v), rows.values(static_cast<size_t>(cur))[v]);
    N1 += static_cast<long>(m);
    checklevel1total(N1);
    bs.Nrow += 1;
  }
  rowdone[static_cast<size_t>(cur)] = 1;
  cur = -1;
  blockclus = -1;
  colidx.clear();
  records.clear();
  std::fill(sums.begin(), sums.end(), 0.0);
}

// 8. A record of row unit r: its cluster, its column, missing values, the block.
void Build::takerecord(FILE* sts, FILE* scratch, long r) {
  const MdmCreateSettings& cs = createsettings;
  const bool numeric = cs.numericids != 0;
  const RecordIds& id = r1->ids;
  if (r != cur) {
    closeblock(scratch);
    if (rowdone[static_cast<size_t>(r)]) level1notsorted(sts, "row ID");
    cur = r;
  }
  // 8.1 The cluster: an unknown one gets one line per run of equal IDs.
  const std::string ckey = idkey(numeric, id.s[2]);
  const long g = clus.find(ckey);
  if (g < 0) {
    if (!reported || ckey != lastreported) {
      std::fprintf(sts, " Group %s not in cluster file.\n", msgid(numeric, id.s[2]).c_str());
      buildstate.extramessages += 1;
      reported = true;
      lastreported = ckey;
    }
    return;
  }
  // 8.2 The column of that cluster: an unknown pair gets a line for every record.
  const long c = cols.find(ckey + idkey(numeric, id.s[1]));
  if (c < 0) {
    std::fprintf(sts, " clus/col %s/%s not in column file.\n", msgid(numeric, id.s[2]).c_str(),
                 msgid(numeric, id.s[1]).c_str());
    buildstate.extramessages += 1;
    return;
  }
  // 8.4 Without missing data declared a missing value has nowhere to go.
  const double* v = r1->values.data();
  if (!cs.missingflag && anymissing(v, nv(), rawmissing(&ismissing))) {
    std::printf("There are missing data at level-%d. Unable to continue.\n", 1);
    fatalexit(kExitMessage);
  }
  // 8.3, 8.5 The record joins the row's block.
  clus.used[static_cast<size_t>(g)] += 1;
  cols.used[static_cast<size_t>(c)] += 1;
  if (blockclus < 0) blockclus = g;
  else if (g != blockclus) crossed = true;
  colidx.push_back(static_cast<int32_t>(c));
  records.insert(records.end(), v, v + nv());
  for (size_t k = 0; k < nv(); ++k) {
    s1.add(k, v[k]);
    sums[k] += v[k];
  }
}

// 7.-9. One pass over the level-1 file. A row's block is the run of its records; a row whose
// records come back after another row's would lose them or split, so the file is refused.
void Build::pass(FILE* sts, FILE* scratch) {
  const bool numeric = createsettings.numericids != 0;
  // The records of a row come together: the ID of the record before names the same unit.
  char lastid[sizeof r1->ids.s[0]] = {};
  long lastr = -1;
  bool havelastid = false;
  while (ok) {
    // Records of a row the row file lacks (or left for missing data) have no place.
    const bool same = havelastid && std::memcmp(lastid, r1->ids.s[0], sizeof lastid) == 0;
    const long r = same ? lastr : rows.find(idkey(numeric, r1->ids.s[0]));
    if (!same) {
      std::memcpy(lastid, r1->ids.s[0], sizeof lastid);
      lastr = r;
      havelastid = true;
    }
    if (r >= 0) takerecord(sts, scratch, r);
    ok = nextl1();
  }
  closeblock(scratch);
  closerawfile(kL1File);
  // 10. Nothing left.
  if (buildstate.Nrow == 0) {
    std::printf("\n");
    both(sts, "No groups left for analysis\n");
    fatalexit(kExitMessage);
  }
}

// 11. Units without records leave the tables. The columns of a cluster stand together, in the
// order of the cluster table (the analysis walks them so); a column file in another order is
// regrouped, each cluster's columns keeping their order.
void Build::regroup() {
  const bool numeric = createsettings.numericids != 0;
  std::vector<long> colold(cols.size(), -1);  // each column's cluster in the table before the drop
  for (size_t k = 0; k < cols.size(); ++k) colold[k] = clus.find(idkey(numeric, cols.ids[k].s[1]));
  std::vector<long> clusnew(clus.size(), -1);
  std::vector<char> keep(clus.size(), 0);
  long w = 0;
  for (size_t k = 0; k < clus.size(); ++k)
    if (clus.used[k] > 0) {
      keep[k] = 1;
      clusnew[k] = w++;
    }
  clus.keepif(keep);
  std::vector<size_t> order;
  for (size_t k = 0; k < cols.size(); ++k)
    if (cols.used[k] > 0) order.push_back(k);
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return clusnew[static_cast<size_t>(colold[a])] < clusnew[static_cast<size_t>(colold[b])];
  });
  colmap.assign(cols.size(), -1);
  clusofcol.assign(order.size(), -1);
  fcols.nids = 2;
  fcols.nv = n[2];
  for (size_t j = 0; j < order.size(); ++j) {
    const size_t k = order[j];
    if (j > 0 && k < order[j - 1]) buildstate.colsregrouped = true;
    colmap[k] = static_cast<int32_t>(j);
    clusofcol[j] = static_cast<int32_t>(clusnew[static_cast<size_t>(colold[k])]);
    fcols.ids.push_back(cols.ids[k]);
    fcols.vals.insert(fcols.vals.end(), cols.values(k), cols.values(k) + n[2]);
  }
  if (buildstate.colsregrouped) {
    std::printf("The columns of the column file have been put together by cluster.\n");
    std::fflush(stdout);
  }
}

// 11. The tables settled; 12. means and the level-1 table.
void Build::settle(FILE* sts) {
  BuildState& bs = buildstate;
  regroup();
  bs.N1 = N1;
  bs.Ncol = static_cast<long>(fcols.size());
  bs.Nclus = static_cast<long>(clus.size());
  // Every row's records in the columns of one cluster: the analysis may take the clusters one by
  // one, unless told to fit the full design.
  bs.designflag = !crossed && !bs.forcefull ? 1 : 0;
  s1.meansover(static_cast<double>(N1));
  sr.meansover(static_cast<double>(bs.Nrow));
  sc = VarStats(n[2]);
  sk = VarStats(n[3]);
  for (size_t k = 0; k < fcols.size(); ++k)
    for (int v = 0; v < n[2]; ++v) sc.add(static_cast<size_t>(v), fcols.values(k)[v]);
  for (size_t k = 0; k < clus.size(); ++k)
    for (int v = 0; v < n[3]; ++v) sk.add(static_cast<size_t>(v), clus.values(k)[v]);
  sc.meansover(static_cast<double>(fcols.size()));
  sk.meansover(static_cast<double>(clus.size()));
  printboth(sts, 1, s1, bs.names[0]);
}

// 13.-15. The header, the grand means and the two unit tables; 16. the row blocks.
void Build::write(FILE*, FILE* out, FILE* scratch) {
  const MdmCreateSettings& cs = createsettings;
  const BuildState& bs = buildstate;
  const bool numeric = cs.numericids != 0;
  const long units[kBuildFiles] = {bs.N1, bs.Nrow, bs.Ncol, bs.Nclus};
  MdmHeaderValues h = crossbuildheader(ProgramId::zuk3, n, units, bs.names, cs.deletenow != 0, bs.maxunitsize);
  h.set(MdmField::designflag, bs.designflag);
  writemdmheader(out, ProgramId::zuk3, h);
  writemdmdoubles(out, s1.mean, nv());
  writemdmdoubles(out, sr.mean, static_cast<size_t>(n[1]));
  writemdmdoubles(out, sc.mean, static_cast<size_t>(n[2]));
  writemdmdoubles(out, sk.mean, static_cast<size_t>(n[3]));
  for (const RecordIds& id : fcols.ids) writemdmid(out, numeric, loadnumid(id.s[0]), id.s[0]);
  for (const RecordIds& id : fcols.ids) writemdmid(out, numeric, loadnumid(id.s[1]), id.s[1]);
  writemdmdoubles(out, fcols.vals, fcols.vals.size());
  for (const RecordIds& id : clus.ids) writemdmid(out, numeric, loadnumid(id.s[0]), id.s[0]);
  writemdmdoubles(out, clus.vals, clus.vals.size());
  copyblocks(out, scratch);
}

// 16. The row blocks, their column indices those of the final column table.
void Build::copyblocks(FILE* out, FILE* scratch) {
  const bool numeric = createsettings.numericids != 0;
  if (std::fflush(scratch) != 0 || std::fseek(scratch, 0, SEEK_SET) != 0) fatalexit(kExitTempFile);
  MdmReader rd(scratch, "");
  std::vector<int32_t> idx;
  std::vector<double> vals;
  int32_t count = 0;
  while (readunitcount(scratch, count)) {
    checkinterrupt();
    idx.resize(static_cast<size_t>(count));
    for (auto& k : idx) k = colmap[static_cast<size_t>(rd.i32())];
    vals.resize(nv() * (static_cast<size_t>(count) + 1));
    rd.f64s(vals.data(), vals.size());
    const int32_t row = rd.i32();
    put_i32(out, count);
    for (int32_t k : idx) put_i32(out, k);
    for (int32_t k : idx) put_i32(out, clusofcol[static_cast<size_t>(k)]);
    for (double v : vals) put_f64(out, v);
    const RecordIds& rid = rows.ids[static_cast<size_t>(row)];
    writemdmid(out, numeric, loadnumid(rid.s[0]), rid.s[0]);
    for (int v = 0; v < n[1]; ++v) put_f64(out, rows.values(static_cast<size_t>(row))[v]);
  }
}

// 18.-20. The other tables.
void Build::after(FILE* sts) {
  printboth(sts, 2, sr, buildstate.names[1]);
  printboth(sts, 3, sc, buildstate.names[2]);
  printboth(sts, 4, sk, buildstate.names[3]);
}

}  // namespace

void makemdm() {
  Build b;
  runbuildsteps(b, kStsName);
}

void runbuild() {
  // An MDM file named on the command line replaces the template's.
  takebuildsettings(createsettings.templatename, runfiles.mdmname, readmdmtemplate, rawdatadialog);
  makemdm();
  const BuildState& bs = buildstate;
  const BuildTally tally[] = {{"level-1", bs.N1, 0},
                              {"row", bs.Nrow, bs.rowdeleted},
                              {"column", bs.Ncol, bs.coldeleted},
                              {"cluster", bs.Nclus, bs.clusdeleted}};
  printbuildtally(tally);
  fatalexit(kExitOk);
}

}  // namespace zuk3
