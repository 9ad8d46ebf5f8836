/*
 * Prepares the dialogs that choose the variables for the residual files and stores their outcome.
 * openresidform maps a button to a file number and the level slots it covers, and splits each
 * level's variables into two lists; residmove shifts a variable between them. Moves go straight to
 * runsettings.resvars, so applyresidform has only the name, type and make flag left to store,
 * while cancelresidform does not undo moves but marks the document as changed.
 */
#include "wveq/settings/residforms.h"

#include "wveq/model/modeltype.h"
#include "wveq/model/runsettings.h"
#include "wveq/model/showmsg.h"
#include "wveq/model/termpool.h"

namespace wveq {

namespace {

constexpr size_t kNameMax = 260;

int* makeflag(int file) {
  RunSettings& s = runsettings;
  int* flags[4] = {&s.resfil1, &s.resfil2, &s.resfil3, &s.resfil4};
  return flags[file - 1];
}

// Variables count from 1, hence nvar + 1 entries. Growing the list keeps earlier marks and fills
// the rest with 0.
std::vector<unsigned char>& marks(int file, int level) {
  auto& m = runsettings.resvars[static_cast<size_t>(file - 1)][static_cast<size_t>(level)];
  const size_t need = static_cast<size_t>(mdm.levels[static_cast<size_t>(level)].nvar) + 1;
  if (m.size() < std::max<size_t>(need, kResVarsPerList)) m.resize(std::max<size_t>(need, kResVarsPerList), 0);
  return m;
}

int role(int level, int idx) {
  const auto& items = mdm.levels[static_cast<size_t>(level)].labelitems;
  return idx >= 0 && idx < static_cast<int>(items.size()) ? items[static_cast<size_t>(idx)].role : 0;
}

// The pair of level slot `level` of file `file`: the model's variables marked 2, the marked
// variables on the right, the others on the left, in index order.
ResidPair makepair(int file, int level) {
  ResidPair p;
  p.lists.level = level;
  p.group = "Level-" + std::to_string(level + 1);
  auto& m = marks(file, level);
  for (int i = 1; i <= mdm.levels[static_cast<size_t>(level)].nvar; ++i) {
    // Marks are 0 for not chosen, 1 for moved over by hand and 2 for in the model.
    if (role(level, i) != 0) m[static_cast<size_t>(i)] = 2;
    (m[static_cast<size_t>(i)] != 0 ? p.lists.right : p.lists.left).push_back(i);
  }
  return p;
}

int ticked() {
  for (const ResidTypeRadio& r : kResidTypes)
    if (r.code == runsettings.resfiltype) return r.code;
  return 0;
}

// "Create Level-2 Residual File", "Create Row Residual File", ...: the file of level slot
// kind - 1 by the family's name of that level.
std::string oneleveltitle(int kind) {
  const veq::ProgramSpec& p = typespec(mtype.modeltype);
  const char* name = kind >= 1 && kind <= p.levels ? p.levelnames[kind - 1] : nullptr;
  return std::string("Create ") + (name ? name : "Level-" + std::to_string(kind)) + " Residual File";
}

// The template of a residual kind in the current family: 2520 for the one-level dialog.
int templateof(int kind) {
  // A two-level model has 2559 for kind 1, covering both levels, and 2520 for kind 2.
  const int L = mtype.nlevels;
  const bool nested4 = mtype.ishier && L == 4;
  switch (kind) {
    case 1: return L == 2 ? 2559 : L == 3 ? 2560 : 2561;
    case 2:
      if (L == 3) return 2621;
      if (nested4) return 2652;
      return 2520;
    case 3: return nested4 ? 2653 : 2520;
    default: return 2520;
  }
}

}  // namespace

bool openresidform(int button, ResidForm& f) {
  int kind = 0;
  for (int k = 0; k < 4; ++k)
    if (kResidButtons[k] == button) kind = k + 1;
  if (kind == 0 || !mdm.loaded || mtype.ismulti || kind > mtype.nlevels) return false;
  if (!tree.modelroot) return false;
  f = ResidForm{};
  f.templ = templateof(kind);
  f.several = f.templ != 2520;
  if (!f.several) {
    f.file = kind;
    f.title = oneleveltitle(kind);
    f.pairs.push_back(makepair(kind, kind - 1));
  } else {
    if (mtype.ishier && mtype.nlevels == 4)
      f.file = kind;
    else
      f.file = mtype.nlevels == 3 && kind == 2 ? 2 : 1;
    f.title = oneleveltitle(f.file);
    // In a nested four-level model kind 2 is file 2 and covers slots 1, 2 and 3.
    for (int l = f.file - 1; l < mtype.nlevels; ++l) f.pairs.push_back(makepair(f.file, l));
  }
  f.name = runsettings.resfilname[static_cast<size_t>(f.file - 1)];
  // Copied after makepair has run, so the resizing and the marks of 2 made there do not count as a
  // change on cancel.
  f.marksbefore = runsettings.resvars[static_cast<size_t>(f.file - 1)];
  f.make = true;
  f.type = ticked();
  return true;
}

void residmove(ResidForm& f, int pair, bool fromright, const std::string& name) {
  if (pair < 0 || pair >= static_cast<int>(f.pairs.size())) return;
  TwoLists& l = f.pairs[static_cast<size_t>(pair)].lists;
  const int idx = l.find(name);
  if (idx < 1 || !l.inlist(idx, fromright)) return;
  auto& m = marks(f.file, l.level);
  if (fromright) {
    // The test is on the role, not the mark; a variable in the model stays on the right.
    if (role(l.level, idx) != 0) {
      showmsg(kMsgInModel);
      return;
    }
    m[static_cast<size_t>(idx)] = 0;
  } else {
    m[static_cast<size_t>(idx)] = 1;
  }
  l.move(idx, fromright);
}

void applyresidform(const ResidForm& f) {
  if (f.file < 1 || f.file > 4) return;
  // Read before it is overwritten, since the renaming below needs both the old and the new type.
  const int oldtype = runsettings.resfiltype;
  // With no radio ticked the type becomes 6.
  const int newtype = f.type != 0 ? f.type : 6;
  std::string& name = runsettings.resfilname[static_cast<size_t>(f.file - 1)];
  // A dialog for several levels with make off does not store its name; a one-level dialog stores
  // it either way.
  if (!f.several || f.make) name = f.name.substr(0, kNameMax);
  *makeflag(f.file) = f.make ? 1 : 0;
  runsettings.resfiltype = newtype;
  // One type serves every file of the run: the names of all of them follow it.
  for (std::string& n : runsettings.resfilname) n = residnamefor(n, oldtype, newtype).substr(0, kNameMax);
  docstate.savestate = 1;
}

void cancelresidform(const ResidForm& f) {
  if (f.file >= 1 && f.file <= 4 && runsettings.resvars[static_cast<size_t>(f.file - 1)] != f.marksbefore) docstate.savestate = 1;
}

}  // namespace wveq
