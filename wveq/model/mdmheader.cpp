#include "wveq/model/mdmheader.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "common/mdm/mdmfile.h"
#include "common/run/fatal.h"
#include "wveq/model/commands.h"
#include "wveq/model/guisettings.h"
#include "wveq/model/paths.h"
#include "wveq/model/runsettings.h"
#include "wveq/model/showmsg.h"
#include "wveq/model/termpool.h"

namespace wveq {

MdmHeader mdm;

namespace {

struct FileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};

// Raised inside the reader for a refusal whose message was shown.
struct Refused {};

[[noreturn]] void refuse(const std::string& msg) {
  showmsg(msg);
  throw Refused{};
}

// A count of the header: below 0 only in a damaged file.
int count(veq::MdmReader& rd) {
  const int32_t v = rd.i32();
  if (v < 0) veq::fatalexit(veq::kExitEof);
  return v;
}

double f64(veq::MdmReader& rd) {
  double d;
  rd.f64s(&d, 1);
  return d;
}

// n unit IDs: 8-byte numbers or 13-byte names.
void readids(veq::MdmReader& rd, int n, std::vector<double>& nums, std::vector<VarName13>& names) {
  const uint64_t un = static_cast<uint64_t>(n);
  if (mdm.numericids) {
    rd.need(un, 8);
    nums.assign(un, 0.0);
    rd.f64s(nums.data(), un);
  } else {
    rd.need(un, 13);
    veq::readmdmnames(rd, names, n);
  }
}

void readvalues(veq::MdmReader& rd, UnitTable& t) {
  const uint64_t n = static_cast<uint64_t>(t.nunits) * static_cast<uint64_t>(t.nvar);
  rd.need(n, 8);
  t.values.assign(n, 0.0);
  rd.f64s(t.values.data(), n);
}

void skipbytes(veq::MdmReader& rd, uint64_t n) {
  rd.need(n, 1);
  unsigned char buf[65536];
  while (n > 0) {
    const size_t m = n < sizeof buf ? static_cast<size_t>(n) : sizeof buf;
    rd.bytes(buf, m);
    n -= m;
  }
}

struct MagicRow {
  const char* magic;
  int type;
};
constexpr MagicRow kMagics[] = {{"SSVEQ2", kVeq2}, {"SSVEQ3", kVeq3}, {"SSPOW2", kNokt}, {"SSNOKT", kNokt},
                                {"SSPOW3", kNokt2}, {"SSNOK2", kNokt2}, {"SSZUK2", kZuk2}, {"SSZUK3", kZuk3},
                                {"SSVEQ4", kVeq4}, {"SSZU3Y", kVeqzuk}};

// Step 2 of the reader: the family and what it changes in the menus.
void settype(int t) {
  setmodeltype(t);
  const bool ver2 = t == kVeq2, ver3 = t == kVeq3;
  menustate.enable(cmdestimation, t != kNokt2);
  menustate.enable(cmdexplore2, ver2 || ver3);
  menustate.enable(cmdexplore3, ver3);
  menustate.enable(cmdmixedbutton, hasmixedmodel(t));
  if (t == kZuk3 || t == kVeqzuk) menustate.post(cmdmixedwindow, 0);
  runsettings.fishertype = ver3 ? 2 : 0;
  docstate.grouplevel = mtype.nlevels >= 3 ? 1 : 0;
  menustate.enable(cmdgraphlines, ver2 || ver3);
  menustate.enable(cmdgraphbox, ver2 || ver3);
  settypedefaults();
}

void readheader(veq::MdmReader& rd) {
  // 1-2. Magic.
  char magic[6] = {};
  if (rd.left() < 6) refuse(kMsgNotMdm);
  rd.bytes(magic, 6);
  int t = 0;
  for (const MagicRow& m : kMagics)
    if (std::memcmp(magic, m.magic, 6) == 0) t = m.type;
  if (!t) refuse(kMsgNotMdm);
  settype(t);

  // 3. Version: a double in ZUK3, VEQ4 and VEQZUK files, a float in the others; held as a float.
  const bool dblversion = t == kZuk3 || t == kVeq4 || t == kVeqzuk;
  const float v = dblversion ? static_cast<float>(f64(rd)) : rd.f32();
  mdm.version = v;
  // A version that is no number is refused like an old one (VEQZUK has no minimum).
  struct Minimum {
    int type;
    float version;
    const char* msg;
  };
  static constexpr Minimum kMinimum[] = {{kVeq2, 5.325f, kMsgRemakeSsm}, {kVeq3, 5.305f, kMsgRemakeSsm},
                                         {kVeq4, 0.009f, kMsgRemakeSsm}, {kNokt, 1.398f, kMsgRemakeMdm},
                                         {kNokt2, 1.398f, kMsgRemakeMdm}, {kZuk2, 0.139f, kMsgRemakeMdm},
                                         {kZuk3, 0.139f, kMsgRemakeMdm}};
  for (const Minimum& m : kMinimum)
    if (m.type == t && !(v >= m.version)) refuse(m.msg);
  if (std::isnan(v)) veq::fatalexit(veq::kExitEof);

  // 4-6. Counts and flags.
  const int L = mtype.nlevels;
  for (int l = 0; l < L; ++l) {
    const int32_t n = count(rd);
    // Each variable has a 13-byte name (and the intercept one more) further on: a count the rest
    // of the file cannot hold marks a damaged header before anything is sized or counted by it.
    rd.need(static_cast<uint64_t>(n) + 1, 13);
    mdm.levels[static_cast<size_t>(l)].nvar = n;
  }
  for (int l = 0; l < L; ++l) mdm.levels[static_cast<size_t>(l)].nunits = count(rd);
  mdm.missingflag = rd.i32();
  mdm.deletenow = rd.i32();

  // 7. The structure code, in the later files of the hierarchical families.
  const double dv = static_cast<double>(v);
  if ((t == kVeq2 && dv > 5.349) || (t == kVeq3 && dv > 6.295) || (t == kVeq4 && dv > 0.29)) mdm.mdmtype = rd.i32();
  // 8.
  setsubscripts();
  // 9.
  if (t == kVeq2 && dv > 6.209) {
    mdm.spatialflag = rd.i32();
    if (mdm.spatialflag) mdm.nspatvar = count(rd);
  }
  // 10. Raw data type.
  const int32_t raw = rd.i32();
  if (raw < 0) mdm.numericids = 1;
  const int64_t absraw = raw < 0 ? -static_cast<int64_t>(raw) : raw;
  if (absraw == 1) refuse(kMsgVknown);
  if (absraw == 4 || absraw > 9) refuse(kMsgNotType);
  mdm.rawtype = static_cast<int>(absraw);
  // 11.
  mdm.maxunitsize = rd.i32();
  auto& lv = mdm.levels;
  const uint64_t w1 = static_cast<uint64_t>(lv[0].nvar) + 1;
  // 12. Indicator flags and occasion table of the multivariate families.
  if (mtype.ismulti) {
    if (mdm.maxunitsize < 0) veq::fatalexit(veq::kExitEof);
    mdm.ntime = mdm.maxunitsize;
    veq::readmdmflags(rd, mdm.indflags, w1);
    const uint64_t T = static_cast<uint64_t>(mdm.ntime);
    if (T != 0) rd.need(w1, 8 * T);
    mdm.occtable.assign(w1 * T, 0.0);
    rd.f64s(mdm.occtable.data(), mdm.occtable.size());
  }
  // 13.
  if (t == kZuk3) mdm.designflag = rd.i32();
  // 14. Name tables; level 1 with room for the threshold names.
  for (int l = 0; l < L; ++l) {
    LevelVarList& s = lv[static_cast<size_t>(l)];
    s.nnames = s.nvar + 1;
    rd.need(static_cast<uint64_t>(s.nnames), 13);
    veq::readmdmnames(rd, s.varnames, s.nnames);
  }
  for (int i = 0; i < lv[0].nnames; ++i) {
    // Names are stored right-justified in their first 8 places: the test is on the name itself.
    const char* n = lv[0].varnames[static_cast<size_t>(i)].c;
    while (*n == ' ') ++n;
    if (std::strncmp(n, "THOLD", 5) == 0) refuse(kMsgThold);
  }
  lv[0].varnames.resize(static_cast<size_t>(lv[0].nnames) + kTholdNames + 1, veq::blankname);
  for (int k = 0; k < kTholdNames; ++k) {
    VarName13& s = lv[0].varnames[static_cast<size_t>(lv[0].nnames + k)];
    char buf[32];
    std::snprintf(buf, sizeof buf, "THOLD%1d      ", k + 2);
    veq::cutname(buf);
    std::strncpy(s.c, buf, 12);
    s.c[12] = '\0';
  }
  // 15.
  if (mtype.ismulti) {
    rd.need(static_cast<uint64_t>(mdm.ntime), 13);
    veq::readmdmnames(rd, mdm.occnames, mdm.ntime);
  }
  // 16. Raw file names.
  for (auto& p : paths.rawpaths) p.clear();
  const int pathlen = count(rd);
  const bool spatialname = t == kVeq2 && mdm.spatialflag && dv > 6.289;
  const int nnames = L + (spatialname ? 1 : 0);
  rd.need(static_cast<uint64_t>(nnames), static_cast<uint64_t>(pathlen));
  for (int l = 0; l < nnames; ++l) {
    const std::string name = veq::readmdmpath(rd, static_cast<size_t>(pathlen), static_cast<size_t>(pathlen));
    paths.rawpaths[static_cast<size_t>(l < L ? l : 2)] = name;
  }
  // 17. Grand means.
  for (int l = 0; l < L; ++l) {
    LevelVarList& s = lv[static_cast<size_t>(l)];
    rd.need(static_cast<uint64_t>(s.nvar), 8);
    s.grandmeans.assign(static_cast<size_t>(s.nvar), 0.0);
    rd.f64s(s.grandmeans.data(), s.grandmeans.size());
  }
  // 18. The unit tables of the top levels.
  int first = 1, second = -1;
  bool secondlist = false;
  switch (t) {
    case kVeq2: case kNokt: first = 1; break;
    case kVeq3: case kNokt2: first = 2; break;
    case kZuk2: first = 1; second = 2; break;
    case kVeqzuk: first = 2; second = 3; break;
    case kZuk3: first = 2; second = 3; secondlist = true; break;
    case kVeq4: first = 2; second = 3; secondlist = true; break;
    default: break;
  }
  auto readtable = [&](UnitTable& tab, int slot, bool two) {
    tab.nunits = lv[static_cast<size_t>(slot)].nunits;
    tab.nvar = lv[static_cast<size_t>(slot)].nvar;
    readids(rd, tab.nunits, tab.numids, tab.charids);
    if (two) readids(rd, tab.nunits, tab.secondnumids, tab.secondids);
    readvalues(rd, tab);
  };
  readtable(mdm.table1, first, secondlist);
  if (second >= 0) readtable(mdm.table2, second, false);
  // 19. The spatial block of VEQ2: the neighbour table and the two eigenvalue bounds.
  if (t == kVeq2 && mdm.spatialflag) {
    const uint64_t n = static_cast<uint64_t>(lv[1].nunits) * static_cast<uint64_t>(mdm.nspatvar);
    rd.need(n + 2, 8);
    skipbytes(rd, (n + 2) * 8);
  }
  // 20.
  mdm.datastart = std::ftell(rd.file());
  // Every level-1 record is stored as nvar1 doubles after the header: a record count the rest of
  // the file cannot hold marks a damaged header.
  rd.need(static_cast<uint64_t>(lv[0].nunits), 8 * static_cast<uint64_t>(lv[0].nvar));
}

}  // namespace

