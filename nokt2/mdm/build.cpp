#include "nokt2/mdm/build.h"

#include <strings.h>

#include <algorithm>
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
#include "common/mdm/idrecords.h"
#include "common/mdm/leveltable.h"
#include "common/mdm/headerlayout.h"
#include "common/mdm/mdmfile.h"
#include "common/mdm/mdmtemplate.h"
#include "common/mdm/occasionbuild.h"
#include "common/rawdata/pickers.h"
#include "common/rawdata/rawfile.h"
#include "common/rawdata/rawkinds.h"
#include "common/rawdata/rawreaders.h"
#include "common/report/strfmt.h"
#include "common/run/fatal.h"
#include "common/run/interrupt.h"
#include "common/run/prompt.h"
#include "common/run/runinit.h"
#include "common/run/scratch.h"
#include "common/base/version.h"
#include "nokt2/mdm/rawdialog.h"
#include "nokt2/mdm/template.h"
#include "nokt2/model/exitcodes.h"
#include "nokt2/model/runstate.h"

namespace nokt2 {

using namespace veq;

BuildState buildstate;

void resetbuildstate() { buildstate = BuildState{}; }

namespace {


// A value of package data that counts as missing.
bool packagemissing(double v) { return v < -1e34; }

// The groups of the level-3 file: IDs, rows of n3 values, persons found per group; character
// IDs meet by their text in any case.
using GroupTable = veq::LevelTable;

// Reads the level-3 file whole. Records whose numeric ID is missing are not kept; numeric IDs
// must ascend (the groups' order is the order of the MDM file); groups with a missing value (in
// ASCII data a blank field) are dropped and counted.
long readlevelgroup(int n3, GroupTable& t, FILE* sts) {
  const MdmCreateSettings& cs = createsettings;
  const bool numeric = cs.numericids != 0;
  IdRecordReader rd(kL3File, 1, n3, cs.rawkind, numeric);
  t.nv = n3;
  t.bytext = true;
  t.ids.reserve(100);
  t.vals.reserve(100 * static_cast<size_t>(n3));
  int r;
  while ((r = rd.readrecord()) == 0) {
    if (missingids(numeric, rd.ids, 1, missingval)) continue;
    if (numeric && !t.ids.empty() && loadnumid(rd.ids.s[0]) < loadnumid(t.ids.back().s[0])) {
      both(sts, strfmt("The level-%d file is not sorted!\n", 3));
      fatalexit(kExitMessage);
    }
    t.ids.push_back(rd.ids);
    t.vals.insert(t.vals.end(), rd.values.begin(), rd.values.begin() + n3);
  }
  if (r == 10) {
    std::printf("problem at line %ld\n", static_cast<long>(t.ids.size()));
    fatalexit(kExitMessage);
  }
  checkcomplete(kL3File, rd.nread);
  closerawfile(kL3File);
  const long dropped = t.dropmissing(rawmissing(packagemissing));
  t.used.assign(t.size(), 0);
  t.reindex(numeric);
  return dropped;
}

// The menu's kind for DBMSCOPY files, which this program has no reader for.
constexpr long kMenuDbmscopy = 6;

void say(const std::string& s) {
  std::fputs(s.c_str(), stdout);
  std::fflush(stdout);
}

// The menu of raw-data kinds; DBMSCOPY files are refused, since nothing here reads them.
int askkind() {
  say("Enter type of raw data:\n   for ASCII input                 enter 1\n");
  say("   for SYSTAT .SYS file             enter 2\n   for SAS V5 transport file        enter 3\n"
      "   for SPSS file (UNIX or windows)  enter 4\n   for STATA .dta file              enter 5\n");
  say("   for anything DBMSCOPY reads      enter 6\n");
  say("   for anything Stat/Transfer reads enter 7\n");
  const long a = asklong("Type?", 1, 7);
  if (a == kMenuDbmscopy)
    fatalexit(kExitMessage,
              "Files of the DBMSCOPY kind cannot be read by this program.\n"
              "Please convert them to one of the other kinds and start again.");
  static const int kinds[] = {0, kRawAscii, kRawSystat, kRawSas, kRawSpss, kRawStata, 0, kRawOther};
  return kinds[a];
}

}  // namespace

const OccasionBuildForm& buildform() {
  static const OccasionBuildForm form = [] {
    OccasionBuildForm f;
    f.nfiles = kBuildFiles;
    f.id = ProgramId::nokt2;
    f.program = veq::programspec(veq::ProgramId::nokt2).name;
    f.header = veq::programspec(veq::ProgramId::nokt2).templateheader;
    f.noresponse = kExitNoResponse;
    f.askkind = askkind;
    f.formatprompt = [](int level) {
      return std::string(level != kL3File ? "The first A field must be a character level-3 id, the second, the level-2 id\n"
                                          : "The first A field must be a character level-3 id\n") +
             strfmt(" Input format of level-%1d file: ", level + 1);
    };
    f.formatfailcode = kExitNoResponse;
    f.nameprompt = "Enter 8 character name for level-%d variable number %d: ";
    // The level-1 file's IDs decide whether IDs are numeric; the other files' must agree.
    f.idfields = [](int level) {
      const bool systat = createsettings.rawkind == kRawSystat;
      std::vector<IdFieldSpec> ids = {
          {systat ? "\n What variable is the level-3 ID?" : " What variable is the level-3 ID?", kSelId},
          {" What variable is the level-2 ID?", -2}};
      if (level == kL3File) ids.resize(1);
      return ids;
    };
    return f;
  }();
  return form;
}

void allocnames(int level, int n) { allococcasionnames(buildstate, level, n); }

namespace {

// One build: the counts, the groups, the level-1 and level-2 readers with their order checks,
// and what the merge gathers (the statistics, the persons' blocks), then the occasions.
struct Build {
  bool fromtemplate = false;
  int nv[kBuildFiles] = {};
  GroupTable groups;
  std::optional<IdRecordReader> r1, r2;
  RecordIds last1{}, last2{};
  bool have1 = false, have2 = false;
  bool ok1 = false, ok2 = false;  // a level-1, a level-2 record at hand
  VarStats s1{0}, s2{0}, s3{0};
  std::vector<double> records, sums;
  UnitBlock block;
  std::vector<int> cols;  // the occasion of each column

