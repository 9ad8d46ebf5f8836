// The pieces of the multivariate display: the occasion line (the observed outcome as the sum over
// the occasions of indicator times latent outcome) and the combined model with the covariance
// line of each structure of the occasions' covariance.
#include "wveq/display/layoutkit.h"
#include "wveq/model/guisettings.h"
#include "wveq/model/runsettings.h"

namespace wveq {

namespace {

// Erases the items drawn since mark (a term broken off its line is drawn again whole).
void takeback(Device& dev, size_t mark, size_t upto) {
  // Only the range from mark up to upto goes: the callers read upto just before the wrap check, so
  // whatever the check itself adds on a break stays in the list.
  auto& items = dev.list->items;
  items.erase(items.begin() + static_cast<std::ptrdiff_t>(mark), items.begin() + static_cast<std::ptrdiff_t>(upto));
}

// The name of occasion t (1-based): its slot without leading blanks, cut at the first blank.
std::string occasionname(int t) {
  const auto& occ = mdm.occnames;
  // An occasion outside the stored names shows its number, and a slot of blanks gives an empty
  // string. A slot "  T1 x" gives "T1".
  if (t < 1 || static_cast<size_t>(t) > occ.size()) return std::to_string(t);
  std::string s(occ[static_cast<size_t>(t - 1)].c);
  const size_t a = s.find_first_not_of(' ');
  if (a == std::string::npos) return std::string();
  s = s.substr(a);
  return s.substr(0, s.find(' '));
}

}  // namespace

// x is a copy, but y moves down with every line break, so the caller gets back the baseline of the
// last line drawn.
void draweqline(Device& dev, int x, int& y, int linestep, int hh, int right) {
  drawstate.drawcount = 0;
  const ModelTerm* root = tree.modelroot;
  const bool subs = gui.uselevsubs != 0;
  const std::string L = roles.levsubs;
  const std::string obs = "m" + from(L, 1);
  const std::string outcome = nameof(root);
  dev.text(x, y, outcome, root->font);
  x += root->textlen;
  if (subs) x += drawsub(dev, obs, x, y, hh) + 1;
  x += drawtext(dev, kEquals, x, y, fontnormal);
  // Continued lines start here, under the first term. The loop below also compares against it to
  // tell whether a term begins its line.
  const int contx = x;
  const int star = tree.preset(symstar).textlen;
  const int ntime = mdm.ntime;
  for (int t = 1; t <= ntime; ++t) {
    if (t > 1) {
      // The plus is checked on its own, so it may stay at the end of a line while its term moves
      // down to contx.
      drawitem(right, 0, dev, x, y, contx, linestep, tree.preset(symplus).textlen, 0);
      x += drawsym(dev, symplus, x, y);
    }
    // Each pass draws the whole term. A failed check has already moved x and y to the next line,
    // so continue redraws the term there, and that second pass begins at contx and ends.
    for (;;) {
      const int w = x;
      const size_t mark = dev.list->items.size();
      x += drawsym(dev, symlparen, x, y);
      x += drawtext(dev, occasionname(t), x, y, fontnormal);
      if (subs) x += drawsub(dev, obs, x, y, hh) + 1;
      x += drawsym(dev, symrparen, x, y);
      size_t drawn = dev.list->items.size();
      // A term that begins its line skips the check. Without this test, a term wider than the line
      // would be broken again on every line and the loop would not end.
      if (w != contx && drawitem(right, w, dev, x, y, contx, linestep, star, 0)) {
        takeback(dev, mark, drawn);
        continue;
      }
      x += drawtext(dev, tree.preset(symstar).text, x, y, fontsymbol);
      // Counted again because the asterisk has been added since. With the old count it would be
      // left behind on the line the term was taken from.
      drawn = dev.list->items.size();
      if (w != contx && drawitem(right, w, dev, x, y, contx, linestep, root->textlen, 0)) {
        takeback(dev, mark, drawn);
        continue;
      }
      dev.text(x, y, outcome, root->font);
      x += root->textlen;
      // The starred outcome as the level-1 and the combined equations write it: the text's own
      // asterisk, not the product sign drawn between the occasion and the outcome.
      const std::string& ystar = tree.preset(symstar).text;
      dev.text(x, y, ystar, fontnormal);
      const std::string ts = std::to_string(t) + (subs ? from(L, 1) : "");
      const int sw = drawsub(dev, ts, x, y, hh);
      // The star and the subscript are drawn at the same x, one above the other, so the pen moves
      // by the wider. With a star 5 wide and a subscript 12 wide, it moves 13.
      x += std::max(dev.width(fontnormal, ystar), sw + 1);
      break;
    }
  }
}

namespace {

// The combined model of the multivariate display as it is laid out: the device, the left margin
// x, the line step, half the line height and the right margin; m the baseline of the line drawn.
struct Combined {
  // drawcombined fills the members from dev to m by position, so their order must match its
  // braces. The others read the global settings once, when the object is made.
  Device& dev;
  int x, linestep, hh, right;
  int m;
  const ModelTerm* root = tree.modelroot;
  bool subs = gui.uselevsubs != 0;
  bool nokt2 = mtype.ismulti && mtype.nlevels == 3;
  std::string L = roles.levsubs;
  // Members are initialised in the order of declaration, so L2 must stay below L.
  std::string L2 = from(L, 1);
  std::string star = tree.preset(symstar).text;
  int N = mtype.nlevels;

