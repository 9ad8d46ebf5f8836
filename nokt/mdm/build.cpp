#include "nokt/mdm/build.h"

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
#include "nokt/mdm/rawdialog.h"
#include "nokt/mdm/template.h"
#include "nokt/model/exitcodes.h"
#include "nokt/model/runstate.h"

namespace nokt {

using namespace veq;

BuildState buildstate;

void resetbuildstate() { buildstate = BuildState{}; }

namespace {

// SAS transport numeric IDs: floor(v + 0.2), one over twelve digits named as too long.
constexpr int kSasIds = 0;

// The persons of the level-2 file: ID, n2 values, level-1 records found.
using PersonTable = veq::LevelTable;

// Reads the level-2 file whole: records whose numeric ID is missing are not kept; persons with a
// missing value (in ASCII data a blank field) are dropped and counted. The file must be in ascending
// ID order, since the persons' blocks follow that order.
long readlevelgroup(int n2, PersonTable& t, FILE* sts) {
  const MdmCreateSettings& cs = createsettings;
  const bool numeric = cs.numericids != 0;
  IdRecordReader rd(kL2File, 1, n2, cs.rawkind, numeric);
  rd.sasids = kSasIds;
  t.nv = n2;
  t.ids.reserve(100);
  t.vals.reserve(100 * static_cast<size_t>(n2));
  long records = 0;
  int r;
  while ((r = rd.readrecord()) == 0) {
    ++records;
    if (missingids(numeric, rd.ids, 1, missingval)) continue;
    t.ids.push_back(rd.ids);
    t.vals.insert(t.vals.end(), rd.values.begin(), rd.values.begin() + n2);
  }
  if (r == 10) {
    std::printf("Error at line %ld\n", records + 1);
    fatalexit(kExitMessage);
  }
  if (t.size() == 0) {
    std::printf("Something the matter in reading your level-2 data file\n");
    fatalexit(kExitMessage);
  }
  checkcomplete(kL2File, records);
  closerawfile(kL2File);
  const long dropped = t.dropmissing(rawmissing([](double v) { return v < missingval / 2.0; }));
  for (size_t k = 1; k < t.size(); ++k)
    if (cmpid(numeric, t.ids[k].s[0], t.ids[k - 1].s[0]) < 0) {
      both(sts, " It looks like your level-2 file is not sorted. Please sort this file\n and re-run.\n");
      fatalexit(kExitMessage);
    }
  t.used.assign(t.size(), 0);
  t.reindex(numeric);
  return dropped;
}

// The records of a person come back after another person's, or persons come out of the level-2
// file's order: their blocks could not be paired with the right person, so the build ends.
[[noreturn]] void notsortedbygroup(FILE* sts) {
  both(sts, " It looks like your level-1 file is not sorted by group. Please sort this file\n and re-run.\n");
  fatalexit(kExitMessage);
}

}  // namespace

const OccasionBuildForm& buildform() {
  static const OccasionBuildForm form = [] {
    OccasionBuildForm f;
    f.nfiles = kBuildFiles;
    f.id = ProgramId::nokt;
    f.program = veq::programspec(veq::ProgramId::nokt).name;
    f.header = veq::programspec(veq::ProgramId::nokt).templateheader;
    f.noresponse = kExitNoResponse;
    f.askkind = [] { return askrawkind(asklong); };
    f.formatprompt = [](int level) {
      return strfmt("Input format of level-%1d file (the first field must be the character ID)\n  format: ", level + 1);
    };
    f.formatfailcode = kExitMessage;
    f.formatfailtext = "Something must be wrong with your resp file";
    f.nameprompt = " Enter 8 character name for level-%d variable number %d: ";
    // The level-1 file's ID decides whether IDs are numeric; the level-2 ID must agree.
    f.idfields = [](int) { return std::vector<IdFieldSpec>{{" What variable is the group ID?", kSelId}}; };
    return f;
  }();
  return form;
}

void allocnames(int level, int n) { allococcasionnames(buildstate, level, n); }

namespace {

// One build: the counts, the persons, the level-1 reader, and what the pass gathers (the
// statistics, the blocks of the persons), then the occasions.
struct Build {
  bool fromtemplate = false;
  int n1 = 0, n2 = 0;
  PersonTable persons;
  std::optional<IdRecordReader> r1;
  long l1records = 0;
  bool ok = false;  // a level-1 record is at hand
  VarStats s1{0}, s2{0};
  std::vector<double> records, sums;
  std::vector<int> cols;  // the occasion of each column

