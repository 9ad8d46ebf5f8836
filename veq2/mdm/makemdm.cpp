#include "veq2/mdm/makemdm.h"

#include <strings.h>

#include <cmath>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/report/report.h"
#include "common/run/fatal.h"
#include "common/io/outfiles.h"
#include "common/run/interrupt.h"
#include "common/report/strfmt.h"
#include "common/io/names.h"
#include "common/rawdata/rawfile.h"
#include "common/run/runinit.h"
#include "common/run/scratch.h"
#include "veq2/model/runstate.h"
#include "veq2/model/exitcodes.h"
#include "veq2/mdm/mdmfile.h"
#include "veq2/model/mdmstate.h"
#include "veq2/mdm/spatweights.h"

namespace veq2 {

using namespace veq;

namespace {

const char* const kStsName = "VEQ2MDM.STS";

const char* kindname(int kind) {
  switch (kind) {
    case kRawAscii: return "ASCII";
    case kRawSystat: return "SYSTAT";
    case kRawSas: return "SAS transport";
    case kRawSpss: return "SPSS";
    case kRawStata: return "Stata";
    case kRawOther: return "Stat/Transfer";
    default: return "unknown";
  }
}

// A value that is not a finite number (nan, inf, or a number beyond the range of a double) would
// enter the MDM file and spoil every sum of the analysis: the build ends naming the level, the
// case and the variable.
void checkfinite(int level, const double* values, const char* idtext, double idvalue) {
  long rec = createsettings.raw[level].casesread;
  auto refuse = [&](const std::string& what) {
    if (level == kRawSpatial) std::printf("\nSpatial neighbour file, record %ld: %s is not a finite number\n", rec, what.c_str());
    else std::printf("\nLevel-%d file, record %ld: %s is not a finite number\n", level + 1, rec, what.c_str());
    fatalexit(kExitMessage);
  };
  if (createsettings.numericids && !std::isfinite(idvalue)) refuse("the unit ID");
  int n = level == kRawLevel1 ? buildn1() : level == kRawLevel2 ? buildn2() : buildnspat();
  const std::vector<VarName13>* names = level == kRawLevel1 ? &varnames.l1names
                                        : level == kRawLevel2 ? &varnames.l2names
                                                              : nullptr;
  for (int k = 0; k < n; ++k) {
    if (std::isfinite(values[k])) continue;
    std::string name;
    if (names && static_cast<size_t>(k) + 1 < names->size()) {
      name = leftnamestr((*names)[static_cast<size_t>(k) + 1]);
      while (!name.empty() && name.back() == ' ') name.pop_back();
    }
    if (name.empty()) name = strfmt("value %d", k + 1);
    else name = "variable " + name;
    refuse(name);
  }
  (void)idtext;
}

// One case of the level's raw file through the reader of the build's kind; every kind's
// values are checked here, where they enter the build.
int readcase(int level, double* values, char* idtext, double* idvalue) {
  RecordReader rd = recordreader(createsettings.rawkind);
  if (!rd) notbuilt((std::string("Reading ") + kindname(createsettings.rawkind) + " raw files").c_str());
  idtext[12] = '\0';
  int r = rd(values, level, idtext, idvalue);
  if (r == 0) {
    createsettings.raw[level].casesread += 1;
    checkfinite(level, values, idtext, idvalue ? *idvalue : 0.0);
  }
  // An interrupted read ends like the data, so the end of the data polls too.
  if (r != 0 || (createsettings.raw[level].casesread & 1023) == 0) checkinterrupt();
  return r;
}

// Key of a character ID: its 12 places upper-cased, so that IDs equal in any case meet.
std::string idkey(const char* id) {
  std::string k(id, strnlen(id, 12));
  k.resize(12, ' ');
  for (auto& c : k)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return k;
}

// Level-2 IDs to their first index: the first unit with an ID wins, as a linear search would.
struct UnitIndex {
  bool numeric = false;
  std::unordered_map<double, int> nums;
  std::unordered_map<std::string, int> names;
  void build() {
    numeric = l2idlist.numeric;
    nums.clear();
    names.clear();
    const int J = static_cast<int>(l2idlist.size());
    if (numeric) {
      nums.reserve(static_cast<size_t>(J));
      for (int j = 0; j < J; ++j) nums.emplace(l2idlist.nums[static_cast<size_t>(j)], j);
    } else {
      names.reserve(static_cast<size_t>(J));
      for (int j = 0; j < J; ++j) names.emplace(idkey(l2idlist.names[static_cast<size_t>(j)].c), j);
    }
  }
  int find(const char* idtext, double idvalue) const {
    if (numeric) {
      auto it = nums.find(idvalue);
      return it == nums.end() ? -1 : it->second;
    }
    auto it = names.find(idkey(idtext));
    return it == names.end() ? -1 : it->second;
  }
};

// A character ID for messages: without leading blanks, cut at its first blank.
std::string cutid(const char* id) {
  char s[13];
  std::memcpy(s, id, 12);
  s[12] = '\0';
  cutname(s);
  return s;
}

// Per variable: non-missing count, sum, sum of squares, minimum, maximum.
struct VarStats {
  std::vector<long> n;
  std::vector<double> sum, sumsq, min, max, mean;
  explicit VarStats(int k)
      : n(static_cast<size_t>(k), 0), sum(static_cast<size_t>(k), 0.0), sumsq(static_cast<size_t>(k), 0.0),
        min(static_cast<size_t>(k), 1e36), max(static_cast<size_t>(k), -1e36), mean(static_cast<size_t>(k), 0.0) {}
  void add(int i, double v) {
    const size_t k = static_cast<size_t>(i);
    n[k] += 1;
    sum[k] += v;
    sumsq[k] += v * v;
    if (v < min[k]) min[k] = v;
    if (v > max[k]) max[k] = v;
  }
};

// The descriptive-statistics table of one level (common layout).
void writedescstats(FILE* fp, int level, int count, const std::vector<VarName13>& names, const VarStats& s) {
  veq::descstats(fp, level, count, names.data(), s.n.data(), s.mean.data(), s.sumsq.data(), s.min.data(),
                 s.max.data());
}

// To the console and the statistics file.
void both(FILE* sts, const char* text) {
  std::printf("%s", text);
  std::fputs(text, sts);
}

void closeraw(int level) {
  RawFileState& rf = createsettings.raw[level];
  if (rf.fp) std::fclose(rf.fp);
  rf.fp = nullptr;
}

// Removes level-2 unit j (ID and values) from the lists; later units move up.
void dropunit(size_t j, int n2) {
  if (l2idlist.numeric) l2idlist.nums.erase(l2idlist.nums.begin() + static_cast<std::ptrdiff_t>(j));
  else l2idlist.names.erase(l2idlist.names.begin() + static_cast<std::ptrdiff_t>(j));
  auto first = l2.l2data.begin() + static_cast<std::ptrdiff_t>(j * static_cast<size_t>(n2));
  l2.l2data.erase(first, first + n2);
}

bool idless(bool numeric, const char* a, double av, const char* b, double bv) {
  return numeric ? av < bv : strncasecmp(a, b, 12) < 0;
}

// Spatial records read before the level-1 file, matched to their units afterwards.
struct SpatRecord {
  char idtext[13];
  double idvalue;
  std::vector<double> nbrs;
};
std::vector<SpatRecord> spatrecords;

// The statistics file and the scratch file of a build, closed however the build ends (an
// ended run leaves a complete statistics file and no scratch file behind).
struct BuildFiles {
  FILE* sts = nullptr;
  FILE* scratch = nullptr;
  ~BuildFiles() {
    veq::runrecord = nullptr;
    // The statistics file of a failed build keeps its messages; a failed write removes it.
    if (sts) try {
        closeoutput(sts);
      } catch (const FatalExit&) {
      }
    if (scratch) closescratch(scratch);
  }
};

}  // namespace

int buildn1() {
  const RawFileState& rf = createsettings.raw[kRawLevel1];
  if (createsettings.rawkind == kRawAscii) return rf.nvars;
  if (createsettings.rawkind == kRawSystat && !rf.sellist.empty()) return static_cast<int>(rf.sellist.size());
  int n = 0;
  for (const auto& v : rf.vars) n += v.select == 1 ? 1 : 0;
  return n;
}

int buildn2() {
  const RawFileState& rf = createsettings.raw[kRawLevel2];
  if (createsettings.rawkind == kRawAscii) return rf.nvars;
  if (createsettings.rawkind == kRawSystat && !rf.sellist.empty()) return static_cast<int>(rf.sellist.size());
  int n = 0;
  for (const auto& v : rf.vars) n += v.select == 1 ? 1 : 0;
  return n;
}

int buildnspat() {
  const RawFileState& rf = createsettings.raw[kRawSpatial];
  if (createsettings.rawkind == kRawAscii) return rf.nvars;
  if (createsettings.rawkind == kRawSystat && !rf.sellist.empty()) return static_cast<int>(rf.sellist.size());
  int n = 0;
  for (const auto& v : rf.vars) n += v.select == 1 ? 1 : 0;
  return n;
}

int nl1deleted() { return createsettings.l2deleted; }
int nspatdeleted() { return createsettings.spatdeleted; }

void readlevelgroup(int n2, double* buffer, FILE* sts) {
  const bool numeric = createsettings.numericids != 0;
  l2idlist.clear();
  l2idlist.numeric = numeric;
  l2.l2data.clear();
  char idtext[13];
  double idvalue = 0.0;
  long ncases = 0;
  int r;
  while ((r = readcase(kRawLevel2, buffer, idtext, &idvalue)) == 0) {
    ++ncases;
    checkinterrupt();
    if (numeric && idvalue == missingval) continue;
    if (numeric) l2idlist.nums.push_back(idvalue);
    else l2idlist.names.push_back(rawname(std::string(idtext, strnlen(idtext, 12))));
    l2.l2data.insert(l2.l2data.end(), buffer, buffer + n2);
  }
  if (l2idlist.size() == 0 && r != 10) {
    std::printf("Something the matter in reading your level-2 data file\n");
    fatalexit(kExitMessage);
  }
  if (r == 10) {
    std::printf("Error at line %ld\n", ncases + 1);
    fatalexit(kExitMessage);
  }
  closeraw(kRawLevel2);
  // A unit with a missing level-2 value cannot enter the analysis: ASCII blanks give missing
  // values too, so the rule holds for every kind.
  for (size_t j = l2idlist.size(); j-- > 0;) {
    bool miss = false;
    for (int k = 0; k < n2; ++k) miss = miss || ismissing(l2.l2data[j * static_cast<size_t>(n2) + static_cast<size_t>(k)]);
    if (miss) {
      dropunit(j, n2);
      createsettings.l2deleted += 1;
    }
  }
  // Level-1 records are matched in level-2 order, so an unsorted level-2 file would attach
  // values to the wrong units: it is refused for every kind.
  for (size_t j = 1; j < l2idlist.size(); ++j) {
    bool out = numeric ? l2idlist.nums[j] < l2idlist.nums[j - 1]
                       : strncasecmp(l2idlist.names[j].c, l2idlist.names[j - 1].c, 12) < 0;
    if (out) {
      both(sts, " It looks like your level-2 file is not sorted. Please sort this file\n and re-run.\n");
      fatalexit(kExitMessage);
    }
  }
}

void readspatcorr(int nspatvar, double* buffer, FILE* sts) {
  const bool numeric = createsettings.numericids != 0;
  UnitIndex index;
  index.build();
  spatrecords.clear();
  char idtext[13];
  double idvalue = 0.0;
  long ncases = 0;
  int r;
  while ((r = readcase(kRawSpatial, buffer, idtext, &idvalue)) == 0) {
    ++ncases;
    if (numeric && idvalue == missingval) continue;
    if (index.find(idtext, idvalue) < 0) {
      if (numeric) std::fprintf(sts, "Cannot find SD group %.0lf in level-2 file!\n", idvalue);
      else std::fprintf(sts, "Cannot find SD group %s in level-2 file!\n", idtext);
      continue;
    }
    SpatRecord rec;
    std::memcpy(rec.idtext, idtext, 13);
    rec.idvalue = idvalue;
    rec.nbrs.assign(buffer, buffer + nspatvar);
    spatrecords.push_back(std::move(rec));
  }
  if (spatrecords.empty() && r != 10) {
    std::printf("Something the matter in reading your spatial correlation file\n");
    fatalexit(kExitMessage);
  }
  if (r == 10) {
    std::printf("Error at line %ld\n", ncases + 1);
    fatalexit(kExitMessage);
  }
  closeraw(kRawSpatial);
  if (createsettings.rawkind != kRawAscii) {
    for (size_t k = spatrecords.size(); k-- > 0;) {
      bool all = true;
      for (double v : spatrecords[k].nbrs) all = all && ismissing(v);
      if (all && nspatvar > 0) {
        spatrecords.erase(spatrecords.begin() + static_cast<std::ptrdiff_t>(k));
        createsettings.spatdeleted += 1;
      }
    }
  }
}

void makemdm() {
  MdmCreateSettings& cs = createsettings;
  // 1. Counts and refusals.
  const int n1 = buildn1();
  const int n2 = buildn2();
  const int nspat = cs.spatialflag ? buildnspat() : 0;
  const bool numeric = cs.numericids != 0;
  const bool ascii = cs.rawkind == kRawAscii;
  if (n2 < 1) fatalexit(kExitMessage, "You must choose at least 1 level-2 variable!");
  if (cs.spatialflag) {
    if (nspat < 1) fatalexit(kExitMessage, "You must choose at least 1 spatial correlation variable!");
    if (!numeric) {
      std::printf("Sorry, but you can only use the spatial analysis feature with numeric IDs!\n");
      fatalexit(kExitMessage);
    }
  }
  if (static_cast<int>(varnames.l1names.size()) < n1 + 1) varnames.l1names.resize(static_cast<size_t>(n1) + 1, blankname);
  if (static_cast<int>(varnames.l2names.size()) < n2 + 1) varnames.l2names.resize(static_cast<size_t>(n2) + 1, blankname);
  for (int k = 1; k <= n2; ++k) {
    VarName13 nm = varnames.l2names[static_cast<size_t>(k)];
    normname(8, nm.c);
    VarName13 rnd = makename("RANDOM", 8);
    if (std::strncmp(nm.c, rnd.c, 8) == 0) {
      std::printf("RANDOM is a reserved name for level-2 variables; unable to continue\n");
      fatalexit(kExitMessage);
    }
  }
  counts.n1 = n1;
  counts.n2 = n2;
  createsettings.l2deleted = 0;
  createsettings.spatdeleted = 0;

  // 2. Working state and the statistics file.
  int bufsize = n1 > n2 ? n1 : n2;
  if (nspat > bufsize) bufsize = nspat;
  for (const auto& rf : cs.raw)
    if (rf.nvars > bufsize) bufsize = rf.nvars;
  std::vector<double> buffer(static_cast<size_t>(bufsize) + 1, 0.0);
  BuildFiles files;
  files.sts = openoutput(kStsName, "w");
  veq::runrecord = files.sts;
  FILE* sts = files.sts;
  int nmessages = 0;

  // 3. Level-2 units and spatial neighbours.
  readlevelgroup(n2, buffer.data(), sts);
  if (cs.spatialflag) readspatcorr(nspat, buffer.data(), sts);
  UnitIndex index;
  index.build();
  const size_t J0 = l2idlist.size();
  std::vector<long> matched(J0, 0);

  // 4. The first level-1 case.
  char idtext[13];
  double idvalue = 0.0;
  int r = readcase(kRawLevel1, buffer.data(), idtext, &idvalue);
  if (r != 0) fatalexit(kExitEmptyFile, cs.raw[kRawLevel1].fname);
  files.scratch = openscratch();
  FILE* scratch = files.scratch;

  VarStats l1stats(n1);
  std::vector<double> records;  // the unit in progress, record after record
  std::vector<double> means(static_cast<size_t>(n1), 0.0);
  long N = 0, J = 0;
  int maxunitsize = 0;
  bool havelastbad = false;
  std::string lastbadkey;
  double lastbadnum = 0.0;
  int lastunit = -1;

  // Writes " Group ... not in level-2 file." once per run of equal unknown IDs.
  auto notfound = [&](const char* id, double v) {
    bool same = havelastbad && (numeric ? v == lastbadnum : idkey(id) == lastbadkey);
    if (same) return;
    if (numeric) std::fprintf(sts, " Group %12.0lf not in level-2 file.\n", v);
    else std::fprintf(sts, " Group %s not in level-2 file.\n", id);
    ++nmessages;
    havelastbad = true;
    lastbadnum = v;
    lastbadkey = idkey(id);
  };

  // 6. Completing unit u with its records.
  auto completeunit = [&](int u, const char* uid, double uval) {
    const size_t nv = static_cast<size_t>(n1);
    size_t nrec = nv ? records.size() / nv : records.size();
    if (ascii && cs.missingflag && n1 > 0) {
      for (size_t i = 0; i < records.size(); ++i) {
        const size_t k = i % nv;
        if (k < cs.l1misscodes.size() && records[i] == cs.l1misscodes[k]) records[i] = missingval;
      }
    }
    for (size_t rr = nrec; rr-- > 0;) {
      int nmiss = 0;
      for (size_t k = 0; k < nv; ++k) nmiss += ismissing(records[rr * nv + k]) ? 1 : 0;
      if (nmiss && !cs.missingflag) {
        both(sts, strfmt("\nThere are missing data at level-%d. Unable to continue.\n", 1).c_str());
        fatalexit(kExitMessage);
      }
      if (nmiss && (nmiss == n1 || cs.deletenow)) {
        records.erase(records.begin() + static_cast<std::ptrdiff_t>(rr * nv),
                      records.begin() + static_cast<std::ptrdiff_t>((rr + 1) * nv));
        --nrec;
      }
    }
    if (nrec == 0) {
      if (numeric) std::fprintf(sts, "Level-2 group %.0lf has inadequate data\n", uval);
      else std::fprintf(sts, "Level-2 group %s has inadequate data\n", cutid(uid).c_str());
      ++nmessages;
      matched[static_cast<size_t>(u)] -= 1;
      return;
    }
    for (size_t k = 0; k < nv; ++k) {
      double s = 0.0;
      for (size_t rr = 0; rr < nrec; ++rr) {
        const double v = records[rr * nv + k];
        if (ismissing(v)) continue;
        l1stats.add(static_cast<int>(k), v);
        s += v;
      }
      means[k] = s / static_cast<double>(nrec);
    }
    if (nrec > static_cast<size_t>(maxunitsize)) maxunitsize = static_cast<int>(nrec);
    writeunitblock(scratch, n1, static_cast<int>(nrec), means.data(), records.data());
    N += static_cast<long>(nrec);
    J += 1;
  };

  // 5. Level-1 cases in unit order.
  while (r == 0) {
    checkinterrupt();
    if (numeric && idvalue == missingval) {
      notfound(idtext, idvalue);
      r = readcase(kRawLevel1, buffer.data(), idtext, &idvalue);
      continue;
    }
    const int u = index.find(idtext, idvalue);
    if (u < 0) {
      notfound(idtext, idvalue);
      r = readcase(kRawLevel1, buffer.data(), idtext, &idvalue);
      continue;
    }
    // A unit met again after a later one means the records are not in unit order; its two
    // blocks would not match the unit table.
    if (u <= lastunit) {
      both(sts, " It looks like your level-1 file is not sorted. Please sort this file\n and re-run.\n");
      fatalexit(kExitMessage);
    }
    lastunit = u;
    matched[static_cast<size_t>(u)] += 1;
    char uid[13];
    std::memcpy(uid, idtext, 13);
    const double uval = idvalue;
    records.assign(buffer.begin(), buffer.begin() + n1);
    for (;;) {
      r = readcase(kRawLevel1, buffer.data(), idtext, &idvalue);
      if (r != 0) break;
      if (numeric && idvalue == missingval) {
        notfound(idtext, idvalue);
        continue;
      }
      const bool same = numeric ? idvalue == uval : strncasecmp(idtext, uid, 12) == 0;
      if (same) {
        records.insert(records.end(), buffer.begin(), buffer.begin() + n1);
        continue;
      }
      if (idless(numeric, idtext, idvalue, uid, uval)) {
        both(sts, " It looks like your level-1 file is not sorted. Please sort this file\n and re-run.\n");
        fatalexit(kExitMessage);
      }
      break;
    }
    completeunit(u, uid, uval);
  }
  if (r == 10) {
    std::printf("Error in reading the level-1 file after record %ld\n", N);
    fatalexit(kExitMessage);
  }
  closeraw(kRawLevel1);

  // 7. Units without records leave the file.
  for (size_t j = J0; j-- > 0;) {
    if (matched[j] > 0) continue;
    if (l2idlist.size() == 1) fatalexit(kExitNoUnits, "2");
    dropunit(j, n2);
  }
  if (static_cast<long>(l2idlist.size()) != J) fatalexit(kExitNoUnits, "2");

  // 8. Spatial rows in unit order.
  if (cs.spatialflag) {
    index.build();
    l2.spatdata.assign(static_cast<size_t>(J) * static_cast<size_t>(nspat), missingval);
    std::vector<char> placed(static_cast<size_t>(J), 0);
    long kept = 0;
    for (const auto& rec : spatrecords) {
      const int u = index.find(rec.idtext, rec.idvalue);
      if (u < 0) continue;
      if (placed[static_cast<size_t>(u)]) {
        std::printf("Spatial dependence group %.0lf appears more than once in %s!\n", rec.idvalue,
                    cs.raw[kRawSpatial].fname.c_str());
        fatalexit(kExitMessage);
      }
      placed[static_cast<size_t>(u)] = 1;
      std::copy(rec.nbrs.begin(), rec.nbrs.end(),
                l2.spatdata.begin() + static_cast<std::ptrdiff_t>(static_cast<size_t>(u) * static_cast<size_t>(nspat)));
      ++kept;
    }
    if (kept == 0) fatalexit(kExitNoUnits, "sd");
    if (kept != J) {
      both(sts, "Bother. The number of l2 groups and the number of spatial dependence groups don't match.\n");
      fatalexit(kExitMessage);
    }
  }

  // 9. Grand means and the descriptive tables.
  for (int k = 0; k < n1; ++k) {
    const size_t i = static_cast<size_t>(k);
    l1stats.mean[i] = l1stats.n[i] ? l1stats.sum[i] / static_cast<double>(l1stats.n[i]) : 0.0;
  }
  writedescstats(stdout, 1, n1, varnames.l1names, l1stats);
  writedescstats(sts, 1, n1, varnames.l1names, l1stats);
  VarStats l2stats(n2);
  for (long j = 0; j < J; ++j)
    for (int k = 0; k < n2; ++k) l2stats.add(k, l2.l2data[static_cast<size_t>(j) * static_cast<size_t>(n2) + static_cast<size_t>(k)]);
  for (int k = 0; k < n2; ++k) l2stats.mean[static_cast<size_t>(k)] = l2stats.sum[static_cast<size_t>(k)] / static_cast<double>(J);
  writedescstats(stdout, 2, n2, varnames.l2names, l2stats);
  writedescstats(sts, 2, n2, varnames.l2names, l2stats);

  // 10-11. The in-memory MDM state, the spatial check, and the header.
  counts.N = N;
  counts.J = J;
  counts.nwork = N;
  counts.jwork = J;
  l2.l1means = l1stats.mean;
  l2.l2means = l2stats.mean;
  l2.l2numids = l2idlist.nums;
  l2.l2charids = l2idlist.names;
  mdmflags.missingflag = cs.missingflag;
  mdmflags.deletenow = cs.deletenow;
  mdmflags.mdmtype = cs.mdmtype;
  mdmflags.spatialflag = cs.spatialflag;
  mdmflags.nspatvar = nspat;
  mdmflags.numericids = cs.numericids;
  mdmflags.rawkind = cs.rawkind;
  mdmflags.maxunitsize = maxunitsize;
  for (int f = 0; f < 3; ++f) mdmflags.rawfilenames[f] = cs.raw[f].fname;
  if (cs.spatialflag) {
    // Neighbour IDs become 0-based unit indices; an ID that is no unit leaves its row. A
    // missing place moves to the end of the row too: the weights stop reading a row at its
    // first missing place, so a neighbour listed after a gap would otherwise be lost.
    for (long j = 0; j < J; ++j) {
      double* row = l2.spatdata.data() + static_cast<size_t>(j) * static_cast<size_t>(nspat);
      int k = 0;
      int len = nspat;
      while (k < len) {
        const int u = row[k] == missingval ? -1 : index.find("", row[k]);
        if (u >= 0) {
          row[k] = static_cast<double>(u);
          ++k;
        } else {
          for (int m = k; m + 1 < nspat; ++m) row[m] = row[m + 1];
          row[nspat - 1] = missingval;
          --len;
        }
      }
    }
    spatweights(nspat);
    if (!spateigen()) {
      l2.spatlow = -1.0;
      l2.spathigh = 1.0;
      std::fprintf(sts, "Spatial matrix is not invertible or has non-real eigenvalues\n");
    }
    if (l2.spathigh > 1.0) l2.spathigh = 1.0;
    if (l2.spatlow < -1.0) l2.spatlow = -1.0;
    spatwt.clear();
    spatwt.shrink_to_fit();
  }
  FILE* mdm = runfiles.mdmfile;
  if (!mdm) fatalexit(kExitNoFile, cs.mdmname);
  writemdmheader(mdm);

  // 12. The unit blocks behind the header.
  if (std::fflush(scratch) != 0 || std::fseek(scratch, 0, SEEK_SET) != 0) fatalexit(kExitTempFile);
  std::vector<char> chunk(1 << 16);
  size_t got;
  while ((got = std::fread(chunk.data(), 1, chunk.size(), scratch)) > 0)
    if (std::fwrite(chunk.data(), 1, got, mdm) != got) fatalexit(kExitDiskFull);
  if (std::ferror(scratch)) fatalexit(kExitEof);
  files.scratch = nullptr;
  closescratch(scratch);
  // A read cut short by a signal looks like the end of the data: a build interrupted anywhere
  // ends here instead of putting a truncated MDM file in place.
  checkinterrupt();
  runfiles.mdmfile = nullptr;
  closeoutput(mdm);
  spatrecords.clear();

  // 13. Closing lines.
  std::fprintf(sts, "MDM template:  %s\n", cs.templatename.c_str());
  std::fprintf(sts, "MDM file name: %s\n", cs.mdmname.c_str());
  std::fprintf(sts, "Date:          %s %d, %d\n", monthabbrev[runtime.tm_mon % 12], runtime.tm_mday,
               runtime.tm_year + 1900);
  std::fprintf(sts, "Time:          %02d:%02d:%02d\n", runtime.tm_hour, runtime.tm_min, runtime.tm_sec);
  files.sts = nullptr;
  veq::runrecord = nullptr;
  closeoutput(sts);
  if (nmessages) std::printf("\nThere are extra messages in VEQ2MDM.STS.  Please examine this file.\n\n");
}

}  // namespace veq2
