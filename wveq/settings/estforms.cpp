/*
 * Runs the estimation sub-dialogs as plain records over the global run settings, model tree and
 * variable lists. An open routine must come first: it fills the record and, except for the
 * weights, keeps what the close routine needs to tell whether something changed. The roles,
 * constraint groups and weights wait in the record until they are stored. The double-click dialogs
 * instead write their marks straight into the label items, so closing them only compares
 * snapshots. The list records and the stored lists are changed together and have to stay in step.
 */
#include "wveq/settings/estforms.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "wveq/model/countmodel.h"
#include "wveq/model/edit.h"
#include "wveq/model/family.h"
#include "wveq/model/modeltype.h"
#include "wveq/model/runsettings.h"
#include "wveq/model/showmsg.h"
#include "wveq/model/termpool.h"

namespace wveq {

namespace {

// The error term of an equation is no coefficient, so the loops below stop at it or skip it.
bool iserror(const ModelTerm* r) { return r->varcode == 999; }
bool isintercept(const ModelTerm* r) { return r->textlen == 0; }
std::string text(const ModelTerm* r) { return r->text ? r->text : ""; }
// The root is only a head node; the level-1 terms start at its successor. Null without a model.
const ModelTerm* firstl1() { return tree.modelroot ? tree.modelroot->next : nullptr; }

// The counts as the drawing of the current tree gives them (the previous count kept).
const ModelCounts& counts() {
  // Overwrites the global modelcounts, so the reference returned earlier shows the new figures
  // after another call.
  modelcounts = countmodel();
  return modelcounts;
}

int l1nvar() { return mdm.levels[0].nvar; }
// A missing label item gives 0, the same as a variable that has no role.
int role(int idx) {
  const LabelItem* it = level1item(idx);
  return it ? it->role : 0;
}

// Fixed notation with ten decimals: 0.000001 is shown as 0.0000010000, and anything much smaller
// reads back as zero.
std::string fmt10(double v) {
  char b[64];
  std::snprintf(b, sizeof b, "%.10lf", v);
  return b;
}

// The moves of a double-click between the two lists of level 1: the index of the shown name when
// it stands in the list it comes from, else -1.
int movable(const TwoLists& l, bool fromright, const std::string& name) {
  // Index 0 is refused along with a failed search. The callers hand the -1 to level1item and give
  // up when that returns null.
  const int idx = l.find(name);
  return idx >= 1 && l.inlist(idx, fromright) ? idx : -1;
}

}  // namespace

// ---- Snapshots.

SubDialogSnapshot takesnapshot() {
  // The marks are copied in label item order, so two snapshots can be compared element by element.
  SubDialogSnapshot s;
  for (const LabelItem& it : mdm.levels[0].labelitems) {
    s.varpred.push_back(it.varpred);
    s.delmark.push_back(it.delmark);
    s.plausmark.push_back(it.plausmark);
  }
  // Includes fishertype and mlf, which closevarpredform may set without any field having been
  // edited.
  const RunSettings& r = runsettings;
  s.plausvals = r.plausvals;
  s.heterol1var = r.heterol1var;
  s.nplausvals = r.nplausvals;
  s.numit = r.numit;
  s.macroit = r.macroit;
  s.fishertype = r.fishertype;
  s.mlf = r.mlf;
  s.stopval = r.stopval;
  s.stopmacro = r.stopmacro;
  return s;
}

// Only sets the flag, never clears it. A variable moved over and back leaves equal marks and
// counts as no change. The order of plausvals matters, though: taking 5 out of {3, 5, 7} and
// adding it again gives {3, 7, 5}, which is a change.
void markifchanged(const SubDialogSnapshot& before) {
  if (!(takesnapshot() == before)) docstate.savestate = 1;
}

// ---- Latent variable regression.

namespace {

// The random coefficients of the outcome side, in the order of the dialog's rows.
std::vector<CoefLabel> lvrlabels() {
  std::vector<CoefLabel> out;
  const ModelTerm* first = firstl1();
  if (!first) return out;
  // Without an intercept the numbering starts at 1, so that subscript 0 stays reserved for it.
  const int p0 = isintercept(first) ? 0 : 1;
  const int l1letter = mtype.modeltype == kVeq2 && mdm.mdmtype != 0 ? sympi : symbeta;
  for (int c = 0; c < runsettings.neqs && c < kSubEquations; ++c) {
    int p = p0;
    for (const ModelTerm* r = first; r && !iserror(r); r = r->next, ++p) {
      const ModelTerm* e = r->sub[static_cast<size_t>(c)];
      if (mtype.nlevels < 3) {
        // With two levels a coefficient is random when its own equation holds the level-2 error
        // term.
        if (termnamein(e, roles.errsym[1])) out.push_back({text(r) + ",", l1letter, std::to_string(p)});
        continue;
      }
      // From three levels on, the level-3 equation of each level-2 coefficient is searched for the
      // error instead. The subscript joins both positions: p = 1 and q = 0 give "10".
      int q = 0;
      for (const ModelTerm* s = e; s; s = s->next, ++q) {
        if (iserror(s)) continue;
        if (termnamein(s->sub[0], roles.errsym[2]))
          out.push_back({text(r) + "/" + text(s) + ",", symbeta, std::to_string(p) + std::to_string(q)});
      }
    }
  }
  return out;
}

}  // namespace

// Works out what the rows stand for: the occasions under an unrestricted variance, otherwise the
// random coefficients. The previous lvr and roles are kept first, for the comparison in
// closelvrform.
bool openlvrform(LvrForm& f) {
  f = LvrForm{};
  f.lvrbefore = runsettings.lvr;
  f.rolesbefore = runsettings.lvrroles;
  if (!tree.modelroot) return false;
  f.unrestricted = mtype.ismulti && runsettings.r_e_model == 420;
  if (f.unrestricted) {
    // At most 15 occasions pass, which is exactly the number of rows the dialog has.
    if (mdm.ntime >= 16) {
      showmsg(kMsgTooManyTimes);
      return false;
    }
    // Every level-1 term before the error must carry the name of an occasion; the first one that
    // does not ends the opening.
    const int last = mdm.ntime - 1;
    for (const ModelTerm* r = firstl1(); r && !iserror(r); r = r->next) {
      // The occasion names are kept trimmed, so the record's own text is compared with them.
      if (findvar(last, mdm.occnames, text(r).c_str()) < 0) {
        showmsg(kMsgOnlyIndicators);
        return false;
      }
    }
    f.n = mdm.ntime;
    for (int k = 0; k < f.n; ++k) f.labels.push_back({mdm.occnames[static_cast<size_t>(k)].c, 0, ""});
  } else {
    const ModelCounts& n = counts();
    f.n = mtype.nlevels >= 3 ? n.nl2random : n.nl1random;
    if (f.n > kLvrRows) {
      showmsg(kMsgTauTooBig);
      return false;
    }
    if (f.n < 1) {
      showmsg(kMsgNoTau);
      return false;
    }
    f.labels = lvrlabels();
  }
  // Stored roles are matched to rows by position alone, not by coefficient name.
  for (int k = 0; k < f.n && k < kLvrRows; ++k) f.roles[static_cast<size_t>(k)] = runsettings.lvrroles[static_cast<size_t>(k)];
  return true;
}

void closelvrform(const LvrForm& f, bool ok) {
  // This local name hides the global roles that lvrlabels reads; here it is the stored array of
  // row roles.
  auto& roles = runsettings.lvrroles;
  const int rows = std::min(f.n, kLvrRows);
  if (ok) {
    int last;
    if (f.unrestricted)
      last = f.n - 1;
    else
      last = mtype.nlevels >= 3 ? mdm.levels[1].nvar : l1nvar();
    // Wipes entries beyond the current rows too, which a larger model may have left behind, before
    // the rows are written. With 6 variables at the level in question, entries 0 to 6 are cleared.
    for (int i = 0; i <= last && i < static_cast<int>(roles.size()); ++i) roles[static_cast<size_t>(i)] = 0;
    for (int k = 0; k < rows; ++k) roles[static_cast<size_t>(k)] = f.roles[static_cast<size_t>(k)];
  }
  // Derived again from the visible rows even on Cancel: a single "Outcome" or "Predictor" switches
  // it on, all "Ignore" switches it off.
  runsettings.lvr = 0;
  for (int k = 0; k < rows; ++k)
    if (roles[static_cast<size_t>(k)] != 0) runsettings.lvr = 1;
  if (runsettings.lvr != f.lvrbefore || roles != f.rolesbefore) docstate.savestate = 1;
}

// ---- Constrain gammas.

void openconstrainform(ConstrainForm& f) {
  f = ConstrainForm{};
  RunSettings& s = runsettings;
  const ModelCounts& n = counts();
  const int ng = std::max(n.ngammas, 0);
  // The groups belong to fixed effects by position only. Once the number of effects has changed,
  // the old entries would constrain the wrong ones, so all start again at 0.
  if (s.constrain.empty() || n.ngammas != n.prevngammas || static_cast<int>(s.constrain.size()) != ng)
    s.constrain.assign(static_cast<size_t>(ng), 0);
  f.before = s.nconstraints;
  // Effects past this limit still get a labelled line, but their field stays -1 and they cannot be
  // edited.
  const int nfields = std::min(ng, kMaxConstrainFields);
  const ModelTerm* first = firstl1();
  if (!first) return;
  // Letters by indentation: level-1 coefficient, level-2 coefficient and, with three or more
  // levels, level-3 coefficient. The fixed effects take the last one in use.
  int letters[3];
  if (mtype.nlevels >= 3) {
    letters[0] = sympi, letters[1] = symbeta, letters[2] = symgamma;
  } else if (mdm.mdmtype == 0) {
    letters[0] = symbeta, letters[1] = symgamma, letters[2] = 0;
  } else {
    letters[0] = sympi, letters[1] = symbeta, letters[2] = 0;
  }
  int g = 0;
  // The counter g moves on for each fixed effect, even one without an edit field, because it is
  // also the index into constrain. The tree must therefore be walked in the order of the fixed
  // effects.
  auto line = [&](int indent, const std::string& name, int letter, const std::string& sub, bool field) {
    ConstrainLine l;
    l.indent = indent;
    l.label = {name, letter, sub};
    if (field && g < nfields) l.field = g;
    if (field) ++g;
    f.lines.push_back(l);
  };
  const int neqs = s.neqs;
  for (int m = 1; m <= neqs && m <= kSubEquations; ++m) {
    const std::string cat = neqs > 1 ? "(" + std::to_string(m) + ")" : "";
    if (neqs > 1) {
      ConstrainLine h;
      h.bold = true;
      h.label.name = "For Category " + std::to_string(m);
      f.lines.push_back(h);
    }
    int sidx = isintercept(first) ? 0 : 1;
    // Thresholds are labelled from (2) upwards.
    int th = 2;
    for (const ModelTerm* r = first; r && !iserror(r) && r->next; r = r->next, ++sidx) {
      const bool thold = r->thold != 0;
      const std::string ss = std::to_string(sidx);
      const std::string thsub = "(" + std::to_string(th) + ")";
      line(1, text(r) + (isintercept(r) || thold ? ", " : " slope, "), letters[0], (thold ? "0" + thsub : ss) + cat, false);
      // Counted only for terms that are not errors, so an error term leaves no gap in the
      // subscripts.
      int k = 0;
      for (const ModelTerm* q = r->sub[static_cast<size_t>(m - 1)]; q; q = q->next) {
        if (iserror(q)) continue;
        // Subscripts grow by one digit per level: term 1, its coefficient 0 and that one's effect
        // 2 read "102".
        const std::string sub2 = thold ? "00" + thsub : ss + std::to_string(k);
        if (mtype.nlevels < 3) {
          line(2, text(q) + ", ", letters[1], sub2 + cat, true);
        } else {
          line(2, text(q) + ", ", letters[1], sub2 + cat, false);
          int j = 0;
          for (const ModelTerm* u = q->sub[0]; u; u = u->next) {
            if (iserror(u)) continue;
            line(3, text(u) + ", ", letters[2], (thold ? "000" + thsub : sub2 + std::to_string(j)) + cat, true);
            ++j;
          }
        }
        ++k;
      }
      if (thold) ++th;
    }
  }
  f.fields.assign(static_cast<size_t>(nfields), "0");
  for (int i = 0; i < nfields && i < static_cast<int>(s.constrain.size()); ++i) f.fields[static_cast<size_t>(i)] = std::to_string(s.constrain[static_cast<size_t>(i)]);
}

void closeconstrainform(const ConstrainForm& f, bool ok) {
  RunSettings& s = runsettings;
  if (ok) {
    // Text that does not start with a number becomes 0, meaning no constraint; "2x" is read as 2.
    for (size_t g = 0; g < f.fields.size() && g < s.constrain.size(); ++g) s.constrain[g] = std::atoi(f.fields[g].substr(0, 40).c_str());
    docstate.savestate = 1;
  }
  // An empty array stands for "no constraints". The zeros put in by openconstrainform are dropped
  // here again if nothing was entered, on Cancel as well.
  if (std::all_of(s.constrain.begin(), s.constrain.end(), [](int v) { return v == 0; })) s.constrain.clear();
  s.nconstraints = countconstraints();
  // Compares the number of constraints, not the groups themselves. When it differs, the matrices
  // of all hypotheses are emptied and the column selection returns to the first.
  if (s.nconstraints != f.before) {
    s.glhcolumn = 0;
    for (Hypothesis& h : s.hypotheses) {
      h.matrix.clear();
      h.nrows = 0;
    }
  }
}

// ---- Predictors of the level-1 variance.

void openvarpredform(VarPredForm& f, bool hetsigma) {
  f = VarPredForm{};
  f.hetsigma = hetsigma;
  f.before = takesnapshot();
  const RunSettings& s = runsettings;
  f.microit = std::to_string(s.numit);
  f.macroit = std::to_string(s.macroit);
  f.stopmicro = fmt10(s.stopval);
  f.stopmacro = fmt10(s.stopmacro);
  for (int i = 1; i <= l1nvar(); ++i) {
    // The outcome is left out of both lists.
    if (i == docstate.outcomeindex) continue;
    const LabelItem* it = level1item(i);
    (it && it->varpred == 1 ? f.lists.right : f.lists.left).push_back(i);
  }
}

// Takes effect at once, not at OK. List, mark and counter change together, so heterol1var remains
// the number of marked predictors: from 2, a move back to the left gives 1.
void varpredmove(VarPredForm& f, bool fromright, const std::string& name) {
  const int idx = movable(f.lists, fromright, name);
  LabelItem* it = level1item(idx);
  if (!it) return;
  f.lists.move(idx, fromright);
  it->varpred = fromright ? 0 : 1;
  runsettings.heterol1var += fromright ? -1 : 1;
}

void closevarpredform(const VarPredForm& f, bool ok) {
  RunSettings& s = runsettings;
  // Cancel drops only the typed iteration fields; predictors already moved stay as they are.
  if (f.hetsigma && ok) {
    s.numit = std::atoi(f.microit.c_str());
    s.macroit = std::atoi(f.macroit.c_str());
    s.stopmacro = std::atof(f.stopmacro.substr(0, 64).c_str());
    s.stopval = std::atof(f.stopmicro.substr(0, 64).c_str());
    if (s.heterol1var != 0) {
      s.fishertype = 1;
      s.mlf = 1;
    }
  }
  // Tested without regard to ok, since the moves that brought in the predictors are already in
  // force.
  if (!f.hetsigma && s.heterol1var != 0) s.mlf = 1;
  // Has to come last, so that the settings stored above enter the comparison.
  markifchanged(f.before);
}

// ---- Plausible values.

namespace {

void fillplausleft(PlausForm& f) {
  f.lists.left.clear();
  for (int i = 1; i <= l1nvar(); ++i) {
    const LabelItem* it = level1item(i);
    // Candidates are variables without a role in the model that are not yet marked as plausible
    // values.
    if (it && it->role == 0 && it->plausmark == 0) f.lists.left.push_back(i);
  }
}

}  // namespace

void openplausform(PlausForm& f) {
  f = PlausForm{};
  f.before = takesnapshot();
  RunSettings& s = runsettings;
  // The first entry is the variable that stands in the model for the whole set. If it has lost its
  // role there, as when variable 4 of {4, 5, 6} was taken out, the set has no anchor and is
  // discarded with its marks.
  if (s.plausvals.empty() || role(s.plausvals.front()) == 0) {
    for (int i = 1; i <= l1nvar(); ++i)
      if (LabelItem* it = level1item(i)) it->plausmark = 0;
    s.nplausvals = 0;
    s.plausvals.clear();
  }
  f.combo.push_back(0);
  for (int i = 1; i <= l1nvar(); ++i)
    if (role(i) == 1) f.combo.push_back(i);
  fillplausleft(f);
  if (!s.plausvals.empty()) {
    f.initial = s.plausvals.front();
    f.lists.right = s.plausvals;
  }
}

void plauschoose(PlausForm& f, int var) {
  RunSettings& s = runsettings;
  if (var == 0) {
    for (int v : s.plausvals)
      if (LabelItem* it = level1item(v)) it->plausmark = 0;
    // Goes over every level-1 variable as well, so that no mark survives outside the list. The
    // left list is rebuilt afterwards because it is filled from these marks.
    for (int i = 1; i <= l1nvar(); ++i)
      if (LabelItem* it = level1item(i)) it->plausmark = 0;
    s.plausvals.clear();
    s.nplausvals = 0;
    f.lists.right.clear();
    fillplausleft(f);
    f.initial = 0;
    return;
  }
  LabelItem* it = level1item(var);
  if (!it) return;
  if (!s.plausvals.empty()) {
    // Also met when the current initial variable is chosen again; nothing changes then.
    if (it->plausmark == 1) {
      showmsg(kMsgAlreadyPlaus);
      return;
    }
    // The new variable takes the place of the old at the front, and the other plausible values
    // stay. The left list needs no refill: the combo box offers variables with role 1, the left
    // list those with role 0.
    if (LabelItem* old = level1item(s.plausvals.front())) old->plausmark = 0;
    s.plausvals.front() = var;
    it->plausmark = 1;
    if (f.lists.right.empty())
      f.lists.right.push_back(var);
    else
      f.lists.right.front() = var;
  } else {
    s.plausvals = {var};
    it->plausmark = 1;
    s.nplausvals = 1;
    f.lists.right.push_back(var);
  }
  f.initial = var;
}

void plausmove(PlausForm& f, bool fromright, const std::string& name) {
  RunSettings& s = runsettings;
  if (s.plausvals.empty()) {
    showmsg(kMsgInitialFirst);
    return;
  }
  const int idx = movable(f.lists, fromright, name);
  LabelItem* it = level1item(idx);
  if (!it) return;
  if (!fromright) {
    it->plausmark = 1;
    s.plausvals.push_back(idx);
    ++s.nplausvals;
  } else {
    // The front entry can only be replaced or removed through the combo box, since the other
    // entries depend on it.
    if (idx == s.plausvals.front()) {
      showmsg(kMsgInitialStays);
      return;
    }
    // The right list mirrors plausvals, so a variable found there is found here too; erasing the
    // end iterator would be undefined.
    s.plausvals.erase(std::find(s.plausvals.begin(), s.plausvals.end(), idx));
    it->plausmark = 0;
    --s.nplausvals;
  }
  f.lists.move(idx, fromright);
}

void closeplausform(const PlausForm& f) { markifchanged(f.before); }

// ---- Level-1 deletion.

void opendeletionform(DeletionForm& f) {
  f = DeletionForm{};
  f.before = takesnapshot();
  for (int i = 1; i <= l1nvar(); ++i) {
    const LabelItem* it = level1item(i);
    (it && it->delmark == 1 ? f.lists.right : f.lists.left).push_back(i);
  }
}

// Needs no counter: the mark on the label item is the whole setting.
void deletionmove(DeletionForm& f, bool fromright, const std::string& name) {
  const int idx = movable(f.lists, fromright, name);
  LabelItem* it = level1item(idx);
  if (!it) return;
  f.lists.move(idx, fromright);
  it->delmark = fromright ? 0 : 1;
}

void closedeletionform(const DeletionForm& f) { markifchanged(f.before); }

// ---- Weighting.

namespace {

// Index 0 means no weight, and an index outside the list is shown the same way.
std::string weightname(int level, int idx) {
  const LevelVarList& s = mdm.levels[static_cast<size_t>(level)];
  return idx > 0 && idx < s.nnames ? s.name(idx) : kNoWeight;
}

int weightindex(int level, const std::string& shown) {
  if (shown.empty() || shown == kNoWeight) return 0;
  const LevelVarList& s = mdm.levels[static_cast<size_t>(level)];
  // A name that is not found is stored as 0, no weight, instead of a negative index.
  return std::max(findvar(s.nvar, s.varnames, shown.c_str()), 0);
}

}  // namespace

int weighttemplate() {
  switch (mtype.modeltype) {
    case kVeq2: return 2562;
    case kVeq3: return 2564;
    case kZuk2: return 2632;
    case kZuk3: return mdm.designflag ? 2643 : 0;
    default: return 0;
  }
}

bool openweightform(WeightForm& f) {
  f = WeightForm{};
  f.templ = weighttemplate();
  if (f.templ == 0 || !mdm.loaded) return false;
  const RunSettings& s = runsettings;
  f.hasknown = mtype.ishier;
  f.has3 = mtype.ishier && mtype.nlevels >= 3;
  f.hasclus = f.templ == 2643;
  // Lists a family does not have leave their text empty, which weightindex turns into 0.
  if (f.hasknown) f.known = weightname(0, s.varianceknown);
  f.w1 = weightname(0, s.level1weight);
  f.w2 = weightname(1, s.level2weight);
  if (f.has3) f.w3 = weightname(2, s.level3weight);
  if (f.hasclus) f.w4 = weightname(3, s.level4weight);
  f.caption2 = mtype.iscross ? "Row-level Weight" : "Level-2 Weight";
  return true;
}

void applyweightform(const WeightForm& f) {
  RunSettings& s = runsettings;
  bool changed = false;
  // Assigns every value but remembers whether one differed, so OK without an edit does not mark
  // the model unsaved.
  auto set = [&](auto& member, auto value) {
    if (member != value) changed = true;
    member = value;
  };
  if (mtype.ishier) {
    // A known variance fixes sigma-squared at 1.0. Without one, a linear outcome gets 0.0 and
    // other outcomes keep 1.0.
    const int known = weightindex(0, f.known);
    set(s.varianceknown, known);
    set(s.fixsigma2, known != 0 ? 1.0 : outcomefamily(s).linear() ? 0.0 : 1.0);
  } else if (weighttemplate() == 0) {
    return;
  }
  set(s.level1weight, weightindex(0, f.w1));
  set(s.level2weight, weightindex(1, f.w2));
  if (mtype.ishier && mtype.nlevels >= 3) set(s.level3weight, weightindex(2, f.w3));
  if (mtype.nlevels == 4) set(s.level4weight, weightindex(3, f.w4));
  if (changed) docstate.savestate = 1;
}

}  // namespace wveq
