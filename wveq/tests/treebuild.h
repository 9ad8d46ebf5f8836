// Builds model trees for tests the way the model editor will: an outcome, level-1 terms with
// their lower equations, predictors in the lower equations, random effects switched on or off.
#pragma once
#include "wveq/model/runsettings.h"
#include "wveq/model/termpool.h"

namespace wveqtest {

using namespace wveq;

inline const char* slotname(int level, int v) {
  auto& names = mdm.levels[static_cast<size_t>(level)].varnames;
  return static_cast<size_t>(v) < names.size() ? names[static_cast<size_t>(v)].c : "";
}

// The outcome record (level-1 variable outcome) and the closing level-1 random effect.
inline ModelTerm* startmodel(int outcome) {
  inittermpool(FixedMeasurer());
  ModelTerm* root = newterm();
  root->varcode = -outcome;
  root->text = slotname(0, outcome);
  root->font = fontnormal;
  ModelTerm* err = newterm();
  err->varcode = 999;
  err->symbol = roles.errsym[0];
  err->random = 1;
  err->text = tree.preset(roles.errsym[0]).text;
  root->next = err;
  err->prev = root;
  tree.modelroot = root;
  return root;
}

// Inserts r into the chain of head before the first record with a larger varcode.
inline void insert(ModelTerm* head, ModelTerm* r) {
  ModelTerm* at = head;
  while (at->next && at->next->varcode < r->varcode) at = at->next;
  r->next = at->next;
  r->prev = at;
  if (at->next) at->next->prev = r;
  at->next = r;
  r->plus = 1;
}

// A level-1 term for variable v with its lower equation(s) for every category chain.
inline ModelTerm* addl1(int v, int random = 0) {
  ModelTerm* t = newterm();
  t->varcode = v;
  t->level = 0;
  t->text = slotname(0, v);
  t->textlen = v == 0 ? 0 : 8;
  insert(tree.modelroot, t);
  if (v == 0) t->plus = 0;
  for (int c = 0; c < runsettings.neqs; ++c) {
    ModelTerm* h = newterm();
    t->sub[static_cast<size_t>(c)] = h;
    addterm(h, random);
  }
  return t;
}

// A predictor of variable v in the lower equation that starts at head; it gets the equation of
// the next tier when the family has one below this tier (tier: 2 the equation under a level-1
// term, 3 the one under that).
inline ModelTerm* addpred(ModelTerm* head, int v, int tier) {
  ModelTerm* s = newterm();
  s->varcode = v;
  s->level = head->level;
  s->text = slotname(head->level, v % 100);
  insert(head, s);
  const int t = mtype.modeltype;
  if (tier == 2 && (t == kVeq3 || t == kNokt2 || t == kVeq4 || t == kZuk3 || t == kVeqzuk)) {
    s->sub[0] = newterm();
    addl2term(s->sub[0], 0);
  } else if (tier == 3 && t == kVeq4) {
    s->sub[0] = newterm();
    addl3term(s->sub[0], 0);
  }
  return s;
}

// Switches the random effect showing symbol in the chain of head.
inline void setrandom(ModelTerm* head, int symbol, int on) {
  for (ModelTerm* r = head; r; r = r->next)
    if (r->varcode == 999 && r->symbol == symbol) r->random = on;
}

}  // namespace wveqtest
