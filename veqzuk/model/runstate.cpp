#include "veqzuk/model/runstate.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "common/run/fatal.h"

namespace veqzuk {

RunFiles runfiles;
LevelCounts counts;
MdmHeader mdm;
RunOptions options;
KeywordCounters seen;
ModelIndexArrays model;
ResidualVarLists reslists;
ContrastMatrix contrasts;
RandomCounts randcounts;
FixedEffectLabels fixedlabels;
RandomEffectLabels randomlabels;
RunFlags flags;

TermRecord FixedTermTable[kFixedSlots];
TermRecord Level2TermTable[kTermSlots];
TermRecord RowTermTable[kTermSlots];
TermRecord ColTermTable[kTermSlots];

namespace {
const char* const kIntercepts[kLevels] = {"INTRCPT1    ", "INTRCPT2    ", " ICPTROW    ", " ICPTCOL    "};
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
  std::fill(FixedTermTable, FixedTermTable + kFixedSlots, TermRecord{});
  for (TermRecord* t : {Level2TermTable, RowTermTable, ColTermTable}) std::fill(t, t + kTermSlots, TermRecord{});
}

void resetmodelstate() {
  cleartermtables();
  options = RunOptions{};
  seen = KeywordCounters{};
  contrasts = ContrastMatrix{};
  randcounts = RandomCounts{};
  fixedlabels = FixedEffectLabels{};
  randomlabels = RandomEffectLabels{};
  flags = RunFlags{};
  model = ModelIndexArrays{};
  reslists = ResidualVarLists{};
  const size_t n1 = static_cast<size_t>(counts.nvar[kL1]) + 1;
  model.l1sel.assign(n1, 0);
  model.l1delete.assign(n1 - 1, 0);
  for (int l = 0; l < kLevels; ++l) {
    const size_t n = static_cast<size_t>(counts.nvar[l]) + 1;
    model.center[l].assign(n, 0);
    reslists.resfil1[l].assign(n, 0);
  }
  reslists.resfil2.assign(static_cast<size_t>(counts.nvar[kL2]) + 1, 0);
  reslists.resrow.assign(static_cast<size_t>(counts.nvar[kRow]) + 1, 0);
  reslists.rescol.assign(static_cast<size_t>(counts.nvar[kCol]) + 1, 0);
}

int termslot(TermRecord* table, int slots) {
  for (int i = 0; i < slots; ++i) {
    if (!table[i].inuse) {
      table[i].inuse = 1;
      return i;
    }
  }
  std::printf("Model is too big for the program!\n");
  veq::fatalexit(veq::kExitMessage);
}

int termsinuse(const TermRecord* table, int slots) {
  int n = 0;
  while (n < slots && table[n].inuse) ++n;
  return n;
}

void countmodelterms() {
  randcounts.nfixed = 0;
  for (int i = 0; i < kFixedSlots && FixedTermTable[i].inuse; ++i)
    if (FixedTermTable[i].nfactors > 0) ++randcounts.nfixed;
  auto random = [](const TermRecord* t) {
    int n = 0;
    for (int i = 0; i < kTermSlots && t[i].inuse; ++i)
      if (!t[i].fixed) ++n;
    return n;
  };
  randcounts.q2 = random(Level2TermTable);
  randcounts.qr = random(RowTermTable);
  randcounts.qc = random(ColTermTable);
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

}  // namespace veqzuk
