/*
 * Edits the matrix of one general linear hypothesis, a column per contrast and a row per fixed
 * effect, shown a page at a time. glhform comes first: it recounts the model, labels the rows from
 * the tree and sizes the matrix. Only the column in runsettings.glhcolumn is read from the cells,
 * so its text is stored before another column or page is shown. Edits go straight into the current
 * hypothesis slot, and glhcancel puts back the copy taken at opening.
 */
#include "wveq/settings/glhform.h"

#include <algorithm>
#include <cstdio>

#include "wveq/model/countmodel.h"
#include "wveq/model/mdmheader.h"
#include "wveq/model/showmsg.h"
#include "wveq/model/termpool.h"
#include "wveq/settings/settingsform.h"

namespace wveq {

namespace {

constexpr const char* kBeta = "\u03b2";
constexpr const char* kGamma = "\u03b3";
constexpr const char* kPi = "\u03c0";
constexpr const char* kDelta = "\u03b4";

bool iserror(const ModelTerm* r) { return r->varcode == 999; }
std::string text(const ModelTerm* r) { return r->text ? r->text : ""; }
// A zero varcode is accepted as well as an empty text.
bool isintercept(const ModelTerm* r) { return r->varcode == 0 || r->textlen == 0; }

// Clamped, so an out-of-range hypothesis number still lands on an existing slot.
Hypothesis& slot() { return runsettings.hypotheses[static_cast<size_t>(std::clamp(runsettings.glhcurrent, 0, kHypothesisSlots - 1))]; }

// Formats may use fewer than four numbers; printf ignores surplus arguments.
std::string fmtint(const char* f, int a, int b = 0, int c = 0, int d = 0) {
  char buf[64];
  std::snprintf(buf, sizeof buf, f, a, b, c, d);
  return buf;
}

// Fills page column col of every row from the slot.
void fill(GlhForm& f) {
  const Hypothesis& h = slot();
  const size_t g = static_cast<size_t>(f.ngammas);
  for (size_t i = 0; i < f.cells.size(); ++i)
    for (int j = 0; j < kGlhColumns; ++j) {
      const int k = kGlhColumns * f.page + j;
      std::string& c = f.cells[i][static_cast<size_t>(j)];
      c.clear();
      // Contrasts lie one after another, each with g entries: with 5 fixed effects, contrast 2 and
      // effect 3 are at 2 * 5 + 3 = 13.
      const size_t at = static_cast<size_t>(k) * g + i;
      // The first column after the filled ones is shown too, as zeros ready for entry; later ones
      // stay blank.
      if (k <= h.nrows && k < f.ngammas && at < h.matrix.size()) c = fmtnum("%.4f", h.matrix[at]);
    }
}

void pagelabels(GlhForm& f) {
  for (int j = 0; j < kGlhColumns; ++j) {
    const int k = kGlhColumns * f.page + j;
    f.radiolabels[static_cast<size_t>(j)] = fmtint("%3d", k + 1);
    f.radioenabled[static_cast<size_t>(j)] = k < f.ngammas || f.page == 0;
  }
}

}  // namespace

// Rows are numbered in the order of this walk, and the number is the effect's index within a
// contrast. A change in the order would attach coefficients to the wrong effects.
std::vector<GlhLine> glhlines() {
  std::vector<GlhLine> out;
  if (!tree.modelroot) return out;
  const int t = mtype.modeltype;
  const bool twotier = equationsoftype(t) == 2;
  const char* l1letter = twotier ? (mdm.mdmtype == 0 ? kBeta : kPi) : kPi;
  const char* l2letter = twotier ? (mdm.mdmtype == 0 ? kGamma : kBeta) : kBeta;
  const int neqs = std::max(1, runsettings.neqs);
  // Advances only on lines that are fixed effects; headings and the coefficients above them get no
  // row.
  int row = 0;
  for (int c = 0; c < neqs && c < kSubEquations; ++c) {
    const std::string cat = neqs > 1 ? fmtint("(%1d)", c + 1) : std::string();
    if (neqs > 1) {
      GlhLine h;
      h.heading = true;
      h.name = fmtint("For Category %d", c + 1);
      out.push_back(h);
    }
    const ModelTerm* first = tree.modelroot->next;
    int s = first && !iserror(first) && isintercept(first) ? 0 : 1;
    int threshold = 2;
    // The subscript s moves on in the loop header, so a threshold uses up a number although it
    // shows its own.
    for (const ModelTerm* q = first; q && !iserror(q); q = q->next, ++s) {
      GlhLine l1;
      if (q->thold) {
        // A threshold is one fixed effect of its own, counted once.
        if (c != 0) continue;
        l1.name = text(q) + ", ";
        l1.letter = kDelta;
        l1.sub = fmtint("(%d)", threshold++);
        l1.row = row++;
        out.push_back(l1);
        continue;
      }
      l1.name = isintercept(q) ? text(q) + ", " : text(q) + " slope, ";
      l1.letter = l1letter;
      l1.sub = std::to_string(s) + cat;
      out.push_back(l1);
      int p2 = 0;
      for (const ModelTerm* u = q->sub[static_cast<size_t>(c)]; u; u = u->next) {
        if (iserror(u)) continue;
        GlhLine l2;
        l2.name = text(u) + ", ";
        l2.letter = l2letter;
        l2.sub = fmtint("%d%d", s, p2) + cat;
        // With two tiers the level-2 coefficients are already the fixed effects; otherwise the
        // rows come from the deeper loops.
        if (twotier) l2.row = row++;
        out.push_back(l2);
        if (!twotier) {
          int p3 = 0;
          for (const ModelTerm* v = u->sub[0]; v; v = v->next) {
            if (iserror(v)) continue;
            GlhLine l3;
            l3.name = text(v) + ", ";
            l3.letter = kGamma;
            l3.sub = fmtint("%d%d%d", s, p2, p3);
            if (equationsoftype(t) < 4) l3.row = row++;
            out.push_back(l3);
            // In four-level models the fixed effects are the level-4 coefficients.
            int p4 = 0;
            if (equationsoftype(t) >= 4)
              for (const ModelTerm* w = v->sub[0]; w; w = w->next) {
                if (iserror(w)) continue;
                GlhLine l4;
                l4.name = text(w) + ", ";
                l4.letter = kDelta;
                // One digit per level: s = 1, p2 = 0, p3 = 2 and p4 = 0 give "1020".
                l4.sub = fmtint("%d%d%d%d", s, p2, p3, p4++);
                l4.row = row++;
                out.push_back(l4);
              }
            ++p3;
          }
        }
        ++p2;
      }
    }
  }
  return out;
}

GlhForm glhform() {
  GlhForm f;
  // Stored globally because glhrownonzero takes the contrast length from there, and it must equal
  // f.ngammas.
  modelcounts = countmodel();
  f.ngammas = modelcounts.ngammas;
  f.title = fmtint("General Linear Hypothesis: Hypothesis %d", runsettings.glhcurrent + 1);
  f.lines = glhlines();
  int rows = 0;
  for (const GlhLine& l : f.lines) rows = std::max(rows, l.row + 1);
  f.cells.assign(static_cast<size_t>(rows), {});
  runsettings.glhcolumn = 0;
  f.page = 0;
  f.ticked = 0;
  // Copied before the matrix is enlarged, so Cancel also undoes the resizing.
  f.saved = slot();
  const size_t g = static_cast<size_t>(f.ngammas);
  // Room for as many contrasts as there are fixed effects: 4 effects need 16 entries. Existing
  // entries keep their place and the new ones are zero.
  if (slot().matrix.size() < g * g) slot().matrix.resize(g * g, 0.0);
  pagelabels(f);
  fill(f);
  return f;
}

// Lies outside 0 to kGlhColumns - 1 when the active column is on another page; readglhcells checks
// for that.
int glhenabledcolumn(const GlhForm& f) { return runsettings.glhcolumn - kGlhColumns * f.page; }

// Stores the active column's text, then counts the contrasts with a non-zero entry. The result is
// a count, not the position of the last one: columns 0 and 2 filled give 2. Callers keep it as
// nrows.
int readglhcells(GlhForm& f) {
  Hypothesis& h = slot();
  const size_t g = static_cast<size_t>(f.ngammas);
  const int col = glhenabledcolumn(f);
  if (col >= 0 && col < kGlhColumns)
    for (size_t i = 0; i < f.cells.size() && i < g; ++i) {
      const size_t at = static_cast<size_t>(runsettings.glhcolumn) * g + i;
      if (at < h.matrix.size()) h.matrix[at] = readdouble(f.cells[i][static_cast<size_t>(col)].substr(0, 20));
    }
  int n = 0;
  for (size_t k = 0; k < g; ++k)
    if (glhrownonzero(static_cast<int>(k))) ++n;
  return n;
}

bool glhrownonzero(int k) {
  const Hypothesis& h = slot();
  const size_t g = static_cast<size_t>(modelcounts.ngammas);
  for (size_t i = 0; i < g; ++i) {
    // Entries beyond the matrix count as zero, so an empty matrix has no filled contrast.
    const size_t at = static_cast<size_t>(k) * g + i;
    if (at < h.matrix.size() && h.matrix[at] != 0) return true;
  }
  return false;
}

void glhradio(GlhForm& f, int col) {
  const int k = kGlhColumns * f.page + col;
  Hypothesis& h = slot();
  if (k == runsettings.glhcolumn) return;
  // A jump may reach the next column or one within the filled range. From column 0 with one
  // contrast filled, column 1 is allowed and column 3 refused.
  if (k > runsettings.glhcolumn + 1 && k > h.nrows) {
    showmsg(kMsgSkipColumns);
    return;
  }
  h.nrows = readglhcells(f);
  // Going forward needs a non-zero current contrast; going back is possible from an empty one. On
  // refusal the typed values are already stored, but column and tick stay.
  if (glhrownonzero(runsettings.glhcolumn) || k <= runsettings.glhcolumn) {
    runsettings.glhcolumn = k;
    f.ticked = col;
    fill(f);
  } else {
    showmsg(kMsgPreviousZero);
  }
}

void glhpageto(GlhForm& f, int page) {
  if (f.ngammas < kGlhColumns) return;
  Hypothesis& h = slot();
  // Read before the test below, so a contrast just typed counts towards reaching the next page.
  h.nrows = readglhcells(f);
  page = std::clamp(page, 0, f.ngammas / kGlhColumns);
  // A page opens only if its first column is at most one past the filled contrasts.
  if (kGlhColumns * page > h.nrows) {
    showmsg(kMsgUsePage);
    return;
  }
  if (page == f.page) return;
  f.page = page;
  // Column, tick and page move together; otherwise the next read would take the cells of the wrong
  // column.
  runsettings.glhcolumn = kGlhColumns * page;
  f.ticked = 0;
  pagelabels(f);
  fill(f);
}

void glhok(GlhForm& f) {
  // The last column typed has not been stored by a click yet, so it is read here.
  slot().nrows = readglhcells(f);
  docstate.savestate = 1;
  f.page = 0;
}

void glhcancel(GlhForm& f) {
  // Relies on glhcurrent still being the hypothesis the form was opened for.
  slot() = f.saved;
  f.page = 0;
}

}  // namespace wveq
