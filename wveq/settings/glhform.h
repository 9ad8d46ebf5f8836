// The general linear hypothesis grid of one hypothesis slot: a row of five cells per fixed effect,
// labelled as in the model equations, one column per contrast, five contrasts to a page. Only the
// column of the contrast being edited takes input; the rules of moving between columns and pages
// keep the contrasts filled one after another.
#pragma once
#include <array>
#include <string>
#include <vector>

#include "wveq/model/runsettings.h"

namespace wveq {

inline constexpr const char* kMsgSkipColumns = "You cannot skip over columns!";
inline constexpr const char* kMsgPreviousZero = "Previous column all zeros!\n";
inline constexpr const char* kMsgUsePage = "Use all the columns on this page before going to the next!";
constexpr int kGlhColumns = 5;
constexpr int kGlhFirstRadio = 1401;

// One line of the labels beside the grid.
struct GlhLine {
  bool heading = false;  // "For Category %d", bold
  std::string name;      // "%s, " or "%s slope, "
  std::string letter;    // the Greek letter (UTF-8), empty on a heading
  std::string sub;       // its subscript
  int row = -1;          // the fixed effect whose cells stand on this line, -1 none
};

struct GlhForm {
  std::string title;
  int ngammas = 0;
  int page = 0;
  std::vector<GlhLine> lines;
  std::vector<std::array<std::string, kGlhColumns>> cells;  // one per fixed effect
  std::array<std::string, kGlhColumns> radiolabels;
  std::array<bool, kGlhColumns> radioenabled{};
  int ticked = 0;  // the ticked radio's column 0-4
  Hypothesis saved;  // the slot as it was when the dialog opened
};

// The lines of labels in grid order; each fixed effect of the model has one line with row set.
std::vector<GlhLine> glhlines();
// Opens the grid on runsettings.glhcurrent (whose matrix the hypothesis dialog has made).
GlhForm glhform();
// The enabled column (the contrast being edited) of the page.
int glhenabledcolumn(const GlhForm& f);
// Stores the enabled column's cells into the contrast being edited; returns the number of
// contrasts with a non-zero coefficient.
int readglhcells(GlhForm& f);
bool glhrownonzero(int k);
// A click on the radio of page column col (0-4).
void glhradio(GlhForm& f, int col);
// The page scroll bar moved to page.
void glhpageto(GlhForm& f, int page);
void glhok(GlhForm& f);
// Cancel: the slot back to what it held on opening.
void glhcancel(GlhForm& f);

}  // namespace wveq
