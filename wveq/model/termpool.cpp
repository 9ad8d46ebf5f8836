/*
 * Builds, copies and frees the linked records that represent a model's equations. An equation is a
 * doubly linked chain: an intercept head, the terms, then one or two random-effect records with
 * varcode 999, while sub points to the heads of equations one tier down. inittermpool must run
 * first, since the other routines draw on its pool and preset symbols, and setsubscripts must have
 * filled roles before addterm and its lower tiers read the error symbols. Freeing a record clears
 * its inuse flag and leaves it in the pool.
 */
#include "wveq/model/termpool.h"

#include "wveq/model/runsettings.h"
#include "wveq/model/showmsg.h"

namespace wveq {

SymbolRoles roles;
ModelTree tree;

namespace {

// One row describes one preset item. slot is an absolute index into the pool, so the order of the
// rows does not matter.
struct Preset {
  int slot;
  const char* text;
  FontRole font;
  // How the width is measured: 0 the text, 1 its first character, 2 the text plus 1, 3 the text
  // in fontitalic.
  int measure;
  int plus;
};
constexpr Preset kPresets[] = {
    {symphi, "f", fontsymbol, 0, 1},       {symd, "d", fontitalic, 0, 1},        {sympsi, "y", fontsymbolitalic, 0, 1},
    {symv, "v", fontitalic, 0, 1},         {symb, "b", fontitalic, 0, 1},        {symepsilon, "e", fontsymbol, 0, 1},
    {symstar, "*", fontsymbol, 0, 0},      {symc2, "c2", fontitalic, 1, 1},      {symc1, "c1", fontitalic, 1, 1},
    {symc, "c", fontitalic, 0, 1},         {symdelta, "d", fontsymbolitalic, 2, 0}, {syme, "e", fontitalic, 0, 1},
    {sympi, "p", fontsymbolitalic, 0, 0},  {symlparen, "(", fontnormal, 3, 0},   {symrparen, ")", fontnormal, 3, 0},
    {symu, "u", fontitalic, 0, 1},         {symr, "r", fontitalic, 0, 1},        {symplus, " + ", fontnormal, 0, 0},
    {symgamma, "g", fontsymbol, 0, 0},     {symbeta, "b", fontsymbolitalic, 0, 0},
};

// Terms keep this pointer rather than a copy of the name, so the name table must outlive the
// records that show it.
const char* intercept(int slot) { return mdm.levels[static_cast<size_t>(slot)].varnames.empty() ? "" : mdm.levels[static_cast<size_t>(slot)].varnames[0].c; }

void link(ModelTerm* a, ModelTerm* b) {
  a->next = b;
  b->prev = a;
}

// A random-effect record closing an equation, showing preset item sym.
void makeerror(ModelTerm* p, int sym, int random, int level) {
  const ModelTerm& s = tree.preset(sym);
  p->symbol = sym;
  p->random = random != 0 ? 1 : 0;
  p->varcode = 999;
  p->plus = s.plus;
  p->text = s.text;
  p->textlen = s.textlen;
  p->font = s.font;
  p->sub[0] = nullptr;
  p->level = level;
  // Ends the chain here, so a record that follows must be linked after this call, as addterm does
  // with its second effect.
  p->next = nullptr;
}

// Leaves next and sub alone: the caller links the closing record and sets sub[0].
void makehead(ModelTerm* h, int listslot, int level) {
  h->varcode = 0;
  h->textlen = 0;
  h->text = intercept(listslot);
  h->font = fontnormal;
  h->level = level;
  h->plus = 0;
  h->prev = nullptr;
}

ModelTerm* tail(ModelTerm* t) {
  while (t->next) t = t->next;
  return t;
}

// Returns the chain that holds t, from its tail back to its head; each record's sub[0] chain is
// returned first with lower (null: none).
void freechain(ModelTerm* t, void (*lower)(ModelTerm*)) {
  if (!t) return;
  // Looking for the tail first lets a caller pass a record from the middle and still free the
  // whole chain.
  for (ModelTerm* r = tail(t); r;) {
    // clearterm wipes prev, so it has to be read beforehand.
    ModelTerm* before = r->prev;
    // Only sub[0] is followed. Copies in the higher slots have to be released through
    // freecategoryterms.
    if (lower && r->sub[0]) lower(r->sub[0]);
    if (typespec(mtype.modeltype).explore && mtype.nlevels == 3) r->explore.clear();
    clearterm(r);
    r = before;
  }
}

// A record-by-record copy of the chain that starts at head, with its lower chains copied too
// (never shared). Null when the pool ran out (the records taken so far stay in the pool).
ModelTerm* copychain(const ModelTerm* head) {
  ModelTerm* first = nullptr;
  ModelTerm* last = nullptr;
  for (const ModelTerm* r = head; r; r = r->next) {
    ModelTerm* c = newterm();
    if (!c) return first;
    *c = *r;
    c->explore.clear();
    // The plain copy still points at the source's neighbours and lower chains, so every link is
    // reset. Otherwise freeing one chain would clear records of the other.
    c->prev = last;
    c->next = nullptr;
    for (auto& s : c->sub) s = nullptr;
    if (last)
      last->next = c;
    else
      first = c;
    last = c;
    // The last record of a chain closes its equation and has none beneath it, so it is not
    // descended into.
    if (r->sub[0] && r->next) c->sub[0] = copychain(r->sub[0]);
  }
  return first;
}

}  // namespace

void inittermpool(const TextMeasurer& m) {
  // Drops modelroot and the current positions as well, which would otherwise point at discarded
  // records.
  tree = ModelTree{};
  tree.pool.assign(kPoolSize, ModelTerm{});
  for (const Preset& p : kPresets) {
    ModelTerm& r = tree.preset(p.slot);
    r.inuse = 1;
    r.text = p.text;
    r.font = p.font;
    r.plus = p.plus;
    const std::string_view text(p.text);
    switch (p.measure) {
      // Items c1 and c2 take the width of their letter alone, without the digit.
      case 1: r.textlen = m.textwidth(p.font, text.substr(0, 1)); break;
      case 2: r.textlen = m.textwidth(p.font, text) + 1; break;
      case 3: r.textlen = m.textwidth(fontitalic, text); break;
      default: r.textlen = m.textwidth(p.font, text); break;
    }
  }
}

ModelTerm* newterm() {
  // Takes the lowest free record and stops short of the presets, so a symbol item is never handed
  // out. Before inittermpool the pool is empty, and the caller gets null just as when it is full.
  for (int i = 0; i < kPresetFirst && i < static_cast<int>(tree.pool.size()); ++i) {
    ModelTerm& r = tree.pool[static_cast<size_t>(i)];
    if (!r.inuse) {
      r.inuse = 1;
      return &r;
    }
  }
  showmsg(kMsgTooBig);
  return nullptr;
}

void clearterm(ModelTerm* t) {
  t->prev = t->next = nullptr;
  t->sub.fill(nullptr);
  t->inuse = 0;
  t->varcode = 0;
  t->plus = 0;
  t->centering = 0;
  t->thold = 0;
  t->random = 0;
  t->level = 0;
  t->symbol = 0;
  t->text = nullptr;
  t->textlen = 0;
  t->rect = Rect{};
  t->plusrect = Rect{};
  t->font = fontnone;
}

void addterm(ModelTerm* head, int random) {
  const int t = mtype.modeltype;
  // The closing records are taken before head is filled, so head stays untouched if the pool runs
  // out at this point.
  ModelTerm* p = newterm();
  if (!p) return;
  ModelTerm* q = nullptr;
  // The row and the column effects stand side by side in the level-1 coefficients' equation.
  if (rowslot(t) == 1) {
    q = newterm();
    if (!q) return;
  }
  makehead(head, 1, 1);
  link(head, p);
  makeerror(p, roles.errsym[1], random, 1);
  if (q) {
    link(p, q);
    makeerror(q, roles.errsym[2], random, 2);
  }
  if (equationsoftype(t) >= 3) {
    ModelTerm* r = newterm();
    if (!r) return;
    head->sub[0] = r;
    addl2term(r, random);
    if (typespec(t).explore) {
      // Seven level-3 variables give 8 bytes, entry 0 set to 255 and the rest to 0.
      head->explore.assign(static_cast<size_t>(mdm.levels[2].nvar) + 1, 0);
      head->explore[0] = 255;
    }
  } else {
    head->sub[0] = nullptr;
  }
}

void addl2term(ModelTerm* head, int random) {
  const int t = mtype.modeltype;
  ModelTerm* p = newterm();
  if (!p) return;
  ModelTerm* q = nullptr;
  if (rowslot(t) == 2) {
    q = newterm();
    if (!q) return;
  }
  // The third equation takes the clusters above the rows and columns where the model has them,
  // else the third level slot.
  const bool abovecross = hasclusters(t);
  const int L = abovecross ? 3 : 2;
  makehead(head, L, L);
  link(head, p);
  makeerror(p, roles.errsym[static_cast<size_t>(L)], random, L);
  // Has to follow makeerror, which copies plus from the preset item.
  if (abovecross) p->plus = 1;
  if (q) {
    link(p, q);
    makeerror(q, roles.errsym[3], random, 2);
  }
  if (equationsoftype(t) >= 4) {
    ModelTerm* r = newterm();
    if (!r) return;
    head->sub[0] = r;
    addl3term(r, random);
    head->explore.clear();
  } else {
    head->sub[0] = nullptr;
  }
}

void addl3term(ModelTerm* head, int random) {
  // Set on each call, so after several equations are built this is the head made last.
  tree.cureq4 = head;
  ModelTerm* p = newterm();
  if (!p) return;
  makehead(head, 3, 3);
  head->explore.clear();
  link(head, p);
  makeerror(p, roles.errsym[3], random, 3);
}

// Each returns the lower chains of its records as well, so that no record of a four-level model
// stays taken once its equation is gone.
void freechain3(ModelTerm* t) { freechain(t, nullptr); }
void freechain2(ModelTerm* t) { freechain(t, freechain3); }
void freechain1(ModelTerm* t) { freechain(t, freechain2); }

// Gives each further category its own copy of the lower equations: with neqs 3, sub[0] is copied
// into sub[1] and sub[2]. The slots are overwritten without being freed, so earlier copies must go
// through freecategoryterms first.
void copycategoryterms() {
  if (!tree.modelroot) return;
  for (int c = 1; c < runsettings.neqs && c < kSubEquations; ++c)
    for (ModelTerm* t = tree.modelroot->next; t && t->varcode != 999; t = t->next)
      if (t->sub[0]) t->sub[static_cast<size_t>(c)] = copychain(t->sub[0]);
}

// Uses neqs to know which slots hold copies, so neqs must still have the value under which they
// were made. rebuild puts the old value back for this call.
void freecategoryterms() {
  if (!tree.modelroot) return;
  for (ModelTerm* t = tree.modelroot->next; t; t = t->next)
    for (int c = 1; c < runsettings.neqs && c < kSubEquations; ++c) {
      auto& s = t->sub[static_cast<size_t>(c)];
      if (s) {
        freechain1(s);
        s = nullptr;
      }
    }
}

void setsubscripts() {
  struct Row {
    int type;
    int mdmtype;  // -1: any (for VEQ2, VEQ3 and VEQ4: any code not listed)
    const char* levsubs;
    int coef[4];
    int err[4];
  };
  constexpr int k = 0;  // "keeps its previous value"
  static constexpr Row kRows[] = {
      {kVeq2, 1, "mj", {sympsi, symgamma, k, k}, {syme, symu, k, k}},
      {kVeq2, 2, "ti", {sympi, symbeta, k, k}, {syme, symr, k, k}},
      {kVeq2, 3, "mt", {sympi, symbeta, k, k}, {syme, symr, k, k}},
      {kVeq2, -1, "ij", {symbeta, symgamma, k, k}, {symr, symu, k, k}},
      {kVeq3, 1, "mij", {sympsi, sympi, symbeta, k}, {symepsilon, syme, symr, k}},
      {kVeq3, 2, "tij", {sympi, symbeta, symgamma, k}, {syme, symr, symu, k}},
      {kVeq3, 3, "mti", {sympsi, sympi, symbeta, k}, {symepsilon, syme, symr, k}},
      {kVeq3, -1, "ijk", {sympi, symbeta, symgamma, k}, {syme, symr, symu, k}},
      {kNokt, -1, "ti", {sympi, symbeta, k, k}, {symepsilon, symr, k, k}},
      {kNokt2, -1, "tij", {sympi, symbeta, symgamma, k}, {symepsilon, symr, symu, k}},
      {kZuk2, -1, "ijk", {sympi, symbeta, symgamma, k}, {syme, symb, symc, k}},
      {kZuk3, -1, "ijkl", {sympi, symbeta, symgamma, symdelta}, {syme, symb, symc, symd}},
      {kVeq4, 1, "mijk", {sympsi, sympi, symbeta, symgamma}, {symepsilon, syme, symr, symu}},
      {kVeq4, 2, "tijk", {sympi, symbeta, symgamma, symdelta}, {syme, symr, symu, symv}},
      {kVeq4, 3, "mtij", {sympsi, sympi, symbeta, symgamma}, {symepsilon, syme, symr, symu}},
      {kVeq4, -1, "ijkl", {sympi, symbeta, symgamma, symdelta}, {syme, symr, symu, symv}},
      {kVeqzuk, -1, "mijk", {sympsi, sympi, symbeta, symgamma}, {symepsilon, syme, symb, symc}},
  };
  // The first matching row wins, so within a family the rows with a listed code must stand before
  // its -1 row. Without a match, roles stays as it was.
  for (const Row& r : kRows) {
    if (r.type != mtype.modeltype || (r.mdmtype != -1 && r.mdmtype != mdm.mdmtype)) continue;
    roles.levsubs = r.levsubs;
    for (int i = 0; i < 4; ++i) {
      // A zero entry is skipped: VEQ2 with code 1 sets the first two coefficient and error symbols
      // and leaves the last two from before.
      if (r.coef[i]) roles.coefsym[static_cast<size_t>(i)] = r.coef[i];
      if (r.err[i]) roles.errsym[static_cast<size_t>(i)] = r.err[i];
    }
    return;
  }
}

int termsinuse() {
  int n = 0;
  // inuse is 0 or 1, so the sum is a count.
  for (int i = 0; i < kPresetFirst && i < static_cast<int>(tree.pool.size()); ++i) n += tree.pool[static_cast<size_t>(i)].inuse;
  return n;
}

}  // namespace wveq
