#include "zuk3/model/runstate.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "common/run/fatal.h"

namespace zuk3 {

RunFiles runfiles;
LevelCounts counts;
MdmHeader mdm;
RunOptions options;
LineCounters seen;
LevelSelections sel;
HypothesisRows hypoth;
RandomCounts randcounts;
ParamLabels labels;
RunFlags flags;

TermRecord FixedTermTable[kTermSlots];
TermRecord RowTermTable[kTermSlots];
TermRecord ColTermTable[kTermSlots];
TermRecord ClusTermTable[kTermSlots];

namespace {
const char* const kIntercepts[kLevels] = {"INTRCPT1    ", " ICPTROW    ", " ICPTCOL    ", "ICPTCLUS    "};
}

void initintercepts(int level) {
  for (int l = 0; l < kLevels; ++l) {
    if (level >= 0 && l != level) continue;
    mdm.names[l].assign(static_cast<size_t>(counts.nvar[l]) + 1, veq::blankname);
    std::memcpy(mdm.names[l][0].c, kIntercepts[l], 12);
    mdm.names[l][0].c[12] = '\0';
  }
}

void cleartermtables() {
  for (TermRecord* t : {FixedTermTable, RowTermTable, ColTermTable, ClusTermTable})
    std::fill(t, t + kTermSlots, TermRecord{});
}

void allocselections() {
  sel = LevelSelections{};
  sel.l1role.assign(static_cast<size_t>(counts.nvar[kL1]) + 1, 0);
  sel.l1delete.assign(static_cast<size_t>(counts.nvar[kL1]) + 1, 0);
  for (int l = 0; l < kLevels; ++l) {
    const size_t n = static_cast<size_t>(counts.nvar[l]) + 1;
    sel.center[l].assign(n, 0);
    sel.resl1[l].assign(n, 0);
    sel.resown[l].assign(n, 0);
  }
  sel.firstcluseff.assign(static_cast<size_t>(counts.nvar[kRow] + 1 + counts.nvar[kCol] + 1), -1);
}

void resetmodelstate() {
  cleartermtables();
  options = RunOptions{};
  seen = LineCounters{};
  hypoth = HypothesisRows{};
  randcounts = RandomCounts{};
  labels = ParamLabels{};
  flags = RunFlags{};
  allocselections();
}

int termslot(TermRecord* table) {
  for (int i = 0; i < kTermSlots; ++i) {
    if (!table[i].inuse) {
      table[i].inuse = 1;
      return i;
    }
  }
  std::printf("Model is too big for the program!\n");
  veq::fatalexit(veq::kExitMessage);
}

int termsinuse(const TermRecord* table) {
  int n = 0;
  while (n < kTermSlots && table[n].inuse) ++n;
  return n;
}

void countmodelterms() {
  randcounts.nfixed = 0;
  for (int i = 0; i < kTermSlots && FixedTermTable[i].inuse; ++i)
    if (FixedTermTable[i].nfactors > 0) ++randcounts.nfixed;
  auto random = [](const TermRecord* t) {
    int n = 0;
    for (int i = 0; i < kTermSlots && t[i].inuse; ++i)
      if (!t[i].notrandom) ++n;
    return n;
  };
  randcounts.qrow = random(RowTermTable);
  randcounts.qcol = random(ColTermTable);
  randcounts.nfirstclus = 0;
  if (options.firstcluseff)
    for (int v : sel.firstcluseff)
      if (v >= 0) ++randcounts.nfirstclus;
  randcounts.qclus = random(ClusTermTable) + randcounts.nfirstclus;
}

std::string slotname(int lev, int k) {
  if (lev < 0 || lev >= kLevels || k < 0 || k >= static_cast<int>(mdm.names[lev].size())) return {};
  return std::string(mdm.names[lev][static_cast<size_t>(k)].c, 12);
}

std::string listname(int lev, int k) {
  std::string s = slotname(lev, k);
  const size_t b = s.find_first_not_of(' ');
  if (b == std::string::npos) return {};
  s.erase(0, b);
  const size_t e = s.find_first_of(" \0", 0, 2);
  if (e != std::string::npos) s.resize(e);
  return s;
}

std::string shortname(int lev, int k) { return listname(lev, k).substr(0, 8); }

int thetarecord(int coefvar) {
  for (int i = 0; i < kTermSlots && FixedTermTable[i].inuse; ++i) {
    const TermRecord& f = FixedTermTable[i];
    if (f.rowbycol || f.factorvar[0] != coefvar || f.factorlevel[1] != kRow || f.factorvar[1] != 0) continue;
    // The THETA itself, or what its empty cluster line left of it (no fixed effect, a third
    // factor at the cluster level).
    if (f.nfactors == 2 || (f.nfactors == 0 && f.factorlevel[2] == kClus)) return i;
  }
  return -1;
}

}  // namespace zuk3
