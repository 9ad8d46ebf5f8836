/*
 * Holds the run state that other sources share through the extern declarations, with the routines
 * that empty and size it. The header's counts must be in place before allocmodelarrays, which
 * takes its sizes from them. termslot takes only free records, so cleartermtables must run before
 * a model is entered afresh.
 */
#include "veq4/model/runstate.h"

#include "common/run/fatal.h"

namespace veq4 {

RunFiles runfiles;
LevelCounts counts;
MdmHeader mdm;
TermTables terms;
ModelArrays model;
RunOptions settings;
RunFlags runflags;
NotationSymbols notation;
ReportLabels labels;

int TermTable::used() const {
  // Counting stops at the first free record, so a record released in the middle would hide those
  // after it.
  int n = 0;
  while (n < kTermRecords && rec[static_cast<size_t>(n)].inuse) ++n;
  return n;
}

std::vector<int> ResidGroups::list(int file, int level) const {
  std::vector<int> out;
  const std::vector<int>& m = mark[file][level];
  for (size_t v = 1; v < m.size(); ++v)
    if (m[v]) out.push_back(static_cast<int>(v));
  return out;
}

void resetrunstate() {
  runfiles = RunFiles{};
  counts = LevelCounts{};
  mdm = MdmHeader{};
  cleartermtables();
  model = ModelArrays{};
  settings = RunOptions{};
  runflags = RunFlags{};
  notation = NotationSymbols{};
  labels = ReportLabels{};
}

void allocmodelarrays() {
  model = ModelArrays{};
  const size_t n1 = static_cast<size_t>(counts.n[0]) + 1;
  model.inmodel.assign(n1, 0);
  model.deletion.assign(n1, 0);
  for (int l = 0; l < kLevels; ++l) model.cent[l].assign(static_cast<size_t>(counts.n[l]) + 1, 0);
  // Groups with l below f stay empty vectors, for which list returns nothing.
  for (int f = 0; f < kLevels; ++f)
    for (int l = f; l < kLevels; ++l) model.resid.mark[f][l].assign(static_cast<size_t>(counts.n[l]) + 1, 0);
}

void cleartermtables() {
  for (TermTable* t : {&terms.fixed, &terms.l2, &terms.l3, &terms.l4}) t->rec.fill(TermRecord{});
}

int termslot(TermTable& table) {
  for (int i = 0; i < kTermRecords; ++i) {
    TermRecord& r = table.rec[static_cast<size_t>(i)];
    if (!r.inuse) {
      r = TermRecord{};
      r.inuse = true;
      return i;
    }
  }
  veq::fatalexit(veq::kExitMessage, "Model is too big for the program!");
}

}  // namespace veq4
