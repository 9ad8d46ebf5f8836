/*
 * Moves the equation graphing dialog's choices between the form and the shared graphspec: opening
 * fills the form from the spec, and a selection change writes the spec back. Entry 0 of a variable
 * box is "(not chosen)", so selection n stands for index n - 1, and -1 in the spec means no
 * variable. OK reads the typed fields, checks the request and starts the curves, l1curves for a
 * model graph and datacurves for a level-1 graph. The spec is changed while the dialog is still
 * open, so it does not wait for OK.
 */
#include "wveq/graphs/eqgraphform.h"

#include <cstdio>
#include <cstdlib>

#include "wveq/graphs/curves.h"
#include "wveq/graphs/graphspec.h"
#include "wveq/model/mdmheader.h"
#include "wveq/model/modeltype.h"
#include "wveq/model/shared.h"
#include "wveq/model/showmsg.h"

namespace wveq {

namespace {

// Negative numbers become 0, so the cast cannot turn them into huge sizes.
size_t sz(int n) { return n > 0 ? static_cast<size_t>(n) : 0; }

// Null for a level or index out of range, and for a level whose records are empty. Callers then
// take the variable as not dichotomous and without a transformation.
const GraphVariable* recof(int level, int var) {
  if (level < 0 || level > 3 || var < 0) return nullptr;
  const auto& v = graphdata.varrecs[sz(level)];
  return sz(var) < v.size() ? &v[sz(var)] : nullptr;
}

std::vector<std::string> graphnames(int level) {
  std::vector<std::string> out{kNotChosen};
  // Both limits are needed: the name list keeps one blank entry even when the level's count is 0.
  for (int i = 0; i < graphdata.nvars[sz(level)] && sz(i) < graphdata.names[sz(level)].size(); ++i)
    out.push_back(graphdata.name(level, i));
  return out;
}

std::vector<std::string> mdmnames(int slot) {
  std::vector<std::string> out{kNotChosen};
  const LevelVarList& lv = mdm.levels[sz(slot)];
  // The names count from 1 here, so box entry i is MDM variable i, while the spec stores i - 1.
  for (int i = 1; i <= lv.nvar; ++i) out.push_back(lv.name(i));
  return out;
}

// The pointers lead straight into graphspec, so a write through them changes the request. A focus
// other than X or Z(1) gives the fields of Z(2).
void focusof(int focus, int*& level, int*& var) {
  GraphSpec& s = graphspec;
  level = focus == kFocusX ? &s.xlevel : focus == kFocusZ1 ? &s.z1level : &s.z2level;
  var = focus == kFocusX ? &s.xvar : focus == kFocusZ1 ? &s.z1var : &s.z2var;
}

// Call it after the focus's range is set in graphspec, since percentchoices is given only the
// focus number. A negative selection shows as entry 0, because the box needs a valid entry.
void fillz(EqGraphForm& f, int which) {
  f.zchoices[sz(which)] = percentchoices(which);
  f.zsel[sz(which)] = f.zchoices[sz(which)].selected < 0 ? 0 : f.zchoices[sz(which)].selected;
  f.zfields[sz(which)] = f.zchoices[sz(which)].fields;
}

// Reads the typed values of Z focus which into its stored values: false after a message.
bool readtyped(EqGraphForm& f, int which) {
  GraphSpec& s = graphspec;
  const int range = which == 0 ? s.z1range : s.z2range;
  // Only the two ranges with typed values read the fields; for the others the stored values stay
  // as they are.
  if (range != kZChoose6 && range != kZChoose2) return true;
  std::array<double, 6>& values = which == 0 ? s.z1values : s.z2values;
  // Unfilled places must hold kMissing, because linesof counts the places that differ from it.
  values.fill(kMissing);
  const int n = range == kZChoose6 ? 6 : 2;
  for (int i = 0; i < n; ++i) {
    const std::string& t = f.zfields[sz(which)][sz(i)];
    // The first blank field ends the list: "10", "", "30" stores 10 alone. A blank first field
    // leaves no value at all and is refused.
    if (t.find_first_not_of(" \t") == std::string::npos) {
      if (i == 0) {
        showmsg(kMsgOneZValue);
        return false;
      }
      break;
    }
    values[sz(i)] = std::atof(t.c_str());
  }
  return true;
}

// The number of lines one Z focus adds to the graph. Typed values count one each, so 10 and 20
// followed by missing places give 2.
int linesof(int dichot, int range, const std::array<double, 6>& values) {
  if (dichot) return 2;
  if (range == kZ25and75 || range == kZAveraged) return 2;
  if (range == kZ25to75) return 3;
  int n = 0;
  for (double v : values) n += v != kMissing ? 1 : 0;
  return n;
}

}  // namespace

void refreshbuttons(EqGraphForm& f) {
  for (int i = 0; i < kTransformSlots; ++i) f.bold[sz(i)] = !graphspec.transforms[sz(i)].empty();
}

EqGraphForm openeqgraph() {
  EqGraphForm f;
  GraphSpec& s = graphspec;
  f.kind = s.graphkind == kGraphLevel1 ? 2 : 1;
  f.nlevels = mtype.nlevels;
  if (f.kind == 1) {
    f.templ = f.nlevels >= 4 ? 2631 : 2532;
    f.title = "Equation Graphing - Specification";
    for (int l = 0; l < 4; ++l) {
      // A level's boxes list variables only when the model has that level and the graph data hold
      // variables for it.
      f.levelenabled[sz(l)] = l < f.nlevels && graphdata.nvars[sz(l)] > 0;
      for (int focus = 0; focus < 3; ++focus) {
        int *lv, *var;
        focusof(focus, lv, var);
        if (f.levelenabled[sz(l)]) f.boxes[sz(focus)][sz(l)] = graphnames(l);
        else f.boxes[sz(focus)][sz(l)] = {kNotChosen};
        // Variable 2 of level 1 shows as entry 3 in the level-1 box of its focus, and the other
        // levels show entry 0.
        f.boxsel[sz(focus)][sz(l)] = *lv == l && *var >= 0 ? *var + 1 : 0;
      }
    }
    for (int c = kX10to90; c <= kXEntire; ++c) f.xranges.push_back(graphcodetext(c));
    // A range code left by another kind of graph lies outside these limits and falls back to the
    // first entry.
    f.xrangesel = s.xrange >= kX10to90 && s.xrange <= kXEntire ? s.xrange - kX10to90 : 0;
    if (s.z1range) fillz(f, 0);
    if (s.z2range) fillz(f, 1);
    f.xrangeenabled = !s.xdichot;
  } else {
    f.templ = f.nlevels >= 3 ? 2593 : 2577;
    f.title = "Level-1 equation Graphing";
    f.boxes[0][0] = graphnames(0);
    f.boxsel[0][0] = s.xlevel == 0 && s.xvar >= 0 ? s.xvar + 1 : 0;
    f.l2names = mdmnames(1);
    if (f.nlevels >= 3) f.l3names = mdmnames(2);
    f.l2sel = s.z2level == 1 && s.z2var >= 0 ? s.z2var + 1 : 0;
    f.l3sel = s.z2level == 2 && s.z2var >= 0 ? s.z2var + 1 : 0;
    for (int c = kFirstTen; c <= kAllGroups; ++c) f.xranges.push_back(graphcodetext(c));
    char buf[64];
    // The last entry, all groups, shows the number of units at the highest level the groups can
    // come from: level 3 in a three-level model, otherwise level 2.
    std::snprintf(buf, sizeof buf, " (n = %ld)", static_cast<long>(f.nlevels >= 3 ? mdm.levels[2].nunits : mdm.levels[1].nunits));
    f.xranges.back() += buf;
    f.xrangesel = s.xrange >= kFirstTen && s.xrange <= kAllGroups ? s.xrange - kFirstTen : 0;
    if (s.xrange == kRandomSample && s.selprob != 0) {
      std::snprintf(buf, sizeof buf, "%lf", s.selprob);
      f.prob = buf;
    }
    f.zgroupcodes = {graphcodetext(kZQuartiles), graphcodetext(kZHalves)};
    f.zgroupsel = s.z2range ? s.z2range - kZQuartiles : 0;
    f.zgroupenabled = s.z2range != 0;
    if (f.nlevels >= 3) {
      s.pagination = 2;
      f.grouping = s.grouplevel;
      f.groupingenabled = true;
    }
  }
  refreshbuttons(f);
  return f;
}

// A focus holds one variable at most, so choosing at one level clears its boxes at the other
// levels. All foci are then rebuilt from the boxes instead of patched, which keeps spec and form
// in step.
void eqselchange(EqGraphForm& f, int focus, int level) {
  GraphSpec& s = graphspec;
  // 1.
  for (int l = 0; l < 4; ++l)
    if (l != level) f.boxsel[sz(focus)][sz(l)] = 0;
  // 2.
  s.xlevel = s.xvar = s.z1level = s.z1var = s.z2level = s.z2var = -1;
  s.xdichot = s.z1dichot = s.z2dichot = 0;
  // The ranges are lost here; the user's earlier choice survives only as the entry number in zsel,
  // from which step 4 restores it.
  s.z1range = s.z2range = 0;
  // 3.
  for (int l = 0; l < 4; ++l)
    for (int fc = 0; fc < 3; ++fc) {
      const int sel = f.boxsel[sz(fc)][sz(l)];
      // An entry outside its list is skipped after the message, and its focus stays unset.
      if (sel < 0 || sz(sel) >= f.boxes[sz(fc)][sz(l)].size()) {
        showmsg(kMsgNoSelection);
        continue;
      }
      if (sel == 0) continue;
      const GraphVariable* r = recof(l, sel - 1);
      const int dichot = r ? r->dichotomous : 0;
      if (fc == kFocusX) {
        s.xlevel = l;
        s.xvar = sel - 1;
        s.xdichot = dichot;
        s.xrange = kX10to90 + f.xrangesel;
      } else if (fc == kFocusZ1) {
        s.z1level = l;
        s.z1var = sel - 1;
        s.z1dichot = dichot;
        s.z1range = dichot ? kZTwoActual : kZ25and75;
      } else {
        s.z2level = l;
        s.z2var = sel - 1;
        s.z2dichot = dichot;
        s.z2range = dichot ? kZTwoActual : kZ25and75;
      }
    }
  // 4.
  for (int which = 0; which < 2; ++which) {
    const bool set = which == 0 ? s.z1var >= 0 : s.z2var >= 0;
    if (!set) {
      // An empty code list marks the focus as unused, so that a variable chosen later starts from
      // the default range set in step 3.
      f.zchoices[sz(which)] = PercentChoices{};
      continue;
    }
    int& range = which == 0 ? s.z1range : s.z2range;
    const int dichot = which == 0 ? s.z1dichot : s.z2dichot;
    // A list already filled means the focus was in use, and the entry chosen there is kept. The
    // limit matters when a variable with the longer list gives way to a dichotomous one: an entry
    // past the shorter list is dropped and the default stays.
    if (!f.zchoices[sz(which)].codes.empty()) {
      const int code = f.zsel[sz(which)] + (dichot ? kZTwoActual : kZ25and75);
      if (dichot ? code <= kZChoose2 : code <= kZChoose6) range = code;
    }
    fillz(f, which);
  }
  // 5.
  f.xrangeenabled = !s.xdichot;
}

void eqzvalueschange(EqGraphForm& f, int which) {
  GraphSpec& s = graphspec;
  int& range = which == 0 ? s.z1range : s.z2range;
  const int dichot = which == 0 ? s.z1dichot : s.z2dichot;
  // Without a variable there is no range to set, and a range left nonzero would make OK count this
  // Z as used.
  if ((which == 0 ? s.z1var : s.z2var) < 0) return;
  range = f.zsel[sz(which)] + (dichot ? kZTwoActual : kZ25and75);
  fillz(f, which);
}

void l1selchange(EqGraphForm& f, int box) {
  GraphSpec& s = graphspec;
  // The X box and the groups box share this branch, which reads both again, so either may have
  // changed.
  if (box == 167 || box == 170) {
    const int sel = f.boxsel[0][0];
    s.xlevel = s.xvar = -1;
    s.xdichot = 0;
    if (sel > 0) {
      const GraphVariable* r = recof(0, sel - 1);
      s.xlevel = 0;
      s.xvar = sel - 1;
      s.xdichot = r ? r->dichotomous : 0;
    }
    s.xrange = kFirstTen + f.xrangesel;
    return;
  }
  if (box == 380 || box == 270) {
    // A level-1 graph has a single Z focus, kept in the z2 fields. A choice in one level's box
    // therefore clears the other box, and entry 0 gives variable -1.
    const bool two = box == 380;
    const int sel = two ? f.l2sel : f.l3sel;
    (two ? f.l3sel : f.l2sel) = 0;
    s.z2dichot = 0;
    s.z2level = sel > 0 ? (two ? 1 : 2) : -1;
    s.z2var = sel - 1;
    if (sel <= 0) {
      s.z2range = 0;
      f.zgroupenabled = false;
      return;
    }
  }
  if (s.z2var < 0) return;
  const auto& recs = s.z2level == 1 ? graphdata.l2quartiles : graphdata.l3quartiles;
  // A dichotomous Z has only two values to show, so the choice between quartiles and halves is
  // disabled, and OK sets the range to 0.
  if (sz(s.z2var) < recs.size() && recs[sz(s.z2var)].dichotomous) {
    s.z2dichot = 1;
    f.zgroupenabled = false;
    return;
  }
  f.zgroupenabled = true;
  s.z2range = kZQuartiles + f.zgroupsel;
}

bool popupgreyed() { return graphspec.catlevel != -1; }

int transformbutton(const EqGraphForm& f, int slot) {
  (void)f;
  const GraphSpec& s = graphspec;
  if (s.xvar < 0) {
    showmsg(kMsgXFirst);
    return 0;
  }
  const TransformSlot& t = s.transforms[sz(slot)];
  // A filled slot reopens the definition dialog of its own transformation. An empty slot, or one
  // whose record has no known kind, leads to the popup menu.
  if (!t.empty()) {
    const GraphVariable* r = recof(t.level, t.var);
    if (r) switch (r->transkind) {
        case 1: return f.kind == 1 ? 2642 : 2553;
        case 2: return 2554;
        case 3: return 2555;
        case 4: return 2556;
        case 5: return 2557;
        default: break;
      }
  }
  return -1;
}

int popupchoice(const EqGraphForm& f, int item) {
  const GraphSpec& s = graphspec;
  switch (item) {
    case 458:
      if (s.xlevel != s.z1level && s.xlevel != s.z2level) {
        showmsg(kMsgZAtXLevel);
        return 0;
      }
      return f.kind == 1 ? 2642 : 2553;
    case 459: return 2554;
    case 460: return 2555;
    case 461: return 2556;
    case 462: return popupgreyed() ? 0 : 2557;
    default: return 0;
  }
}

int eqgraphok(EqGraphForm& f) {
  GraphSpec& s = graphspec;
  // Nothing to draw without an X focus: the dialog says so and stays open (Cancel closes it).
  if (s.xlevel < 0 || s.xvar < 0) {
    showmsg(kMsgXFirst);
    return 0;
  }
  if (f.kind == 1) {
    // 1.
    if (!readtyped(f, 0) || !readtyped(f, 1)) return 0;
    // 2.
    if (s.z2range && !s.z1range) {
      // The typed values were read first, as the combination check below counts the stored ones.
      showmsg(kMsgOnlyOneZ);
      return 0;
    }
    // 3.
    if (s.z2range && s.xdichot &&
        linesof(s.z1dichot, s.z1range, s.z1values) * linesof(s.z2dichot, s.z2range, s.z2values) > 6) {
      // With a dichotomous X, 3 lines of Z(1) and 2 of Z(2) make 6 and pass, while 3 and 3 make 9.
      // Z(2) is then emptied in the spec and in the form alike, so that the next OK sees one Z.
      showmsg(kMsgSixCombinations);
      s.z2level = s.z2var = -1;
      s.z2dichot = s.z2range = 0;
      for (int l = 0; l < 4; ++l) f.boxsel[kFocusZ2][sz(l)] = 0;
      f.zsel[1] = 0;
      f.zchoices[1] = PercentChoices{};
      return 0;
    }
    if (s.xvar >= 0) l1curves();
    return 1;
  }
  // Level-1 equation graphs.
  if (s.xrange == kRandomSample) {
    if (f.prob.find_first_not_of(" \t") == std::string::npos) {
      showmsg(kMsgNoProbability);
      return 0;
    }
    s.selprob = std::atof(f.prob.c_str());
    // Written as a negated test so that a NaN is refused too; exactly 1 is accepted.
    if (!(s.selprob > 0) || s.selprob > 1) {
      showmsg(kMsgProbabilityRange);
      return 0;
    }
  }
  if (s.z2var >= 0) s.z2range = s.z2dichot ? 0 : kZQuartiles + f.zgroupsel;
  if (f.nlevels >= 3) s.grouplevel = f.grouping;
  if (s.xvar >= 0) datacurves();
  return 1;
}

}  // namespace wveq
