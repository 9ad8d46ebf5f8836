// The equations of the hierarchical families (VEQ2, VEQ3, VEQ4 and, around the same blocks, NOKT
// and NOKT2): "LEVEL 1 MODEL " with the outcome and the level-1 equation, the level-1 variance
// lines, one level-2 equation per level-1 coefficient, the level-3 and level-4 equations and the
// spatial dependence block. Every equation is drawn by one term layout.
#include <cstdio>
#include <string>

#include "wveq/display/layoutkit.h"
#include "wveq/model/countmodel.h"
#include "wveq/model/edit.h"
#include "wveq/model/family.h"
#include "wveq/model/guisettings.h"
#include "wveq/model/runsettings.h"
#include "wveq/model/termpool.h"

namespace wveq {

namespace {

// The state shared by the equations of one drawing. drawmodel fills the members down to L by
// position, so a member added or moved among them must be matched in its initializer. The
// references need the frame and the role tables to outlive the layout.
struct Layout {
  Frame& f;
  Device& dev;
  bool meta;
  // hh is how far a subscript drops below its line, ls the step from one line to the next, and
  // indent the left edge of the equations above level 1.
  int x0, right, hh, ls, indent;
  bool subs;
  // The number of levels in the model. The top level is where coefficients stop varying, so N
  // decides which of them count as gammas and which carry subscript letters.
  int N;
  int neqs;
  const std::string& L;
  // The unrestricted multivariate display: the level-1 random effect is left out when every
  // occasion has its indicator (allocc) or sigma-squared is fixed; a level-2 equation leaves a
  // gap for its random effect and ends with " + u" when allocc.
  bool unrestricted = false;
  bool allocc = false;
  ModelTerm& preset(int slot) { return tree.preset(slot); }

  // A preset symbol item at (x, y) in its own font; returns its width.
  int symbol(int slot, int x, int y) {
    // The width returned is the stored textlen, not a fresh measurement, so it has to fit the font
    // of the current device or the pen drifts.
    const ModelTerm& s = preset(slot);
    dev.text(x, y, s.text, s.font);
    return s.textlen;
  }
  // A subscript at (x, y + halfheight); returns its width.
  int sub(const std::string& s, int x, int y) {
    // An empty subscript draws nothing and takes no room, so callers can pass "" when level
    // subscripts are off.
    if (s.empty()) return 0;
    dev.text(x, y + hh, s, fontsmallitalic);
    return dev.width(fontsmallitalic, s);
  }
  int text(const std::string& s, int x, int y, FontRole font) {
    dev.text(x, y, s, font);
    return dev.width(font, s);
  }
  void heading(const char* h, int y, bool legendtwo, bool low) {
    dev.text(x0 - 5, y, h, fontbold);
    // With level subscripts on there is no legend. This matches terms, which shows centering by
    // typeface just when they are off.
    if (subs) return;
    // The column is measured from kHead1 whatever heading is being drawn, so the legends of
    // headings with the same low flag line up.
    const int lx = low ? x0 - 5 + dev.width(fontbold, kHead1) : x0 + dev.width(tree.modelroot->font, kHead1);
    dev.text(lx, y + 1, legendtwo ? kLegendTwo : kLegendGrand, fontsmall);
  }
  void belowcheck(int y) {
    // Only the window has a lower edge to run past; a metafile leaves linesbelow alone.
    if (!meta && y >= eqmetrics.clientheight) ++drawstate.linesbelow;
  }

  // Counting by equation level.
  void coefficient(int lev, int d) {
    // d is 1 when a coefficient is drawn and -1 when a line break discards it. Coefficients of the
    // top level are the gammas: with N = 3 a level-2 coefficient raises nl2coefs alone and a
    // level-3 one raises ngammas, while with N = 2 a level-2 coefficient raises both.
    ModelCounts& n = modelcounts;
    switch (lev) {
      case 1: n.nl1coefs += d; break;
      case 2:
        n.nl2coefs += d;
        if (N == 2) n.ngammas += d;
        break;
      case 3:
        if (N == 3) n.ngammas += d;
        if (N == 4) n.nl3coefs += d;
        break;
      default: n.ngammas += d; break;
    }
  }

