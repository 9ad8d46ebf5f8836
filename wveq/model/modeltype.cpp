#include "wveq/model/modeltype.h"

namespace wveq {

ModelTypeState mtype;
std::array<RawIdFlags, kMaxLevels> rawidflags;

int levelsoftype(int t) {
  static constexpr int kLevels[9] = {0, 2, 3, 2, 3, 3, 4, 4, 4};
  return t >= 1 && t <= 8 ? kLevels[t] : 0;
}

void setmodeltype(int t) {
  mtype = ModelTypeState{};
  if (t < 1 || t > 8) return;
  mtype.modeltype = t;
  mtype.ishier = t == kVeq2 || t == kVeq3 || t == kVeq4;
  mtype.ismulti = t == kNokt || t == kNokt2;
  mtype.iscross = t == kZuk2 || t == kZuk3 || t == kVeqzuk;
  mtype.istype[static_cast<size_t>(t)] = true;
  mtype.nlevels = levelsoftype(t);
}

const char* typeword(int t) {
  static constexpr const char* kWords[9] = {"", "veq2", "veq3", "nokt", "nokt2", "zuk2", "zuk3", "veq4", "veqzuk"};
  return t >= 1 && t <= 8 ? kWords[t] : "";
}

const char* programname(int t) { return typeword(t); }

std::vector<std::string> levelcaptions(int t) {
  switch (t) {
    case kVeq2:
    case kNokt:
      return {"Level-1", "Level-2"};
    case kVeq3:
    case kNokt2:
      return {"Level-1", "Level-2", "Level-3"};
    case kVeq4:
      return {"Level-1", "Level-2", "Level-3", "Level-4"};
    case kZuk2:
      return {"Level-1", "Row", "Column"};
    case kZuk3:
      return {"Level-1", "Row", "Column", "Cluster"};
    case kVeqzuk:
      return {"Level-1", "Level-2", "Row", "Column"};
    default:
      return {};
  }
}

void settypedefaults() {
  // Rows: type; columns: the level slots' files; each three flags. Slot 3 of the two- and
  // three-slot types stays as it was.
  struct Row {
    int t;
    int f[4][3];
    bool slot3;
  };
  static constexpr Row kRows[] = {
      {kVeq2, {{1, 0, 0}, {1, 0, 0}, {1, 0, 0}, {}}, false},
      {kNokt, {{1, 0, 0}, {1, 0, 0}, {1, 0, 0}, {}}, false},
      {kVeq3, {{1, 1, 0}, {1, 1, 0}, {1, 0, 0}, {}}, false},
      {kNokt2, {{1, 1, 0}, {1, 1, 0}, {1, 0, 0}, {}}, false},
      {kZuk2, {{1, 1, 0}, {1, 0, 0}, {0, 1, 0}, {}}, false},
      {kZuk3, {{1, 1, 1}, {1, 0, 0}, {0, 1, 1}, {0, 0, 1}}, true},
      {kVeq4, {{1, 1, 1}, {1, 1, 1}, {1, 1, 0}, {1, 0, 0}}, true},
      {kVeqzuk, {{1, 0, 0}, {1, 1, 1}, {0, 1, 0}, {0, 0, 1}}, true},
  };
  for (const Row& r : kRows) {
    if (r.t != mtype.modeltype) continue;
    for (int s = 0; s < (r.slot3 ? 4 : 3); ++s)
      for (int k = 0; k < 3; ++k) rawidflags[static_cast<size_t>(s)].id[k] = r.f[s][k];
  }
}

}  // namespace wveq