  bool variable(const ModelTerm* r, int lev, int& px, int w, int contx, size_t mark);
  void epsilon(int& px);
  void combinedline(bool uflag);
  void compositeresidual(int code);
  void covarianceline(int code, bool uflag);
};

// A variable of level lev (1 or 2) in its typeface or, with the level letters, as a deviation
// from its mean; false when its name did not fit and the line was broken.
bool Combined::variable(const ModelTerm* r, int lev, int& px, int w, int contx, size_t mark) {
  // Without the level letters the typeface alone shows centering: bold for 1, bold italic for any
  // other nonzero value. With them, the deviation is written out and the variable keeps its own
  // font.
  const bool typefaces = !subs && r->centering != 0;
  const FontRole font = typefaces ? (r->centering == 1 ? fontbold : fontbolditalic) : r->font;
  const std::string name = nameof(r);
  if (subs && r->centering != 0) px += drawsym(dev, symlparen, px, m);
  // Counted after the parenthesis, so that a break takes the parenthesis back together with the
  // rest of the term.
  const size_t drawn = dev.list->items.size();
  if (w != contx && drawitem(right, w, dev, px, m, contx, linestep, dev.width(font, name), 1)) {
    takeback(dev, mark, drawn);
    return false;
  }
  px += drawtext(dev, name, px, m, font);
  if (subs) {
    px += drawsub(dev, from(L, static_cast<size_t>(lev - 1)), px, m, hh) + 1;
    if (r->centering != 0) {
      px += drawtext(dev, " - ", px, m, fontnormal);
      dev.font = fontnormal;
      underlinetext(dev, px, m, name, static_cast<int>(name.size()));
      px += dev.width(fontnormal, name);
      // Centering 1 is the group mean: one dot and the letters from the next level on. Otherwise
      // it is the grand mean, with a dot for this level and each one above: for N = 2, two dots at
      // level 1 and one at level 2.
      if (r->centering == 1) {
        px += drawtext(dev, ".", px, m + hh / 2, fontbold);
        px += drawsub(dev, from(L, static_cast<size_t>(lev)), px, m, hh);
      } else {
        px += drawtext(dev, std::string(static_cast<size_t>(N - lev + 1), '.'), px, m + hh / 2, fontbold);
      }
      px += 1;
      px += drawsym(dev, symrparen, px, m);
    }
  }
  return true;
}

// Serves both as the last term of the combined line and as the left side of the composite
// residual, so the two look the same.
void Combined::epsilon(int& px) {
  px += drawtext(dev, tree.preset(symepsilon).text, px, m, fontsymbolbold);
  if (subs) px += drawsub(dev, L, px, m, hh) + 1;
}

// The heading and the outcome as the sum of the gammas' terms, with the level-1 residual unless
// the equation ends with u.
void Combined::combinedline(bool uflag) {
  dev.text(x - 5, m, nokt2 ? "Combined level-1 and level-2 Model" : "Combined Model", fontbold);
  m += linestep;
  int px = x;
  dev.text(px, m, nameof(root), root->font);
  px += root->textlen;
  px += drawtext(dev, star, px, m, fontnormal);
  if (subs) px += drawsub(dev, L, px, m, hh) + 1;
  px += drawtext(dev, kEquals, px, m, fontnormal);
  const int contx = px;
  bool first = true;
  const ModelTerm* l1 = root->next;
  // Numbering starts at 0 when the first term is an intercept (empty text), otherwise at 1; sn
  // below does the same. If the intercept's equation has only an intercept and X's has an
  // intercept and W, the gammas are 00, 10 and 11.
  int q = l1 && l1->textlen == 0 ? 0 : 1;
  for (const ModelTerm* t = l1; t && !iserror(t); t = t->next, ++q) {
    const ModelTerm* e = t->sub[0];
    int sn = e && e->textlen == 0 ? 0 : 1;
    for (const ModelTerm* s = e; s && !iserror(s); s = s->next, ++sn) {
      // first lives outside both loops, so a plus also joins the last term of one equation to the
      // first of the next.
      if (!first) {
        drawitem(right, 0, dev, px, m, contx, linestep, tree.preset(symplus).textlen, 1);
        px += drawsym(dev, symplus, px, m);
      }
      first = false;
      for (;;) {
        const int w = px;
        const size_t mark = dev.list->items.size();
        px += drawsym(dev, roles.coefsym[1], px, m);
        px += drawsub(dev, std::to_string(q) + std::to_string(sn) + (subs && nokt2 ? from(L, 2) : ""), px, m, hh);
        // An intercept has no text and adds no factor, so the product of two intercepts is the
        // bare gamma.
        if (s->textlen != 0) {
          px += drawtext(dev, star, px, m, fontsymbol);
          if (!variable(s, 2, px, w, contx, mark)) continue;
        }
        if (t->textlen != 0) {
          px += drawtext(dev, star, px, m, fontsymbol);
          if (!variable(t, 1, px, w, contx, mark)) continue;
        }
        break;
      }
    }
  }
  if (!uflag) {
    drawitem(right, 0, dev, px, m, contx, linestep, tree.preset(symplus).textlen, 1);
    px += drawsym(dev, symplus, px, m);
    epsilon(px);
  }
  m += linestep;
}

// The composite residual of a structured model.
void Combined::compositeresidual(int code) {
  const ModelTerm* l1 = root->next;
  int px = x;
  epsilon(px);
  px += drawtext(dev, kEquals, px, m, fontnormal);
  const int rcontx = px;
  bool firstu = true;
  int q = l1 && l1->textlen == 0 ? 0 : 1;
  for (const ModelTerm* t = l1; t && !iserror(t); t = t->next, ++q) {
    // Unlike the loops over predictors, this one doesn't stop at an error record but runs through
    // the whole chain, picking out the error records that are switched on.
    for (const ModelTerm* u = t->sub[0]; u; u = u->next) {
      if (!iserror(u) || !u->random) continue;
      if (!firstu) {
        drawitem(right, 0, dev, px, m, rcontx, linestep, tree.preset(symplus).textlen, 0);
        px += drawsym(dev, symplus, px, m);
      }
      firstu = false;
      for (;;) {
        const int w = px;
        const size_t mark = dev.list->items.size();
        px += drawtext(dev, nameof(u), px, m, u->font);
        // q also counts the terms without a random effect, so each u carries the number of its own
        // level-1 term. If only the second term after an intercept is random, the sum starts with
        // u1 and not u0.
        px += drawsub(dev, std::to_string(q) + (subs ? L2 : ""), px, m, hh);
        if (t->textlen != 0) {
          px += drawtext(dev, star, px, m, fontsymbol);
          if (!variable(t, 1, px, w, rcontx, mark)) continue;
        }
        break;
      }
    }
  }
  drawitem(right, 0, dev, px, m, rcontx, linestep, dev.width(fontnormal, " + e"), 0);
  px += drawtext(dev, " + e", px, m, fontnormal);
  if (subs) drawsub(dev, L, px, m, hh);
  m += linestep;
  // The autoregressive line raises its exponents by a full hh, where the others use half of it, so
  // it gets extra room above.
  if (code == 424) m += hh;
}

// The covariance line of the structure of code (420 unrestricted, 421 homogeneous, 422
// heterogeneous, 423 log-linear, 424 first-order autoregressive).
void Combined::covarianceline(int code, bool uflag) {
  int px = x;
  auto level2sub = [&] {
    if (subs) px += drawsub(dev, L2, px, m, hh);
  };
  // Draws a sigma with a raised 2 and, unless below is empty, a subscript under it. Both stand at
  // the same px, so the pen moves by the wider. up is the height of the 2 above the baseline.
  auto sigma = [&](const std::string& below, int up) {
    px += drawtext(dev, "s", px, m, fontsymbol);
    if (!below.empty()) dev.text(px, m + hh, below, fontsmallitalic);
    dev.text(px, m - up, "2", fontsmallitalic);
    px += std::max(dev.width(fontsmallitalic, "2"), below.empty() ? 0 : dev.width(fontsmallitalic, below));
  };
  px += drawtext(dev, "Var(", px, m, fontnormal);
  if (uflag)
    px += drawtext(dev, "u", px, m, fontnormal);
  else
    px += drawtext(dev, tree.preset(symepsilon).text, px, m, fontsymbolbold);
  level2sub();
  px += drawsym(dev, symrparen, px, m);
  px += drawtext(dev, kEquals, px, m, fontnormal);
  // The unrestricted structure (420) ends at the Delta. The others first spell out the variance of
  // the residual's parts, then the Delta's decomposition.
  const bool structured = code > 420;
  if (structured) {
    px += drawtext(dev, "Var(", px, m, fontnormal);
    px += drawtext(dev, "Ar", px, m, fontbold);
    level2sub();
    px += drawtext(dev, " + e", px, m, fontnormal);
    level2sub();
    px += drawtext(dev, ")", px, m, fontnormal);
    px += drawtext(dev, kEquals, px, m, fontnormal);
  }
  px += drawtext(dev, "D", px, m, fontsymbolbold);
  if (structured) {
    px += drawtext(dev, kEquals, px, m, fontnormal);
    px += drawtext(dev, "A", px, m, fontbold);
    px += drawtext(dev, "t", px, m, fontsymbolbold);
    if (nokt2) {
      // dev.text doesn't move px, so the width of the subscript is added by hand.
      dev.text(px, m + hh, "p", fontsymbol);
      px += dev.width(fontsymbol, "p") + 1;
    }
    px += drawtext(dev, "A", px, m, fontbold);
    px += drawtext(dev, "' + ", px, m, fontnormal);
    switch (code) {
      case 421:
        sigma("", hh / 2);
        px += drawtext(dev, "I", px, m, fontbold);
        break;
      case 424: {
        sigma("", hh);
        px += drawtext(dev, "r", px, m, fontsymbol);
        dev.text(px, m - hh, "|t - t' |", fontsmallitalic);
        px += dev.width(fontsmallitalic, "|t - t' |");
        break;
      }
      // Codes 422 and 423 share the diagonal, written by its first and last entries: with four
      // occasions, the sigmas 1 and 4 around the dots.
      default: {
        px += drawtext(dev, "diag(", px, m, fontnormal);
        sigma("1", hh / 2);
        px += drawtext(dev, ",...,", px, m, fontnormal);
        sigma(std::to_string(mdm.ntime), hh / 2);
        px += 1;
        px += drawtext(dev, ")", px, m, fontnormal);
        if (code == 423) {
          // The log-linear model takes a second line. Moving m itself makes drawcombined count
          // that line in the y it returns.
          m += linestep;
          px = x + 5;
          px += drawtext(dev, "and log(", px, m, fontnormal);
          sigma("t", hh);
          px += 1;
          px += drawtext(dev, ") = ", px, m, fontnormal);
          px += drawtext(dev, "a", px, m, fontsymbol);
          px += drawsub(dev, "0", px, m, hh);
          // k numbers only the chosen predictors, without gaps: if items 1 and 3 are marked, their
          // coefficients are 1 and 2. Item 0 is not looked at, and the loop stops at the shorter
          // of nvar and the list.
          int k = 0;
          const LevelVarList& l1 = mdm.levels[0];
          for (int i = 1; i <= l1.nvar && i < static_cast<int>(l1.labelitems.size()); ++i) {
            if (!l1.labelitems[static_cast<size_t>(i)].varpred) continue;
            px += drawsym(dev, symplus, px, m);
            px += drawtext(dev, "a", px, m, fontsymbol);
            px += drawsub(dev, std::to_string(++k), px, m, hh) + 1;
            px += drawsym(dev, symlparen, px, m);
            px += drawtext(dev, l1.name(i), px, m, fontnormal);
            px += drawsub(dev, "t", px, m, hh) + 1;
            px += drawsym(dev, symrparen, px, m);
          }
        }
        break;
      }
    }
  }
}

}  // namespace

void drawcombined(Device& dev, int x, int& y, int linestep, int hh, int code, bool noheading, bool uflag, int right) {
  drawstate.drawcount = 0;
  // The parts share c.m and must run in this order: the first two leave it on the baseline of the
  // next part, while the covariance line stays on its own, hence the last step. With y = 100, hh =
  // 8, linestep = 24, no heading and code 421, the line stands at 108 and y becomes 132; code 423
  // gives 156.
  Combined c{dev, x, linestep, hh, right, y + hh};
  if (!noheading) {
    c.combinedline(uflag);
    if (code != 420) c.compositeresidual(code);
  }
  c.covarianceline(code, uflag);
  y = c.m + linestep;
}

}  // namespace wveq