  // x and y are the pen and come back where the equation ended; contx is the column at which a
  // broken line goes on. cat is 0 when no category label is wanted, otherwise the category counted
  // from 1.
  void terms(ModelTerm* head, int lev, const std::string& path, int cat, int& x, int& y, int contx, bool countcoefs);
  void equation(ModelTerm* e, int lev, const std::string& path, int cat, int& y, const ModelTerm* selected, bool& hilitedone);
};

// The term layout of one equation: the records of the chain from head, pen at (x, y).
void Layout::terms(ModelTerm* head, int lev, const std::string& path, int cat, int& x, int& y, int contx, bool countcoefs) {
  const int boxkind = lev == 1 ? 0 : lev == 2 ? 1 : 2;
  // A coefficient shows letters from the level above its equation, and none at the top level: with
  // N = 2 a level-2 coefficient has digits alone, with N = 3 it gets from(L, 2).
  const std::string coefletters = !subs ? "" : lev == 1 ? from(L, 1) : lev == 2 ? (N > 2 ? from(L, 2) : "") : lev == 3 ? (N > 3 ? from(L, 3) : "") : "";
  const std::string varletters = from(L, static_cast<size_t>(lev - 1));
  const int coefslot = roles.coefsym[static_cast<size_t>(lev - 1)];
  // Coefficients are numbered from 0 when the chain begins with an intercept (a record of zero
  // textlen) and from 1 otherwise. The callers repeat this rule for their left sides, so the two
  // must change together.
  int n = head->textlen == 0 ? 0 : 1;
  for (ModelTerm* r = head; r; r = r->next) {
    const bool re = iserror(r);
    if (lev == 1 && r->thold) continue;  // the level-1 line shows its threshold apart
    // A random effect that is switched off is left out of a metafile, while the window still draws
    // it in grey.
    if (re && lev >= 2 && meta && !r->random) continue;
    if (re && lev == 1) {
      // The level-1 random effect unless a fixed sigma-squared leaves it out.
      const RunSettings& s = runsettings;
      if (unrestricted && (allocc || s.fixsigma2 != 0)) continue;
      // With sigma-squared fixed the effect stays just for a linear outcome that has neither a
      // known variance nor a level-1 variance model.
      if (s.fixsigma2 != 0 && (s.varianceknown || !outcomefamily(s).linear() || s.heterol1var)) continue;
    }
    if (re && lev == 2 && unrestricted) {
      // The gap of the random effect, and with every occasion present " + u".
      x += dev.width(r->font, nameof(r));
      if (allocc) {
        drawitem(right, 0, dev, x, y, contx, ls, preset(symplus).textlen, boxkind);
        x += symbol(symplus, x, y);
        x += text("u", x, y, fontitalic);
        x += sub(path + (subs ? from(L, 1) : ""), x, y);
      }
      continue;
    }
    // The digits grow by one number per level: path "1" with n = 0 gives "10", and path "10" with
    // n = 2 gives "102" a level higher.
    const std::string digits = path + std::to_string(n);
    bool plusdone = false;
    // One pass tries to draw the whole term. When it does not fit, breakline moves the pen to a
    // new line and the loop draws the term again from its coefficient; a finished term leaves by
    // break.
    for (;;) {
      // After a line break the plus is drawn again at level 2; at other levels the one drawn
      // before the break has to do.
      if (r->plus && (!plusdone || lev == 2)) {
        drawitem(right, 0, dev, x, y, contx, ls, preset(symplus).textlen, boxkind);
        if (re && lev >= 2) {
          // The rectangle of a random effect starts at its plus; right and bottom follow once the
          // subscript has been drawn.
          r->plusrect.left = x;
          r->plusrect.top = y;
        }
        x += symbol(symplus, x, y);
        plusdone = true;
      }
      const int w = x;
      // Marks the first item of this pass so that a break can remove what the pass drew. It is
      // taken after the plus, which therefore stays in the list.
      const size_t mark = dev.list->items.size();
      bool counted = false;
      if (!re) {
        x += symbol(coefslot, x, y);
        x += sub(digits + coefletters, x, y) + 1;
        if (neqs > 1 && cat > 0) x += sub(catlabel(cat), x, y);
        if (countcoefs) {
          coefficient(lev, 1);
          counted = true;
        }
        if (r->textlen == 0) {
          // The assignment at the end of the loop is not reached for an intercept, so its
          // rectangle is set here.
          if (lev == 1) r->rect = Rect{w, y, x, y + eqmetrics.lineheight};
          break;  // an intercept ends here
        }
        x += symbol(symlparen, x, y);
      }
      // Without subscripts the typeface tells the centering: 1 is bold and 2 bold italic.
      // Centering 1 shows this way at levels 1 and 2 only; higher up the term keeps its own font.
      const bool typefaces = !subs && r->centering != 0 && !re && (r->centering == 2 || lev <= 2);
      const FontRole font = typefaces ? (r->centering == 1 ? fontbold : fontbolditalic) : r->font;
      // Under spatial dependence the level-2 effect is written as b, the same letter whose
      // equation spatialdependence draws, where the effect's own name appears as the remaining
      // error.
      const bool spatialb = re && lev == 2 && runsettings.dospatialcorrelation;
      const std::string name = spatialb ? std::string("b") : std::string(r->text ? r->text : "");
      const int namewidth = dev.width(font, name);
      // A term that already begins its line is not broken again (a window narrower than one
      // term would otherwise break it for ever).
      auto breakline = [&](int width) {
        if (w == contx) return false;
        auto& items = dev.list->items;
        const size_t drawn = items.size();
        if (!drawitem(right, w, dev, x, y, contx, ls, width, boxkind)) return false;
        // The blanked part of the term leaves nothing behind in the list (the blanking and the
        // box's edge stay).
        items.erase(items.begin() + static_cast<std::ptrdiff_t>(mark), items.begin() + static_cast<std::ptrdiff_t>(drawn));
        // The next pass counts the coefficient again, so without this a broken term would count
        // twice.
        if (counted) coefficient(lev, -1);
        return true;
      };
      if (breakline(namewidth)) continue;
      // Kept so that the grey of a switched-off effect ends with that effect.
      const uint32_t colour = dev.textcolour;
      if (re && lev >= 2 && !r->random && !meta) dev.textcolour = kGreyColour;
      dev.text(x, y, name, font);
      x += namewidth;
      if (re) {
        // The level-1 effect carries the full set of letters; a higher one has the path of the
        // coefficient it belongs to, then the letters from its own level on.
        const std::string s = lev == 1 ? L : path + from(L, static_cast<size_t>(lev - 1));
        const int sw = dev.width(fontsmallitalic, s);
        if (lev == 2 && breakline(sw)) {
          // The next pass saves textcolour anew, so grey left in place here would become the
          // colour of everything after it.
          dev.textcolour = colour;
          continue;
        }
        x += sub(s, x, y);
        int last = sw;
        if (neqs > 1 && cat > 0) {
          last = sub(catlabel(cat), x, y);
          x += last;
        }
        dev.textcolour = colour;
        if (lev >= 2) {
          r->plusrect.right = x + last;
          r->plusrect.bottom = y + hh + eqmetrics.lineheight;
          // With no plus before the effect nothing above has set left and top, so while they are
          // still zero the rectangle starts at the effect itself.
          if (r->plusrect.left == 0 && r->plusrect.top == 0 && !r->plus) {
            r->plusrect.left = w;
            r->plusrect.top = y;
          }
          // A random effect in a level-3 equation makes a level-2 coefficient random, hence the
          // count one level down. Those of level-2 equations are handled in equation through
          // nl1random.
          if (r->random) {
            if (lev == 3) ++modelcounts.nl2random;
            if (lev == 4) ++modelcounts.nl3random;
          }
        }
        break;
      }
      if (!subs) {
        x += symbol(symrparen, x, y);
      } else {
        const int lw = dev.width(fontsmallitalic, varletters);
        if (lev == 2 && breakline(lw)) continue;
        dev.text(x + (lev == 2 ? 1 : 0), y + hh, varletters, fontsmallitalic);
        x += lw + 1 + (lev == 2 ? 1 : 0);
        // With subscripts on, centering is spelled out as " - ", the underlined name and dots.
        // Centering 1 gives one dot and the letters from the next level up. Centering 2 gives N -
        // lev + 1 dots, so a level-1 predictor has two dots when N = 2 and three when N = 3.
        if (r->centering != 0) {
          x += text(" - ", x, y, fontnormal);
          const std::string plain(r->text ? r->text : "");
          const int pw = dev.width(fontnormal, plain);
          if (breakline(pw)) continue;
          dev.font = fontnormal;
          underlinetext(dev, x, y, plain, static_cast<int>(plain.size()));
          x += pw;
          int markw;
          if (r->centering == 1) {
            markw = text(".", x, y + hh / 2, fontbold);
            const std::string up = from(L, static_cast<size_t>(lev));
            if (lev == 2 && breakline(markw + dev.width(fontsmallitalic, up))) continue;
            dev.text(x + markw, y + (lev <= 2 ? hh : hh / 2), up, fontsmallitalic);
            markw += dev.width(fontsmallitalic, up);
          } else {
            markw = text(std::string(static_cast<size_t>(N - lev + 1), '.'), x, y + hh / 2, fontbold);
          }
          x += markw + 1;
        }
        x += symbol(symrparen, x + (lev >= 2 ? 1 : 0), y) + (lev >= 2 ? 1 : 0);
      }
      // w and y belong to the pass that completed the term, so after a break the rectangle lies on
      // the new line.
      if (lev == 1) r->rect = Rect{w, y, x, y + eqmetrics.lineheight};
      break;
    }
    // A random effect has no coefficient and uses up no number.
    if (!re) ++n;
  }
}

// One equation of levels 2 to 4 with its left side, its band and, for the selected one in the
// window, the highlight: filled, outlined and drawn again over the fill (once per block).
void Layout::equation(ModelTerm* e, int lev, const std::string& path, int cat, int& y, const ModelTerm* selected, bool& hilitedone) {
  // The counts as they were before the equation, so that drawing it a second time does not count
  // it twice.
  const ModelCounts before = modelcounts;
  const int top = y;
  const bool hilite = !meta && e == selected;
  // The height of the band is known only after the terms have been laid out and perhaps broken.
  // The first pass finds it, hiliteband fills it, and the second pass draws the equation on top.
  // An equation that is not highlighted leaves after the first.
  for (int pass = 0; pass < 2; ++pass) {
    e->rect = Rect{meta ? 0 : eqmetrics.modelrect.left, top, meta ? right : eqmetrics.modelrect.right, 0};
    dev.bkcolour = hilite ? kHiliteColour : gui.bgcolor;
    y = top + eqmetrics.internalleading;
    int x = indent;
    // coefsym is indexed by level minus one, so lev - 2 is the symbol of the level below: a
    // level-2 equation begins with the level-1 coefficient it explains.
    const int leftslot = roles.coefsym[static_cast<size_t>(lev - 2)];
    x += symbol(leftslot, x, y);
    if (lev == 4) x += 1;
    x += sub(path + (subs ? from(L, static_cast<size_t>(lev - 1)) : ""), x, y) + 1;
    if (neqs > 1 && cat > 0) x += sub(catlabel(cat), x, y);
    x += text(kEquals, x, y, fontnormal);
    const int contx = lev == 3 ? x + 1 : x;
    // nl1random starts as the number of level-1 coefficients, and an equation without a random
    // effect takes one off. The caller must therefore set it before the level-2 equations are
    // drawn.
    if (lev == 2 && !termnamein(e, roles.errsym[1])) --modelcounts.nl1random;
    terms(e, lev, path, cat, x, y, contx, true);
    y += eqmetrics.externalleading + ls;
    e->rect.bottom = y;
    ModelTerm* last = e;
    while (last->next) last = last->next;
    last->rect.bottom = y;
    // hilitedone is shared by the equations of a block, so a selected equation that comes up again
    // is not filled a second time.
    if (!hilite || hilitedone || pass == 1) break;
    hilitedone = true;
    hiliteband(dev, e->rect);
    modelcounts = before;
  }
  dev.bkcolour = gui.bgcolor;
  belowcheck(y);
}

// The unrestricted multivariate display from y: its headings, the occasion line, the level-1
// and level-2 (and for NOKT2 level-3) equations and the combined model with its covariance.
void drawnokt(Layout& c, int& y) {
  Device& dev = c.dev;
  ModelTerm* root = tree.modelroot;
  ModelCounts& n = modelcounts;
  int before = 0;
  // Counts the level-1 terms ahead of the random effect. When they equal ntime, say 5 terms for 5
  // occasions, allocc drops the level-1 effect and puts " + u" in the level-2 equations.
  for (const ModelTerm* r = root->next; r && !iserror(r); r = r->next) ++before;
  n.nl1coefs = n.nl1random = before;
  c.unrestricted = true;
  c.allocc = before == mdm.ntime;
  drawstate.drawcount = 0;
  const int x = c.x0;
  dev.text(x - 5, y, "UNRESTRICTED MODEL ", fontbold);
  c.heading(kHead1, y + c.ls, true, true);
  y += 2 * c.ls;
  draweqline(dev, x, y, c.ls, c.hh, c.right);
  y += c.ls;
  int px = x;
  const RunSettings saved = runsettings;
  runsettings.nonlin = 0;  // the unrestricted model is drawn as a normal outcome
  dev.font = root->font;
  drawnonlinear(dev, px, y, roles.coefsym[0], c.hh, c.x0, c.ls);
  runsettings.nonlin = saved.nonlin;
  // Nothing is counted here because nl1coefs was already set from the chain above.
  c.terms(root->next, 1, "", 0, px, y, px, false);
  c.heading("LEVEL 2 MODEL  ", y + c.hh + c.ls, c.N > 2, true);
  y += c.hh + c.ls + eqmetrics.lineheight;
  // At 420 the unrestricted model is the whole display and shows the selection. With other codes
  // the structured model draws its equations afterwards, and the highlight is left to it.
  const int code = runsettings.r_e_model;
  bool hilitedone = false;
  int q = root->next && root->next->textlen == 0 ? 0 : 1;
  for (ModelTerm* t = root->next; t && !iserror(t); t = t->next, ++q)
    if (t->sub[0]) c.equation(t->sub[0], 2, std::to_string(q), 0, y, code == 420 ? tree.cureq2 : nullptr, hilitedone);
  dev.bkcolour = gui.bgcolor;
  drawcombined(dev, x, y, c.ls, c.hh, 420, false, c.allocc, c.right);
  if (c.N > 2) {
    y += c.hh;
    n.ngammas = 0;
    c.heading("LEVEL 3 MODEL  ", y, false, false);
    y += eqmetrics.lineheight;
    hilitedone = false;
    q = root->next && root->next->textlen == 0 ? 0 : 1;
    for (ModelTerm* t = root->next; t && !iserror(t); t = t->next, ++q) {
      ModelTerm* e2 = t->sub[0];
      int sn = e2 && e2->textlen == 0 ? 0 : 1;
      for (ModelTerm* r = e2; r && !iserror(r); r = r->next, ++sn)
        if (r->sub[0]) c.equation(r->sub[0], 3, std::to_string(q) + std::to_string(sn), 0, y, code == 420 ? tree.cureq3 : nullptr, hilitedone);
    }
  }
  c.unrestricted = false;
  // The structured model that follows counts its own gammas, so those of the unrestricted one must
  // not be added to them.
  if (code > 420) n.ngammas = 0;
}

// The blocks a structured multivariate model draws before its level-1 heading: the unrestricted
// model (unless skipped), the homogeneous covariance for comparison, the structure's heading.
// False when the unrestricted model is the whole display.
bool multivariatehead(Layout& c, int& y) {
  Device& dev = c.dev;
  const RunSettings& s = runsettings;
  const int left = c.meta ? 0 : eqmetrics.modelrect.left;
  const int right = c.meta ? c.right : eqmetrics.modelrect.right;
  if (!s.skipunrestricted) {
    drawnokt(c, y);
    if (s.r_e_model == 420) return false;
    dev.line(left, y + c.ls / 2, right, y + c.ls / 2);
    y += c.ls;
  }
  if (s.r_e_model >= 422 && s.r_e_model <= 424) {
    dev.text(c.x0 - 5, y, "HOMOGENEOUS MODEL", fontbold);
    y += c.ls;
    const int w = drawtext(dev, "Same as below, but  ", c.x0, y, fontnormal);
    int yy = y - c.hh;
    drawcombined(dev, c.x0 + w, yy, c.ls, c.hh, 421, true, false, c.right);
    y = yy;
    dev.line(left, y, right, y);
    y += c.ls / 2;
  }
  if (s.r_e_model > 420) {
    // The unrestricted model may have raised these already; the equations drawn next count them
    // from zero.
    modelcounts.nl1coefs = modelcounts.nl1random = modelcounts.nl2coefs = 0;
    const char* head = s.r_e_model == 421   ? "HOMOGENEOUS MODEL"
                       : s.r_e_model == 422 ? "HETEROGENEOUS MODEL"
                       : s.r_e_model == 423 ? "LOG-LINEAR MODEL"
                                            : "AUTOREGRESSIVE MODEL";
    dev.text(c.x0 - 5, y, head, fontbold);
    y += c.ls;
  }
  return true;
}

// The level-1 heading and equation: one line per category equation of a multinomial or ordinal
// outcome, each later one with its threshold.
void level1equations(Layout& c, int& y) {
  const RunSettings& s = runsettings;
  Device& dev = c.dev;
  ModelTerm* root = tree.modelroot;
  c.heading(kHead1, y, true, true);
  y += c.ls;
  if (mtype.ismulti) {
    draweqline(dev, c.x0, y, c.ls, c.hh, c.right);
    y += c.ls;
  }
  dev.font = root->font;
  // The bottom stays 0 until drawmodel sets it after the variance lines, which belong to the same
  // rectangle.
  root->rect = Rect{c.x0, y, c.meta ? c.right : eqmetrics.modelrect.right, 0};
  int x = c.x0;
  drawnonlinear(dev, x, y, roles.coefsym[0], c.hh, c.x0, c.ls);
  int contx = x;
  // A categorical outcome with ncat = 4 has three lines when nonlinsub is 1 and two when it is 2;
  // with nonlinsub 0 it has one line per equation.
  const int lines = outcomefamily(s).categorical() ? (s.nonlinsub == 1 ? s.ncat - 1 : s.nonlinsub == 2 ? s.ncat - 2 : c.neqs) : 1;
  for (int k = 0; k < std::max(1, lines); ++k) {
    if (outcomefamily(s).categorical()) {
      x = c.x0;
      const std::string sk = std::to_string(k + 1) + (c.subs ? c.L : "");
      x += c.text("Log[", x, y, fontnormal);
      x += c.symbol(symphi, x, y);
      // A nonzero nonlinsub writes the odds of the starred probability, phi over 1 - phi.
      // Otherwise the category is set against the last one: with ncat = 3 the first line compares
      // 1 with 3.
      if (s.nonlinsub != 0) {
        c.dev.text(x, y, c.preset(symstar).text, fontsmall);
        x += c.sub(sk, x, y) + 1;
        x += c.text("/(1 - ", x, y, fontnormal);
        x += c.symbol(symphi, x, y);
        c.dev.text(x, y, c.preset(symstar).text, fontsmall);
        x += c.sub(sk, x, y) + 2;
        x += c.text(")] = ", x, y, fontnormal);
      } else {
        x += c.sub(sk, x, y) + 2;
        x += c.text("/", x, y, fontnormal);
        x += c.symbol(symphi, x, y);
        x += c.sub(std::to_string(s.ncat) + (c.subs ? c.L : ""), x, y) + 1;
        x += c.text("] = ", x, y, fontnormal);
      }
      contx = x;
    }
    // Coefficients are counted on the first line alone, since drawmodel multiplies the count by
    // neqs afterwards.
    c.terms(root->next, 1, "", outcomefamily(s).categorical() && c.neqs > 1 ? k + 1 : 0, x, y, contx, k == 0);
    // The threshold of this category line.
    if (k >= 1) {
      for (ModelTerm* r = root->next; r; r = r->next)
        if (r->thold) {
          drawitem(c.right, 0, dev, x, y, contx, c.ls, c.preset(symplus).textlen, 0);
          x += c.symbol(symplus, x, y);
          x += c.symbol(symdelta, x, y);
          x += c.sub("(" + std::to_string(k + 1) + ")", x, y);
          break;
        }
    }
    if (outcomefamily(s).categorical() && k + 1 < lines) {
      y += c.ls;
      x = c.x0;
    }
  }
}

// The lines of the level-1 variance: VEQ2's heterogeneous (log-linear) model of it, or
// sigma-squared when it is fixed or known. The predictors of a NOKT or NOKT2 log-linear
// structure count in heterol1var too; their line belongs to the combined model.
void level1variance(Layout& c, int& y) {
  const RunSettings& s = runsettings;
  Device& dev = c.dev;
  int x = c.x0;
  // A fixed sigma-squared gets its line when the variance is known, or when the outcome is linear
  // and has no level-1 variance model.
  const bool sigmaline = s.fixsigma2 != 0 && (s.varianceknown || (outcomefamily(s).linear() && !s.heterol1var));
  if (s.heterol1var && typespec(mtype.modeltype).hetsigma2) {
    y += c.ls + c.hh;
    x = c.x0;
    const std::string vs = c.subs ? (mdm.mdmtype != 0 ? "ti" : "ij") : "";
    x += c.text("Var(", x, y, fontnormal);
    x += c.text(mdm.mdmtype != 0 ? "e" : "r", x, y, fontnormal);
    x += c.sub(vs, x, y);
    x += c.symbol(symrparen, x, y);
    x += c.text(kEquals, x, y, fontnormal);
    auto sigma2 = [&] {
      const int sw = c.text("s", x, y, fontsymbol);
      c.dev.text(x + sw, y - c.hh / 2, "2", fontsmallitalic);
      if (c.subs) c.dev.text(x + sw, y + c.hh, vs, fontsmallitalic);
      // The exponent and the subscript start at the same x, one above the other, so the pen moves
      // by the wider of the two.
      x += sw + std::max(dev.width(fontsmallitalic, "2"), c.subs ? dev.width(fontsmallitalic, vs) : 0);
    };
    sigma2();
    x += c.text(" and log(", x, y, fontnormal);
    sigma2();
    x += 1 + c.text(") = ", x + 1, y, fontnormal);
    x += c.text("a", x, y, fontsymbol);
    x += c.sub("0", x, y);
    int k = 0;
    const LevelVarList& l1 = mdm.levels[0];
    for (int i = 1; i <= l1.nvar && i < static_cast<int>(l1.labelitems.size()); ++i) {
      // Only chosen predictors advance k, so the coefficients number without gaps: variables 2 and
      // 5 become 1 and 2, after the 0 of the constant.
      if (!l1.labelitems[static_cast<size_t>(i)].varpred) continue;
      x += c.symbol(symplus, x, y);
      x += c.text("a", x, y, fontsymbol);
      x += c.sub(std::to_string(++k), x, y);
      x += c.symbol(symlparen, x, y);
      x += c.text(l1.name(i), x, y, fontnormal);
      if (c.subs) x += c.sub(vs, x, y);
      x += c.symbol(symrparen, x, y);
    }
  }
  if (sigmaline) {
    y += c.ls + c.hh;
    x = c.x0;
    x += c.text("s", x, y, fontsymbol);
    c.dev.text(x, y - c.hh / 2, "2", fontsmallitalic);
    x += dev.width(fontsmallitalic, "2") + 1;
    x += c.text(kEquals, x, y, fontnormal);
    char b[64];
    // varianceknown is the position of a level-1 variable. Within nvar the variable's name is
    // shown, otherwise the fixed value.
    if (s.varianceknown && s.varianceknown <= mdm.levels[0].nvar)
      std::snprintf(b, sizeof b, "%s (Known)", mdm.levels[0].name(s.varianceknown).c_str());
    else
      std::snprintf(b, sizeof b, "%lf", s.fixsigma2);
    c.text(b, x, y, fontnormal);
  }
}

// The level-2 equations of each category (for a multivariate model the combined model after
// them); returns the thresholds among the gammas counted.
int level2equations(Layout& c, int& y) {
  const RunSettings& s = runsettings;
  Device& dev = c.dev;
  ModelTerm* root = tree.modelroot;
  bool hilitedone = false;
  for (int cat = 0; cat < c.neqs; ++cat) {
    if (cat == 0) {
      c.heading("LEVEL 2 MODEL  ", y + c.ls, c.N > 2, true);
      y += c.ls + eqmetrics.lineheight;
    }
    c.belowcheck(y);
    if (c.neqs > 1 && c.N == 2) {
      if (cat > 0) y += c.hh;
      dev.bkcolour = gui.bgcolor;
      char b[32];
      std::snprintf(b, sizeof b, "For category %1d", cat + 1);
      c.text(b, c.indent - eqmetrics.wwidth, y, root->font);
      y += eqmetrics.lineheight;
    }
    int q = root->next && root->next->textlen == 0 ? 0 : 1;
    // Starts again at 2 for each category, in step with the "(k + 1)" of the level-1 lines.
    int threshold = 2;
    for (ModelTerm* t = root->next; t && !iserror(t); t = t->next) {
      if (t->thold) {
        dev.bkcolour = gui.bgcolor;
        y += c.hh;
        int tx = c.indent;
        tx += c.symbol(symdelta, tx, y);
        c.sub("(" + std::to_string(threshold) + ")", tx, y);
        // A threshold is an estimated value of its own and counts as a gamma, but the continue
        // below skips ++q, so it takes no coefficient number.
        ++modelcounts.ngammas;
        ++threshold;
        y += eqmetrics.externalleading + c.ls;
        c.belowcheck(y);
        continue;
      }
      ModelTerm* e = t->sub[static_cast<size_t>(cat)];
      if (e) c.equation(e, 2, std::to_string(q), c.neqs > 1 ? cat + 1 : 0, y, tree.cureq2, hilitedone);
      ++q;
    }
  }
  // With N = 2 the level-2 coefficients are gammas too and are taken off: 7 gammas with 5 level-2
  // coefficients leave 2 thresholds. With more levels they never entered ngammas.
  const int thresholds = modelcounts.ngammas - (c.N == 2 ? modelcounts.nl2coefs : 0);
  if (mtype.ismulti) {
    dev.bkcolour = gui.bgcolor;
    drawcombined(dev, c.x0, y, c.ls, c.hh, s.r_e_model, false, false, c.right);
  }
  return thresholds;
}

// The level-3 equations of every level-2 coefficient.
void level3equations(Layout& c, int& y) {
  ModelTerm* root = tree.modelroot;
  // drawnokt may have counted level-3 random effects before, so both counts start afresh.
  modelcounts.nl2random = modelcounts.nl3coefs = 0;
  bool hilitedone = false;
  for (int cat = 0; cat < c.neqs; ++cat) {
    if (cat == 0) {
      c.heading("LEVEL 3 MODEL  ", y + c.hh, false, false);
      y += c.hh + eqmetrics.lineheight;
    }
    int q = root->next && root->next->textlen == 0 ? 0 : 1;
    for (ModelTerm* t = root->next; t && !iserror(t); t = t->next) {
      if (t->thold) continue;
      // The category selects among the level-2 equations of a term. Further up, a coefficient's
      // equation is found in sub[0].
      ModelTerm* e2 = t->sub[static_cast<size_t>(cat)];
      int sn = e2 && e2->textlen == 0 ? 0 : 1;
      for (ModelTerm* r = e2; r && !iserror(r); r = r->next, ++sn)
        if (r->sub[0]) c.equation(r->sub[0], 3, std::to_string(q) + std::to_string(sn), c.neqs > 1 ? cat + 1 : 0, y, tree.cureq3, hilitedone);
      ++q;
    }
  }
}

// The level-4 equations of every level-3 coefficient; ngammas counts the level-4 coefficients
// (and the thresholds) only.
void level4equations(Layout& c, int& y, int thresholds) {
  Device& dev = c.dev;
  ModelTerm* root = tree.modelroot;
  modelcounts.ngammas = thresholds;
  modelcounts.nl3random = 0;
  bool hilitedone = false;
  dev.bkcolour = gui.bgcolor;
  c.heading("LEVEL 4 MODEL  ", y + c.hh, false, false);
  y += c.hh + eqmetrics.lineheight;
  for (int cat = 0; cat < c.neqs; ++cat) {
    int q = root->next && root->next->textlen == 0 ? 0 : 1;
    for (ModelTerm* t = root->next; t && !iserror(t); t = t->next) {
      if (t->thold) continue;
      ModelTerm* e2 = t->sub[static_cast<size_t>(cat)];
      int sn = e2 && e2->textlen == 0 ? 0 : 1;
      for (ModelTerm* r2 = e2; r2 && !iserror(r2); r2 = r2->next, ++sn) {
        // q, sn and tn number the coefficients of levels 1 to 3 and together form the path: 1, 0
        // and 2 give "102" on the left side of the level-4 equation.
        ModelTerm* e3 = r2->sub[0];
        int tn = e3 && e3->textlen == 0 ? 0 : 1;
        for (ModelTerm* r3 = e3; r3 && !iserror(r3); r3 = r3->next, ++tn)
          if (r3->sub[0])
            c.equation(r3->sub[0], 4, std::to_string(q) + std::to_string(sn) + std::to_string(tn), c.neqs > 1 ? cat + 1 : 0, y,
                       tree.cureq4, hilitedone);
      }
      ++q;
    }
  }
}

// The spatial dependence of the random effects that carry it.
void spatialdependence(Layout& c, int& y) {
  Device& dev = c.dev;
  ModelTerm* root = tree.modelroot;
  y += c.hh;
  dev.bkcolour = gui.bgcolor;
  c.heading("SPATIAL DEPENDENCE", y, false, false);
  y += eqmetrics.lineheight;
  for (int cat = 0; cat < c.neqs; ++cat) {
    int q = root->next && root->next->textlen == 0 ? 0 : 1;
    for (ModelTerm* t = root->next; t && !iserror(t); t = t->next, ++q) {
      if (t->thold) continue;
      for (ModelTerm* u = t->sub[static_cast<size_t>(cat)]; u; u = u->next) {
        // A line is drawn just for effects that are switched on. It sets b equal to rho times W
        // times b plus the effect's own name.
        if (iserror(u) && u->random) {
          const std::string sq = std::to_string(q) + (c.neqs > 1 ? catlabel(cat + 1) : "");
          int sx = c.indent;
          sx += c.text("b", sx, y, u->font);
          sx += c.sub(sq, sx, y);
          sx += c.text(kEquals, sx, y, fontnormal);
          sx += c.text("r", sx, y, fontsymbol);
          sx += c.text("W", sx, y, fontnormal);
          sx += c.text("b", sx, y, u->font);
          sx += c.sub(std::to_string(q), sx, y);
          sx += c.symbol(symplus, sx, y);
          sx += c.text(u->text ? u->text : "", sx, y, u->font);
          c.sub(sq, sx, y);
          y += eqmetrics.externalleading + c.ls;
        }
        c.belowcheck(y);
      }
    }
  }
}

}  // namespace

// Draws the model from the top down, and the order matters: the level-1 equations supply nl1coefs,
// the level-2 equations lower nl1random from it, and their threshold count is handed on to level
// 4.
void drawmodel(DrawList& list, bool metafile) {
  Frame f;
  // When no frame can be begun, the counts keep their earlier values.
  if (!beginframe(list, metafile ? Target::metafile : Target::window, f)) return;
  modelcounts.ngammas = modelcounts.nl1coefs = modelcounts.nl1random = 0;
  modelcounts.nl2coefs = modelcounts.nl2random = modelcounts.nl3coefs = modelcounts.nl3random = 0;
  const RunSettings& s = runsettings;
  Layout c{f, f.dev, metafile, f.x0, f.right, f.halfheight, f.linestep, eqmetrics.lineheight + f.x0, gui.uselevsubs != 0,
           mtype.nlevels, std::max(1, s.neqs), roles.levsubs};
  int y = f.y;
  ModelTerm* root = tree.modelroot;

  // The unrestricted model was the whole display, so the frame is closed and the counts made by
  // drawnokt stand.
  if (mtype.ismulti && !multivariatehead(c, y)) {
    endframe(f, y);
    return;
  }

  level1equations(c, y);
  level1variance(c, y);
  root->rect.bottom = y + c.ls;
  y += c.hh;
  // Turns the count of one line into that of the category equations: 3 coefficients in 2 equations
  // make 6. nl1random then starts from the same number, as if each of them were random.
  modelcounts.nl1coefs *= c.neqs;
  modelcounts.nl1random = modelcounts.nl1coefs;
  const int thresholds = level2equations(c, y);
  if (c.N > 2) level3equations(c, y);
  if (c.N > 3) level4equations(c, y, thresholds);
  if (s.dospatialcorrelation) spatialdependence(c, y);
  endframe(f, y);
}

}  // namespace wveq
