#include "wveq/settings/imputeforms.h"

#include <algorithm>

#include "wveq/model/edit.h"
#include "wveq/model/mdmheader.h"
#include "wveq/model/runsettings.h"
#include "wveq/model/shared.h"
#include "wveq/model/termpool.h"

namespace wveq {

void openmiform(MiForm& f) {
  f = MiForm{};
  f.pathsbefore = paths.mipaths;
  f.nbefore = runsettings.nmifiles;
  for (size_t i = 0; i < f.fields.size() && i < paths.mipaths.size(); ++i) f.fields[i] = paths.mipaths[i];
  if (f.fields[0].empty()) f.fields[0] = paths.mdmpath;
}

void mibrowse(MiForm& f, int i, const std::function<int(std::string& path)>& choose) {
  if (i < 0 || i >= kMaxMiFiles) return;
  std::string& field = f.fields[static_cast<size_t>(i)];
  field.clear();
  const std::string open = paths.mdmpath;
  std::string chosen;
  if (choose && choose(chosen) == 0) field = chosen;
  paths.mdmpath = open;
}

void closemiform(const MiForm& f, bool ok) {
  if (!ok) return;
  std::vector<std::string> files;
  for (const std::string& field : f.fields) {
    const std::string text = field.substr(0, 260);
    if (text.empty() || text[0] == ' ') continue;
    files.push_back(text);
  }
  // A single file is no imputation set; the stored paths are the set itself, since the command
  // file names every stored path and runs the model on the first.
  if (files.size() < 2) files.clear();
  paths.mipaths = files;
  runsettings.nmifiles = static_cast<int>(files.size());
  if (paths.mipaths != f.pathsbefore || runsettings.nmifiles != f.nbefore) docstate.savestate = 1;
}

namespace {

// The column list (the third level slot) and the index of a name in it, or -1.
int columnindex(const std::string& name) {
  const LevelVarList& s = mdm.levels[2];
  return findvar(s.nvar, s.varnames, name.c_str());
}

}  // namespace

void openrowcolform(RowColForm& f) {
  f = RowColForm{};
  if (const LabelItem* it = labstate.selitem)
    f.row = mdm.levels[static_cast<size_t>(std::clamp(it->level, 0, kMaxLevels - 1))].name(it->name);
  const LevelVarList& cols = mdm.levels[2];
  for (int i = 1; i <= cols.nvar && i < static_cast<int>(cols.labelitems.size()); ++i)
    if (cols.labelitems[static_cast<size_t>(i)].role != 0) f.cols.push_back(cols.name(i));
}

bool addrowcol(const std::string& chosen) {
  const int col = columnindex(chosen);
  if (col < 0) return false;
  if (!addrowcolvar(col)) return false;
  // A new fixed effect: the hypotheses and constraints no longer fit, as after any other addition.
  freehypotheses(1);
  docstate.savestate = 1;
  return true;
}

bool deleterowcol(RowColForm& f, const std::string& chosen, bool& changed) {
  changed = false;
  const int col = columnindex(chosen);
  if (col >= 0) {
    const int before = termsinuse();
    removeinteraction(col);
    if (termsinuse() != before) {
      freehypotheses(2);
      docstate.savestate = 1;
      changed = true;
    }
  }
  const auto it = std::find(f.cols.begin(), f.cols.end(), chosen);
  if (it != f.cols.end()) f.cols.erase(it);
  return f.cols.empty();
}

}  // namespace wveq
