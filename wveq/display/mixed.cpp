// The mixed (combined) model of the hierarchical families: every higher-level equation
// substituted into the level-1 equation, one long line broken at the right limit and continued
// under the first term. The fixed part has one product per fixed effect (gamma times the
// predictors the substitution multiplies into it), the random part one product per switched-on
// random effect, then the level-1 error.
#include <vector>

#include "wveq/display/layoutkit.h"
#include "wveq/model/family.h"
#include "wveq/model/guisettings.h"
#include "wveq/model/runsettings.h"

namespace wveq {

namespace {

// The own subscript of a predictor of level lev (1-4), its grand-mean dots and the subscript of
// its group mean (-1: none), by where it stands in a model of N levels.
struct MeanMarks {
  int own;
  int dots;
  int group;
};
MeanMarks meanmarks(bool random, int N, int lev) {
  if (!random) {
    if (N == 2) return lev == 1 ? MeanMarks{0, 2, 1} : MeanMarks{1, 1, -1};
    if (N == 3) return lev == 1 ? MeanMarks{0, 3, 1} : lev == 2 ? MeanMarks{1, 2, 2} : MeanMarks{2, 1, -1};
    return lev == 1 ? MeanMarks{0, 3, 1} : lev == 2 ? MeanMarks{1, 2, 2} : lev == 3 ? MeanMarks{2, 2, 3} : MeanMarks{2, 1, -1};
  }
  if (N == 2) return MeanMarks{0, 2, 1};
  return lev == 1 ? MeanMarks{0, 3, 1} : lev == 2 ? MeanMarks{1, 1, -1} : MeanMarks{2, 1, -1};
}

// The marks of a predictor written with the level letters: its own subscript, the dots of its
// grand mean, the subscript of its group (or cell) mean, the minus between them.
struct Marks {
  std::string own;
  int dots;
  std::string group;
  const char* minus;
};

struct Factor {
  const ModelTerm* rec;
  int lev;
};

struct MixedPen {
  Device& dev;
  int x = 0, y = 0;
  int contx = 0;
  int right = 0;
  int ls = 0, hh = 0;
  int N = 2;
  bool subs = false;
  int lastheight = 0;  // the height of the last text measured
  const std::string& L;

