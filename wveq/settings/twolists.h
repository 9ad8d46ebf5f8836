// The pair of lists that several settings dialogs move variable names between with a double-click:
// "Possible choices" on the left and the chosen variables on the right, each holding the indexes
// (1 ..) of one level's variables in the order they are shown.
#pragma once
#include <algorithm>
#include <string>
#include <vector>

#include "wveq/model/mdmheader.h"
#include "wveq/model/shared.h"

namespace wveq {

struct TwoLists {
  int level = 0;  // the level slot whose names the lists show
  std::vector<int> left, right;

  std::string name(int idx) const { return mdm.levels[static_cast<size_t>(level)].name(idx); }
  // The index of a shown name in the level's list of names (1 .. nvar), or -1.
  int find(const std::string& shown) const {
    const LevelVarList& s = mdm.levels[static_cast<size_t>(level)];
    return findvar(s.nvar, s.varnames, shown.c_str());
  }
  // Moves idx from one list to the end of the other.
  void move(int idx, bool fromright) {
    std::vector<int>& from = fromright ? right : left;
    std::vector<int>& to = fromright ? left : right;
    const auto it = std::find(from.begin(), from.end(), idx);
    if (it == from.end()) return;
    from.erase(it);
    to.push_back(idx);
  }
  bool inlist(int idx, bool inright) const {
    const std::vector<int>& l = inright ? right : left;
    return std::find(l.begin(), l.end(), idx) != l.end();
  }
};

// The level-1 label item of index idx, or null.
inline LabelItem* level1item(int idx) {
  auto& items = mdm.levels[0].labelitems;
  return idx >= 0 && idx < static_cast<int>(items.size()) ? &items[static_cast<size_t>(idx)] : nullptr;
}

}  // namespace wveq
