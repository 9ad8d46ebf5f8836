// The forms of the data-graph dialogs ("Choose X and Y variables", "Choose Y for box plot", "95%
// Confidence Intervals") and of "Other Graph Settings": what each box and button shows, the
// Z-focus, groups and grouping controls they share, and the rules of OK on GraphSpec. The dialogs
// of the window layer only move values between their widgets and these records.
#pragma once
#include <array>
#include <string>
#include <vector>

#include "wveq/graphs/graphspec.h"

namespace wveq {

// "Other Graph Settings" (template 2558).
struct OtherSettingsForm {
  bool smooth = false;    // 113 "Smooth" (else 112 "Rough")
  bool holdzero = false;  // 116 "hold constant at zero" (else 115 "hold constant at mean")
  int source = 0;         // the checked estimate button: 0..3 for 225..228
  std::array<std::string, 4> labels{};
  std::array<bool, 4> enabled{};
};

OtherSettingsForm openothersettings();
void othersettingsok(const OtherSettingsForm& f);

enum DataDialog : int { kDialogXY = 0, kDialogBox = 1, kDialogCi = 2 };

struct DataGraphForm {
  int dialog = kDialogXY;
  int templ = 0;
  int nlevels = 2;
  std::string title;
  // X box 167 (the Y box of box plots, the coefficient of intervals) and Y box 172.
  std::vector<std::string> xnames, ynames;
  int xsel = 0, ysel = 0;
  bool xyenabled = true;
  // Groups 170 and the probability 177.
  std::vector<std::string> groups;
  int groupsel = 0;
  std::string prob;
  // Z-focus boxes 380 (level 2), 270 (level 3) and its values 383.
  std::vector<std::string> l2names, l3names;
  int l2sel = 0, l3sel = 0;
  std::vector<std::string> zcodes;
  int zsel = 0;
  bool zenabled = false;
  // Radio groups: plot type 0 scatter (225), 1 line/marker (226), 2 line (227); line 0 straight
  // (112), 1 cubic (113); pagination 0..2 (260-262); sort 0 original, 1 median; residual 0 EB,
  // 1 OLS; grouping 0 level 2, 1 level 3.
  int plot = 2, line = 0, pagination = 0, sort = 0, resid = 0, grouping = 0;
  bool groupingenabled = false;
};

// The form of the dialog of graphspec.graphkind (3, 4, 16: X and Y; 6, 7, 15: box plot; 17:
// intervals).
DataGraphForm opendatagraph();
// A selection change of box 380 or 270 (l2sel or l3sel already holds the new entry).
void datazchange(DataGraphForm& f, int box);
// A click on a pagination button of a three-level X and Y dialog (pagination holds it).
void datapagination(DataGraphForm& f);

// What OK leaves for the graph windows.
enum DataOk : int {
  kDataStay = 0,     // a message: the dialog stays open
  kDataRedraw = 1,   // curves computed: the open windows' charts are rebuilt in place
  kDataArrange = 2,  // curves computed with another pagination: the windows are made anew
};
DataOk datagraphok(DataGraphForm& f);

inline constexpr const char* kMsgChooseXY = "You have to choose both an X and a Y!";
inline constexpr const char* kMsgChooseY = "You have to choose a variable for the Y axis!";

}  // namespace wveq
