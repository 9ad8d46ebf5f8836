/*
 * Puts the program's shared state back to known values and opens an MDM file on top of that. The
 * full reset restores settings, paths and menus first and then runs the model reset, so both end
 * without a model. Resets registered by other files run from two lists, one per scope.
 */
#include "wveq/model/document.h"

#include <algorithm>
#include <initializer_list>
#include <vector>

#include "wveq/model/commands.h"
#include "wveq/model/countmodel.h"
#include "wveq/model/edit.h"
#include "wveq/model/guisettings.h"
#include "wveq/model/mdmheader.h"
#include "wveq/model/paths.h"
#include "wveq/model/runsettings.h"
#include "wveq/model/termpool.h"

namespace wveq {

namespace {
// A static inside the function exists at the first call, so files may register during start-up in
// whatever order they are initialised.
std::vector<void (*)()>& resets(ResetScope scope) {
  static std::vector<void (*)()> lists[2];
  return lists[scope == ResetScope::model ? 0 : 1];
}
void runresets(ResetScope scope) {
  for (void (*reset)() : resets(scope)) reset();
}
}  // namespace

void onreset(ResetScope scope, void (*reset)()) {
  std::vector<void (*)()>& list = resets(scope);
  if (std::find(list.begin(), list.end(), reset) == list.end()) list.push_back(reset);
}

void resetmodel() {
  tree = ModelTree{};
  modelcounts = ModelCounts{};
  resetmdmheader();
  setdefaults();
  runresets(ResetScope::model);
  docstate.savestate = 0;
  docstate.outcomeindex = 0;
  docstate.scrollpos = 0;
  labstate = LabelState{};
  // No model: nothing to save, run or draw.
  for (int c : std::initializer_list<int>{cmdsave, cmdsaveas, cmdsaveemf, cmdsavemixedemf, cmdrun, cmdbasic, cmdeditcmd, cmdgraphmodel, cmdgraphcoefs, cmdgraphresidbox,
                cmdgraphresidpred, cmdgraphci, static_cast<int>(menuothersettings)})
    menustate.enable(c, false);
}

void resetall() {
  gui = GuiSettings{};
  paths = ProgramPaths{};
  runsettings = RunSettings{};
  docstate = DocState{};
  roles = SymbolRoles{};
  resetmenustate();
  runresets(ResetScope::all);
  resetmodel();
}

int openmdm(const std::string& path) {
  resetmodel();
  paths.cmdpath.clear();
  paths.mdmpath = path;
  // The path is taken back on failure, so that no MDM file is named as open.
  if (readmdmheader(path) != 0) {
    paths.mdmpath.clear();
    return 1;
  }
  makelabelitems();
  return 0;
}

}  // namespace wveq