void resetmdmheader() {
  mdm = MdmHeader{};
  setmodeltype(kNoType);
}

std::string damagedmessage(const std::string& path) {
  return "The mdm file " + path + " is damaged or incomplete: its header does not fit the file. Please remake it.";
}

int readmdmheader(const std::string& path) {
  resetmdmheader();
  std::unique_ptr<FILE, FileCloser> fp(std::fopen(path.c_str(), "rb"));
  if (!fp) {
    showmsg("Unable to open " + path);
    return 1;
  }
  try {
    veq::MdmReader rd = veq::MdmReader::whole(fp.get(), path);
    readheader(rd);
  } catch (const Refused&) {
    // The menu changes of the family stay in force; the tables and the family do not.
    resetmdmheader();
    return 1;
  } catch (const veq::FatalExit&) {
    resetmdmheader();
    showmsg(damagedmessage(path));
    return 1;
  } catch (const std::bad_alloc&) {
    resetmdmheader();
    showmsg(kNoMemory);
    return 1;
  }
  // 21. Names trimmed.
  for (int l = 0; l < mtype.nlevels; ++l) {
    LevelVarList& s = mdm.levels[static_cast<size_t>(l)];
    for (int i = 0; i < s.nnames; ++i) veq::cutname(s.varnames[static_cast<size_t>(i)].c);
  }
  for (auto& n : mdm.occnames) veq::cutname(n.c);
  mdm.loaded = true;
  // 22-24.
  menustate.enable(cmdmdmstats, true);
  const int t = mtype.modeltype;
  paths.outputpath = paths.curdir + "/" + typeword(t) + (gui.htmloutput ? ".html" : ".txt");
  static constexpr const char* kCross[4] = {"resfil1", "resrow", "rescol", "resclus"};
  static constexpr const char* kVeqzukNames[4] = {"resfil1", "resfil2", "resrow", "rescol"};
  static constexpr const char* kOthers[4] = {"resfil1", "resfil2", "resfil3", "resfil4"};
  const char* const* base = (t == kZuk2 || t == kZuk3) ? kCross : t == kVeqzuk ? kVeqzukNames : kOthers;
  const char* ext = residextension(runsettings.resfiltype);
  for (int i = 0; i < 4; ++i) runsettings.resfilname[static_cast<size_t>(i)] = std::string(base[i]) + ext;
  return 0;
}

void makelabelitems() {
  for (int l = 0; l < mtype.nlevels; ++l) {
    LevelVarList& s = mdm.levels[static_cast<size_t>(l)];
    const int n = l == 0 ? s.nvar + 22 : s.nvar + 1;
    s.labelitems.assign(static_cast<size_t>(n), LabelItem{});
    for (int i = 0; i < n; ++i) {
      LabelItem& it = s.labelitems[static_cast<size_t>(i)];
      it.name = i;
      it.level = l;
      it.thold = l == 0 && i >= s.nnames ? 1 : 0;
      if (l == 0 && mtype.ismulti && i < static_cast<int>(mdm.indflags.size()))
        it.indicator = mdm.indflags[static_cast<size_t>(i)] ? 1 : 0;
    }
    s.labscrollpos = 0;
    s.labscrollmax = 0;
  }
}

}  // namespace wveq
