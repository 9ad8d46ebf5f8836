/*
 * Turns a DrawList into plain strings. dumpitems walks the items in order and writes one line for
 * each, with font names from fontrolename; itemtexts keeps just the strings of the text items.
 * Both leave the list unchanged and return a new string.
 */
#include "wveq/display/drawlist.h"

#include <cstdio>

#include "wveq/model/measure.h"

namespace wveq {

const char* fontrolename(FontRole f) {
  static const char* const kNames[] = {"none",       "normal",         "italic", "symbol",         "symbolitalic", "bold",
                                       "bolditalic", "small",          "smallitalic", "small2",    "symbolbold"};
  // The enum value is the index, so kNames must keep FontRole's numeric order. A value outside the
  // table gives "?".
  const int i = static_cast<int>(f);
  return i >= 0 && i < static_cast<int>(sizeof kNames / sizeof *kNames) ? kNames[i] : "?";
}

std::string dumpitems(const DrawList& list) {
  std::string out;
  char buf[160];
  if (list.width || list.height) {
    std::snprintf(buf, sizeof buf, "frame %d %d\n", list.width, list.height);
    out += buf;
  }
  for (const DrawItem& it : list.items) {
    switch (it.kind) {
      case ItemKind::text:
        if (it.opaque)
          std::snprintf(buf, sizeof buf, "text %s %d %d %06X/%06X \"", fontrolename(it.font), it.x, it.y, it.colour, it.bg);
        else
          std::snprintf(buf, sizeof buf, "text %s %d %d %06X \"", fontrolename(it.font), it.x, it.y, it.colour);
        out += buf;
        // The text bypasses buf, so its length is not bound by the 160 bytes.
        out += it.text;
        out += "\"\n";
        break;
      case ItemKind::line:
        std::snprintf(buf, sizeof buf, "line %d %d %d %d %06X\n", it.x, it.y, it.x2, it.y2, it.colour);
        out += buf;
        break;
      case ItemKind::fill:
        std::snprintf(buf, sizeof buf, "fill %d %d %d %d %06X\n", it.x, it.y, it.x2, it.y2, it.colour);
        out += buf;
        break;
      case ItemKind::picture:
        std::snprintf(buf, sizeof buf, "picture %d %d\n", it.x, it.y);
        out += buf;
        break;
    }
  }
  return out;
}

std::string itemtexts(const DrawList& list) {
  std::string out;
  for (const DrawItem& it : list.items) {
    if (it.kind != ItemKind::text) continue;
    // No blank is added while out is empty, so leading empty texts leave no trace.
    if (!out.empty()) out += ' ';
    out += it.text;
  }
  return out;
}

}  // namespace wveq
