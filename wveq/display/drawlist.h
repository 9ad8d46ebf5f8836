// What a drawing of the equations leaves for a painter: a list of drawing items in device pixels
// (y grows downwards). A text item's point is the top-left corner of its text cell; with an
// opaque background the cell is filled with the item's background colour first. Colours are
// 0x00BBGGRR. The painter of the window layer turns the list into pixels, SVG or PNG.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "wveq/model/measure.h"

namespace wveq {

enum class ItemKind : int {
  text,     // text in font at (x, y), colour, background bg when opaque
  line,     // from (x, y) to (x2, y2) in colour
  fill,     // the rectangle (x, y) .. (x2, y2), right and bottom excluded, in colour
  picture,  // the start picture at (x, y)
};

struct DrawItem {
  ItemKind kind = ItemKind::text;
  int x = 0, y = 0, x2 = 0, y2 = 0;
  FontRole font = fontnone;
  std::string text;
  uint32_t colour = 0;
  uint32_t bg = 0xFFFFFF;
  bool opaque = false;
};

struct DrawList {
  std::vector<DrawItem> items;
  // The size of the frame (a metafile's page; 0 for the window).
  int width = 0, height = 0;
  void clear() { *this = DrawList{}; }
};

// One line per item: "text F x y colour[/bg] "text"", "line x y x2 y2 colour", "fill x y x2 y2
// colour", "picture x y"; fonts by their role names. The display goldens are such dumps.
std::string dumpitems(const DrawList& list);
const char* fontrolename(FontRole f);
// The texts of the text items in order, joined with blanks.
std::string itemtexts(const DrawList& list);

}  // namespace wveq
