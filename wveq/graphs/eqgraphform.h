// The form of the equation graphing dialog (model graphs, command 155, and level-1 equation graphs
// by group, command 277): what each box lists and selects, and the rules of opening, of a
// selection change, of the definition buttons and of OK, on the GraphSpec. The dialog of the
// window layer only moves values between its widgets and this record.
#pragma once
#include <array>
#include <string>
#include <vector>

#include "wveq/graphs/mdmdata.h"

namespace wveq {

// The foci of a model graph.
enum EqFocus : int { kFocusX = 0, kFocusZ1 = 1, kFocusZ2 = 2 };

struct EqGraphForm {
  int kind = 1;      // 1 model graph, 2 level-1 equation graph
  int nlevels = 2;
  int templ = 2532;  // 2532, 2631, 2577, 2593
  std::string title;
  // Model graphs: per focus and level the box's entries ("(not chosen)" first) and selection.
  std::array<std::array<std::vector<std::string>, 4>, 3> boxes{};
  std::array<std::array<int, 4>, 3> boxsel{};
  std::array<bool, 4> levelenabled{};
  std::vector<std::string> xranges;  // texts 700-704, or 711-713 for level-1 graphs
  int xrangesel = 0;
  bool xrangeenabled = true;
  std::array<PercentChoices, 2> zchoices{};  // boxes 175 and 383 of model graphs
  std::array<int, 2> zsel{};
  std::array<std::array<std::string, 6>, 2> zfields{};
  // Level-1 equation graphs.
  std::string prob;                      // field 177
  std::vector<std::string> l2names, l3names;  // boxes 380, 270 ("(not chosen)" first)
  int l2sel = 0, l3sel = 0;
  std::vector<std::string> zgroupcodes;  // box 383: texts 714, 715
  int zgroupsel = 0;
  bool zgroupenabled = false;
  int grouping = 0;                      // 0 "Group at level-2", 1 "Group at level-3"
  bool groupingenabled = false;
  // Buttons "1"-"5": bold when their slot holds a variable.
  std::array<bool, 5> bold{};
};

inline constexpr const char* kNotChosen = "(not chosen)";
inline constexpr const char* kMsgNoSelection = "Hmm. Unable to get selection";
inline constexpr const char* kMsgOneZValue = "You must enter at least 1 Z value!";
inline constexpr const char* kMsgOnlyOneZ = "If only one Z, use Z(1)!";
inline constexpr const char* kMsgSixCombinations =
    "For dichotomous x focus, only 6 possible combinations are allowed. Resetting second Z focus to empty.";
inline constexpr const char* kMsgNoProbability = "You must enter a selection probability!";
inline constexpr const char* kMsgProbabilityRange = "The selection probability must between 0 and 1!";
inline constexpr const char* kMsgXFirst = "You must at least choose the x-axis first.";
inline constexpr const char* kMsgZAtXLevel = "You need to have one of the Z's at the same level as the X to use this.";

// The form as the dialog opens for graphspec.graphkind 1 or 2.
EqGraphForm openeqgraph();
// A selection change of a model graph's focus box at level (0..3): the foci re-read from all
// boxes. The form's boxsel of that box must already hold the new selection.
void eqselchange(EqGraphForm& f, int focus, int level);
// A change of the Z values box of Z focus which (0, 1): its new selection.
void eqzvalueschange(EqGraphForm& f, int which);
// A selection change of a level-1 graph's box: 167 X, 170 groups, 380 level-2 Z, 270 level-3 Z,
// 383 Z values.
void l1selchange(EqGraphForm& f, int box);
// The bold state of the buttons.
void refreshbuttons(EqGraphForm& f);

// Buttons "1"-"5" (slot 0-4): what opens. 0 after a message; -1 the popup menu (item 462 greyed
// while a categorical variable is defined: popupgreyed); else the template of the definition
// dialog (2642 or 2553 interaction, 2554 power, 2555 square root, 2556 natural log, 2557
// categorical).
int transformbutton(const EqGraphForm& f, int slot);
bool popupgreyed();
// A popup item (462, 458-461): the template, or 0 after a message.
int popupchoice(const EqGraphForm& f, int item);

// OK: 1 when the dialog closes with the curves computed, 0 when it stays open after a message (an
// X focus not chosen among them).
int eqgraphok(EqGraphForm& f);

}  // namespace wveq
