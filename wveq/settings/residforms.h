// The residual-file dialogs as records: the one-level dialog (2520) of a file that takes the
// variables of its own level, and the several-level dialogs (2559, 2560, 2561, 2621, 2652, 2653)
// of a file that takes the variables of its level and the levels above. The window layer moves
// the values of the form to and from its controls and calls these routines for its actions.
#pragma once
#include <array>
#include <string>
#include <vector>

#include "wveq/settings/twolists.h"

namespace wveq {

inline constexpr const char* kMsgInModel = "This variable is in the model and must be in the residual file";
// Under the format radios of every residual-file dialog: the command file has one type for all.
inline constexpr const char* kResidTypeNote =
    "One type serves every residual file of the run: the type chosen here is the type of all of them, "
    "and their names follow it.";

// The residual-file buttons of the basic settings dialog and the file each stands for.
constexpr int kResidButtons[4] = {141, 134, 389, 497};

// The format radios 263 "SPSS", 264 "SAS", 265 "Stata", 266 "SYSTAT", 267 "Free Format" and the
// resfiltype code of each.
struct ResidTypeRadio {
  int id;
  int code;
  const char* text;
};
inline constexpr ResidTypeRadio kResidTypes[5] = {
    {263, 6, "SPSS"}, {264, 5, "SAS"}, {265, 8, "Stata"}, {266, 3, "SYSTAT"}, {267, 2, "Free Format"}};

struct ResidPair {
  TwoLists lists;
  std::string group;  // "Level-1" .. "Level-4" (several-level dialogs)
};

struct ResidForm {
  int templ = 0;         // the dialog template
  bool several = false;  // the several-level dialog
  std::string title;
  int file = 0;  // the file edited, 1 .. 4
  bool make = true;    // check box 141
  int type = 0;        // resfiltype code of the ticked radio; 0 none
  std::string name;    // edit 268
  std::vector<ResidPair> pairs;  // one pair (166/171) or one per level (195/196 .. 201/202)
  std::array<std::vector<unsigned char>, 4> marksbefore;  // the file's lists once opened
};

// Opens the dialog of a residual-file button (141, 134, 389, 497): false with nothing to show (no
// such file in the family, or no model: the basic settings dialog says "You need to create a
// model first" before it opens one). Variables in the model are marked 2 in the file's lists on
// the way.
bool openresidform(int button, ResidForm& f);
// A double-click on a name of pair p, in its right-hand list (fromright) or its left-hand list.
// Refused with its message for a variable of the model; the mark changes at once.
void residmove(ResidForm& f, int pair, bool fromright, const std::string& name);
// OK: the make flag, the name and the format; the names of every file follow a changed format
// (residnamefor); SaveState 1.
void applyresidform(const ResidForm& f);
// Cancel: the moves made stay; they mark the model unsaved.
void cancelresidform(const ResidForm& f);

}  // namespace wveq
