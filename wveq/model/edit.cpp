/*
 * Changes the model tree in answer to label menus and clicks on the drawn equations. A click on a
 * label selects it and gives its menu; the chosen command then links or removes a record in the
 * equation at the current position, and clicks on equations move that position. Equations are
 * chains of records in rising varcode order, reached through a sub slot of the owning record that
 * holds the first one. The cur and prev pointers of tree are shared by these steps, and fixcurrent
 * repairs them when the records they name are gone.
 */
#include "wveq/model/edit.h"

#include <cstring>

#include "wveq/model/commands.h"
#include "wveq/model/countmodel.h"
#include "wveq/model/measure.h"
#include "wveq/model/runsettings.h"
#include "wveq/model/shared.h"
#include "wveq/model/showmsg.h"

namespace wveq {

LabelState labstate;

namespace {

// Code 999 marks a random-effect record. It lies above the variables' codes, so order by code
// keeps the effects behind the predictors.
bool iserror(const ModelTerm* r) { return r->varcode == 999; }
bool iscrosstype() { return mtype.iscross; }
int type() { return mtype.modeltype; }

LevelVarList& list(int slot) { return mdm.levels[static_cast<size_t>(slot)]; }

// The name text of the selected label and its slot index in the list of slot.
const char* selname() {
  // The label's level is a zero-based slot: 0 is the level-1 list, 1 the level-2 list. An index
  // outside the list gives an empty name instead of a read past its end.
  const LabelItem* it = labstate.selitem;
  if (!it) return "";
  const LevelVarList& l = list(it->level);
  return static_cast<size_t>(it->name) < l.varnames.size() ? l.varnames[static_cast<size_t>(it->name)].c : "";
}
// Looks the label up by name, not by its stored index, so slot may be a list other than the
// label's own. The callers take a negative result as not found.
int indexin(int slot) { return findvar(list(slot).nvar, list(slot).varnames, selname()); }
const char* nameslot(int slot, int i) { return list(slot).varnames[static_cast<size_t>(i)].c; }

// Null without a model, and also when the level-1 equation has only its random effect left.
ModelTerm* firstterm() {
  ModelTerm* t = tree.modelroot ? tree.modelroot->next : nullptr;
  return t && !iserror(t) ? t : nullptr;
}

// Does nothing for a missing record or an index past its flags, so callers need not check a failed
// name lookup first.
void setexplore(ModelTerm* t, int idx, unsigned char v) {
  if (t && idx >= 0 && static_cast<size_t>(idx) < t->explore.size()) t->explore[static_cast<size_t>(idx)] = v;
}

// One flag per variable plus the intercept at 0. The popup menu reads them as 0 not chosen, 1
// chosen and 255 not on offer, which holds for the intercept and for a variable already in the
// equation.
void explorearray(ModelTerm* t, int slot) {
  t->explore.assign(static_cast<size_t>(list(slot).nvar) + 1, 0);
  t->explore[0] = 255;
}

// Looks at the stored modelcounts, not at a fresh count of the tree, so it depends on the count
// being stored again after an edit. It refuses at the limit itself: with ngammas equal to
// kMaxGammas no term is added.
bool gammalimit() {
  if (modelcounts.ngammas < kMaxGammas) return false;
  showmsg(kMsgTooManyGammas);
  return true;
}

// The record after which code goes in the chain from head (a.varcode < code < b.varcode, a
// missing b counting 1000), or null when there is no such place.
ModelTerm* placein(ModelTerm* head, int code) {
  // Both comparisons are strict, so a code already in the chain gets no place and a variable
  // cannot enter twice. In a chain 0, 3, 999 code 2 goes after 0 and code 5 after 3, while code 3
  // gives null, as does a code of 1000 or more.
  for (ModelTerm* a = head; a; a = a->next) {
    const int b = a->next ? a->next->varcode : 1000;
    if (a->varcode < code && code < b) return a;
  }
  return nullptr;
}

// a must not be null. The new record does not become a head this way, so no owner slot has to
// change.
void linkafter(ModelTerm* a, ModelTerm* n) {
  n->prev = a;
  n->next = a->next;
  if (a->next) a->next->prev = n;
  a->next = n;
}

// Does not touch an owner's sub slot: a caller that unlinks a head has to point that slot at the
// next record, and has to read r->next before the call, since both links are cleared.
void unlink(ModelTerm* r) {
  if (r->prev) r->prev->next = r->next;
  if (r->next) r->next->prev = r->prev;
  r->prev = r->next = nullptr;
}

// The record of the tree whose equation slot holds head, or null.
ModelTerm** ownerslot(const ModelTerm* head) {
  // Searches the three depths at which a sub slot can hold an equation: level-1 terms by category,
  // records of second equations and records of third ones. The result points at the slot itself,
  // so the caller can store a new head through it.
  for (ModelTerm* t = tree.modelroot ? tree.modelroot->next : nullptr; t; t = t->next)
    for (int c = 0; c < kSubEquations; ++c) {
      ModelTerm*& e2 = t->sub[static_cast<size_t>(c)];
      if (!e2) continue;
      if (e2 == head) return &e2;
      for (ModelTerm* r2 = e2; r2; r2 = r2->next) {
        if (!r2->sub[0]) continue;
        if (r2->sub[0] == head) return &r2->sub[0];
        for (ModelTerm* r3 = r2->sub[0]; r3; r3 = r3->next)
          if (r3->sub[0] == head) return &r3->sub[0];
      }
    }
  return nullptr;
}

// The owner of head among the records of the chain from chain (level-1 terms: their category
// slots below neqs; others: sub[0]).
ModelTerm** ownerin(ModelTerm* chain, const ModelTerm* head, bool categories) {
  for (ModelTerm* t = chain; t; t = t->next) {
    // A neqs of 0 still counts as one category, and the loop stops at the size of sub.
    const int n = categories ? std::max(1, runsettings.neqs) : 1;
    for (int c = 0; c < n && c < kSubEquations; ++c)
      if (t->sub[static_cast<size_t>(c)] == head) return &t->sub[static_cast<size_t>(c)];
  }
  return nullptr;
}

// Where code goes in the equation whose head is head: false when it has no place; else owner is
// null for an insertion in order, or the slot (among the records of ownerchain, their category
// slots when categories) that holds the head when code comes before it.
bool findplace(ModelTerm* head, int code, ModelTerm* ownerchain, bool categories, ModelTerm**& owner) {
  // A code below the head's gives true even when ownerin finds no slot; owner is then null, and
  // addtoequation refuses the term with a message. A code equal to the head's gives false.
  owner = nullptr;
  if (code >= head->varcode) return placein(head, code) != nullptr;
  owner = ownerin(ownerchain, head, categories);
  return true;
}

// n becomes the head of the equation whose head is old.
void makehead(ModelTerm* n, ModelTerm* old, ModelTerm** owner) {
  // plus is 0 on the first record of an equation and 1 on one that follows, so old changes to 1
  // here. owner must not be null: without the store through it the tree would still enter the
  // equation at old and miss n.
  n->plus = 0;
  n->prev = nullptr;
  n->next = old;
  old->plus = 1;
  old->prev = n;
  *owner = n;
}

// A fresh record for the selected label as a lower-equation term.
ModelTerm* newvarterm(int idx, int centering) {
  // text points into the variable list instead of holding a copy, so the names must outlive the
  // record. The intercept, index 0, gets text length 0 and no centering whatever was asked;
  // toggleunder tells it from other terms by that length.
  ModelTerm* n = newterm();
  if (!n) return nullptr;
  n->text = selname();
  n->font = fontnormal;
  n->interaction = 0;
  n->random = 0;
  n->varcode = idx;
  n->level = labstate.selitem->level;
  n->textlen = idx == 0 ? 0 : static_cast<int>(std::strlen(selname()));
  n->centering = idx == 0 ? 0 : centering;
  n->explore.clear();
  return n;
}

// Returns a record that was never linked, with its lower equations.
void discard(ModelTerm* n) {
  // The lower equations go first, while n still holds their head.
  if (n->sub[0]) freechain2(n->sub[0]);
  n->explore.clear();
  clearterm(n);
}

// Adds term n (code idx) to the equation whose head is head: inserted in order, or as the new
// head when it comes before the head. Returns 0 (n discarded) when it finds no place or no owner.
int addtoequation(ModelTerm*& head, ModelTerm* n, int idx, ModelTerm** owner, const char* noowner) {
  if (idx >= head->varcode) {
    ModelTerm* a = placein(head, idx);
    if (!a) {
      discard(n);
      return 0;
    }
    n->plus = 1;
    linkafter(a, n);
    return 1;
  }
  // Without the owner's slot the new head could not be reached from the tree, so n is given back
  // instead of linked.
  if (!owner) {
    discard(n);
    showmsg(noowner);
    return 0;
  }
  makehead(n, head, owner);
  // head is the caller's current position, so cureq2, cureq3 or cureq4 moves to the new head along
  // with the owner's slot.
  head = n;
  return 1;
}

bool inuse(const ModelTerm* t) { return t && t->inuse; }

// The chain a tier of randomoff/randomon works on.
ModelTerm* randomchain(int tier) {
  // Which chain holds a tier depends on the family: tier 2 is cureq2 itself where slot 2 belongs
  // to the second equation. With several categories the chain in use is found by comparing cureq2
  // with the slots of curterm from 1 on, and the equation below its head is taken; the first
  // category falls through to cureq3.
  const int t = type();
  if (tier == 1) return tree.cureq2;
  if (tier == 2) {
    if (equationofslot(t, 2) == 2) return tree.cureq2;
    if (typespec(t).categories && runsettings.neqs > 1 && tree.curterm) {
      for (int i = 1; i < runsettings.neqs && i < kSubEquations; ++i)
        if (tree.curterm->sub[static_cast<size_t>(i)] == tree.cureq2)
          return tree.curterm->sub[static_cast<size_t>(i)] ? tree.curterm->sub[static_cast<size_t>(i)]->sub[0] : nullptr;
      return tree.cureq3;
    }
    return tree.cureq3;
  }
  return iscrosstype() ? tree.cureq3 : tree.cureq4;
}

void setrandom(int tier, int symbol, bool byname, int on) {
  // Changes the first match and stops. byname compares the selected label's name and level and
  // ignores symbol. By symbol, switching on also asks that the record's level equal the tier,
  // while switching off takes the record at whatever level it has.
  for (ModelTerm* r = randomchain(tier); r; r = r->next) {
    bool match;
    if (byname)
      match = labstate.selitem && r->text && std::strcmp(r->text, selname()) == 0 && r->level == labstate.selitem->level;
    else
      match = r->symbol == symbol && (!on || r->level == tier);
    if (match) {
      r->random = on;
      return;
    }
  }
}

// Switches the random effects of the chain from head under the point: the error records, and in
// the cross-classified families also the predictor terms, whose random slope of the other
// classification ("(gamma + c) W") is drawn with its own rectangle.
bool toggleunder(ModelTerm* head, int x, int y) {
  // The intercept is left out by its text length of 0 and interactions by their flag. More than
  // one record can flip if their rectangles overlap at the point, and the model is marked as
  // changed only if one did.
  bool any = false;
  for (ModelTerm* r = head; r; r = r->next)
    if ((iserror(r) || (mtype.iscross && !r->interaction && r->textlen != 0)) && r->plusrect.contains(x, y)) {
      r->random = r->random ? 0 : 1;
      any = true;
    }
  if (any) docstate.savestate = 1;
  return any;
}

// Taken before the position moves: hiterr3 and hiterr4 compare the old head with the new one to
// tell a first click from a repeated one.
void saveprevious() {
  tree.prevterm = tree.curterm;
  tree.preveq2 = tree.cureq2;
  tree.preveq3 = tree.cureq3;
  tree.preveq4 = tree.cureq4;
}

}  // namespace

// Builds the smallest model for the chosen outcome: a root record for the outcome, the intercept
// and the level-1 random effect, with a lower equation per category. docstate.outcomeindex must be
// set before the call. The root goes into the tree only once all three records were obtained;
// otherwise the function returns before it enables a menu command.
void newmodel() {
  inittermpool(eqmeasurer());
  ModelTerm* r = newterm();
  ModelTerm* t = r ? newterm() : nullptr;
  ModelTerm* e = t ? newterm() : nullptr;
  if (!e) return;
  r->next = t;
  t->prev = r;
  t->next = e;
  e->prev = t;
  const int oi = docstate.outcomeindex;
  r->text = nameslot(0, oi);
  r->textlen = eqmeasurer().textwidth(fontnormal, r->text);
  // The root's code is the negative outcome index, below the intercept's 0. With outcome 5 the
  // chain reads -5, 0, 999, so addvar can find a place for the intercept again after it was
  // deleted.
  r->varcode = -oi;
  r->font = fontnormal;
  t->text = nameslot(0, 0);
  t->textlen = 0;
  t->varcode = 0;
  t->font = fontnormal;
  t->indicator = 1;
  t->level = 0;
  t->plus = 0;
  tree.modelroot = r;
  for (int c = 0; c < std::max(1, runsettings.neqs) && c < kSubEquations; ++c) {
    ModelTerm* h = newterm();
    if (!h) break;
    t->sub[static_cast<size_t>(c)] = h;
    addterm(h, 1);
  }
  if (!list(0).labelitems.empty()) list(0).labelitems[0].role = 1;
  if (typespec(type()).explore) explorearray(t, 1);
  // The position starts at the intercept and its first category's equations. As that equation is
  // current already, a first click on one of its random effects switches it.
  tree.curterm = tree.prevterm = t;
  tree.cureq2 = tree.preveq2 = t->sub[0];
  if (mtype.nlevels >= 3 && tree.cureq2) tree.cureq3 = tree.preveq3 = tree.cureq2->sub[0];
  if (mtype.nlevels == 4 && tree.cureq3) tree.cureq4 = tree.preveq4 = tree.cureq3->sub[0];
  // The level-1 random effect takes its text, width and font from the preset record of its symbol.
  // It is on from the start, and code 999 puts it at the end, where the loops over level-1 terms
  // stop.
  const ModelTerm& s = tree.preset(roles.errsym[0]);
  e->symbol = roles.errsym[0];
  e->random = 1;
  e->varcode = 999;
  e->plus = s.plus;
  e->text = s.text;
  e->textlen = s.textlen;
  e->font = s.font;
  menustate.enable(cmdbasic, true);
  menustate.enable(menuothersettings, true);
  menustate.enable(cmdrun, true);
}

// Finds the label under the point, selects it and lists the commands that fit it; a menu without
// items means there is nothing to show. The selection stays in labstate, which is how labelcommand
// knows the label. Modes 2 and 3 ask for the editing menus of levels 2 and 3, modes 102 and 103
// for their exploratory ones.
PopupMenu popupvarmenu(int mode, int x, int y) {
  PopupMenu m;
  const int lev = labstate.curlevel;
  if (docstate.outcomeindex == 0 && lev > 1) {
    showmsg(kMsgOutcomeFirst);
    return m;
  }
  if (lev < 1 || lev > mtype.nlevels) return m;
  LevelVarList& l = list(lev - 1);
  int last = l.nvar;
  // The level-1 list can hold labels beyond its variables: with nvar 4 and ncat 3, last becomes 6
  // for nonlinsub 1 and 5 for nonlinsub 2. The cap below keeps it inside labelitems.
  if (lev == 1 && runsettings.nonlinsub == 1) last += runsettings.ncat - 1;
  if (lev == 1 && runsettings.nonlinsub == 2) last += runsettings.ncat - 2;
  last = std::min(last, static_cast<int>(l.labelitems.size()) - 1);
  int hit = -1;
  // Starts at the scroll position, so labels scrolled off above cannot be hit.
  for (int i = l.labscrollpos; i <= last; ++i)
    if (l.labelitems[static_cast<size_t>(i)].rect.contains(x, y)) {
      hit = i;
      break;
    }
  if (hit < 0) return m;
  labstate.selindex = hit;
  labstate.selitem = &l.labelitems[static_cast<size_t>(hit)];
  LabelItem& it = *labstate.selitem;
  // The label stays selected although no menu comes up for it.
  if (it.role > 1) return m;
  const int t = type();
  auto add = [&](int cmd, const char* text) { m.items.push_back(PopupItem{cmd, text, true}); };
  // An id that the menu does not hold is passed over, so one list of ids serves menus with and
  // without the group-centering item.
  auto gray = [&](int cmd) {
    for (PopupItem& p : m.items)
      if (p.command == cmd) p.enabled = false;
  };
  const bool intercept = hit == 0;
  if (lev == 1) {
    m.name = iscrosstype() ? "ZUK2L1SelectMenu" : equationsoftype(t) == 4 ? "VEQ4_SelectMenuL1" : "L1SelectMenu";
    add(cmdoutcome, "Outcome variable");
    add(cmdaddl1, "add variable uncentered");
    add(cmdaddl1group, iscrosstype() ? "add variable cell centered" : "add variable group centered");
    add(cmdaddl1grand, "add variable grand centered");
    add(cmddell1, "Delete variable from model");
    // With no outcome yet a variable can only become the outcome, and the intercept, label 0, not
    // even that. Later a label outside the model can be added, the intercept just uncentered. One
    // in the model can be deleted, except a threshold or the outcome itself.
    if (docstate.outcomeindex == 0) {
      for (int c : {111, 112, 113, 114}) gray(c);
      if (intercept) gray(110);
    } else if (it.role == 0) {
      gray(114);
      if (intercept)
        for (int c : {112, 113, 110}) gray(c);
    } else {
      for (int c : {111, 112, 113, 110}) gray(c);
      if (it.thold || hit == docstate.outcomeindex) gray(114);
    }
    return m;
  }
  if ((lev == 2 && mode == 102) || (lev == 3 && mode == 103)) {
    m.name = "ExplorMenu";
    add(cmdexploreadd, "add");
    add(cmdexploredel, "delete");
    // Flags live in the record above the equation they are about: those of level 2 in the level-1
    // term, those of level 3 in the record of the second equation.
    const ModelTerm* holder = mode == 102 ? tree.curterm : tree.cureq2;
    // Before a coefficient of the screen is chosen "add" stays on and says so when it is used.
    if (!exploreholdershown(mode == 102 ? 2 : 3)) {
      gray(144);
      return m;
    }
    // 255 also stands in when the holder has no flag for this label, which grays both commands.
    int v = 255;
    if (holder && static_cast<size_t>(hit) < holder->explore.size()) v = holder->explore[static_cast<size_t>(hit)];
    if (v == 255 || v == 1) gray(143);
    if (v == 255 || v == 0) gray(144);
    return m;
  }
  // Asked of the equation at the current position, so the same label can be offered for adding in
  // one equation and for deleting in another.
  const bool ineq = varinequation() != 0;
  const std::string name = selname();
  if (lev == 2 && mode == 2) {
    if (typespec(t).interactions) {
      m.name = "ZUK2L2SelectMenu";
      add(cmdaddl2, "Add variable uncentered");
      add(cmdaddl2grand, "Add variable grand centered");
      add(cmdaddinteraction, "Add row/column interaction");
      add(cmddell2, "Delete variable from model");
      add(cmddelinteraction, "Delete row/column interaction");
    } else {
      const bool three = !mtype.iscross && mtype.nlevels == 3;
      m.name = three ? "L2SelectMenu3" : equationsoftype(t) == 4 ? "VEQ4_SelectMenuL2" : "L2SelectMenu";
      add(cmdaddl2, "add variable uncentered");
      if (!mtype.iscross && mtype.nlevels >= 3) add(cmdaddl2group, "add variable group centered");
      add(cmdaddl2grand, "add variable grand centered");
      add(cmddell2, "Delete variable from model");
    }
    if (ineq)
      for (int c : {115, 374, 116}) gray(c);
    else
      gray(117);
    // The intercept is recognised by its fixed name and is left without the centered commands.
    if (name == "INTRCPT2") {
      gray(374);
      gray(116);
    }
    if (typespec(t).interactions && !varininteraction()) gray(493);
    return m;
  }
  if (lev == 3 && mode == 3) {
    if (typespec(t).interactions) {
      m.name = "ZUK2L3SelectMenu";
      add(cmdaddl3, "Add variable uncentered");
      add(cmdaddl3grand, "Add variable grand centered");
      add(cmddell3, "Delete variable from model");
    } else {
      m.name = equationsoftype(t) == 4 ? "VEQ4_SelectMenuL3" : "L3SelectMenu";
      add(cmdaddl3, "add variable uncentered");
      if (!mtype.iscross && mtype.nlevels >= 4) add(cmdaddl3group, "add variable group centered");
      add(cmdaddl3grand, "add variable grand centered");
      add(cmddell3, "Delete variable from model");
    }
    if (ineq)
      for (int c : {375, 377, 376}) gray(c);
    else
      gray(378);
    if (name == "INTRCPT3") gray(377);
    return m;
  }
  if (lev == 4) {
    m.name = "L4SelectMenu";
    add(cmdaddl4, "add variable uncentered");
    add(cmdaddl4grand, "add variable grand centered");
    add(cmddell4, "Delete variable from model");
    if (ineq) {
      gray(491);
      gray(492);
    } else {
      gray(495);
    }
  }
  return m;
}

// Links a record for the selected label into the level-1 equation and builds the equations below
// it. The record is returned so that labelcommand can make it the current term; null means that
// the code had no place or that no record was to be had.
ModelTerm* addvar(int cmd) {
  if (!tree.modelroot || !labstate.selitem) return nullptr;
  const int centering = cmd == 112 ? 1 : cmd == 113 ? 2 : cmd == 183 ? 3 : 0;
  const int idx = indexin(0);
  if (idx < 0) return nullptr;
  ModelTerm* a = nullptr;
  // The search begins at the root, so a term can also go in front of the first one. In -5, 0, 3,
  // 999 index 2 goes after 0, while index 3 is there already and finds no place.
  for (ModelTerm* p = tree.modelroot; p && p->next && !iserror(p); p = p->next)
    if (p->varcode < idx && idx < p->next->varcode) {
      a = p;
      break;
    }
  if (!a) return nullptr;
  ModelTerm* n = newterm();
  if (!n) return nullptr;
  const LabelItem& it = *labstate.selitem;
  n->text = nameslot(0, idx);
  n->textlen = idx == 0 ? 0 : static_cast<int>(std::strlen(n->text));
  n->font = fontnormal;
  n->varcode = idx;
  n->level = it.level;
  n->thold = it.thold;
  n->indicator = it.indicator;
  n->centering = centering;
  n->interaction = 0;
  n->explore.clear();
  // A term that now comes first has no plus, and the one it pushed back gets one.
  if (a == tree.modelroot) {
    n->plus = 0;
    if (a->next) a->next->plus = 1;
  } else {
    n->plus = 1;
  }
  linkafter(a, n);
  // Set before the lower equations are built: if records run out, removel1var finds the half-built
  // term through the same label, frees the chains made so far and sets the role back to 0.
  labstate.selitem->role = 1;
  for (int c = 0; c < std::max(1, runsettings.neqs) && c < kSubEquations; ++c) {
    ModelTerm* h = newterm();
    if (!h) {
      removel1var();
      return nullptr;
    }
    n->sub[static_cast<size_t>(c)] = h;
    addterm(h, 0);
  }
  if (typespec(type()).explore) explorearray(n, 1);
  // A threshold does not become the current equation; the second and third positions stay on the
  // one chosen earlier.
  if (!n->thold) {
    tree.preveq2 = tree.cureq2;
    tree.cureq2 = n->sub[0];
    if (mtype.nlevels >= 3) {
      tree.preveq3 = tree.cureq3;
      tree.cureq3 = tree.cureq2 ? tree.cureq2->sub[0] : nullptr;
    }
  }
  // The first errsym[1] record is switched off, except for an indicator added by a command other
  // than 112. An r_e_model of 420 then switches the level-1 record of that symbol on, whatever the
  // first loop did.
  if (mtype.ismulti && tree.cureq2) {
    for (ModelTerm* r = tree.cureq2; r; r = r->next)
      if (r->symbol == roles.errsym[1] && !(n->indicator && cmd != 112)) {
        r->random = 0;
        break;
      }
    if (runsettings.r_e_model == 420)
      for (ModelTerm* r = tree.cureq2; r; r = r->next)
        if (r->level == 1 && r->symbol == roles.errsym[1]) {
          r->random = 1;
          break;
        }
  }
  return n;
}

// Adds the selected label to the second equation at the current position, with a new third
// equation below it in families that have one. labelcommand sends level-3 labels here too when the
// family keeps them in the second equation. Returns 1 when the term was added, 0 when the tree has
// no new term.
int addl2var(int cmd) {
  if (!tree.curterm || !labstate.selitem || !tree.cureq2) return 0;
  // With two levels this term is a fixed effect itself, so the limit applies here; with more
  // levels it is checked in addl3var and addl4var.
  if (mtype.nlevels < 3 && gammalimit()) return 0;
  const int t = type();
  const int lev = labstate.selitem->level;
  int idx = iscrosstype() ? indexin(lev) : indexin(1);
  if (idx < 0) return 0;
  // Variables of different lists can meet in one equation, so the slot goes into the code:
  // variable 3 of slot 1 becomes 103 and variable 3 of slot 2 becomes 203. The intercept keeps 0.
  if (iscrosstype() && idx != 0) idx += 100 * lev;
  // Where it goes, before any record is taken.
  ModelTerm** owner;
  if (!findplace(tree.cureq2, idx, tree.modelroot->next, true, owner)) return 0;
  // Once it is a term of the equation, the variable is no longer on offer for exploring.
  if (typespec(t).explore) setexplore(tree.curterm, idx, 255);
  ModelTerm* n = newvarterm(idx, cmd == 116 || cmd == 377 ? 2 : cmd == 374 ? 1 : 0);
  if (!n) return 0;
  n->sub[0] = nullptr;
  ModelTerm* oldeq3 = tree.cureq3;
  ModelTerm* oldeq4 = tree.cureq4;
  if (equationsoftype(t) >= 3) {
    ModelTerm* r = newterm();
    if (!r) {
      discard(n);
      return 0;
    }
    // Stored in n before addl2term fills it, so that discard can reach the lower equation if n
    // finds no place in the chain.
    n->sub[0] = r;
    addl2term(r, idx == 0 ? 1 : 0);
    if (typespec(t).explore) explorearray(n, 2);
    tree.cureq3 = n->sub[0];
  }
  if (!addtoequation(tree.cureq2, n, idx, owner, kMsgNoL2)) {
    // cureq3 names a record that was given back together with n, so the saved positions return
    // before fixcurrent checks them.
    tree.cureq3 = oldeq3;
    tree.cureq4 = oldeq4;
    fixcurrent();
    return 0;
  }
  labstate.selitem->role = 1;
  // Puts the position back on the head of the first category's equation.
  if (mtype.iscross && mtype.nlevels == 4) tree.cureq2 = tree.curterm->sub[0];
  return 1;
}

// Adds an interaction of the selected label with variable col of slot 2, as a term with no
// equation below it. Its code uses 400 where main effects use 100: variable 3 of slot 1 is 403
// beside its main effect 103. As placein refuses a code that is present, an equation takes one
// such term per variable, whichever col it has.
int addrowcolvar(int col) {
  if (!tree.curterm || !labstate.selitem || !tree.cureq2) return 0;
  if (mtype.nlevels < 3 && gammalimit()) return 0;
  const int lev = labstate.selitem->level;
  int idx = indexin(lev);
  if (idx < 0) return 0;
  if (idx != 0) idx += 400 * lev;
  ModelTerm** owner;
  if (!findplace(tree.cureq2, idx, tree.modelroot->next, true, owner)) return 0;
  ModelTerm* n = newvarterm(idx, 0);
  if (!n) return 0;
  n->interaction = 1;
  n->colindex = col;
  n->coltext = nameslot(2, col);
  n->sub[0] = nullptr;
  if (!addtoequation(tree.cureq2, n, idx, owner, kMsgNoL2)) return 0;
  labstate.selitem->role = 1;
  return 1;
}

// Works as addl2var does, one equation lower: the owner is sought in sub[0] of the records from
// cureq2, and the exploring flags are those of cureq2. With four equations the term gets a fourth
// one below it. Level-4 commands also arrive here when the family keeps slot 3 in the third
// equation.
int addl3var(int cmd) {
  if (!tree.cureq2 || !labstate.selitem || !tree.cureq3) return 0;
  if (gammalimit()) return 0;
  const int t = type();
  const int lev = labstate.selitem->level;
  int idx = iscrosstype() ? indexin(lev) : indexin(2);
  if (idx < 0) return 0;
  if (iscrosstype() && idx != 0) idx += 100 * lev;
  ModelTerm** owner;
  if (!findplace(tree.cureq3, idx, tree.cureq2, false, owner)) return 0;
  if (typespec(t).explore) setexplore(tree.cureq2, idx, 255);
  // Command 492 is the level-4 one that can be sent here. Command 376 gives centering 1 only with
  // four equations or more and otherwise falls through to 0.
  ModelTerm* n = newvarterm(idx, cmd == 377 || cmd == 492 ? 2 : (equationsoftype(t) >= 4 && cmd == 376) ? 1 : 0);
  if (!n) return 0;
  n->sub[0] = nullptr;
  ModelTerm* oldeq4 = tree.cureq4;
  if (equationsoftype(t) >= 4) {
    ModelTerm* r = newterm();
    if (!r) {
      discard(n);
      return 0;
    }
    n->sub[0] = r;
    addl3term(r, idx == 0 ? 1 : 0);
    tree.cureq4 = r;
  }
  if (!addtoequation(tree.cureq3, n, idx, owner, kMsgNoL3)) {
    tree.cureq4 = oldeq4;
    fixcurrent();
    return 0;
  }
  labstate.selitem->role = 1;
  return 1;
}

// Terms of the fourth equation have nothing below them. No current position moves before the term
// is linked, so a failure needs no positions put back.
int addl4var(int cmd) {
  if (!tree.cureq3 || !labstate.selitem || !tree.cureq4) return 0;
  if (gammalimit()) return 0;
  const int idx = indexin(3);
  if (idx < 0) return 0;
  ModelTerm** owner;
  if (!findplace(tree.cureq4, idx, tree.cureq3, false, owner)) return 0;
  ModelTerm* n = newvarterm(idx, cmd == 492 ? 2 : 0);
  if (!n) return 0;
  n->sub[0] = nullptr;
  if (!addtoequation(tree.cureq4, n, idx, owner, kMsgNoL4)) return 0;
  labstate.selitem->role = 1;
  return 1;
}

// Takes the selected label's term out of the level-1 equation together with the equations of its
// categories. A label that is not in the equation changes nothing, and the search stops at the
// random effect, which cannot be removed this way.
void removel1var() {
  if (!tree.modelroot || !labstate.selitem) return;
  const int idx = indexin(0);
  ModelTerm* r = tree.modelroot->next;
  while (r && !iserror(r) && r->varcode != idx) r = r->next;
  if (!r || iserror(r)) return;
  // Both values are read before unlink clears the links of r.
  const bool first = r->prev == tree.modelroot;
  ModelTerm* after = r->next;
  unlink(r);
  if (first && after) after->plus = 0;
  for (int c = 0; c < std::max(1, runsettings.neqs) && c < kSubEquations; ++c) {
    ModelTerm*& e = r->sub[static_cast<size_t>(c)];
    if (!e) continue;
    // cureq2 moves to the same category of the first remaining term before its chain is freed;
    // when no term remains it becomes null.
    if (e == tree.cureq2) {
      ModelTerm* f = firstterm();
      tree.cureq2 = f ? f->sub[static_cast<size_t>(c)] : nullptr;
    }
    freechain1(e);
    e = nullptr;
  }
  r->explore.clear();
  clearterm(r);
  labstate.selitem->role = 0;
  fixcurrent();
}

// Removes the selected label's term from the current equation that holds level L, counted from 1.
// The family decides which equation that is: level 3 can mean the second one and level 4 the
// third. Whether the equation may lose the term is settled before a record is unlinked.
void removevar(int L) {
  if (!tree.modelroot || !labstate.selitem) return;
  if (!tree.curterm) tree.curterm = firstterm();
  const int t = type();
  const bool cross = iscrosstype();
  int idx = indexin(L - 1);
  ModelTerm** chain;
  if (L == 2) {
    chain = &tree.cureq2;
    if (typespec(t).explore) setexplore(tree.curterm, idx, 0);
  } else if (L == 3) {
    if (equationofslot(t, 2) == 2) {
      chain = &tree.cureq2;
    } else {
      chain = &tree.cureq3;
      if (typespec(t).explore) setexplore(tree.cureq2, idx, 0);
    }
  } else {
    chain = equationofslot(t, 3) == 3 ? &tree.cureq3 : &tree.cureq4;
  }
  // Must give the same code as addl2var and addl3var gave the term, or the search below finds
  // nothing.
  if (cross && idx > 0) idx += 100 * labstate.selitem->level;
  ModelTerm* r = *chain;
  while (r && r->varcode != idx) r = r->next;
  if (idx < 0 || !r) {
    showmsg(kMsgCantFind);
    return;
  }
  // Removing the head is refused unless something stays: the next record must be a predictor or a
  // switched-on effect. A crossed family's second equation may have two effects behind the head,
  // so with the first off and the second on the head can go, while with both off it is refused.
  auto keeps = [](const ModelTerm* p) { return p && (!iserror(p) || p->random == 1); };
  if (r == *chain) {
    ModelTerm* n1 = r->next;
    ModelTerm* n2 = n1 ? n1->next : nullptr;
    bool ok;
    if (cross && L == 2)
      ok = n1 && n2 && (keeps(n1) || (iserror(n2) && n2->random == 1));
    else
      ok = keeps(n1);
    if (!ok) {
      showmsg(kMsgEverything);
      return;
    }
    // The slot is looked up while it still holds r. Both the slot and the current position must
    // then name n1, or they would keep a cleared record as the head of the equation.
    ModelTerm** owner = ownerslot(r);
    unlink(r);
    n1->plus = 0;
    n1->prev = nullptr;
    if (owner) *owner = n1;
    *chain = n1;
  } else {
    unlink(r);
  }
  // Equations below the term are freed before the term is cleared, since r->sub[0] is the way to
  // them.
  if (L == 2) {
    if (mtype.nlevels >= 3 && r->sub[0]) {
      freechain2(r->sub[0]);
      r->sub[0] = nullptr;
    }
    if (r == tree.cureq2) tree.cureq2 = tree.preveq2;
    // Keeps cureq3 below the record that cureq2 names now.
    if (mtype.iscross && mtype.nlevels == 4 && tree.cureq2) tree.cureq3 = tree.cureq2->sub[0];
  } else if (L == 3) {
    if (r == tree.cureq3) tree.cureq3 = tree.preveq3;
    if (equationsoftype(t) >= 4 && r->sub[0]) {
      freechain3(r->sub[0]);
      r->sub[0] = nullptr;
    }
  } else if (L == 4) {
    if (hasclusters(t) && r == tree.cureq3) tree.cureq3 = tree.preveq3;
    if (equationsoftype(t) >= 4 && r == tree.cureq4) tree.cureq4 = tree.preveq4;
  }
  r->explore.clear();
  clearterm(r);
  labstate.selitem->role = 0;
  fixcurrent();
}

// Looks for the interaction with column col behind the head, which is itself passed over. counted
// shows whether the label has another term: with 103 and 403 in the chain it reaches 2 and the
// role stays, while with 403 alone it is 1 and the role goes back to 0.
void removeinteraction(int col) {
  if (!tree.cureq2 || !labstate.selitem) return;
  const int L = labstate.selitem->level;
  const int idx = indexin(1);
  int counted = 0;
  for (ModelTerm* r = tree.cureq2->next; r; r = r->next) {
    if (r->varcode == idx + 100 * L) ++counted;
    if (r->varcode == idx + 400 * L) {
      ++counted;
      if (r->interaction && r->colindex == col) {
        unlink(r);
        clearterm(r);
        // The links of r are cleared, so the walk cannot go on from it.
        break;
      }
    }
  }
  if (counted < 2) labstate.selitem->role = 0;
}

void randomoff(int tier, int symbol, bool byname) { setrandom(tier, symbol, byname, 0); }
void randomon(int tier, int symbol, bool byname) { setrandom(tier, symbol, byname, 1); }

// lev is the zero-based slot, so 1 stands for level-2 labels. The level is compared as well as the
// code, because intercepts of different slots share code 0. Level-1 labels give 0; the popup menu
// judges those by their role.
int varinequation() {
  if (!labstate.selitem) return 0;
  const int lev = labstate.selitem->level;
  const int t = type();
  const ModelTerm* chain = nullptr;
  int idx;
  if (lev == 1) {
    chain = tree.cureq2;
    idx = indexin(1);
  } else if (lev == 2) {
    chain = equationofslot(t, 2) == 2 ? tree.cureq2 : tree.cureq3;
    idx = indexin(2);
  } else if (lev == 3) {
    chain = equationofslot(t, 3) == 3 ? tree.cureq3 : tree.cureq4;
    idx = indexin(3);
  } else {
    return 0;
  }
  if (iscrosstype() && idx > 0) idx += 100 * lev;
  for (; chain; chain = chain->next)
    if (chain->varcode == idx && chain->level == lev) return 1;
  return 0;
}

// Uses the codes of addrowcolvar, so it looks for 403 when variable 3 of slot 1 is selected.
int varininteraction() {
  if (!labstate.selitem) return 0;
  const int lev = labstate.selitem->level;
  if (lev != 1 && lev != 2) return 0;
  int idx = indexin(lev);
  if (idx > 0) idx += 400 * lev;
  for (const ModelTerm* r = tree.cureq2; r; r = r->next)
    if (r->varcode == idx && r->interaction) return 1;
  return 0;
}

// Compares texts, not symbols: a switched-on record counts when it carries the same text as the
// preset of slot, and records with symbol 0 are skipped.
int termnamein(const ModelTerm* head, int slot) {
  if (tree.pool.empty()) return 0;
  const char* want = tree.preset(slot).text;
  for (; head; head = head->next)
    if (head->symbol != 0 && head->random == 1 && head->text && want && std::strcmp(head->text, want) == 0) return 1;
  return 0;
}

// For level 2 the holder is curterm, and its second equation must have the errsym[1] effect on.
// For level 3 the holder is cureq2, found as a record of such an equation, and the equation below
// it must have errsym[2] on as well. One match among the category chains is enough.
bool exploreholdershown(int level) {
  if (!tree.modelroot) return false;
  for (int c = 0; c < std::max(1, runsettings.neqs) && c < kSubEquations; ++c)
    for (const ModelTerm* t = tree.modelroot->next; t && !iserror(t); t = t->next) {
      const ModelTerm* eq2 = t->sub[static_cast<size_t>(c)];
      if (!termnamein(eq2, roles.errsym[1])) continue;
      if (level == 2 && t == tree.curterm) return true;
      if (level == 3)
        for (const ModelTerm* r = eq2; r; r = r->next)
          if (!iserror(r) && r == tree.cureq2 && termnamein(r->sub[0], roles.errsym[2])) return true;
    }
  return false;
}

// Makes the level-1 term under the point current, with its first category's equations. When
// exploring, the third and fourth positions stay where they are. Returns 1 for a hit and 0 for
// none.
int hitterm(int x, int y, bool explore) {
  (void)explore;
  if (!tree.modelroot) return 0;
  for (ModelTerm* t = tree.modelroot->next; t && !iserror(t); t = t->next) {
    if (!t->rect.contains(x, y)) continue;
    tree.prevterm = tree.curterm;
    tree.preveq2 = tree.cureq2;
    tree.curterm = t;
    tree.cureq2 = t->sub[0];
    if (!explore && mtype.nlevels >= 3) {
      tree.preveq3 = tree.cureq3;
      tree.cureq3 = tree.cureq2 ? tree.cureq2->sub[0] : nullptr;
      if (equationsoftype(type()) >= 4) {
        tree.preveq4 = tree.cureq4;
        tree.cureq4 = tree.cureq3 ? tree.cureq3->sub[0] : nullptr;
      }
    }
    return 1;
  }
  return 0;
}

// When exploring, a single record of a second equation can be hit, and cureq2 then names that
// record instead of the head; exploreholdershown looks for it at level 3. Otherwise the head's
// rectangle decides and cureq2 names the head.
int hiterr2(int x, int y, bool explore) {
  if (!tree.modelroot) return 0;
  for (int i = 0; i < std::max(1, runsettings.neqs) && i < kSubEquations; ++i)
    for (ModelTerm* q = tree.modelroot->next; q && !iserror(q); q = q->next) {
      ModelTerm* h = q->sub[static_cast<size_t>(i)];
      if (!h) continue;
      if (explore) {
        for (ModelTerm* r = h; r; r = r->next)
          if (r->rect.contains(x, y)) {
            tree.prevterm = tree.curterm;
            tree.preveq2 = tree.cureq2;
            tree.cureq2 = r;
            tree.curterm = q;
            return 2;
          }
        continue;
      }
      if (!h->rect.contains(x, y)) continue;
      tree.prevterm = tree.curterm;
      tree.preveq2 = tree.cureq2;
      tree.cureq2 = h;
      tree.curterm = q;
      if (mtype.nlevels >= 3) {
        tree.preveq3 = tree.cureq3;
        tree.cureq3 = h->sub[0];
        if (equationsoftype(type()) >= 4) {
          tree.preveq4 = tree.cureq4;
          tree.cureq4 = tree.cureq3 ? tree.cureq3->sub[0] : nullptr;
        }
      }
      // A first click on an equation just makes it current; a click on the equation that was
      // current already also switches the random effects under the point. Such a click gets here
      // only through the head's rectangle, which therefore has to cover the effects.
      if (tree.cureq2 == tree.preveq2) toggleunder(h, x, y);
      return 2;
    }
  return 0;
}

// The head of a third equation sits in sub[0] of a second-equation record, so the search goes
// through the records of each category chain. A hit sets the path above the equation too, because
// addl3var looks for the owner slot among the records from cureq2.
int hiterr3(int x, int y) {
  if (!tree.modelroot || mtype.nlevels < 3) return 0;
  for (int i = 0; i < std::max(1, runsettings.neqs) && i < kSubEquations; ++i)
    for (ModelTerm* q = tree.modelroot->next; q && !iserror(q); q = q->next)
      for (ModelTerm* r = q->sub[static_cast<size_t>(i)]; r; r = r->next) {
        ModelTerm* h = r->sub[0];
        if (!h || !h->rect.contains(x, y)) continue;
        saveprevious();
        tree.cureq3 = h;
        tree.cureq2 = q->sub[static_cast<size_t>(i)];
        tree.curterm = q;
        if (equationsoftype(type()) >= 4) tree.cureq4 = h->sub[0];
        if (tree.cureq3 == tree.preveq3) toggleunder(h, x, y);
        // The level whose effects the third equation holds (ZUK3: the clusters, level 4).
        return slotofequation(type(), 3) + 1;
      }
  return 0;
}

// The same rule one tier deeper: the path above must follow the hit, since addl4var looks for the
// owner slot among the records from cureq3.
int hiterr4(int x, int y) {
  if (!tree.modelroot || mtype.nlevels < 4) return 0;
  for (int i = 0; i < std::max(1, runsettings.neqs) && i < kSubEquations; ++i)
    for (ModelTerm* q = tree.modelroot->next; q && !iserror(q); q = q->next)
      for (ModelTerm* r2 = q->sub[static_cast<size_t>(i)]; r2; r2 = r2->next)
        for (ModelTerm* n = r2->sub[0]; n; n = n->next) {
          ModelTerm* h = n->sub[0];
          if (!h || !h->rect.contains(x, y)) continue;
          saveprevious();
          tree.cureq4 = h;
          tree.cureq3 = r2->sub[0];
          tree.cureq2 = q->sub[static_cast<size_t>(i)];
          tree.curterm = q;
          if (tree.cureq4 == tree.preveq4) toggleunder(h, x, y);
          return 4;
        }
  return 0;
}

// Carries out a command on the selected label. Returns 1 to redraw, 0 when there is nothing to
// redraw and -1 for the interaction commands, which are left to the caller. The early returns
// leave the save state alone; what reaches the end marks the model as changed.
int labelcommand(int cmd) {
  const int t = type();
  int redraw = 1;
  switch (cmd) {
    case cmdoutcome: {
      if (!labstate.selitem) return 0;
      const int idx = indexin(0);
      if (idx < 0) return 0;
      auto& items = list(0).labelitems;
      // With an outcome already chosen the terms stay and just the root is rewritten, its code
      // again the negative index, while the old outcome's label becomes free. Otherwise newmodel
      // starts the tree and reads the index stored just before it.
      if (tree.modelroot && docstate.outcomeindex != 0) {
        items[static_cast<size_t>(docstate.outcomeindex)].role = 0;
        docstate.outcomeindex = idx;
        ModelTerm* r = tree.modelroot;
        r->varcode = -idx;
        r->text = nameslot(0, idx);
        r->textlen = eqmeasurer().textwidth(fontnormal, r->text);
      } else {
        docstate.outcomeindex = idx;
        newmodel();
      }
      labstate.selitem->role = 1;
      break;
    }
    case cmdaddl1:
    case cmdaddl1group:
    case cmdaddl1grand:
    case cmdaddl1double:
      // When addvar returns null the current term stays as it was.
      if (ModelTerm* n = addvar(cmd)) tree.curterm = n;
      freehypotheses(1);
      break;
    case cmddell1:
      removel1var();
      freehypotheses(1);
      break;
    case cmdaddl2:
    case cmdaddl2grand:
    case cmdaddl2group:
      redraw = addl2var(cmd);
      freehypotheses(1);
      break;
    case cmddell2:
      removevar(2);
      freehypotheses(2);
      break;
    case cmdexploreadd:
    case cmdexploredel:
      if (docstate.exploremode) {
        ModelTerm* holder = labstate.curlevel == 2 ? tree.curterm : labstate.curlevel == 3 ? tree.cureq2 : nullptr;
        if (!exploreholdershown(labstate.curlevel)) {
          showmsg(kMsgExploreChooseFirst);
          return 0;
        }
        // A label's index in its list is also the index of its flag. The graying in popupvarmenu
        // is what keeps a flag of 255 from being chosen and overwritten here.
        setexplore(holder, labstate.selindex, cmd == cmdexploreadd ? 1 : 0);
      }
      break;
    case cmdaddl3:
    case cmdaddl3group:
    case cmdaddl3grand:
      // Where the family keeps slot 2 in the second equation, a level-3 label goes through
      // addl2var, which puts the slot into the code; the level-4 commands below choose their
      // routine in the same way.
      if (equationofslot(t, 2) == 2) {
        redraw = addl2var(cmd);
        freehypotheses(2);
      } else {
        redraw = addl3var(cmd);
        freehypotheses(3);
      }
      break;
    case cmddell3:
      removevar(3);
      freehypotheses(3);
      break;
    case cmdaddinteraction:
    case cmddelinteraction:
      return -1;
    case cmdaddl4:
    case cmdaddl4grand:
      redraw = equationofslot(t, 3) == 3 ? addl3var(cmd) : addl4var(cmd);
      freehypotheses(4);
      break;
    case cmddell4:
      removevar(4);
      freehypotheses(4);
      break;
    default:
      return 0;
  }
  docstate.savestate = 1;
  return redraw;
}

// Has to run after records are cleared and before new ones are taken: a lost position is told by
// the inuse flag alone, so a record handed out again would pass as still valid.
void fixcurrent() {
  ModelTerm* f = firstterm();
  auto valid = [](ModelTerm*& p) {
    if (p && !inuse(p)) p = nullptr;
  };
  for (ModelTerm** p : {&tree.curterm, &tree.cureq2, &tree.cureq3, &tree.cureq4, &tree.prevterm, &tree.preveq2, &tree.preveq3, &tree.preveq4})
    valid(*p);
  // A record still in use may have moved to another chain only through these routines, so a
  // position in use is kept; a lost one falls back to the first term and its equations.
  if (!tree.curterm) tree.curterm = f;
  // Works from the top down, because a fallback is taken from the tier above it, and the prev
  // pointers come last since they copy the repaired current ones. cureq4 is filled in only for
  // hierarchical four-level families.
  if (!tree.cureq2 && tree.curterm) tree.cureq2 = tree.curterm->sub[0];
  if (!tree.cureq3 && tree.cureq2 && mtype.nlevels >= 3) tree.cureq3 = tree.cureq2->sub[0];
  if (!tree.cureq4 && tree.cureq3 && mtype.nlevels == 4 && !mtype.iscross) tree.cureq4 = tree.cureq3->sub[0];
  if (!tree.prevterm) tree.prevterm = tree.curterm;
  if (!tree.preveq2) tree.preveq2 = tree.cureq2;
  if (!tree.preveq3) tree.preveq3 = tree.cureq3;
  if (!tree.preveq4) tree.preveq4 = tree.cureq4;
}

}  // namespace wveq