  // The wrap check before an item of width w; true when the line was broken.
  bool check(int w, int blankfrom) { return drawitem(right, blankfrom, dev, x, y, contx, ls, w, 0) != 0; }
  void plus() {
    check(tree.preset(symplus).textlen, 0);
    x += drawsym(dev, symplus, x, y);
  }
  // The wrap check before an item of width w inside a term that began at start: on a break the
  // part of the term drawn since mark goes (the blanking stays) and true is returned. A term that
  // begins its line is never broken (it would be broken again on every line).
  bool breakat(int w, int start, size_t mark) {
    if (start == contx) return false;
    auto& items = dev.list->items;
    const size_t drawn = items.size();
    if (!check(w, start)) return false;
    items.erase(items.begin() + static_cast<std::ptrdiff_t>(mark), items.begin() + static_cast<std::ptrdiff_t>(drawn));
    return true;
  }
  // A factor drawn after an asterisk (or directly, star false) with its marks; false when a
  // check broke the line (the term restarts).
  bool factor(const ModelTerm* p, const Marks& mk, bool star, int start, size_t mark) {
    if (star) x += drawtext(dev, tree.preset(symstar).text, x, y, fontsymbol);
    const std::string name = nameof(p);
    if (!subs) {
      const FontRole font = p->centering == 1 ? fontbold : p->centering == 2 ? fontbolditalic : p->font;
      if (breakat(dev.width(font, name), start, mark)) return false;
      x += drawtext(dev, name, x, y, font);
      return true;
    }
    const bool centred = p->centering == 1 || p->centering == 2;
    if (centred) x += drawsym(dev, symlparen, x, y);
    if (breakat(dev.width(fontnormal, name), start, mark)) return false;
    x += drawtext(dev, name, x, y, fontnormal);
    x += drawsub(dev, mk.own, x, y, hh) + 1;
    if (!centred) return true;
    x += drawtext(dev, mk.minus, x, y, fontnormal);
    const bool group = p->centering == 1;
    const std::string dots(group ? 1 : static_cast<size_t>(mk.dots), '.');
    // The check takes the whole mean (name, dots, subscript and parenthesis), so that no part of
    // it passes the right edge.
    const int rest = dev.width(fontnormal, name) + dev.width(fontbold, dots) + 1 +
                     (group && !mk.group.empty() ? dev.width(fontsmallitalic, mk.group) + 1 : 0) + 1 + tree.preset(symrparen).textlen;
    if (breakat(rest, start, mark)) return false;
    dev.font = fontnormal;
    underlinetext(dev, x, y, name, static_cast<int>(name.size()));
    x += dev.width(fontnormal, name);
    x += drawtext(dev, dots, x, y + hh / 2, fontbold) + 1;
    if (group && !mk.group.empty()) x += drawsub(dev, mk.group, x, y, hh) + 1;
    x += 1 + drawsym(dev, symrparen, x + 1, y);
    return true;
  }
  bool factor(const Factor& f, bool random, int start, size_t mark) {
    const MeanMarks mm = meanmarks(random, N, f.lev);
    const Marks mk{from(L, static_cast<size_t>(mm.own)), mm.dots, mm.group >= 0 ? from(L, static_cast<size_t>(mm.group)) : "", " - "};
    return factor(f.rec, mk, true, start, mark);
  }
};

// The error record of the chain from head (null: none).
const ModelTerm* errorof(const ModelTerm* head) {
  for (; head; head = head->next)
    if (iserror(head)) return head;
  return nullptr;
}
int firstnumber(const ModelTerm* head) { return head && head->textlen == 0 ? 0 : 1; }

std::string digits(std::initializer_list<int> ns) {
  std::string s;
  for (int n : ns) s += std::to_string(n);
  return s;
}


// The start of a mixed drawing into list: the device and pen (window: the mixed-model window
// scrolled; metafile: lines of six inches), the background, the left side and "  =  ". Returns
// the index of the background item.
size_t beginmixed(DrawList& list, bool metafile, MixedPen& m, const std::string& L) {
  Device& dev = m.dev;
  dev.list = &list;
  dev.target = metafile ? Target::metafile : Target::mixed;
  dev.nocount = metafile;
  dev.textcolour = gui.fgcolor;
  dev.bkcolour = gui.bgcolor;
  dev.pen = gui.fgcolor;
  m.hh = eqmetrics.textheight / 2;
  m.ls = 3 * m.hh;
  m.x = 10;
  m.right = metafile ? 6 * 96 : eqmetrics.mixedclientwidth;
  m.y = metafile ? m.hh : m.hh - drawstate.mixedscrollpos * m.ls;
  const size_t background = list.items.size();
  dev.fill(Rect{0, 0, eqmetrics.mixedclientwidth, eqmetrics.mixedclientheight}, gui.bgcolor);
  const ModelTerm* root = tree.modelroot;
  if (!outcomefamily().linear())
    m.x += drawtext(dev, "h", m.x, m.y, fontsymbol);
  else
    m.x += drawtext(dev, nameof(root), m.x, m.y, root->font) - dev.width(root->font, nameof(root)) + root->textlen;
  if (m.subs) m.x += drawsub(dev, L, m.x, m.y, m.hh) + 1;
  m.x += drawtext(dev, kEquals, m.x, m.y, fontnormal);
  m.contx = m.x;
  return background;
}

// The end of a mixed drawing: the window's scroll range, or the metafile's page (this drawing's
// height, six inches of line and the margins).
void endmixed(DrawList& list, bool metafile, const MixedPen& m, size_t background, int below) {
  if (!metafile) drawstate.mixedlinesbelow += drawstate.mixedscrollpos;
  drawstate.mixeddrawnheight = m.y + below;
  if (metafile) {
    list.width = std::max(eqmetrics.wwidth + eqmetrics.mixedclientwidth, 10 + m.right + eqmetrics.wwidth);
    list.height = drawstate.mixeddrawnheight;
    list.items[background] = DrawItem{ItemKind::fill, 0, 0, list.width, list.height, fontnone, "", gui.bgcolor, 0xFFFFFF, false};
  } else {
    drawstate.mixedscrollmax = drawstate.mixedlinesbelow + 1;
  }
}

// Whether a mixed drawing can be made: a model and the mixed-model window (the counters start
// afresh either way).
bool mixedready(DrawList& list) {
  drawstate.mixedlinesbelow = drawstate.mixeddrawcount = drawstate.drawcount = 0;
  list.clear();
  return tree.modelroot && drawstate.mixedopen;
}

}  // namespace

void drawmixed(DrawList& list, bool metafile) {
  if (!mixedready(list)) return;
  if (!mtype.ishier) {
    gui.showmixed = 0;
    drawstate.mixedopen = false;
    return;
  }
  const RunSettings& s = runsettings;
  const int neqs = std::max(1, s.neqs);
  const int N = mtype.nlevels;
  const std::string L = roles.levsubs;
  Device dev;
  MixedPen m{dev, 0, 0, 0, 0, 0, 0, N, gui.uselevsubs != 0, 0, L};
  const size_t background = beginmixed(list, metafile, m, L);
  const int hh = m.hh;
  const ModelTerm* root = tree.modelroot;

  // One product: symbol, digits, category label, then its factors; drawn again whole on the next
  // line when a factor does not fit.
  int items = 0;
  auto fixedproduct = [&](int slot, const std::string& d, int cat, const std::vector<Factor>& fs) {
    if (items++ > 0) m.plus();
    for (;;) {
      const int start = m.x;
      const size_t mark = list.items.size();
      m.x += drawsym(dev, slot, m.x, m.y);
      m.x += drawsub(dev, d, m.x, m.y, hh);
      if (neqs > 1) m.x += drawsub(dev, catlabel(cat + 1), m.x, m.y, hh);
      bool ok = true;
      for (const Factor& f : fs)
        if (f.rec->textlen != 0 && !(ok = m.factor(f, false, start, mark))) break;
      if (ok) return;
    }
  };
  auto randomproduct = [&](const ModelTerm* e, const std::string& d, size_t letters, int cat, const std::vector<Factor>& fs) {
    if (!e || !e->random) return;
    m.check(tree.preset(symplus).textlen, 0);
    for (;;) {
      const int start = m.x;
      const size_t mark = list.items.size();
      m.x += drawsym(dev, symplus, m.x, m.y);
      const std::string letter = nameof(e);
      if (m.breakat(dev.width(e->font, letter), start, mark)) continue;
      m.x += drawtext(dev, letter, m.x, m.y, e->font);
      const std::string sd = d + (m.subs ? from(L, letters) : "");
      const int sw = drawsub(dev, sd, m.x, m.y, hh);
      if (N == 2 && m.breakat(sw, start, mark)) continue;
      m.x += sw + 1;
      if (neqs > 1) m.x += drawsub(dev, catlabel(cat + 1), m.x, m.y, hh);
      bool ok = true;
      for (const Factor& f : fs)
        if (f.rec->textlen != 0 && !(ok = m.factor(f, true, start, mark))) break;
      if (ok) return;
    }
  };

  // Fixed part.
  for (int c = 0; c < neqs; ++c) {
    int p = firstnumber(root->next);
    int k = 2;
    for (const ModelTerm* T = root->next; T && !iserror(T); T = T->next) {
      if (T->thold) {
        if (N == 2) {
          if (items++ > 0) m.plus();
          m.x += drawsym(dev, symdelta, m.x, m.y);
          m.x += drawsub(dev, "(" + std::to_string(k++) + ")", m.x, m.y, hh);
        }
        continue;
      }
      const ModelTerm* e2 = T->sub[static_cast<size_t>(c)];
      int q = firstnumber(e2);
      for (const ModelTerm* W = e2; W && !iserror(W); W = W->next, ++q) {
        if (N == 2) {
          fixedproduct(roles.coefsym[1], digits({p, q}), c, {{W, 2}, {T, 1}});
          continue;
        }
        const ModelTerm* e3 = W->sub[0];
        int sn = firstnumber(e3);
        for (const ModelTerm* Z = e3; Z && !iserror(Z); Z = Z->next, ++sn) {
          if (N == 3) {
            fixedproduct(roles.coefsym[2], digits({p, q, sn}), c, {{W, 2}, {Z, 3}, {T, 1}});
            continue;
          }
          const ModelTerm* e4 = Z->sub[0];
          int t = firstnumber(e4);
          for (const ModelTerm* V = e4; V && !iserror(V); V = V->next, ++t)
            fixedproduct(roles.coefsym[3], digits({p, q, sn, t}), c, {{W, 2}, {Z, 3}, {V, 4}, {T, 1}});
        }
      }
      ++p;
    }
  }

  // Random part: the level-2 effects, then level 3, then level 4, each through all categories.
  for (int c = 0; c < neqs; ++c) {
    int p = firstnumber(root->next);
    for (const ModelTerm* T = root->next; T && !iserror(T); T = T->next, ++p)
      if (!T->thold) randomproduct(errorof(T->sub[static_cast<size_t>(c)]), std::to_string(p), 1, c, {{T, 1}});
  }
  for (int level = 3; level <= N; ++level)
    for (int c = 0; c < neqs; ++c) {
      int p = firstnumber(root->next);
      for (const ModelTerm* T = root->next; T && !iserror(T); T = T->next) {
        if (T->thold) continue;
        const ModelTerm* e2 = T->sub[static_cast<size_t>(c)];
        int q = firstnumber(e2);
        for (const ModelTerm* W = e2; W && !iserror(W); W = W->next, ++q) {
          if (level == 3) {
            randomproduct(errorof(W->sub[0]), digits({p, q}), 2, c, {{T, 1}, {W, 2}});
            continue;
          }
          const ModelTerm* e3 = W->sub[0];
          int sn = firstnumber(e3);
          for (const ModelTerm* Z = e3; Z && !iserror(Z); Z = Z->next, ++sn)
            randomproduct(errorof(Z->sub[0]), digits({p, q, sn}), 3, c, {{T, 1}, {W, 2}, {Z, 3}});
        }
        ++p;
      }
    }

  // The level-1 error.
  if (s.fixsigma2 == 0) {
    std::string t;
    FontRole font = fontitalic;
    std::string sub;
    if (N == 2) {
      t = mdm.mdmtype == 0 ? " + r" : " + e";
      sub = L.substr(0, std::min<size_t>(2, L.size()));
    } else {
      const ModelTerm& e1 = tree.preset(roles.errsym[0]);
      t = std::string(" + ") + (e1.text ? e1.text : "");
      font = e1.font;
      sub = L;
    }
    m.check(dev.width(font, t), 0);
    m.x += drawtext(dev, t, m.x, m.y, font);
    m.lastheight = eqmeasurer().metrics(font).height;
    if (m.subs) m.x += drawsub(dev, sub, m.x, m.y, hh);
  }

  // End.
  if (N > 2 && !metafile && m.y + hh + m.lastheight >= eqmetrics.mixedclientheight) ++drawstate.mixedlinesbelow;
  endmixed(list, metafile, m, background, 2 * m.ls);
}

void drawzuk2mixed(DrawList& list, bool metafile) {
  if (!mixedready(list)) return;
  const RunSettings& s = runsettings;
  const int neqs = std::max(1, s.neqs);
  const std::string L = "ijk";
  Device dev;
  MixedPen m{dev, 0, 0, 0, 0, 0, 0, 3, gui.uselevsubs != 0, 0, L};
  const size_t background = beginmixed(list, metafile, m, L);
  const int hh = m.hh;
  const ModelTerm* root = tree.modelroot;
  const ModelTerm* first = root->next;
  // The marks of a level-1, row or column variable.
  auto marks = [](int level) { return Marks{level == 0 ? "ijk" : level == 1 ? "j" : "k", 3, "jk", "  -  "}; };
  const Marks l1 = marks(0);
  auto label = [&](int c) {
    if (neqs > 1) m.x += drawsub(dev, catlabel(c + 1), m.x, m.y, hh) + 1;
  };
  auto ends = [](const ModelTerm* r) { return !r || iserror(r); };

  // Fixed part: theta terms, then the predictor terms of the row/column equations.
  int items = 0;
  for (int c = 0; c < neqs; ++c) {
    int p = firstnumber(first);
    for (const ModelTerm* T = first; !ends(T); T = T->next) {
      if (T->thold) continue;
      if (items++ > 0) m.plus();
      for (;;) {
        const int start = m.x;
        const size_t mark = list.items.size();
        m.x += drawtext(dev, "q", m.x, m.y, fontsymbol);
        m.x += drawsub(dev, std::to_string(p), m.x, m.y, hh) + 1;
        label(c);
        if (T->textlen != 0 && !m.factor(T, l1, true, start, mark)) continue;
        break;
      }
      ++p;
    }
    p = firstnumber(first);
    for (const ModelTerm* T = first; !ends(T); T = T->next, ++p) {
      if (T->thold) continue;
      int rows = 0, cols = 0;
      for (const ModelTerm* W = T->sub[static_cast<size_t>(c)]; !ends(W); W = W->next) {
        if (W->textlen == 0) continue;
        const bool row = W->level == 1;
        int& counter = row ? rows : cols;
        m.check(tree.preset(symplus).textlen, 0);
        for (;;) {
          const int start = m.x;
          const size_t mark = list.items.size();
          m.x += drawsym(dev, symplus, m.x, m.y);
          m.x += drawsym(dev, row ? symgamma : symbeta, m.x, m.y);
          m.x += drawsub(dev, std::to_string(p) + std::to_string(counter + 1), m.x, m.y, hh);
          label(c);
          if (!m.factor(W, marks(W->level), false, start, mark)) continue;
          if (W->interaction) {
            m.x += drawtext(dev, tree.preset(symstar).text, m.x, m.y, fontsymbol);
            m.x += drawtext(dev, W->coltext ? W->coltext : "", m.x, m.y, fontnormal);
          }
          if (T->textlen != 0 && !m.factor(T, l1, true, start, mark)) continue;
          break;
        }
        ++counter;
      }
    }
  }
  if (outcomefamily(s).categorical() && s.nonlinsub != 0) {
    int k = 2;
    for (const ModelTerm* T = first; !ends(T); T = T->next) {
      if (!T->thold) continue;
      m.plus();
      m.x += drawsym(dev, symdelta, m.x, m.y);
      m.x += drawsub(dev, "(" + std::to_string(k++) + ")", m.x, m.y, hh);
    }
  }

  // Random part: the row effects of every category, then the column effects.
  for (int kind = 1; kind <= 2; ++kind)
    for (int c = 0; c < neqs; ++c) {
      int p = firstnumber(first);
      for (const ModelTerm* T = first; !ends(T); T = T->next, ++p) {
        if (T->thold) continue;
        const ModelTerm* E = T->sub[static_cast<size_t>(c)];
        if (!E) continue;
        const ModelTerm* err = nullptr;
        for (const ModelTerm* r = E; r; r = r->next)
          if (iserror(r) && r->level == kind) err = r;
        const std::string letters = kind == 1 ? "j" : "k";
        int n = 0;
        // One random term: its letter, numbers, then the partner variable W (null: the
        // intercept's effect) and T's variable.
        auto term = [&](const ModelTerm* W) {
          m.check(tree.preset(symplus).textlen, 0);
          for (;;) {
            const int start = m.x;
            const size_t mark = list.items.size();
            m.x += drawsym(dev, symplus, m.x, m.y);
            if (W)
              m.x += drawsym(dev, kind == 1 ? symb : symc, m.x, m.y);
            else
              m.x += drawtext(dev, nameof(err), m.x, m.y, err->font);
            int last = drawsub(dev, std::to_string(p) + std::to_string(n), m.x, m.y, hh);
            int at = m.x;
            m.x += last + 1;
            if (neqs > 1) {
              at = m.x;
              last = drawsub(dev, catlabel(c + 1), m.x, m.y, hh);
              m.x += last + 1;
            }
            if (m.subs) {
              at = m.x;
              last = drawsub(dev, letters, m.x, m.y, hh);
              m.x += last + 1;
            }
            const int keep = m.x;
            m.x = at;
            if (m.breakat(last, start, mark)) continue;
            m.x = keep;
            if (W && !m.factor(W, marks(W->level), false, start, mark)) continue;
            if (T->textlen != 0 && !m.factor(T, l1, true, start, mark)) continue;
            break;
          }
          ++n;
        };
        if (E->textlen == 0 && err && err->random) term(nullptr);
        for (const ModelTerm* W = E; !ends(W); W = W->next)
          if (W->textlen != 0 && !W->interaction && W->level != kind && W->random) term(W);
      }
    }

  // The level-1 error.
  if (s.fixsigma2 == 0) {
    m.check(dev.width(fontitalic, " + e"), 0);
    m.x += drawtext(dev, " + e", m.x, m.y, fontitalic);
    m.lastheight = eqmeasurer().metrics(fontitalic).height;
    if (m.subs) m.x += drawsub(dev, "ijk", m.x, m.y, hh);
  }
  if (!metafile && m.y + hh + m.lastheight >= eqmetrics.mixedclientheight) ++drawstate.mixedlinesbelow;
  endmixed(list, metafile, m, background, 3 * m.ls / 2);
}

}  // namespace wveq