  size_t w(int level) const { return static_cast<size_t>(nv[level]); }
  void before() { refusals(); }
  void refusals();
  bool next(FILE* sts, int level);
  void nextperson(FILE* sts, const RecordIds& person, long& nj);
  void pass(FILE* sts, FILE* scratch);
  void takeperson(FILE* scratch, const RecordIds& person, const std::vector<double>& l2values, long nj, long first,
                  long g);
  void settle(FILE* sts);
  void write(FILE* sts, FILE* out, FILE* scratch);
  void after(FILE*) {}
  long extramessages() const { return static_cast<long>(buildstate.extramessages); }
};

// 1. Counts and refusals, before anything is written.
void Build::refusals() {
  const MdmCreateSettings& cs = createsettings;
  BuildState& bs = buildstate;
  for (int l = 0; l < kBuildFiles; ++l) nv[l] = chosenvars(l);
  if (nv[kL2File] == 0) fatalexit(kExitMessage, "You must select at least one level-2 variable!");
  if (nv[kL3File] == 0) fatalexit(kExitMessage, "You must select at least one level-3 variable!");
  if (cs.mdmname.empty()) fatalexit(kExitMessage, "No MDM file name was given!");
  // An output that is one of the inputs would be destroyed before it is read.
  refusebuildfiles(kStsName);
  sizeoccasionnames(bs, nv, kBuildFiles);
  bs.N1 = bs.N2 = bs.N3 = bs.deleted = bs.extramessages = 0;
  bs.maxnj = 0;
}

// The next record of the level-1 (level 1) or level-2 file (level 2) with its IDs. Both files
// must be sorted by (group ID, person ID): a key smaller than the one before it would let the
// merge pass over persons and records unnoticed, so it ends the build.
bool Build::next(FILE* sts, int level) {
  const MdmCreateSettings& cs = createsettings;
  const bool numeric = cs.numericids != 0;
  IdRecordReader& r = level == 1 ? *r1 : *r2;
  RecordIds& last = level == 1 ? last1 : last2;
  bool& have = level == 1 ? have1 : have2;
  for (;;) {
    const int res = r.readrecord();
    if (res == 10) fatalexit(kExitEof, cs.raw[level - 1].fname + strfmt(" (record %ld)", r.nread + 1));
    if (res != 0) {
      checkcomplete(level - 1, r.nread);
      return false;
    }
    if (missingids(numeric, r.ids, 2, missingval)) continue;
    if (have && cmpids(numeric, r.ids, last, 2) < 0) {
      both(sts, strfmt("The level-%d file is not sorted!\n", level));
      both(sts, "ID " + showid(numeric, r.ids.s[0], false) + " " + showid(numeric, r.ids.s[1], false) + "\n");
      fatalexit(kExitMessage);
    }
    last = r.ids;
    have = true;
    return true;
  }
}

// The person's level-1 records into records and sums (nj of them).
void Build::nextperson(FILE* sts, const RecordIds& person, long& nj) {
  const bool numeric = createsettings.numericids != 0;
  records.clear();
  std::fill(sums.begin(), sums.end(), 0.0);
  nj = 0;
  while (ok1 && cmpids(numeric, r1->ids, person, 2) == 0) {
    const double* v = r1->values.data();
    if (checkmissing(nv[kL1File], v) > 0) {
      both(sts, strfmt("\nThere are missing data at level-%d. Unable to continue.\n", 1));
      fatalexit(kExitMessage);
    }
    records.insert(records.end(), v, v + nv[kL1File]);
    for (size_t k = 0; k < w(kL1File); ++k) sums[k] += v[k];
    ++nj;
    ok1 = next(sts, 1);
  }
}

// A person of group g: its level-2 values checked, the statistics, its block in the scratch
// file (n_j, unit means, records, the two IDs, level-2 values).
void Build::takeperson(FILE* scratch, const RecordIds& person, const std::vector<double>& l2values, long nj,
                       long first, long g) {
  BuildState& bs = buildstate;
  const bool numeric = createsettings.numericids != 0;
  if (anymissing(l2values.data(), l2values.size(), rawmissing(packagemissing))) {
    std::printf("\nMissing data not allowed at level 2. Unable to continue.\n");
    fatalexit(kExitMessage);
  }
  groups.used[static_cast<size_t>(g)] += 1;
  const size_t w1 = w(kL1File);
  for (size_t r = 0; r < static_cast<size_t>(nj); ++r)
    for (size_t k = 0; k < w1; ++k) s1.add(k, records[r * w1 + k]);
  for (size_t k = 0; k < w(kL2File); ++k) s2.add(k, l2values[k]);
  if (bs.N1 + nj > 2147483647L) fatalexit(kExitMessage, "More than 2147483647 level-1 records cannot be kept in an MDM file.");
  bs.N1 += nj;
  bs.N2 += 1;
  if (nj > bs.maxnj) bs.maxnj = static_cast<int>(nj > 2147483647L ? 2147483647L : nj);
  bs.firstrecord.push_back(first);
  block.begin(static_cast<int32_t>(nj));
  for (size_t k = 0; k < w1; ++k) block.f64(sums[k] / static_cast<double>(nj));
  block.f64s(records.data(), records.size());
  block.id(numeric, loadnumid(person.s[0]), person.s[0]);
  block.id(numeric, loadnumid(person.s[1]), person.s[1]);
  block.f64s(l2values.data(), w(kL2File));
  block.writeto(scratch);
}

// 2.-3. The groups; 4. the first level-1 and level-2 records; 5.-8. the merge: one person (a
// level-2 record with its level-1 records) at a time.
void Build::pass(FILE* sts, FILE* scratch) {
  const MdmCreateSettings& cs = createsettings;
  BuildState& bs = buildstate;
  const bool numeric = cs.numericids != 0;
  bs.deleted = readlevelgroup(nv[kL3File], groups, sts);
  r1.emplace(kL1File, 2, nv[kL1File], cs.rawkind, numeric);
  r2.emplace(kL2File, 2, nv[kL2File], cs.rawkind, numeric);
  ok1 = next(sts, 1);
  if (!ok1) fatalexit(kExitEmptyFile, cs.raw[kL1File].fname);
  ok2 = next(sts, 2);
  if (!ok2) fatalexit(kExitEmptyFile, cs.raw[kL2File].fname);
  bs.l1file = cs.raw[kL1File].fname;
  bs.firstrecord.clear();
  s1 = VarStats(nv[kL1File]);
  s2 = VarStats(nv[kL2File]);
  sums.assign(w(kL1File), 0.0);
  bool reported = false;
  std::string lastreported;
  while (ok1 && ok2) {
    checkinterrupt();
    const int c = cmpids(numeric, r1->ids, r2->ids, 2);
    if (c != 0) {
      if (c < 0) ok1 = next(sts, 1);
      else ok2 = next(sts, 2);
      continue;
    }
    const RecordIds person = r2->ids;
    const std::vector<double> l2values(r2->values.begin(), r2->values.begin() + nv[kL2File]);
    const long first = r1->nread;
    long nj = 0;
    nextperson(sts, person, nj);
    ok2 = next(sts, 2);
    // A person of a group the level-3 file lacks: one line per run of such persons; the person
    // leaves the file and its statistics.
    const long g = groups.find(numeric, person.s[0]);
    if (g < 0) {
      const std::string key = numeric ? showid(true, person.s[0], true) : idmatchkey(person.s[0]);
      if (!reported || key != lastreported) {
        std::fprintf(sts, "Group %s not in level-3 file.\n", msgid(numeric, person.s[0]).c_str());
        bs.extramessages += 1;
        reported = true;
        lastreported = key;
      }
      continue;
    }
    reported = false;
    takeperson(scratch, person, l2values, nj, first, g);
  }
  closerawfile(kL1File);
  closerawfile(kL2File);
}

// 9. Nothing to write; 10. the occasions: named by the template, or asked now that the largest
// person is known; 11. the template that repeats this build; 12. groups without persons leave;
// 13. the OccasionTable, the grand means and the level-1 statistics.
void Build::settle(FILE* sts) {
  BuildState& bs = buildstate;
  if (bs.N2 == 0) {
    std::fputs("No groups left for analysis\n", sts);
    fatalexit(kExitMessage, "No groups left for analysis");
  }
  cols = settleoccasions(bs, fromtemplate, sts, kExitNoResponse);
  writemdmtemplate(createsettings.stkeyword);
  std::vector<char> keep(groups.size(), 0);
  for (size_t k = 0; k < groups.size(); ++k) keep[k] = groups.used[k] > 0 ? 1 : 0;
  groups.keepif(keep);
  bs.N3 = static_cast<long>(groups.size());
  bs.table.start(bs.occasions.ntime, nv[kL1File]);
  s1.meansbycount();
  s2.meansover(static_cast<double>(bs.N2));
  s3 = VarStats(nv[kL3File]);
  const size_t w3 = w(kL3File);
  for (size_t k = 0; k < groups.size(); ++k)
    for (size_t v = 0; v < w3; ++v) s3.add(v, groups.vals[k * w3 + v]);
  s3.meansover(static_cast<double>(bs.N3));
  printstatsboth(sts, 1, s1, bs.names[kL1File]);
}

// 14. The header (its OccasionTable provisional), the groups' IDs and data; 15. the persons'
// blocks with their indicator matrices (the complete persons enter the table), behind each block
// the person's two IDs and level-2 values as they stood in the scratch file; 16. the level-2 and
// level-3 statistics; 17. the finished OccasionTable in its place in the header.
void Build::write(FILE* sts, FILE* out, FILE* scratch) {
  const MdmCreateSettings& cs = createsettings;
  BuildState& bs = buildstate;
  const bool numeric = cs.numericids != 0;
  MdmHeaderValues h = newmdmheader(ProgramId::nokt2);
  const long units[kBuildFiles] = {bs.N1, bs.N2, bs.N3};
  for (int l = 0; l < kBuildFiles; ++l) {
    h.setnvar(l, nv[l]);
    h.setnrec(l, static_cast<int32_t>(units[l]));
    h.names[l] = bs.names[l];
    h.paths[l] = cs.raw[l].fname;
  }
  h.set(MdmField::missingflag, 0);  // a level-1 file with missing values is refused
  h.set(MdmField::deletenow, 1);
  h.set(MdmField::rawdatatype, numeric ? -cs.rawkind : cs.rawkind);
  h.set(MdmField::ntime, bs.occasions.ntime);
  // The occasion table as it stands; the finished one takes its place at the end.
  h.occflags = bs.table.flags;
  h.occmeans = bs.table.means;
  h.occnames = bs.occasions.names;
  writemdmheader(out, ProgramId::nokt2, h);
  writemdmdoubles(out, s1.mean, w(kL1File));
  writemdmdoubles(out, s2.mean, w(kL2File));
  writemdmdoubles(out, s3.mean, w(kL3File));
  for (const RecordIds& id : groups.ids) writemdmid(out, numeric, loadnumid(id.s[0]), id.s[0]);
  writemdmdoubles(out, groups.vals, groups.vals.size());
  const size_t idw = numeric ? 8 : 13;
  const size_t w2 = w(kL2File);
  std::vector<double> l2(w2);
  unsigned char idbytes[2 * 13];
  OccasionBlockTail tail;
  tail.read = [&](MdmReader& rd) {
    rd.bytes(idbytes, 2 * idw);
    rd.f64s(l2.data(), w2);
  };
  tail.write = [&](FILE* fp) {
    put_bytes(fp, idbytes, 2 * idw);
    writemdmdoubles(fp, l2, w2);
  };
  writeoccasionblocks(scratch, out, nv[kL1File], cols, bs, tail);
  printstatsboth(sts, 2, s2, bs.names[kL2File]);
  printstatsboth(sts, 3, s3, bs.names[kL3File]);
  placeoccasiontable(out, bs.table, static_cast<long>(mdmfieldoffset(ProgramId::nokt2, h, MdmField::occflags)));
}

}  // namespace

void makemdm(bool fromtemplate) {
  Build b;
  b.fromtemplate = fromtemplate;
  runbuildsteps(b, kStsName);
}

void runbuild() {
  const std::string templ = runfiles.templatename;
  // An MDM file named on the command line replaces the template's.
  takebuildsettings(templ, runfiles.mdmname, readmdmtemplate, rawdatadialog);
  makemdm(!templ.empty());
  printbuildcounts(buildstate, 3);
  std::fflush(stdout);
  fatalexit(kExitOk);
}

}  // namespace nokt2