  size_t w1() const { return static_cast<size_t>(n1); }
  void before() { refusals(); }
  void refusals();
  bool nextl1();
  void takegroup(FILE* sts, FILE* scratch, const std::string& key, long u);
  void pass(FILE* sts, FILE* scratch);
  void settle(FILE* sts);
  void write(FILE* sts, FILE* out, FILE* scratch);
  void after(FILE*) {}
  long extramessages() const { return static_cast<long>(buildstate.extramessages); }
};

// 1.-2. Counts and refusals, before anything is written.
void Build::refusals() {
  const MdmCreateSettings& cs = createsettings;
  BuildState& bs = buildstate;
  n1 = chosenvars(kL1File);
  n2 = chosenvars(kL2File);
  if (n2 == 0) fatalexit(kExitMessage, "You must choose at least 1 level-2 variable!");
  if (cs.mdmname.empty()) fatalexit(kExitMessage, "No MDM file name was given!");
  // An output that is one of the inputs would be destroyed before it is read.
  refusebuildfiles(kStsName);
  const int nv[kBuildFiles] = {n1, n2};
  sizeoccasionnames(bs, nv, kBuildFiles);
  const VarName13 reserved = makename("RANDOM", 8);
  for (int k = 1; k <= n2; ++k) {
    VarName13 nm = bs.names[kL2File][static_cast<size_t>(k)];
    normname(8, nm.c);
    if (strncasecmp(nm.c, reserved.c, 8) == 0)
      fatalexit(kExitMessage, "RANDOM is a reserved name for level-2 variables; unable to continue");
  }
  bs.N1 = bs.N2 = bs.deleted = bs.extramessages = 0;
  bs.maxnj = 0;
}

bool Build::nextl1() {
  const int r = r1->readrecord();
  if (r == 10) fatalexit(kExitEof, createsettings.raw[kL1File].fname + strfmt(" (record %ld)", l1records + 1));
  if (r != 0) {
    checkcomplete(kL1File, l1records);
    return false;
  }
  ++l1records;
  return true;
}

// 7.2 The records of person u (the run of records with ID key); 7.3 its block in the scratch
// file: n_j, unit means, records.
void Build::takegroup(FILE* sts, FILE* scratch, const std::string& key, long u) {
  BuildState& bs = buildstate;
  const bool numeric = createsettings.numericids != 0;
  persons.used[static_cast<size_t>(u)] += 1;
  bs.firstrecord.push_back(l1records);
  records.clear();
  std::fill(sums.begin(), sums.end(), 0.0);
  long nj = 0;
  do {
    const double* v = r1->values.data();
    if (checkmissing(n1, v) > 0) {
      both(sts, strfmt("\nThere are missing data at level-%d. Unable to continue.\n", 1));
      fatalexit(kExitMessage);
    }
    records.insert(records.end(), v, v + n1);
    for (size_t k = 0; k < w1(); ++k) {
      s1.add(k, v[k]);
      sums[k] += v[k];
    }
    ++nj;
    ok = nextl1();
  } while (ok && idkey(numeric, r1->ids.s[0]) == key);
  if (bs.N1 + nj > 2147483647L) fatalexit(kExitMessage, "More than 2147483647 level-1 records cannot be kept in an MDM file.");
  bs.N1 += nj;
  if (nj > bs.maxnj) bs.maxnj = static_cast<int>(nj > 2147483647L ? 2147483647L : nj);
  put_i32(scratch, static_cast<int32_t>(nj));
  for (size_t k = 0; k < w1(); ++k) put_f64(scratch, sums[k] / static_cast<double>(nj));
  put_bytes(scratch, records.data(), records.size() * sizeof(double));
}

// 4. The persons; 5. the first level-1 record; 7. one group (run of records with one ID) at a
// time.
void Build::pass(FILE* sts, FILE* scratch) {
  const MdmCreateSettings& cs = createsettings;
  BuildState& bs = buildstate;
  const bool numeric = cs.numericids != 0;
  bs.deleted = readlevelgroup(n2, persons, sts);
  r1.emplace(kL1File, 1, n1, cs.rawkind, numeric);
  r1->sasids = kSasIds;
  bs.l1file = cs.raw[kL1File].fname;
  bs.firstrecord.clear();
  ok = nextl1();
  if (!ok) fatalexit(kExitEmptyFile, cs.raw[kL1File].fname);
  s1 = VarStats(n1);
  sums.assign(w1(), 0.0);
  long lastperson = -1;
  bool reported = false;
  std::string lastreported;
  while (ok) {
    checkinterrupt();
    const std::string key = idkey(numeric, r1->ids.s[0]);
    const long u = persons.find(key);
    if (u < 0) {
      // 7.1 A person the level-2 file lacks: one line per run of its records.
      if (!reported || key != lastreported) {
        std::fprintf(sts, " Group %s not in level-2 file.\n", msgid(numeric, r1->ids.s[0]).c_str());
        bs.extramessages += 1;
        reported = true;
        lastreported = key;
      }
      ok = nextl1();
      continue;
    }
    reported = false;
    if (u <= lastperson) notsortedbygroup(sts);
    lastperson = u;
    takegroup(sts, scratch, key, u);
  }
  closerawfile(kL1File);
}

// 8. Persons without records leave (nothing left ends the build); 9. the occasions: named by the
// template, or asked now that the largest person is known; 10.-12. the OccasionTable, the grand
// means and the two statistics tables; the template that repeats this build.
void Build::settle(FILE* sts) {
  BuildState& bs = buildstate;
  if (persons.size() == 0) {
    both(sts, "No groups left for analysis\n");
    fatalexit(kExitMessage);
  }
  std::vector<char> keep(persons.size(), 0);
  bool any = false;
  for (size_t k = 0; k < persons.size(); ++k) {
    keep[k] = persons.used[k] > 0 ? 1 : 0;
    if (keep[k]) any = true;
  }
  if (!any) fatalexit(kExitNoUnits);
  persons.keepif(keep);
  bs.N2 = static_cast<long>(persons.size());
  cols = settleoccasions(bs, fromtemplate, sts, kExitNoResponse);
  bs.table.start(bs.occasions.ntime, n1);
  s1.meansbycount();
  s2 = VarStats(n2);
  for (size_t k = 0; k < persons.size(); ++k)
    for (int v = 0; v < n2; ++v) s2.add(static_cast<size_t>(v), persons.values(k)[v]);
  s2.meansover(static_cast<double>(persons.size()));
  writemdmtemplate(createsettings.stkeyword);
  printstatsboth(sts, 1, s1, bs.names[kL1File]);
  printstatsboth(sts, 2, s2, bs.names[kL2File]);
}

// 13. The header (its OccasionTable provisional), the persons' IDs and level-2 data; 14. the
// persons' blocks with their indicator matrices (the complete persons enter the table); 15.-16.
// the finished OccasionTable in its place in the header.
void Build::write(FILE*, FILE* out, FILE* scratch) {
  const MdmCreateSettings& cs = createsettings;
  BuildState& bs = buildstate;
  const bool numeric = cs.numericids != 0;
  MdmHeaderValues h = newmdmheader(ProgramId::nokt);
  h.setnvar(0, n1);
  h.setnvar(1, n2);
  h.setnrec(0, static_cast<int32_t>(bs.N1));
  h.setnrec(1, static_cast<int32_t>(bs.N2));
  h.set(MdmField::missingflag, 0);  // a level-1 file with missing values is refused
  h.set(MdmField::deletenow, 1);
  h.set(MdmField::rawdatatype, numeric ? -cs.rawkind : cs.rawkind);
  h.set(MdmField::ntime, bs.occasions.ntime);
  // The occasion table as it stands; the finished one takes its place at the end.
  h.occflags = bs.table.flags;
  h.occmeans = bs.table.means;
  for (int l = 0; l < kBuildFiles; ++l) {
    h.names[l] = bs.names[l];
    h.paths[l] = cs.raw[l].fname;
  }
  h.occnames = bs.occasions.names;
  writemdmheader(out, ProgramId::nokt, h);
  writemdmdoubles(out, s1.mean, w1());
  writemdmdoubles(out, s2.mean, static_cast<size_t>(n2));
  for (const RecordIds& id : persons.ids) writemdmid(out, numeric, loadnumid(id.s[0]), id.s[0]);
  writemdmdoubles(out, persons.vals, persons.vals.size());
  writeoccasionblocks(scratch, out, n1, cols, bs);
  placeoccasiontable(out, bs.table, static_cast<long>(mdmfieldoffset(ProgramId::nokt, h, MdmField::occflags)));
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
  printbuildcounts(buildstate, 2);
  std::printf(" \n");
  std::fflush(stdout);
  fatalexit(kExitOk);
}

}  // namespace nokt
