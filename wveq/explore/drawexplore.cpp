/*
 * Lays out the exploratory screen from top to bottom, one block per outcome category, by walking
 * the term lists under the model root. A small helper carries the device, the measures and the
 * running y, and draws a band, its label and the names of the marked variables. The walk moves y
 * on and after a step counts what falls under the window. Bands are stored in the terms'
 * rectangles, so these have to be emptied before the walk, and eqmetrics must be filled before the
 * call.
 */
#include "wveq/explore/drawexplore.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "wveq/display/equation.h"
#include "wveq/model/edit.h"
#include "wveq/model/guisettings.h"
#include "wveq/model/modeltype.h"
#include "wveq/model/runsettings.h"
#include "wveq/model/termpool.h"

namespace wveq {

namespace {

// This record stands for the error term, not for a coefficient, so the loops over the terms stop
// at it or skip it.
bool iserror(const ModelTerm* r) { return r->varcode == 999; }

std::string number(const char* fmt, int a, int b = 0) {
  char buf[32];
  std::snprintf(buf, sizeof buf, fmt, a, b);
  return buf;
}

struct Screen {
  Device dev;
  int left = 0, right = 0, w = 0;
  int step = 0, halfheight = 0;
  int y = 0;
  int neqs = 1;

  // One line below the window for a y that passed the client height after a step.
  void below(int lines) {
    // Called after y has moved: with a client height of 300, a step from 290 to 312 counts, one
    // from 270 to 292 does not.
    if (y >= eqmetrics.clientheight) drawstate.linesbelow += lines;
  }
  // A band of two steps from y: highlighted and framed for the selected record.
  Rect band(bool selected) {
    const Rect r{left, y, right - 3, y + 2 * step};
    if (selected) {
      dev.fill(r, kHiliteColour);
      dev.line(r.left, r.top, r.left, r.bottom);
      dev.line(r.left, r.bottom, r.right, r.bottom);
      dev.line(r.right, r.bottom, r.right, r.top);
      dev.line(r.right, r.top, r.left, r.top);
      // The background colour outlasts the call, so that the label and the names match the band;
      // text outside a band has to set it back first.
      dev.bkcolour = kHiliteColour;
    } else {
      dev.fill(r, gui.bgcolor);
      dev.bkcolour = gui.bgcolor;
    }
    return r;
  }
  // "name," then, two comma-widths on, the coefficient letter with its subscript and the category
  // label, then ":". Returns the x of the list that follows.
  int label(int x, const char* name, int coefslot, const std::string& subscript, int chain) {
    const std::string n = std::string(name ? name : "") + ",";
    dev.text(x, y, n, fontnormal);
    const int comma = dev.width(fontnormal, ",");
    x += dev.width(fontnormal, n) + 2 * comma;
    const ModelTerm& sym = tree.preset(coefslot);
    dev.text(x, y, sym.text ? sym.text : "", sym.font);
    x += dev.width(sym.font, sym.text ? sym.text : "");
    dev.text(x, y + halfheight, subscript, fontsmallitalic);
    x += dev.width(fontsmallitalic, subscript);
    if (neqs > 1) {
      const std::string cat = number("(%1d)", chain + 1);
      dev.text(x, y + halfheight, cat, fontsmallitalic);
      x += dev.width(fontsmallitalic, cat);
    }
    dev.text(x, y, ":", fontnormal);
    return x + eqmetrics.wwidth + dev.width(fontnormal, ":");
  }
  // The variables of level slot whose mark is 1, each followed by ",", wrapped under liststart.
  void chosen(const ModelTerm* r, int slot, int liststart) {
    const LevelVarList& lv = mdm.levels[static_cast<size_t>(slot)];
    int x = liststart;
    // Entry 0 is skipped, and the shorter of the two lists ends the walk, so a mark without a name
    // is not read.
    for (size_t i = 1; i < r->explore.size() && i < lv.varnames.size(); ++i) {
      if (r->explore[i] != 1) continue;
      const std::string n = lv.name(static_cast<int>(i)) + ",";
      drawitem(w, 0, dev, x, y, liststart, eqmetrics.lineheight, dev.width(fontnormal, lv.name(static_cast<int>(i))), 0);
      dev.text(x, y, n, fontnormal);
      x += dev.width(fontnormal, n);
    }
  }
};

}  // namespace

void drawexplore(DrawList& list, int buttonheight) {
  list.clear();
  drawstate.linesbelow = 0;
  drawstate.drawcount = 0;
  Screen s;
  s.dev.list = &list;
  s.dev.target = Target::window;
  s.dev.textcolour = gui.fgcolor;
  s.dev.bkcolour = gui.bgcolor;
  s.dev.pen = gui.fgcolor;
  const Rect& mr = eqmetrics.modelrect;
  s.left = mr.left;
  s.right = mr.right;
  s.w = eqmetrics.clientwidth;
  s.step = eqmetrics.lineheight * 3 / 2;
  s.halfheight = eqmetrics.textheight / 2;
  s.neqs = std::max(1, runsettings.neqs);
  const int h = buttonheight;
  s.dev.fill(Rect{mr.left, 0, mr.right, h + 1}, gui.bgcolor);
  s.dev.text(mr.left + 10, 5, kExploreTitle, fontbold);
  s.dev.line(mr.left - 5, h - 1, s.w, h - 1);
  s.dev.fill(Rect{mr.left, h + 1, mr.right, mr.bottom}, gui.bgcolor);
  s.y = h + 4;
  if (tree.modelroot) {
    // Only a band is hit: the rectangles of the model screen are emptied first.
    for (ModelTerm* t = tree.modelroot->next; t && !iserror(t); t = t->next) {
      t->rect = Rect{};
      for (int c = 0; c < s.neqs && c < kSubEquations; ++c)
        for (ModelTerm* r = t->sub[static_cast<size_t>(c)]; r; r = r->next) r->rect = Rect{};
    }
    // Level 3 needs both the chosen level and a three-level model; otherwise the level-2 screen is
    // drawn.
    const bool level3 = docstate.explorelevel == 2 && mtype.nlevels == 3;
    const int coef1 = roles.coefsym[0], coef2 = roles.coefsym[1];
    for (int c = 0; c < s.neqs && c < kSubEquations; ++c) {
      if (c > 0) {
        s.y += s.step;
        s.below(1);
      }
      if (s.neqs > 1) {
        s.dev.bkcolour = gui.bgcolor;
        s.dev.text(mr.left + 5, s.y, number("For category %1d", c + 1), fontbold);
        s.y += s.step;
        s.below(1);
      }
      // p is the coefficient's subscript, from 0 when the first term is the intercept (variable
      // code 0) and otherwise from 1. The loop header advances it, so skipped terms keep their
      // numbers: with an intercept, A and B, and only B random, B is still 2.
      int p = tree.modelroot->next && tree.modelroot->next->varcode == 0 ? 0 : 1;
      for (ModelTerm* t = tree.modelroot->next; t && !iserror(t); t = t->next, ++p) {
        ModelTerm* eq2 = t->sub[static_cast<size_t>(c)];
        if (!termnamein(eq2, roles.errsym[1])) continue;
        if (!level3) {
          t->rect = s.band(t == tree.curterm);
          s.y += eqmetrics.internalleading;
          const int liststart = s.label(s.left + 3, t->text, coef1, std::to_string(p), c);
          s.chosen(t, 1, liststart);
          s.y += 2 * s.step;
          s.below(2);
          continue;
        }
        // Here the level-1 coefficient is only a heading: it gets no band and no rectangle, and
        // the background is reset because a band may have come before it.
        s.dev.bkcolour = gui.bgcolor;
        s.label(s.left + 5, t->text, coef1, std::to_string(p), c);
        s.y += s.step;
        s.below(1);
        int q = 0;
        // q counts the skipped records too, so that the subscript keeps the place in the level-2
        // equation: p = 1 and q = 0 give 10.
        for (ModelTerm* r = eq2; r; r = r->next, ++q) {
          if (iserror(r) || !termnamein(r->sub[0], roles.errsym[2])) continue;
          r->rect = s.band(r == tree.cureq2);
          s.y += eqmetrics.internalleading;
          const int liststart = s.label(s.left + eqmetrics.wwidth + 5, r->text, coef2, number("%d%d", p, q), c);
          const bool textbelow = s.y >= eqmetrics.clientheight;
          s.chosen(r, 2, liststart);
          s.y += 2 * s.step;
          s.below(2);
          if (textbelow) drawstate.linesbelow += 2;
        }
      }
    }
  }
  // The scroll position is added to the count, and the maximum is one more than the sum: 4 lines
  // below at position 0 give 5.
  drawstate.linesbelow += docstate.scrollpos;
  drawstate.scrollmax = drawstate.linesbelow + 1;
}

}  // namespace wveq
