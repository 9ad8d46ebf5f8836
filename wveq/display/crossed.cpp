// The equations of the cross-classified families: ZUK2 (a level-1 equation and one row/column
// equation per level-1 coefficient), ZUK3 (the same, and one cluster equation per term of each
// row/column equation) and VEQZUK (a level-1 equation, level-2 equations and one row/column
// equation per level-2 coefficient). The row/column equations show, for each predictor, its
// fixed effect and the random slope of the other classification: "(gamma + c) ROWVAR".
#include <vector>

#include "wveq/display/layoutkit.h"
#include "wveq/model/commands.h"
#include "wveq/model/countmodel.h"
#include "wveq/model/edit.h"
#include "wveq/model/family.h"
#include "wveq/model/guisettings.h"
#include "wveq/model/runsettings.h"
#include "wveq/model/shared.h"

namespace wveq {

namespace {

// How a family writes its variables with the level letters on.
struct Letters {
  // With coefficient number 0 this gives 0jk in ZUK2, 0jkl in ZUK3 and 0ijk in VEQZUK.
  std::string coef1;   // after the level-1 coefficient's number
  std::string var1;    // a level-1 variable
  std::string cellsub;  // the mean subscript of cell-mean centering
  // A count of 0 leaves the dots out, as for cell means in ZUK3 and VEQZUK.
  int celldots;        // the dots of cell-mean and grand-mean centering
  int granddots;
};

// The state of one layout: where to draw, the measures of the frame, the family's letters and the
// counts that drawing adds to. zuklayout and drawveqzuk fill it by position, so a field added or
// moved before let shifts their initialisers.
struct Cross {
  Frame& f;
  Device& dev;
  int type;
  bool subs;
  // hh and ls are the frame's half height and line step; level-1 lines start at x0, the lower
  // equations at indent, one line height further right.
  int hh, ls, x0, right, indent;
  int xs = 0;  // where wrapped level-1 lines continue
  Letters let;
  // A reference to the global counts, so code that draws a term again must first take back what
  // the term had counted.
  ModelCounts& n = modelcounts;
  int rowlevel = 1;  // the level of the row variables (the column variables one above)
  // Set for ZUK3 with a design flag: the row letters become "jl", and the cluster equations write
  // delta * NAME without a random row slope.
  bool design = false;

  int plusw() const { return tree.preset(symplus).textlen; }
  // Called with the y below something just drawn; it adds one however many wrapped lines that
  // took.
  void belowcheck(int y) const {
    if (y >= eqmetrics.clientheight) ++drawstate.linesbelow;
  }
  // The wrap check of a term that began at start; on a break the part of the term drawn since
  // mark goes and true is returned. A term that begins its line is not broken.
  bool breakat(int& x, int& y, int w, int start, int contx, size_t mark, int boxkind) {
    // Callers draw the term again after true; without this test a term wider than the line would
    // be moved down for ever.
    if (start == contx) return false;
    auto& items = dev.list->items;
    // Taken before drawitem, so anything drawitem adds to the list on a break lies past drawn and
    // is kept; the term's own items, from mark on, go.
    const size_t drawn = items.size();
    if (!drawitem(right, start, dev, x, y, contx, ls, w, boxkind)) return false;
    items.erase(items.begin() + static_cast<std::ptrdiff_t>(mark), items.begin() + static_cast<std::ptrdiff_t>(drawn));
    return true;
  }
  // " + " at x + off after its wrap check (on a break at the continuation x itself).
  void plus(int& x, int& y, int contx, int off, int boxkind) {
    int px = x + off;
    // The width of the sign alone is checked here. The term after it makes its own check and may
    // still move to the next line without the sign.
    if (drawitem(right, 0, dev, px, y, contx, ls, plusw(), boxkind)) px = contx;
    x = px + drawsym(dev, symplus, px, y);
  }
  FontRole namefont(const ModelTerm* r) const {
    // With the letters off the font carries the centering: bold for 1, bold italic for 2. With
    // them on, meanform writes the mean out and the name keeps its own font.
    if (subs || r->centering == 0 || r->centering == 3) return r->font;
    return r->centering == 1 ? fontbold : fontbolditalic;
  }
  // After a variable's name: its level letters and, when it is centred, "  -  " and the barred
  // name with its mean marks. False when the barred name broke the line.
  bool meanform(const ModelTerm* r, const std::string& own, int& x, int& y, int start, int contx, size_t mark, int boxkind) {
    if (!subs) return true;
    x += drawsub(dev, own, x, y, hh) + 1;
    if (r->centering == 0) return true;
    x += drawtext(dev, "  -  ", x, y, fontnormal);
    const std::string name = nameof(r);
    const int dots = r->centering == 1 ? let.celldots : let.granddots;
    // The whole mean is checked (name, dots, subscript and parenthesis): no part of it passes the
    // right edge.
    const int rest = dev.width(fontnormal, name) + (dots > 0 ? dev.width(fontbold, std::string(static_cast<size_t>(dots), '.')) + 1 : 0) +
                     (r->centering == 1 ? dev.width(fontsmallitalic, let.cellsub) + 1 : 0) + tree.preset(symrparen).textlen;
    // The variable's name is already drawn at this point; breakat removes the term back to mark,
    // and false tells the caller to start it over.
    if (breakat(x, y, rest, start, contx, mark, boxkind)) return false;
    dev.font = fontnormal;
    underlinetext(dev, x, y, name, static_cast<int>(name.size()));
    // The barred name was drawn without moving x, so its width is added here.
    x += dev.width(fontnormal, name);
    if (dots > 0) x += drawtext(dev, std::string(static_cast<size_t>(dots), '.'), x, y + hh / 2, fontbold) + 1;
    if (r->centering == 1) x += drawsub(dev, let.cellsub, x, y, hh) + 1;
    x += drawsym(dev, symrparen, x, y);
    return true;
  }

