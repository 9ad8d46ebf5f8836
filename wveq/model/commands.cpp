/*
 * Builds the main window's menu table and sets the command states to those at start-up. The table
 * is a flat list in which an entry's place gives its parent: the level 2 entries belong to the
 * level 1 entry just above them that has command 0 and a text. The states live in the global
 * menustate, which the model code changes as a model comes and goes; a command with no entry there
 * counts as enabled.
 */
#include "wveq/model/commands.h"

#include <initializer_list>

namespace wveq {

MenuState menustate;

// Built at the first call and kept for the run, so the reference and the text pointers stay valid.
const std::vector<MenuEntry>& menutable() {
  static const std::vector<MenuEntry> kMenu = {
      {0, 0, "&File"},
      {1, cmdnewmodel, "Create a &new model using an existing MDM file"},
      {1, cmdopencmd, "Edit/Run &old command(.veq/.nkt) file"},
      {1, 0, ""},
      {1, 0, "Make new &MDM file"},
      {2, cmdmdmascii, "ASCII input"},
      {2, cmdmdmstat, "Stat package input"},
      {1, cmdmdmtemplate, "Make new MDM from old MDM template(.mdmt) file"},
      {1, 0, ""},
      {1, cmdsave, "&Save"},
      {1, cmdsaveas, "Save &As"},
      {1, cmdeditcmd, "Manually &edit command(.veq/.nkt) file"},
      {1, cmdmdmstats, "&Display MDM stats"},
      {1, cmdsaveemf, "&Save model as .emf"},
      {1, cmdsavemixedemf, "Save mixed model as .emf"},
      {1, 0, ""},
      {1, cmdpreferences, "&Preferences"},
      {1, cmdexit, "E&xit"},
      {0, cmdbasic, "&Basic Settings"},
      {0, menuothersettings, "&Other Settings"},
      {1, cmditeration, "&Iteration Settings"},
      {1, cmdestimation, "&Estimation Settings"},
      {1, cmdhypothesis, "&Hypothesis Testing"},
      {1, cmdoutputsettings, "&Output Settings"},
      {0, cmdrun, "&Run Analysis"},
      {0, cmdviewoutput, "&View Output"},
      {0, 0, "&Graph Equations"},
      {1, cmdgraphmodel, "&Model graphs"},
      {1, cmdgraphcoefs, "Level-1 EB/OLS coefficients"},
      {1, cmdgraphresidbox, "Level-1 residual box-whisker"},
      {1, cmdgraphresidpred, "Level-1 residual vs. predicted value"},
      {1, cmdgraphci, "Level-1 EB/OLS confidence intervals"},
      {0, 0, "Graph Data"},
      {1, cmdgraphlines, "line plots, scatter plots"},
      {1, cmdgraphbox, "box-whisker plots"},
      {0, 0, "&Basic Statistics"},
      {1, cmdexplore2, "Exploratory Analysis (level &2)"},
      {1, cmdexplore3, "Exploratory Analysis (level &3)"},
      {0, 0, "&Help"},
      {1, cmdhelp, "&Contents"},
      {1, cmdmanual, "VEQ 7 &Manual"},
      {1, cmdabout, "&About Wveq..."},
  };
  return kMenu;
}

void resetmenustate() {
  // Replacing the whole object drops the posted commands and old entries too; what the list below
  // leaves out is therefore enabled again.
  menustate = MenuState{};
  for (int c : std::initializer_list<int>{cmdeditcmd, cmdsave, cmdsaveas, cmdsaveemf, cmdsavemixedemf, cmdmdmstats, cmdgraphmodel, cmdgraphcoefs,
                cmdgraphresidbox, cmdgraphresidpred, cmdgraphci, cmdexplore3, cmdbasic, cmdrun, static_cast<int>(menuothersettings)})
    menustate.enable(c, false);
}

}  // namespace wveq
