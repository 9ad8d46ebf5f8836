// The forms of the definition dialogs behind the buttons "1"-"5" of the equation graphing dialog
// (interaction, power, square root, natural log, categorical variable) and of "Select
// Range/Titles/Color": what each box lists and selects, and the rules of opening, of a selection
// change and of OK on GraphData's variable records and GraphSpec. The dialogs of the window layer
// only move values between their widgets and these records.
#pragma once
#include <string>
#include <vector>

#include "wveq/graphs/graphspec.h"

namespace wveq {

// The definition kinds (GraphVariable transkind).
enum TransKind : int { kTransNone = 0, kTransInteraction = 1, kTransPower = 2, kTransSqrt = 3, kTransLog = 4, kTransCategory = 5 };

// A graph variable: its level (0..3) and its index among the level's graph variables.
struct GraphVarRef {
  int level = -1;
  int var = -1;
  bool operator==(const GraphVarRef&) const = default;
};

// Interaction (templates 2642, 2553), power (2554), square root (2555), natural log (2556).
struct TransformForm {
  int templ = 0;
  int kind = 0;  // transkind it defines
  int slot = 0;  // the button's slot 0-4
  std::string title;
  std::vector<std::string> results;    // box 195: "(not chosen)", then the variables
  std::vector<GraphVarRef> resultvars; // the variable of each entry after the first
  int resultsel = 0;
  // Box 196 (power, square root, natural log) or 197 (interaction): the foci offered.
  std::vector<std::string> sources;
  std::vector<int> sourcefocus;  // kFocusX 0, Z focus (1) 1, Z focus (2) 2 of each entry
  int sourcesel = 0;
  std::string xname;     // interaction: box 196, the X focus (shown disabled)
  std::string exponent;  // power: field 197
};

// The form as the dialog of template templ opens for the button's slot.
TransformForm opentransform(int templ, int slot);
// A selection change of box 195 (resultsel already holds the new entry).
void transformselchange(TransformForm& f);
// OK: 1 when the dialog closes, 0 when it stays open (after a message or an unknown variable).
int transformok(TransformForm& f);
// The variable each definition dialog remembers (none at the start of the program).
GraphVarRef rememberedvar(int templ);
void forgettransforms();

// "Define categorical variable" (template 2557).
struct CategoricalForm {
  int slot = 0;
  bool closeatonce = false;  // level-1 equation graphs have no categorical variable
  std::string refname;       // field 120
  std::string catname;       // field 198
  std::vector<std::string> firsts;   // box 197: "(not chosen)", then the foci
  std::vector<GraphVarRef> firstvars;
  int firstsel = 0;
  std::vector<std::string> choices;  // list 195 "Possible choices"
  std::vector<std::string> members;  // list 196 "Category members"
  int editlevel = -1;                // the level whose variables the lists hold
};

CategoricalForm opencategorical(int slot);
// A selection change of box 197 (firstsel already holds the new entry).
void categoricalchoose(CategoricalForm& f);
// A double-click on entry index of list 195 (tomembers true) or 196: the entry moves across.
void categoricalmove(CategoricalForm& f, bool tomembers, int index);
int categoricalok(CategoricalForm& f);

// "Select Range/Titles/Color" (template 2552).
struct RangeForm {
  bool bw = false;                  // 185 "B/W" (else 184 "Color")
  std::string xmin, xmax, ymin, ymax;  // 454-457
  std::string xlegend, ylegend, title;  // 432, 433, 120
};

RangeForm openrange();
void rangeok(const RangeForm& f);

// What the closing of a graph page releases of the request: every slot's definition, the
// categorical variable, the ranges, legends and title, and the kind, plot and page settings.
void releasegraphdefinitions();

inline constexpr const char* kMsgNoExponent = "You need to choose an exponent!";
inline constexpr const char* kMsgOneMoreMember = "There must be at least one other member of the categorical variable!";
inline constexpr const char* kComputedText = "(computed)";
inline constexpr int kGraphTextMax = 79;

}  // namespace wveq