  void heading(const char* h, int y, bool legendtwo, int legendx) {
    dev.text(x0 - 5, y, h, fontbold);
    // Like the centering fonts of namefont, the legend belongs to the display without letters.
    if (!subs) dev.text(legendx, y + 1, legendtwo ? kLegendTwo : kLegendGrand, fontsmall);
  }
  // Measured with kHead1 whichever heading is drawn, so the legends placed here start in one
  // column.
  int headlegendx() const { return x0 - 5 + dev.width(fontbold, kHead1); }

  void level1(int& y);
  // A band of the main window for equation e (selected: highlighted, drawn again over the fill
  // once per block); draw lays the equation out from the band's top and leaves y below it.
  template <class F>
  void band(ModelTerm* e, const ModelTerm* selected, bool& done, int& y, F draw) {
    // draw runs a second time for the selected equation and would count its terms twice, so the
    // counts go back to this copy. Other variables that draw changes are its own to reset, as the
    // cluster block does with rowv and colv.
    const ModelCounts before = modelcounts;
    const int top = y;
    const Rect& mr = eqmetrics.modelrect;
    for (int pass = 0; pass < 2; ++pass) {
      e->rect = Rect{mr.left, top, mr.right - 1, 0};
      dev.bkcolour = e == selected ? kHiliteColour : gui.bgcolor;
      y = top;
      draw();
      e->rect.bottom = y;
      // The height is known only after the first pass. An equation that is not selected, or one
      // met after done was set, needs no second pass and ends here.
      if (e != selected || done || pass == 1) break;
      done = true;
      // The fill comes after the first pass's items and covers them; the second pass then draws
      // the equation on top of it.
      hiliteband(dev, e->rect);
      modelcounts = before;
    }
    dev.bkcolour = gui.bgcolor;
  }
  // A threshold's own line in a block of equations: delta with "(t)", counted as a fixed effect
  // once (in the first block that shows it).
  void thresholdline(int& y, int t, bool counted = true) {
    dev.bkcolour = gui.bgcolor;
    y += hh;
    int x = indent;
    x += drawsym(dev, symdelta, x, y);
    drawsub(dev, "(" + std::to_string(t) + ")", x, y, hh);
    // VEQZUK shows the thresholds again in its level-3 block and passes counted as false there.
    if (counted) ++n.ngammas;
    y += eqmetrics.externalleading + ls;
    belowcheck(y);
  }
  // A random-effect record on a head line: " + ", its letter and subscript, grey while off,
  // with its rectangle for the clicks.
  void effect(ModelTerm* r, const std::string& sub, int cat, int& x, int& y, int contx, int off) {
    const uint32_t colour = dev.textcolour;
    // off is a gap before the sign and is dropped when the sign starts a new line.
    int px = x + off;
    if (drawitem(right, 0, dev, px, y, contx, ls, plusw(), 1)) px = contx;
    r->plusrect.left = px;
    r->plusrect.top = y;
    // The grey holds for the sign, the letter and the subscript alike, and the caller's colour is
    // put back at the end.
    if (!r->random) dev.textcolour = kGreyColour;
    x = px + drawsym(dev, symplus, px, y);
    x += drawtext(dev, nameof(r), x, y, r->font);
    const int sw = drawsub(dev, sub, x, y, hh);
    x += sw;
    if (runsettings.neqs > 1) x += drawsub(dev, catlabel(cat + 1), x, y, hh);
    r->plusrect.right = x + hh;
    r->plusrect.bottom = y + eqmeasurer().metrics(fontsmallitalic).height + hh;
    dev.textcolour = colour;
  }
  // The row/column equation e under a coefficient whose digits are d: an optional head line
  // (theta and the row and column effects) and the predictor terms of first (the first
  // category's equation), from x; y is left below the equation.
  void rowcol(ModelTerm* e, const ModelTerm* first, const std::string& d, int cat, int& x, int& y, int xe);
  // The row-effect counter after the last row effect "b" that rowcol drew (at the head or as the
  // random slope of a column variable); -1 when it drew none.
  int lastrow = -1;
};

// Draws the level-1 model below its heading: one equation, or for a categorical outcome a line per
// logit, each going through the whole term chain again. The inner endless loop redraws a term from
// the continuation line when a width check broke it. On return y is still on the last line drawn,
// so the callers add the line step themselves before their next heading.
void Cross::level1(int& y) {
  const RunSettings& s = runsettings;
  ModelTerm* root = tree.modelroot;
  heading(kHead1, y, false, headlegendx());
  y += ls;
  root->rect = Rect{x0, y, eqmetrics.modelrect.right, 0};
  int x = x0;
  dev.font = root->font;
  drawnonlinear(dev, x, y, roles.coefsym[0], hh, x0, ls);
  xs = x;
  // With 4 categories, nonlinsub 1 gives 3 lines and nonlinsub 2 gives 2; otherwise there is one
  // line per equation. The loop below keeps at least one line when the subtraction reaches 0.
  const int chains = outcomefamily(s).categorical() ? (s.nonlinsub == 1 ? s.ncat - 1 : s.nonlinsub == 2 ? s.ncat - 2 : std::max(1, s.neqs)) : 1;
  const int plusoff = hasclusters(type) ? 2 : 0;
  int coefs = 0;
  for (int k = 0; k < std::max(1, chains); ++k) {
    if (outcomefamily(s).categorical()) {
      x = x0;
      // The primed form sets a probability against its complement; the other sets category k + 1
      // against the last one, number ncat.
      char b[64];
      if (s.nonlinsub != 0)
        std::snprintf(b, sizeof b, "Log[P'(%d)/(1 - P'(%d))] = ", k + 1, k + 1);
      else
        std::snprintf(b, sizeof b, "Log[P(%d)/P(%d)] = ", k + 1, s.ncat);
      x += drawtext(dev, b, x, y, fontnormal);
    }
    // The intercept is the term with an empty name and has number 0. Without it the numbers start
    // at 1, so a variable never gets 0.
    int p = root->next && root->next->textlen == 0 ? 0 : 1;
    int t = 2;
    // Reset on each line, so after the loop it is the count of one line and not the sum over the
    // lines.
    coefs = 0;
    for (ModelTerm* r = root->next; r; r = r->next) {
      const bool re = iserror(r);
      if (re && !outcomefamily(s).linear()) continue;
      // k counts from 0 and t from 2, so the second line shows delta(2), the third delta(3) and
      // the first none. A skipped threshold still moves t on.
      if (r->thold && !(k >= 1 && t == k + 1)) {
        ++t;
        continue;
      }
      if (r->plus) plus(x, y, xs, plusoff, 0);
      for (;;) {
        const int w = x;
        const size_t mark = dev.list->items.size();
        if (r->thold) {
          x += drawsym(dev, symdelta, x, y);
          x += drawsub(dev, "(" + std::to_string(t) + ")", x, y, hh);
          break;
        }
        if (!re) {
          x += drawsym(dev, roles.coefsym[0], x, y);
          x += drawsub(dev, std::to_string(p) + (subs ? let.coef1 : ""), x, y, hh) + 1;
          if (s.neqs > 1) x += drawsub(dev, catlabel(k + 1), x, y, hh);
          // The intercept stands as a bare coefficient, without bracket or name, and gets no width
          // check.
          if (r->textlen == 0) {
            r->rect = Rect{w, y, x, y + eqmetrics.lineheight};
            break;
          }
          x += drawsym(dev, symlparen, x, y);
        }
        const FontRole font = re ? r->font : namefont(r);
        const std::string name = nameof(r);
        // On a break the coefficient and bracket already drawn are taken back too, so they are not
        // left on the line above their name.
        if (breakat(x, y, dev.width(font, name), w, xs, mark, 0)) continue;
        x += drawtext(dev, name, x, y, font);
        if (re) {
          if (subs) x += drawsub(dev, let.var1, x, y, hh);
          break;
        }
        if (!meanform(r, let.var1, x, y, w, xs, mark, 0)) continue;
        x += drawsym(dev, symrparen, x, y);
        r->rect = Rect{w, y, x, y + eqmetrics.lineheight};
        break;
      }
      if (r->thold)
        ++t;
      else if (!re) {
        ++p;
        ++coefs;
      }
    }
    if (outcomefamily(s).categorical() && k + 1 < chains) {
      y += ls;
      x = x0;
    }
  }
  root->rect.bottom = y + ls;
  // In VEQZUK each coefficient counts as random at first: 3 coefficients in 2 category equations
  // give 6. drawveqzuk then takes one off per equation without its error. ZUK2 and ZUK3 get both
  // counts from rowcol alone.
  if (rowslot(type) == 2) n.nl1coefs = n.nl1random = coefs * std::max(1, s.neqs);
}

void Cross::rowcol(ModelTerm* e, const ModelTerm* first, const std::string& d, int cat, int& x, int& y, int xe) {
  const bool clusters = hasclusters(type);
  const bool level2below = rowslot(type) == 2;
  const std::string l = clusters ? "l" : "";
  // VEQZUK starts both counters at 0. The other families start at 1 when the equation has no
  // intercept, which leaves number 0 to the effects that go with an intercept.
  int rowc = level2below ? 0 : (e->textlen == 0 ? 0 : 1);
  int colc = rowc;
  // An equation that begins with a predictor gets no head line; its terms start right after the
  // equals sign.
  const bool head = e->textlen == 0 || iserror(e);
  lastrow = -1;
  if (head) {
    if (e->textlen == 0) {
      x += drawtext(dev, "q", x, y, fontsymbol);
      x += drawsub(dev, d + l, x, y, hh) + 1;
      if (runsettings.neqs > 1) x += drawsub(dev, catlabel(cat + 1), x, y, hh);
      ++n.ngammas;
    }
    for (ModelTerm* r = e; r; r = r->next) {
      if (!iserror(r)) continue;
      const bool isrow = r->symbol == symb;
      // For coefficient 1 of ZUK2 with an intercept and the letters on, the first row effect reads
      // 10j and the first column effect 10k.
      std::string sub = d + std::to_string(isrow ? rowc : colc);
      if (subs) sub += isrow ? (clusters && design ? "jl" : "j") : (clusters ? "kl" : "k");
      effect(r, sub, cat, x, y, xe, clusters ? 1 : 0);
      // Row effects are tallied in the nl1 counts and column effects in the nl2 counts; the random
      // tallies leave out the effects that are switched off.
      if (isrow) {
        ++rowc;
        // rowc has already moved on, so this is the next free number: after b with 10 it is 1.
        lastrow = rowc;
        ++n.nl1coefs;
        n.nl1random += r->random ? 1 : 0;
      } else {
        ++colc;
        ++n.nl2coefs;
        n.nl2random += r->random ? 1 : 0;
      }
    }
    y += eqmetrics.externalleading + ls;
    x = xe;
  }
  bool any = false;
  // The loop ends at the first random effect, so predictors have to stand before the effects in
  // the chain.
  for (const ModelTerm* c = first; c && !iserror(c); c = c->next) {
    if (c->textlen == 0) continue;
    // The rectangles are written into the terms of first. When several categories share that
    // equation, the rectangles of the category drawn last remain.
    ModelTerm* r = const_cast<ModelTerm*>(c);
    any = true;
    // Take ZUK2, coefficient 1, with an intercept, one row effect and one column effect: both
    // counters stand at 1. The first row variable then reads gamma 11 with c 11, the next gamma 12
    // with c 12, and the first column variable beta 11 with b 11.
    const bool row = r->level == rowlevel;
    if (r->plus) plus(x, y, xe, 0, 1);
    // The counter of the term: ZUK2 and ZUK3 number a row variable with the column effects
    // (its random slope is a column effect), VEQZUK with the row effects.
    int& counter = level2below ? (row ? rowc : colc) : (row ? colc : rowc);
    for (;;) {
      const int start = x;
      const size_t mark = dev.list->items.size();
      const int saved = counter;
      const int savedg = n.ngammas;
      // The number and the fixed-effect count move on before the name is checked. Without this a
      // wrapped term would skip a number and be counted twice.
      auto restart = [&] {
        counter = saved;
        n.ngammas = savedg;
      };
      const std::string num = d + std::to_string(counter);
      // An interaction has no random slope: it is a single fixed effect followed by two names
      // joined by a star. The width check is made before the second name, and a break takes the
      // whole product to the next line.
      if (r->interaction) {
        x += drawsym(dev, row ? symgamma : symbeta, x, y);
        x += drawsub(dev, num + (clusters ? "l" : ""), x, y, hh) + 1;
        if (runsettings.neqs > 1) x += drawsub(dev, catlabel(cat + 1), x, y, hh);
        ++counter;
        ++n.ngammas;
        x += drawtext(dev, nameof(r), x, y, r->font);
        x += drawtext(dev, tree.preset(symstar).text, x, y, fontsymbol);
        const std::string col = r->coltext ? r->coltext : "";
        if (breakat(x, y, dev.width(fontnormal, col), start, xe, mark, 1)) {
          restart();
          continue;
        }
        x += drawtext(dev, col, x, y, fontnormal);
        break;
      }
      x += drawsym(dev, symlparen, x, y);
      x += drawsym(dev, row ? symgamma : symbeta, x, y);
      x += drawsub(dev, num + (subs ? l : ""), x, y, hh) + 1;
      if (runsettings.neqs > 1) x += drawsub(dev, catlabel(cat + 1), x, y, hh);
      ++counter;
      ++n.ngammas;
      // The random slope of the other classification.
      const uint32_t colour = dev.textcolour;
      // The rectangle covers the sign and the random slope, not the fixed effect before them.
      r->plusrect.left = x;
      r->plusrect.top = y;
      if (!r->random) dev.textcolour = kGreyColour;
      // With clusters the one-unit gap goes into the position of the sign and into the advance of
      // x; leaving out either would put the letter too close to the sign.
      x += drawsym(dev, symplus, x + (clusters ? 1 : 0), y) + (clusters ? 1 : 0);
      const bool partnerc = row;
      x += drawtext(dev, partnerc ? "c" : "b", x, y, fontitalic);
      // A row slope takes its number from rowc, which has just moved on, so the cluster equations
      // continue after it.
      if (!partnerc && !level2below) lastrow = rowc;
      std::string psub = num;
      if (subs) psub += partnerc ? (clusters ? "kl" : "k") : (clusters && design ? "jl" : "j");
      x += drawsub(dev, psub, x, y, hh);
      r->plusrect.right = x + hh;
      r->plusrect.bottom = y + eqmeasurer().metrics(fontsmallitalic).height + hh;
      dev.textcolour = colour;
      x += drawsym(dev, symrparen, x, y);
      // meanform closes this bracket after the barred mean.
      if (subs && r->centering != 0) x += drawsym(dev, symlparen, x, y);
      const FontRole font = namefont(r);
      const std::string name = nameof(r);
      if (breakat(x, y, dev.width(font, name), start, xe, mark, 1)) {
        restart();
        continue;
      }
      x += drawtext(dev, name, x, y, font);
      std::string own = row ? "j" : "k";
      if (clusters) own = row ? (design ? "jl" : "j") : "kl";
      if (!meanform(r, own, x, y, start, xe, mark, 1)) {
        restart();
        continue;
      }
      break;
    }
  }
  // The head line has already moved y, so an equation that is nothing but a head adds no empty
  // line.
  if (any || !head) y += eqmetrics.externalleading + ls;
}

// The frame, the level-1 block and the row/column block of ZUK2 and ZUK3; the cluster block of
// ZUK3 follows.
void zuklayout(DrawList& list, int type) {
  Frame f;
  if (!beginframe(list, Target::window, f)) return;
  ModelCounts& n = modelcounts;
  // Drawing is what fills the counts, so they start from zero here. When the frame cannot begin,
  // the return above leaves the earlier counts as they were.
  n.ngammas = n.nl1coefs = n.nl1random = n.nl2coefs = n.nl2random = n.nl3coefs = n.nl3random = 0;
  const bool clusters = hasclusters(type);
  // ZUK2 marks a cell mean with one dot and jk, and a grand mean with three dots; ZUK3 marks a
  // cell mean with j alone and a grand mean with two dots.
  Letters let = clusters ? Letters{"jkl", "ijkl", "j", 0, 2} : Letters{"jk", "ijk", "jk", 1, 3};
  Cross c{f, f.dev, type, gui.uselevsubs != 0, f.halfheight, f.linestep, f.x0, f.right, f.x0 + eqmetrics.lineheight, 0, let};
  c.rowlevel = 1;
  c.design = clusters && mdm.designflag != 0;
  Device& dev = f.dev;
  const RunSettings& s = runsettings;
  const int neqs = std::max(1, s.neqs);
  ModelTerm* root = tree.modelroot;
  int y = f.y;
  c.level1(y);

  // Level 2: a row/column equation per level-1 coefficient.
  bool done = false;
  // For each level-1 coefficient number, where its cluster equations go on numbering row effects;
  // 0 when rowcol drew none. The index is tested against the size both when writing and when
  // reading.
  std::vector<int> rowtable(static_cast<size_t>(mdm.levels[0].nvar) + 2, 0);
  for (int cat = 0; cat < neqs; ++cat) {
    if (cat == 0) {
      const int y2 = y + c.ls + c.hh;
      c.heading("LEVEL 2 MODEL  ", y2, false, c.headlegendx());
      y = y2 + eqmetrics.lineheight;
    }
    if (neqs > 1 && !clusters) {
      if (cat > 0) y += c.hh;
      dev.bkcolour = gui.bgcolor;
      char b[32];
      std::snprintf(b, sizeof b, "For category %1d", cat + 1);
      drawtext(dev, b, c.indent - eqmetrics.wwidth, y, root->font);
      y += eqmetrics.lineheight;
    }
    int p = root->next && root->next->textlen == 0 ? 0 : 1;
    int t = 2;
    for (ModelTerm* m = root->next; m && !iserror(m); m = m->next) {
      if (m->thold) {
        c.thresholdline(y, t++);
        continue;
      }
      ModelTerm* e = m->sub[static_cast<size_t>(cat)];
      if (!e) {
        // A coefficient without an equation in this category still uses up its number, so the
        // numbers agree with the level-1 line.
        ++p;
        continue;
      }
      const std::string d = std::to_string(p);
      c.band(e, tree.cureq2, done, y, [&] {
        y += eqmetrics.internalleading;
        int x = c.indent;
        x += drawsym(dev, roles.coefsym[0], x, y);
        x += drawsub(dev, d + (c.subs ? let.coef1 : ""), x, y, c.hh) + 1;
        if (neqs > 1) x += drawsub(dev, catlabel(cat + 1), x, y, c.hh);
        x += drawtext(dev, kEquals, x, y, fontnormal);
        // The random effects come from this category's equation e, the predictors from the first
        // category's.
        c.rowcol(e, m->sub[0], d, cat, x, y, x);
        // The cluster equations number their row effects on from the coefficient's last one.
        if (clusters && c.lastrow >= 0 && p < static_cast<int>(rowtable.size())) rowtable[static_cast<size_t>(p)] = c.lastrow;
      });
      ++p;
      c.belowcheck(y);
    }
  }

  if (clusters) {
    // Level 3: a cluster equation per term of each row/column equation. The fixed effects the
    // program estimates are the cluster equations' deltas.
    n.nl2random = n.nl3coefs = 0;
    n.ngammas = 0;
    // The deltas are counted afresh below; this adds back the thresholds that the reset has just
    // dropped.
    for (const ModelTerm* m = root->next; m && !iserror(m); m = m->next) n.ngammas += m->thold ? 1 : 0;
    done = false;
    for (int cat = 0; cat < neqs; ++cat) {
      if (cat == 0) {
        c.heading("LEVEL 3 MODEL  ", y + c.hh, false, c.x0 + dev.width(root->font, kHead1));
        y += c.hh + eqmetrics.lineheight;
      }
      int p = root->next && root->next->textlen == 0 ? 0 : 1;
      for (ModelTerm* m = root->next; m && !iserror(m); m = m->next) {
        if (m->thold) continue;
        ModelTerm* e2 = m->sub[static_cast<size_t>(cat)];
        // q numbers the terms of the row/column equation and goes into the deltas, while rowv and
        // colv number row and column variables apart. For an intercept, row A, column B and row C
        // of coefficient 0 the left sides are theta 0, gamma 01, beta 01 and gamma 02, and q runs
        // from 0 to 3.
        int q = e2 && e2->textlen == 0 ? 0 : 1;
        int rowv = q, colv = q;
        // q moves in the loop head, so a term without a cluster equation still uses up its number.
        for (ModelTerm* r = e2; r && !iserror(r); r = r->next, ++q) {
          ModelTerm* e3 = r->sub[0];
          if (!e3) continue;
          const int rowv0 = rowv, colv0 = colv;
          c.band(e3, tree.cureq3, done, y, [&] {
            // The selected equation is laid out twice, and both passes must show the same numbers.
            rowv = rowv0;
            colv = colv0;
            y += eqmetrics.internalleading;
            int x = c.indent;
            const bool row = r->level == 1;
            if (r->textlen == 0) {
              x += drawtext(dev, "q", x, y, fontsymbol);
              x += drawsub(dev, std::to_string(p) + "l", x, y, c.hh) + 1;
              // The intercept takes number 0 of both counters, so the first row variable and the
              // first column variable both get 1.
              ++rowv;
              ++colv;
            } else {
              int& counter = row ? rowv : colv;
              x += drawsym(dev, row ? symgamma : symbeta, x, y);
              x += drawsub(dev, std::to_string(p) + std::to_string(counter) + "l", x, y, c.hh) + 1;
              ++counter;
            }
            if (neqs > 1) x += drawsub(dev, catlabel(cat + 1), x, y, c.hh);
            x += drawtext(dev, kEquals, x, y, fontnormal) + 1;
            const int xe = x;
            // The number of a fixed term inside the cluster equation, the last digit of its delta:
            // 012 is coefficient 0, term 1, predictor 2.
            int sn = e3->textlen == 0 ? 0 : 1;
            for (ModelTerm* v = e3; v; v = v->next) {
              const bool re = iserror(v);
              const uint32_t colour = dev.textcolour;
              if (v->plus) {
                int px = x + 1;
                // For a random effect this is the one wrap check, made with the width of its sign;
                // the name check further down is for fixed terms.
                if (drawitem(c.right, 0, dev, px, y, xe, c.ls, c.plusw(), 2)) px = xe;
                if (re) {
                  // The rectangle of an effect opens at its sign here and is closed after its
                  // subscript below.
                  v->plusrect.left = px;
                  v->plusrect.top = y;
                  if (!v->random) dev.textcolour = kGreyColour;
                }
                x = px + drawsym(dev, symplus, px, y);
              }
              for (;;) {
                const int start = x;
                const size_t mark = dev.list->items.size();
                if (!re) {
                  if (v->textlen != 0 && !c.design) x += drawsym(dev, symlparen, x, y);
                  const int dw = drawsym(dev, roles.coefsym[3], x, y);
                  drawsub(dev, std::to_string(p) + std::to_string(q) + std::to_string(sn), x + dw + 1, y, c.hh);
                  x += dw + dev.width(fontsmallitalic, std::to_string(p) + std::to_string(q) + std::to_string(sn)) + 2;
                  // Both counts are raised before the name is tested against the edge; the break
                  // below takes them back.
                  ++n.nl3coefs;
                  ++n.ngammas;
                  if (neqs > 1) x += drawsub(dev, catlabel(cat + 1), x, y, c.hh);
                  if (v->textlen == 0) break;
                  if (c.design) {
                    x += drawtext(dev, tree.preset(symstar).text, x, y, fontsymbol);
                  } else {
                    v->plusrect.left = x;
                    v->plusrect.top = y;
                    if (!v->random) dev.textcolour = kGreyColour;
                    x += drawsym(dev, symplus, x + 1, y) + 1;
                    x += drawtext(dev, "b", x, y, fontitalic);
                    // The random row slopes go on after the row effects of the row/column
                    // equation: with 2 stored and q 1 the number is 3, the same for each predictor
                    // of this cluster equation.
                    const int tb = p < static_cast<int>(rowtable.size()) ? rowtable[static_cast<size_t>(p)] : 0;
                    x += drawsub(dev, std::to_string(p) + std::to_string(tb + q) + (c.subs ? "j" : ""), x, y, c.hh);
                    v->plusrect.right = x + c.hh;
                    v->plusrect.bottom = y + eqmeasurer().metrics(fontsmallitalic).height + c.hh;
                    dev.textcolour = colour;
                    x += drawsym(dev, symrparen, x, y);
                  }
                }
                // As in namefont, the font shows centering only while the letters are off; here
                // the value 2 alone changes it.
                const FontRole font = re || c.subs || v->centering != 2 ? v->font : fontbolditalic;
                const std::string name = nameof(v);
                if (!re && c.breakat(x, y, dev.width(font, name), start, xe, mark, 2)) {
                  --n.nl3coefs;
                  --n.ngammas;
                  continue;
                }
                if (re && !v->random) dev.textcolour = kGreyColour;
                if (!re && c.subs && v->centering != 0) x += drawsym(dev, symlparen, x, y);
                x += drawtext(dev, name, x, y, font);
                if (re) {
                  x += drawsub(dev, std::to_string(p) + std::to_string(q) + (c.subs ? "l" : ""), x, y, c.hh);
                  if (neqs > 1) x += drawsub(dev, catlabel(cat + 1), x, y, c.hh);
                  v->plusrect.right = x + c.hh;
                  v->plusrect.bottom = y + eqmeasurer().metrics(fontsmallitalic).height + c.hh;
                  if (v->random) ++n.nl2random;
                  dev.textcolour = colour;
                  break;
                }
                if (c.subs) {
                  x += drawsub(dev, "l", x, y, c.hh) + 1;
                  if (v->centering != 0) {
                    x += drawtext(dev, "  -  ", x, y, fontnormal);
                    dev.font = fontnormal;
                    underlinetext(dev, x, y, name, static_cast<int>(name.size()));
                    x += dev.width(fontnormal, name);
                    x += drawtext(dev, ".", x, y + c.hh / 2, fontbold);
                    x += drawsym(dev, symrparen, x, y);
                  }
                }
                break;
              }
              dev.textcolour = colour;
              // Random effects take no number, so the deltas stay consecutive.
              if (!re) ++sn;
            }
            y += eqmetrics.externalleading + c.ls;
          });
          c.belowcheck(y);
        }
        ++p;
      }
    }
  }
  dev.bkcolour = gui.bgcolor;
  // nl2random, and for ZUK3 nl3coefs as well, are 0 by the time endframe runs, whatever the
  // drawing added; ngammas and the nl1 counts keep their values.
  n.nl2random = 0;
  if (clusters) n.nl3coefs = 0;
  endframe(f, y);
}

}  // namespace

void drawzuk2(DrawList& list) { zuklayout(list, kZuk2); }

void drawzuk3(DrawList& list) {
  zuklayout(list, kZuk3);
  // The mixed-model window of this family shows nothing.
  if (gui.showmixed && drawstate.mixedopen) drawstate.mixedlinesbelow = drawstate.mixeddrawcount = drawstate.drawcount = 0;
}

void drawveqzuk(DrawList& list) {
  menustate.enable(cmdsaveas, true);
  Frame f;
  if (!beginframe(list, Target::window, f)) return;
  ModelCounts& n = modelcounts;
  n.ngammas = n.nl1coefs = n.nl1random = n.nl2coefs = n.nl2random = n.nl3coefs = n.nl3random = 0;
  Cross c{f, f.dev, kVeqzuk, gui.uselevsubs != 0, f.halfheight, f.linestep, f.x0, f.right, f.x0 + eqmetrics.lineheight, 0,
          Letters{"ijk", "mijk", "jk", 0, 2}};
  // Has to be set before rowcol runs: with the default of 1 the row variables, which are at level
  // 2 here, would be taken for column variables.
  c.rowlevel = 2;
  Device& dev = f.dev;
  const int neqs = std::max(1, runsettings.neqs);
  ModelTerm* root = tree.modelroot;
  int y = f.y;
  // Comes before the level-2 block because it assigns nl1random, which that block then lowers.
  c.level1(y);

  // Level 2: one equation per level-1 coefficient, pi with the level-2 error e.
  bool done = false;
  for (int cat = 0; cat < neqs; ++cat) {
    if (cat == 0) {
      y += c.ls * 3 / 2;
      c.heading("LEVEL 2 MODEL  ", y, true, c.headlegendx());
      y += eqmetrics.lineheight;
      c.belowcheck(y);
    }
    int p = root->next && root->next->textlen == 0 ? 0 : 1;
    int t = 2;
    for (ModelTerm* m = root->next; m && !iserror(m); m = m->next) {
      if (m->thold) {
        c.thresholdline(y, t++);
        continue;
      }
      ModelTerm* e = m->sub[static_cast<size_t>(cat)];
      if (!e) {
        ++p;
        continue;
      }
      c.band(e, tree.cureq2, done, y, [&] {
        y += eqmetrics.internalleading;
        int x = c.indent;
        x += drawsym(dev, roles.coefsym[0], x, y);
        x += drawsub(dev, std::to_string(p) + (c.subs ? "ijk" : ""), x, y, c.hh) + 1;
        if (neqs > 1) x += drawsub(dev, catlabel(cat + 1), x, y, c.hh);
        x += drawtext(dev, kEquals, x, y, fontnormal);
        const int xe = x;
        // level1 counted this coefficient as random; it is taken off when its equation lacks the
        // level-2 error. band restores the counts between its two passes, so the selected equation
        // is not taken off twice.
        if (!termnamein(e, roles.errsym[1])) --n.nl1random;
        int q = e->textlen == 0 ? 0 : 1;
        for (ModelTerm* r = e; r; r = r->next) {
          const bool re = iserror(r);
          // Random effects with another symbol may stand in the same chain; they are not part of
          // this equation's line.
          if (re && r->symbol != roles.errsym[1]) continue;
          const uint32_t colour = dev.textcolour;
          if (r->plus) {
            drawitem(c.right, 0, dev, x, y, xe, c.ls, c.plusw(), 1);
            if (re) {
              r->plusrect.left = x;
              r->plusrect.top = y;
              if (!r->random) dev.textcolour = kGreyColour;
            }
            x += drawsym(dev, symplus, x, y);
          }
          for (;;) {
            const int start = x;
            const size_t mark = dev.list->items.size();
            if (re) {
              x += drawtext(dev, nameof(r), x, y, r->font);
              std::string sub = std::to_string(p);
              if (c.subs) sub += std::string(mdm.mdmtype != 0 ? "i" : "j") + "k";
              // The letter is drawn before its subscript is measured, so a break takes both to the
              // next line together.
              if (c.breakat(x, y, dev.width(fontsmallitalic, sub), start, xe, mark, 1)) continue;
              x += drawsub(dev, sub, x, y, c.hh);
              if (neqs > 1) x += drawsub(dev, catlabel(cat + 1), x, y, c.hh);
              r->plusrect.right = x + c.hh;
              r->plusrect.bottom = y + eqmeasurer().metrics(fontsmallitalic).height + c.hh;
              break;
            }
            x += drawsym(dev, roles.coefsym[1], x, y);
            x += drawsub(dev, std::to_string(p) + std::to_string(q) + (c.subs ? "jk" : ""), x, y, c.hh) + 1;
            if (neqs > 1) x += drawsub(dev, catlabel(cat + 1), x, y, c.hh);
            // Counted before the name and the mean are checked; each of the two breaks below takes
            // it back.
            ++n.nl2coefs;
            if (r->textlen == 0) break;
            x += drawsym(dev, symlparen, x, y);
            const FontRole font = c.namefont(r);
            if (c.breakat(x, y, dev.width(font, nameof(r)), start, xe, mark, 1)) {
              --n.nl2coefs;
              continue;
            }
            x += drawtext(dev, nameof(r), x, y, font);
            if (!c.meanform(r, "jk", x, y, start, xe, mark, 1)) {
              --n.nl2coefs;
              continue;
            }
            x += drawsym(dev, symrparen, x, y);
            break;
          }
          dev.textcolour = colour;
          if (!re) ++q;
        }
        y += eqmetrics.externalleading + c.ls;
      });
      ++p;
      c.belowcheck(y);
    }
  }

  // Level 3: a row/column equation per level-2 coefficient.
  done = false;
  // The selection of this block is cureq3, apart from cureq2 above; done was cleared so that it
  // can highlight an equation of its own.
  for (int cat = 0; cat < neqs; ++cat) {
    if (cat == 0) {
      y += c.ls / 2;
      c.heading("LEVEL 3 MODEL  ", y, false, c.headlegendx());
      y += eqmetrics.lineheight;
    }
    int p = root->next && root->next->textlen == 0 ? 0 : 1;
    int t = 2;
    for (ModelTerm* m = root->next; m && !iserror(m); m = m->next) {
      if (m->thold) {
        c.thresholdline(y, t++, false);
        continue;
      }
      ModelTerm* e2 = m->sub[static_cast<size_t>(cat)];
      // Without a level-2 equation the loop below does not run, and p still moves on to the next
      // coefficient.
      int q = e2 && e2->textlen == 0 ? 0 : 1;
      for (ModelTerm* v = e2; v && !iserror(v); v = v->next, ++q) {
        ModelTerm* e3 = v->sub[0];
        if (!e3) continue;
        // rowcol adds the effect's number as a third digit: coefficient 1 and term 0 give 100 for
        // the first row effect.
        const std::string d = std::to_string(p) + std::to_string(q);
        c.band(e3, tree.cureq3, done, y, [&] {
          y += eqmetrics.internalleading;
          int x = c.indent;
          x += drawsym(dev, roles.coefsym[1], x, y);
          x += drawsub(dev, d + (c.subs ? "jk" : ""), x, y, c.hh) + 1;
          if (neqs > 1) x += drawsub(dev, catlabel(cat + 1), x, y, c.hh);
          x += drawtext(dev, kEquals, x, y, fontnormal);
          // Passed twice because the effects and the predictors come from the same equation here,
          // unlike in zuklayout.
          c.rowcol(e3, e3, d, cat, x, y, x);
        });
        c.belowcheck(y);
      }
      ++p;
    }
  }
  dev.bkcolour = gui.bgcolor;
  // The listing of the term chains is for debugging only: it would litter the user's folder.
  if (std::getenv("WVEQ_DUMPITEMS")) dumpitems(".");
  n.nl2random = 0;
  const bool showmixed = gui.showmixed != 0;
  gui.showmixed = 0;  // the mixed-model window of this family is not redrawn
  endframe(f, y);
  // drawzuk3 reads the same setting, so the change must not outlast this call.
  gui.showmixed = showmixed;
}

}  // namespace wveq
