#include "wveq/model/mdmheader.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "common/base/programs.h"
#include "common/mdm/headerlayout.h"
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

// Step 2 of the reader: the family and what it changes in the menus.
void settype(int t) {
  setmodeltype(t);
  const veq::ProgramSpec& prog = typespec(t);
  menustate.enable(cmdestimation, prog.estimationsettings);
  menustate.enable(cmdexplore2, prog.explore);
  menustate.enable(cmdexplore3, prog.explore && prog.levels >= 3);
  menustate.enable(cmdmixedbutton, hasmixedmodel(t));
  if (prog.family == veq::ProgramFamily::crossed && !prog.mixedwindow) menustate.post(cmdmixedwindow, 0);
  runsettings.fishertype = prog.fishertypes ? 2 : 0;
  docstate.grouplevel = mtype.nlevels >= 3 ? 1 : 0;
  menustate.enable(cmdgraphlines, prog.datagraphs);
  menustate.enable(cmdgraphbox, prog.datagraphs);
  settypedefaults();
}

// The reader's message for a version older than family t reads.
const char* oldmessage(int t) {
  return typespec(t).family == veq::ProgramFamily::hierarchical ? kMsgRemakeSsm : kMsgRemakeMdm;
}

void readheader(FILE* fp, const std::string& path) {
  using F = veq::MdmField;
  // 1-2. Magic: the family of the file (the older magics of NOKT and NOKT2 too).
  char magic[6] = {};
  const veq::ProgramSpec* prog = nullptr;
  {
    veq::MdmReader peek = veq::MdmReader::whole(fp, path);
    if (peek.lead(magic)) prog = veq::programbymagic(magic);
  }
  if (!prog) refuse(kMsgNotMdm);
  const int t = static_cast<int>(prog->id);
  settype(t);
  veq::MdmReader rd = veq::MdmReader::whole(fp, path);
  veq::MdmHeaderReader h(rd, prog->id, true);
  const veq::MdmHeaderValues& hv = h.values();
  h.readthrough(F::magic);

  // 3. Version, held as a float; one that is no number is refused like an old one (damage in the
  // families without a minimum).
  h.readthrough(F::version);
  mdm.version = static_cast<float>(hv.version);
  if (h.tooold()) refuse(oldmessage(t));

  // 4-6. Counts and flags. Each variable has a 13-byte name (and the intercept one more)
  // further on: a count the rest of the file cannot hold marks a damaged header before anything
  // is sized or counted by it.
  const int L = mtype.nlevels;
  auto& lv = mdm.levels;
  h.readthrough(F::deletenow);
  h.readthrough(F::mdmtype);
  for (int l = 0; l < L; ++l) {
    rd.need(static_cast<uint64_t>(hv.nvar(l)) + 1, 13);
    lv[static_cast<size_t>(l)].nvar = hv.nvar(l);
    lv[static_cast<size_t>(l)].nunits = hv.nrec(l);
  }
  mdm.missingflag = hv.get(F::missingflag);
  mdm.deletenow = hv.get(F::deletenow);
  // 7. The structure code, in the later files of the hierarchical families.
  if (h.has(F::mdmtype)) mdm.mdmtype = hv.get(F::mdmtype);
  // 8.
  setsubscripts();
  // 9. The spatial table of VEQ2.
  h.readthrough(F::rawdatatype);
  mdm.spatialflag = hv.get(F::spatialflag);
  mdm.nspatvar = hv.get(F::nspatvar);
  // 10. Raw data type.
  const int32_t raw = hv.get(F::rawdatatype);
  if (raw < 0) mdm.numericids = 1;
  const int64_t absraw = raw < 0 ? -static_cast<int64_t>(raw) : raw;
  if (absraw == 1) refuse(kMsgVknown);
  if (absraw == 4 || absraw > 9) refuse(kMsgNotType);
  mdm.rawtype = static_cast<int>(absraw);
  // 11-13. The largest unit (the occasions in NOKT and NOKT2), the occasion flags and table of
  // the repeated-measures families, the design flag of ZUK3.
  const F lastnames = static_cast<F>(static_cast<int>(F::names1) + L - 1);
  h.readthrough(lastnames);
  mdm.maxunitsize = mtype.ismulti ? hv.get(F::ntime) : hv.get(F::maxunitsize);
  if (mtype.ismulti) {
    mdm.ntime = mdm.maxunitsize;
    mdm.indflags = hv.occflags;
    mdm.occtable = hv.occmeans;
  }
  mdm.designflag = hv.get(F::designflag);
  // 14. Name tables; level 1 with room for the threshold names.
  for (int l = 0; l < L; ++l) {
    LevelVarList& s = lv[static_cast<size_t>(l)];
    s.nnames = s.nvar + 1;
    s.varnames = hv.names[l];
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
  // 15-16. The occasion names; the raw file names (VEQ2's spatial weight file in slot 2).
  h.readall();
  mdm.occnames = hv.occnames;
  for (auto& p : paths.rawpaths) p.clear();
  for (int l = 0; l < veq::kMdmMaxLevels; ++l) paths.rawpaths[static_cast<size_t>(l)] = hv.paths[l];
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
  if (typespec(t).spatial && mdm.spatialflag) {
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
    readheader(fp.get(), path);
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
