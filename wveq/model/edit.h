// Editing the model tree: the outcome, adding and removing variables at every level with their
// centering, row-by-column interactions, random effects switched on and off, the popup menus of
// the labels window with the items they offer, the hit tests on the drawn equations, and the
// commands of the labels window that run these operations.
#pragma once
#include <string>
#include <vector>

#include "wveq/model/mdmheader.h"
#include "wveq/model/termpool.h"

namespace wveq {

// The labels window's selection: the label under the last click (selitem, its slot selindex)
// and the level (1-4) whose names the window shows.
struct LabelState {
  LabelItem* selitem = nullptr;
  int selindex = 0;
  int curlevel = 0;
};
extern LabelState labstate;

// The popup commands of the labels window.
enum LabelCommand : int {
  cmdoutcome = 110,
  cmdaddl1 = 111,
  cmdaddl1group = 112,
  cmdaddl1grand = 113,
  cmddell1 = 114,
  cmdaddl2 = 115,
  cmdaddl2grand = 116,
  cmddell2 = 117,
  cmdexploreadd = 143,
  cmdexploredel = 144,
  cmdaddl1double = 183,  // from ZUK2 command files only
  cmdaddl2group = 374,
  cmdaddl3 = 375,
  cmdaddl3group = 376,
  cmdaddl3grand = 377,
  cmddell3 = 378,
  cmdaddinteraction = 490,
  cmdaddl4 = 491,
  cmdaddl4grand = 492,
  cmddelinteraction = 493,
  cmddell4 = 495,
};

inline constexpr const char* kMsgOutcomeFirst = "Level-1 outcome variable must be chosen first!";
inline constexpr const char* kMsgTooManyGammas = "This model has too many gammas";
inline constexpr const char* kMsgNoL2 = "Hmm. Cannot find l2 equation";
inline constexpr const char* kMsgNoL3 = "Hmm. Cannot find l3 equation";
inline constexpr const char* kMsgNoL4 = "Hmm. Cannot find l4 equation";
inline constexpr const char* kMsgCantFind = "Bother said Pooh. Can''t find variable to remove.";
inline constexpr const char* kMsgEverything = "You cannot remove everything!";
constexpr int kMaxGammas = 1499;

// A popup menu: its resource name and its items with their enable state.
struct PopupItem {
  int command;
  std::string text;
  bool enabled;
};
struct PopupMenu {
  std::string name;  // empty: no menu
  std::vector<PopupItem> items;
};

// Starts a model from the outcome (docstate.outcomeindex).
void newmodel();
// The label of the current level under (x, y) in the labels window (mode: the level 1-4, or 102
// and 103 on the exploratory screens) becomes selitem, and the menu to offer for it is returned
// (none after the message that the outcome must come first, or off the names).
PopupMenu popupvarmenu(int mode, int x, int y);

ModelTerm* addvar(int cmd);
int addl2var(int cmd);
int addrowcolvar(int col);
int addl3var(int cmd);
int addl4var(int cmd);
void removel1var();
void removevar(int listlevel);
void removeinteraction(int col);
void randomoff(int tier, int symbol, bool byname);
void randomon(int tier, int symbol, bool byname);
int varinequation();
int varininteraction();
// Whether the chain from head holds a random-effect record that is switched on and shows the
// text of the preset item in slot.
int termnamein(const ModelTerm* head, int slot);
// Whether the current level-1 term (level 2) or level-2 equation (level 3) is one of the
// coefficients the exploratory screen shows, the one its "add" and "delete" work on.
bool exploreholdershown(int level);
inline constexpr const char* kMsgExploreChooseFirst =
    "Click a coefficient on the screen first: the variables are added to the coefficient chosen.";

// Hit tests at a point of the main window (the rectangles of the last drawing). Each returns 0
// on no hit, else the level (1-4) whose names the labels window should show. A second click on
// the equation that is already current switches the random effects under the point (SaveState 1).
int hitterm(int x, int y, bool explore);
int hiterr2(int x, int y, bool explore);
int hiterr3(int x, int y);
int hiterr4(int x, int y);

// A command of the labels window's popup menus on the current selection: the edit, the dropped
// hypotheses and SaveState 1. Returns 1 when the model must be redrawn, 0 when not, -1 for the
// row-by-column dialogs (490, 493), which the window opens.
int labelcommand(int cmd);

// After a removal: a current or previous position that points at a record no longer in use
// falls back to the first level-1 term and the first equations under it.
void fixcurrent();

}  // namespace wveq
