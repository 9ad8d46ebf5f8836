#include "wveq/model/document.h"

#include "wveq/mdmbuild/buildspec.h"
#include "wveq/mdmbuild/mdmforms.h"
#include "wveq/model/commands.h"
#include "wveq/model/countmodel.h"
#include "wveq/model/guisettings.h"
#include "wveq/model/mdmheader.h"
#include "wveq/model/paths.h"
#include "wveq/model/runsettings.h"
#include "wveq/model/termpool.h"

namespace wveq {

void resetmodel() {
  tree = ModelTree{};
  modelcounts = ModelCounts{};
  resetmdmheader();
  setdefaults();
  docstate.savestate = 0;
  docstate.outcomeindex = 0;
  docstate.scrollpos = 0;
}

void resetall() {
  gui = GuiSettings{};
  paths = ProgramPaths{};
  runsettings = RunSettings{};
  docstate = DocState{};
  roles = SymbolRoles{};
  resetmenustate();
  resetbuildspec();
  mdmdialog = MdmDialogState{};
  resetmodel();
}

int openmdm(const std::string& path) {
  resetmodel();
  paths.cmdpath.clear();
  paths.mdmpath = path;
  if (readmdmheader(path) != 0) {
    paths.mdmpath.clear();
    return 1;
  }
  makelabelitems();
  return 0;
}

}  // namespace wveq
