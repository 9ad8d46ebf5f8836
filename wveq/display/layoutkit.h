// The small pieces every equation drawer places: preset symbol items, subscripts, texts, the
// category label, and the drawers that live in files of their own (the outcome lines of
// non-linear models, the multivariate blocks, the cross-classified families and the mixed
// models).
#pragma once
#include <cstdio>
#include <string>

#include "wveq/display/equation.h"
#include "wveq/model/termpool.h"

namespace wveq {

inline constexpr const char* kEquals = "  =  ";
inline constexpr const char* kHead1 = "LEVEL 1 MODEL ";
inline constexpr const char* kLegendTwo = "(bold: group-mean centering; bold italic: grand-mean centering)";
inline constexpr const char* kLegendGrand = "(bold italic: grand-mean centering)";

// A random-effect (error) record.
inline bool iserror(const ModelTerm* r) { return r->varcode == 999; }
// The tail of s from position i ("" past its end).
inline std::string from(const std::string& s, size_t i) { return i < s.size() ? s.substr(i) : std::string(); }
// "(c)": the category label of a multinomial outcome.
inline std::string catlabel(int cat) {
  char b[16];
  std::snprintf(b, sizeof b, "(%1d)", cat);
  return b;
}
inline std::string nameof(const ModelTerm* r) { return r && r->text ? r->text : ""; }

// A preset symbol item at (x, y) in its own font; returns its width.
inline int drawsym(Device& dev, int slot, int x, int y) {
  const ModelTerm& s = tree.preset(slot);
  dev.text(x, y, s.text ? s.text : "", s.font);
  return s.textlen;
}
// A subscript in fontsmallitalic with its top at y + hh; returns its width (nothing for "").
inline int drawsub(Device& dev, const std::string& s, int x, int y, int hh) {
  if (s.empty()) return 0;
  dev.text(x, y + hh, s, fontsmallitalic);
  return dev.width(fontsmallitalic, s);
}
inline int drawtext(Device& dev, const std::string& s, int x, int y, FontRole font) {
  dev.text(x, y, s, font);
  return dev.width(font, s);
}

// The start of the level-1 block: the outcome's probability or expectation and link lines of a
// non-linear outcome, or the outcome's name, then the left side's "  =  " (not for multinomial
// and ordinal outcomes, whose category lines begin with their own link text). x and y are left
// where the level-1 equation continues.
void drawnonlinear(Device& dev, int& x, int& y, int coefslot, int hh, int x0, int linestep);

// The occasion line of a multivariate model at (x, y): the observed outcome as the sum over the
// occasions of indicator times latent outcome.
void draweqline(Device& dev, int x, int& y, int linestep, int hh, int right);
// The combined model and the covariance line of structure code (420 .. 424); y is returned one
// line step below its last line.
void drawcombined(Device& dev, int x, int& y, int linestep, int hh, int code, bool noheading, bool uflag, int right);

// The cross-classified families into the main window.
void drawzuk2(DrawList& list);
void drawzuk3(DrawList& list);
void drawveqzuk(DrawList& list);
// The mixed (combined) equations: the hierarchical families (window or metafile) and ZUK2.
void drawmixed(DrawList& list, bool metafile);
void drawzuk2mixed(DrawList& list, bool metafile);

}  // namespace wveq
