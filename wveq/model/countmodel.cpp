#include "wveq/model/countmodel.h"

#include "wveq/model/runsettings.h"
#include "wveq/model/termpool.h"

namespace wveq {

ModelCounts modelcounts;

namespace {

bool iserror(const ModelTerm* r) { return r->varcode == 999; }

// The records of a chain that are not random-effect records.
int terms(const ModelTerm* e) {
  int n = 0;
  for (; e; e = e->next) n += iserror(e) ? 0 : 1;
  return n;
}

// Whether chain e holds a switched-on random effect showing sym.
bool randomon(const ModelTerm* e, int sym) {
  for (; e; e = e->next)
    if (iserror(e) && e->symbol == sym && e->random) return true;
  return false;
}

// Calls f with the lower equation of every level-1 term in every category chain; a threshold
// counts as one fixed effect, once.
template <class F>
void eachequation(ModelCounts& n, int neqs, F f) {
  for (int c = 0; c < neqs; ++c)
    for (const ModelTerm* q = tree.modelroot->next; q && !iserror(q); q = q->next) {
      if (q->thold) {
        if (c == 0) ++n.ngammas;
        continue;
      }
      f(q->sub[static_cast<size_t>(c)]);
    }
}

}  // namespace

ModelCounts countmodel() {
  ModelCounts n;
  n.prevngammas = modelcounts.prevngammas;
  if (!tree.modelroot) return n;
  const int t = mtype.modeltype;
  const int L = mtype.nlevels;
  const int neqs = runsettings.neqs;
  auto level1 = [&](auto f) {
    for (ModelTerm* q = tree.modelroot->next; q && !iserror(q); q = q->next) f(q);
  };
  int l1 = 0;
  level1([&](ModelTerm* q) { l1 += q->thold ? 0 : 1; });
  n.nl1coefs = neqs * l1;
  n.nl1random = n.nl1coefs;

  if (mtype.iscross) {
    // Row-and-column equations: under the level-1 terms (ZUK2, ZUK3) or under the records of the
    // level-2 equations (VEQZUK); ZUK3's row-and-column terms each have a cluster equation.
    const bool underlevel1 = rowslot(t) == 1;
    const bool clusters = hasclusters(t);
    auto rowcol = [&](const ModelTerm* e) {
      for (const ModelTerm* r = e; r; r = r->next) {
        if (!iserror(r)) {
          if (clusters)
            n.ngammas += terms(r->sub[0]);  // its cluster equation's deltas
          else
            ++n.ngammas;
          if (clusters) n.nl3coefs += terms(r->sub[0]);
          continue;
        }
        if (r->symbol == roles.errsym[1] && underlevel1) {
          ++n.nl1coefs;
          n.nl1random += r->random;
        } else if (r->symbol == roles.errsym[2] && underlevel1) {
          ++n.nl2coefs;
          n.nl2random += r->random;
        } else if (!underlevel1 && r->symbol == roles.errsym[2]) {
          ++n.nl1coefs;
          n.nl1random += r->random;
        } else if (!underlevel1 && r->symbol == roles.errsym[3]) {
          ++n.nl2coefs;
          n.nl2random += r->random;
        }
      }
    };
    if (underlevel1) {
      // The level-1 coefficients are counted by their row and column effects here.
      n.nl1coefs = n.nl1random = 0;
    }
    eachequation(n, neqs, [&](const ModelTerm* e) {
      if (underlevel1) {
        rowcol(e);
        return;
      }
      if (!randomon(e, roles.errsym[1])) --n.nl1random;
      for (const ModelTerm* s = e; s; s = s->next) {
        if (iserror(s)) continue;
        ++n.nl2coefs;
        rowcol(s->sub[0]);
      }
    });
    n.nl2random = 0;
    if (clusters) n.nl3coefs = 0;
    return n;
  }

  // Hierarchical and multivariate families.
  eachequation(n, neqs, [&](const ModelTerm* e) {
    if (!mtype.ismulti && !randomon(e, roles.errsym[1])) --n.nl1random;
    const int k = terms(e);
    n.nl2coefs += k;
    if (L == 2) n.ngammas += k;
    if (L < 3) return;
    for (const ModelTerm* s = e; s; s = s->next) {
      if (iserror(s)) continue;
      const ModelTerm* e3 = s->sub[0];
      if (randomon(e3, roles.errsym[2])) ++n.nl2random;
      const int k3 = terms(e3);
      if (L == 3) n.ngammas += k3;
      if (L < 4) continue;
      n.nl3coefs += k3;
      for (const ModelTerm* r = e3; r; r = r->next) {
        if (iserror(r)) continue;
        if (randomon(r->sub[0], roles.errsym[3])) ++n.nl3random;
        n.ngammas += terms(r->sub[0]);
      }
    }
  });
  return n;
}

}  // namespace wveq
