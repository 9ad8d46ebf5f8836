// The command ids of the main window (menu items, buttons, accelerators) and the menu table the
// window is built from. The window only maps these ids to actions; which are enabled is kept in
// MenuState, so that the rules that gray and enable them are tested without a window.
#pragma once
#include <map>
#include <utility>
#include <vector>

namespace wveq {

enum MenuCommand : int {
  cmdabout = 100,
  cmdopencmd = 102,
  cmdsave = 103,
  cmdsaveas = 104,
  cmdnewmodel = 106,
  cmdexit = 107,
  cmdrun = 108,
  cmdmdmstats = 109,
  cmdviewoutput = 139,
  cmdexplore2 = 140,
  cmdreturnmodel = 142,
  cmdpreferences = 145,
  cmdeditcmd = 152,
  cmdgraphmodel = 155,
  cmdbasic = 156,  // also the "Outcome" button
  cmdsaveemf = 159,
  cmdmdmascii = 160,
  cmdmdmstat = 161,
  cmdmdmtemplate = 179,
  cmdgraphcoefs = 277,
  cmdgraphlines = 278,
  cmdgraphbox = 279,
  cmdgraphresidbox = 282,
  cmdgraphresidpred = 283,
  cmdgraphci = 284,
  cmdsavemixedemf = 285,
  cmdplausvals = 370,
  cmdexplore3 = 390,
  cmdtoggle2 = 393,
  cmdtoggle3 = 394,
  cmdhelp = 405,
  cmdhelpsearch = 406,
  cmdhelponhelp = 407,
  cmdacceleru = 408,
  cmdaccelerr = 409,
  cmdmifiles = 428,
  cmdlevel1 = 463,  // the button of level slot i is 463 + i
  cmdmixedwindow = 477,
  cmdmixedbutton = 478,
  cmditeration = 479,
  cmdestimation = 480,
  cmdhypothesis = 481,
  cmdoutputsettings = 482,
  cmdtoggle4 = 496,
  cmdcopy = 1275,
  cmdmanual = 2655,
  // Not a command: the "&Other Settings" menu as a whole, enabled and grayed like an item.
  menuothersettings = -1,
};

// One entry of the main menu, in menu order: level 0 a top-level menu (with a command of its own
// when it is a single item, like "&Run Analysis"), level 1 an item of the menu above it (command 0
// with an empty text: a separator; command 0 with a text: a submenu), level 2 an item of that
// submenu.
struct MenuEntry {
  int level;  // 0 a top-level menu, 1 an item, 2 an item of a submenu
  int command;
  const char* text;
};
const std::vector<MenuEntry>& menutable();

// Which commands are enabled. A command absent from the map is enabled.
struct MenuState {
  std::map<int, bool> enabled;
  // Commands posted to the main window with their parameter, in order (the window runs them).
  std::vector<std::pair<int, int>> posted;
  void enable(int cmd, bool on) { enabled[cmd] = on; }
  bool isenabled(int cmd) const {
    auto it = enabled.find(cmd);
    return it == enabled.end() || it->second;
  }
  void post(int cmd, int param) { posted.emplace_back(cmd, param); }
};
extern MenuState menustate;
// The start-up state: the items grayed in the menu resource (152, 103, 104, 159, 285, 109, 155,
// 277, 282, 283, 284, 390, 156, 108 and the "&Other Settings" menu), nothing posted.
void resetmenustate();

}  // namespace wveq
