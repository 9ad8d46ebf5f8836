/*
 * Fills the basic settings form from the run settings, reacts to clicks in it and writes it back
 * when it is accepted. Some clicks change the run settings at once, which is why basicsnapshot and
 * basiccancel exist: the snapshot has to be taken before the first click. basicok checks the
 * distribution choices before storing them, keeps the former settings in Old, and ends by calling
 * rebuild to bring the model tree into line. Families with ismulti set return earlier and go
 * through the level-1 variance choices instead.
 */
#include "wveq/settings/basicform.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "wveq/model/commands.h"
#include "wveq/model/edit.h"
#include "wveq/model/family.h"
#include "wveq/model/mdmheader.h"
#include "wveq/model/paths.h"
#include "wveq/model/runsettings.h"
#include "wveq/model/shared.h"
#include "wveq/model/showmsg.h"
#include "wveq/model/termpool.h"

namespace wveq {

namespace {

constexpr const char* kDist = "Distribution of Outcome Variable";
constexpr const char* kVar = "Treatment of Level-1 Variance";
constexpr const char* kNone = "None";
constexpr int kQorva = 413;  // handled, but in no template

bool hasdistribution() { return mtype.ishier || mtype.iscross; }
bool hascategories() { return typespec(mtype.modeltype).categories; }
bool haszstructure() { return typespec(mtype.modeltype).zstructure; }
bool categorical(int radio) { return radio == 402 || radio == 403 || radio == kQorva; }
LevelVarList& level1() { return mdm.levels[0]; }

// An index outside the list gives null, so callers such as setrole simply do nothing for it.
LabelItem* item1(int i) {
  auto& items = level1().labelitems;
  return i >= 0 && i < static_cast<int>(items.size()) ? &items[static_cast<size_t>(i)] : nullptr;
}

void setrole(int i, int role) {
  if (LabelItem* it = item1(i)) it->role = role;
}

// The enable rules that follow the ticked distribution radio.
void distributionstate(Form& f) {
  // The search runs up to kQorva so that this choice is found too. Over dispersion ends up open
  // for radios 398 to 401, the trials list for 399 and 401, and the category count for the
  // categorical ones.
  const int r = f.ticked(397, kQorva);
  f.enable(169, categorical(r));
  f.enable(392, r == 399 || r == 401);
  f.enable(404, r != 0 && r != 397 && !categorical(r));
}

// The threshold pseudo-variables of an outcome of kind sub (1 ordinal, 2 QORVA) with ncat
// categories: ncat - 2 or ncat - 3 of them.
int thresholds(int sub, int ncat) {
  // Five categories give 3 thresholds here and 2 for sub 2.
  if (sub == 1) return ncat - 2;
  if (sub == 2) return ncat - 3;
  return 0;
}

// Level-1 threshold k (0-based: THOLD2 is 0) selected in the labels window.
void selectthreshold(int k) {
  // Thresholds sit straight after the ordinary names: with 8 names in slots 0 to 7, threshold 0 is
  // item 8.
  labstate.selitem = item1(level1().nnames + k);
  labstate.selindex = level1().nnames + k;
}

// The settings as they stood before basicok changed them. rebuild needs them to find what the
// former distribution left in the tree.
struct Old {
  veq::OutcomeFamily family;
  int nonlinsub, ncat, neqs;
};

// Rebuilds the model tree for a new distribution: the category chains and the thresholds.
void rebuild(const Old& old) {
  RunSettings& s = runsettings;
  const int newneqs = s.neqs, newsub = s.nonlinsub, newncat = s.ncat;
  // Category copies are released when they are no longer wanted or when their number changes.
  // Going from multinomial with 4 categories to 5 frees the old set here and makes a new one near
  // the end.
  if (old.neqs > 1 && (newneqs == 1 || newncat != old.ncat)) {
    // freecategoryterms takes its loop limit from neqs, so the old count is put back while it
    // runs. With the new value, copies in higher slots could stay taken in the pool.
    s.neqs = old.neqs;
    freecategoryterms();
    s.neqs = newneqs;
  }
  if (tree.modelroot && (old.nonlinsub == 1 || old.nonlinsub == 2)) {
    // The old thresholds are found under the old number of categories.
    s.nonlinsub = old.nonlinsub;
    s.ncat = old.ncat;
    const int n = thresholds(old.nonlinsub, old.ncat);
    for (int k = 0; k < n; ++k) {
      selectthreshold(k);
      removel1var();
    }
    s.nonlinsub = newsub;
    s.ncat = newncat;
  }
  // The new thresholds go in only after the old ones are out and the new settings are back in
  // force.
  if (tree.modelroot && (newsub == 1 || newsub == 2)) {
    const int n = thresholds(newsub, newncat);
    for (int k = 0; k < n; ++k) {
      selectthreshold(k);
      addvar(cmdaddl1);
    }
    // Adding the thresholds moved the selection, so it returns to item 0 and to the level-2
    // equation of the first level-1 term. When only the closing 999 record is there, no equation
    // is current.
    ModelTerm* first = tree.modelroot->next;
    tree.cureq2 = first && first->varcode != 999 ? first->sub[0] : nullptr;
    labstate.selitem = item1(0);
    labstate.selindex = 0;
  }
  // Comes last among the tree changes, so that the copies are made from the finished first
  // equation. Four categories give neqs 3 and thus two copies for each term.
  if (newneqs > 1 && (old.neqs == 1 || newncat != old.ncat)) copycategoryterms();
  if (!old.family.linear() && outcomefamily(s).linear() && s.fixsigma2 != 0) {
    showmsg(kMsgToLinear);
    s.fixsigma2 = 0;
  }
}

// The category checks of kind 3: false after the message.
bool categorycheck(int ncat, int sub) {
  // Multinomial needs at least 2 categories, the two threshold kinds at least 3.
  const int least = 2 + (sub != 0 ? 1 : 0);
  char b[96];
  if (ncat < least) {
    std::snprintf(b, sizeof b, kMsgCatMin, least);
    showmsg(b);
    return false;
  }
  if (ncat > kMaxCategories) {
    std::snprintf(b, sizeof b, kMsgCatMax, kMaxCategories);
    showmsg(b);
    return false;
  }
  return true;
}

void exploremenu(bool on) {
  // Families without this feature have their menu items left alone.
  if (!typespec(mtype.modeltype).explore) return;
  menustate.enable(cmdexplore2, on);
  if (mtype.nlevels >= 3) menustate.enable(cmdexplore3, on);
}

// The residual-file buttons of the hierarchical and cross-classified families: one per level slot,
// captioned by the family's names of its levels.
void residualbuttons(Form& f) {
  const int t = mtype.modeltype;
  const veq::ProgramSpec& p = typespec(t);
  // ZUK2 and ZUK3 say "Create" on every button; VEQZUK's rows and columns are "Row-level", ...
  auto caption = [&](int slot) {
    // A slot without a name of its own is numbered from 1, so slot 1 becomes Level-2. A slot named
    // Row becomes Row-level Residual File, or Create Row Residual File where rowslot is 1.
    const std::string name = p.levelnames[slot] ? p.levelnames[slot] : "Level-" + std::to_string(slot + 1);
    if (rowslot(t) == 1) return "Create " + name + " Residual File";
    if (name.rfind("Level-", 0) == 0) return name + " Residual File";
    return name + "-level Residual File";
  };
  const int L = mtype.nlevels;
  static constexpr int kButtons[4] = {141, 134, 389, 497};
  // Two buttons appear even for a single level, and there are never more than the four ids that
  // basicclick recognises.
  for (int s = 0; s < std::max(L, 2) && s < 4; ++s) f.add(kButtons[s], ctlbutton, caption(s), "Residual Files");
  f.add(0, ctltext, "(See File->Preferences to set default output type)", "Residual Files");
  f.groupcols.emplace_back("Residual Files", 2);
}

}  // namespace

Form basicform() {
  static constexpr int kTemplates[9] = {0, 2516, 2517, 2518, 2519, 2548, 2549, 2627, 2636};
  const int t = mtype.modeltype;
  const RunSettings& s = runsettings;
  Form f;
  // A model type outside 0 to 8 falls back to entry 0 instead of reading past the table.
  f.templ = kTemplates[t >= 0 && t <= 8 ? t : 0];
  f.title = std::string("Basic Model Specifications - ") + familyword(t);

  if (hasdistribution()) {
    f.add(397, ctlradio, "Normal (Continuous)", kDist);
    f.add(398, ctlradio, "Bernoulli  (0 or 1)", kDist);
    f.add(399, ctlradio, "Binomial (number of trials)", kDist);
    f.add(400, ctlradio, "Poisson (constant exposure)", kDist);
    f.add(401, ctlradio, "Poisson (variable exposure)", kDist);
    if (hascategories()) {
      f.add(402, ctlradio, "Multinomial", kDist);
      f.add(403, ctlradio, "Ordinal", kDist);
      f.add(169, ctledit, "Number of categories", kDist);
    }
    Ctl& list = f.add(392, ctllist, "Number of trials / exposure variable", kDist);
    list.items.push_back(kNone);
    const LevelVarList& l1 = level1();
    for (int i = 1; i <= l1.nvar; ++i) {
      const LabelItem* it = item1(i);
      // Offers variables with role 0, plus role 3, which basicok gives to the count variable.
      // Without the latter, the present choice would vanish from the list.
      if (it && (it->role == 0 || it->role == 3)) {
        list.items.push_back(l1.name(i));
        // The selection is a place in this filtered list, not a variable number, so basicok has to
        // look the variable up again by name.
        if (i == s.countvar) list.sel = static_cast<int>(list.items.size()) - 1;
      }
    }
    list.enabled = s.countvar != 0;
    f.enable(169, false);
    f.add(404, ctlcheck, "Over dispersion", kDist);
    switch (outcomefamily(s).kind) {
      case veq::FamilyKind::normal: f.tick(397); break;
      case veq::FamilyKind::bernoulli: f.tick(398); break;
      case veq::FamilyKind::binomial: f.tick(399); break;
      case veq::FamilyKind::poisson: f.tick(400); break;
      case veq::FamilyKind::poissonexposure: f.tick(401); break;
      case veq::FamilyKind::multinomial:
      case veq::FamilyKind::ordinal:
      case veq::FamilyKind::qorva:
        f.enable(169, true);
        f.at(169).text = std::to_string(s.ncat);
        // nonlinsub tells the three categorical kinds apart: 0 multinomial, 1 ordinal, and any
        // other value the third.
        f.tick(s.nonlinsub == 0 ? 402 : s.nonlinsub == 1 ? 403 : kQorva);
        break;
    }
    Ctl& od = f.at(404);
    // Over dispersion cannot be chosen while one of these three estimation settings is on.
    if (s.laplace || s.emlaplace || s.agq) {
      od.enabled = false;
    } else {
      // The reverse of what basicok stores: a ticked box becomes fixsigma2 0. The linear family is
      // excluded because there a 0 does not mean over dispersion.
      od.checked = s.fixsigma2 == 0 && !outcomefamily(s).linear();
      od.enabled = outcomefamily(s).pql();
    }
  }
  if (haszstructure()) {
    f.add(468, ctlradio, "Independent", "Z-structure model");
    f.add(469, ctlradio, "Cumulative", "Z-structure model");
    f.tick(468 + (s.deflection == 1 ? 1 : 0));
  }
  if (mtype.ismulti) {
    f.add(420, ctlradio, "Unrestricted", kVar);
    f.add(421, ctlradio, "Homogeneous - includes unrestricted (unless skipped)", kVar);
    f.add(422, ctlradio, "Heterogeneous - includes homogeneous and unrestricted", kVar);
    f.add(423, ctlradio, "Log-linear - includes homogeneous and unrestricted", kVar);
    f.add(424, ctlradio, "1st order auto-regressive - includes homogeneous and unrestricted", kVar);
    // skip is still used after the next control is added, so Form must keep existing controls in
    // place as it grows.
    Ctl& skip = f.add(427, ctlcheck, "Skip unrestricted", kVar);
    Ctl& pred = f.add(391, ctlbutton, "Predictors of level-1 variance", kVar);
    pred.enabled = false;
    f.tick(s.r_e_model);
    // The unrestricted model cannot be skipped when it is the one chosen. The stored flag is
    // cleared as well, so building the form can already change a run setting.
    if (s.r_e_model == 420) {
      runsettings.skipunrestricted = 0;
      skip.enabled = false;
    }
    skip.checked = runsettings.skipunrestricted != 0;
    if (s.r_e_model == 423) f.enable(391, true);
  } else {
    residualbuttons(f);
  }
  f.add(119, ctledit, "Output file name", "Files").text = paths.outputpath;
  std::string title = s.title;
  if (title.empty() || title[0] == ' ') title = "Not Specified";
  f.add(120, ctledit, "Title", "Files").text = title;
  Ctl& mg = f.add(155, ctlcheck, "Make graph file", "Files");
  Ctl& gn = f.add(154, ctledit, "Graph file name", "Files");
  mg.checked = s.makegraph != 0;
  gn.enabled = mg.checked;
  // The stored name is shown only while a graph file is wanted.
  gn.text = mg.checked ? s.graphgammas : std::string();
  return f;
}

// A result of 0 means the click was dealt with here. Any other result is the id of a button whose
// action is left to the caller.
int basicclick(Form& f, int id) {
  RunSettings& s = runsettings;
  if ((id >= 397 && id <= 403) || id == kQorva) {
    distributionstate(f);
    // Stored at once, not on acceptance: 100 for the normal distribution and 14 for the rest.
    // basiccancel puts the former value back.
    s.numit = id == 397 ? 100 : 14;
    return 0;
  }
  if (id >= 420 && id <= 424) {
    const int before = s.r_e_model;
    s.r_e_model = id;
    if (id == 420) {
      f.enable(427, false);
      f.at(427).checked = false;
      s.skipunrestricted = 0;
    } else {
      f.enable(427, true);
    }
    // Clicking the radio that was already chosen stops here, so the scroll position and the
    // log-linear setting are kept.
    if (id == before) return 0;
    docstate.scrollpos = 0;
    if (before == 423) {
      s.loglinvars = 0;
      f.enable(391, false);
    }
    if (id == 423) {
      s.loglinvars = 1;
      f.enable(391, true);
      // Choosing the log-linear model acts as if the predictors button had been pressed too.
      return 391;
    }
    return 0;
  }
  switch (id) {
    // The predictors button does nothing until there is a model.
    case 391: return tree.modelroot ? 391 : 0;
    case 155: {
      Ctl& gn = f.at(154);
      gn.enabled = f.checked(155);
      char b[600];
      // With curdir /data the suggestion is /data/grapheq.geq. It replaces whatever was typed, and
      // unticking the box empties the field.
      std::snprintf(b, sizeof b, "%s/grapheq.geq", paths.curdir.c_str());
      gn.text = f.checked(155) ? b : "";
      return 0;
    }
    case 141:
    case 134:
    case 389:
    case 497:
      if (!tree.modelroot) {
        showmsg(kMsgNoModel);
        return 0;
      }
      return id;
    default: return 0;
  }
}

// Returns false, after a message, when a distribution check fails. The file names, title, graph
// choice and Z-structure have been stored by then; the distribution settings have not.
bool basicok(Form& f) {
  RunSettings& s = runsettings;
  paths.outputpath = f.text(119).substr(0, 260);
  s.title = f.text(120).substr(0, 80);
  s.makegraph = f.checked(155) ? 1 : 0;
  s.graphgammas = s.makegraph ? f.text(154).substr(0, 260) : std::string();
  if (haszstructure()) s.deflection = f.checked(469) ? 1 : 0;
  if (mtype.ismulti) {
    const int r = f.ticked(420, 424);
    if (r == 423) {
      // A model that was log-linear already keeps its present loglinvars.
      if (s.r_e_model != 423) s.loglinvars = 1;
      menustate.enable(391, true);
    } else {
      menustate.enable(391, false);
      s.loglinvars = 0;
    }
    // With no radio ticked the former choice stays.
    if (r) s.r_e_model = r;
    if (r != 420) {
      const int skip = f.checked(427) ? 1 : 0;
      if (skip != s.skipunrestricted) docstate.scrollpos = 0;
      s.skipunrestricted = skip;
    }
    docstate.savestate = 1;
    return true;
  }
  if (!hasdistribution()) return true;

  // Has to be taken before the resets below, since both the switch and rebuild compare against it.
  const Old old{outcomefamily(s), s.nonlinsub, s.ncat, s.neqs};
  const bool dispersed = f.checked(404);
  const int radio = f.ticked(397, kQorva);
  // The checks, before anything of the distribution changes.
  int ncat = s.ncat;
  int countvar = 0;
  if (radio == 399 || radio == 401) {
    const Ctl& list = f.at(392);
    // Entry 0 is the word None, so a real choice starts at 1.
    if (list.sel <= 0 || list.sel >= static_cast<int>(list.items.size())) {
      showmsg(kMsgNoCount);
      return false;
    }
    countvar = findvar(level1().nvar, level1().varnames, list.items[static_cast<size_t>(list.sel)].c_str());
  }
  if (categorical(radio)) {
    if ((radio == 402 || radio == 403) && !tree.modelroot) {
      showmsg(kMsgOutcomeBeforeOrdinal);
      return false;
    }
    ncat = readint(f.text(169));
    if (radio == 402 && ncat < 2) {
      showmsg(kMsgCat2);
      return false;
    }
    if (radio == 403 && ncat < 3) {
      showmsg(kMsgCat3);
      return false;
    }
    // The lower limits for 402 and 403 were tested above with their own messages, so here the
    // minimum matters for the third kind and the maximum for all three.
    if (!categorycheck(ncat, radio == 402 ? 0 : radio == 403 ? 1 : 2)) {
      // With no earlier category count to return to, the form goes back to Normal.
      if (old.ncat == 0) {
        f.tick(397);
        distributionstate(f);
      }
      return false;
    }
  }

  // Starts from the normal distribution with Laplace off. The cases below set nonlin and nonlinsub
  // again where the chosen distribution needs them.
  s.laplace = 0;
  s.nonlin = 0;
  s.nonlinsub = 0;
  // Runs before a new count variable gets role 3. Choosing the same variable again therefore still
  // leaves it with that role.
  auto dropcount = [&] {
    if (s.countvar > 0) setrole(s.countvar, 0);
    s.countvar = 0;
  };
  // Shared by Bernoulli, binomial and both Poisson forms. neqs drops to 1 here, and rebuild frees
  // the former category copies through the count saved in old.
  auto nonnormal = [&](int kind) {
    s.nonlin = kind;
    s.fixsigma2 = dispersed ? 0 : 1;
    s.heterol1var = 0;
    s.nplausvals = 0;
    s.neqs = 1;
    if (old.family.categorical()) freehypotheses(1);
  };
  switch (radio) {
    case 397:
      dropcount();
      s.neqs = 1;
      // A model that was already normal keeps its own fixsigma2.
      if (!old.family.linear()) s.fixsigma2 = 0;
      exploremenu(true);
      if (old.family.categorical()) freehypotheses(1);
      break;
    case 398:
    case 400:
      dropcount();
      nonnormal(radio == 398 ? 1 : 2);
      break;
    case 399:
    case 401:
      dropcount();
      s.countvar = countvar;
      setrole(countvar, 3);
      nonnormal(radio == 399 ? 1 : 2);
      break;
    case 402:
      dropcount();
      s.nonlin = 3;
      s.nonlinsub = 0;
      s.ncat = ncat;
      s.fixsigma2 = 1;
      // One equation fewer than there are categories: 4 categories give 3.
      s.neqs = ncat - 1;
      exploremenu(false);
      s.nplausvals = 0;
      s.heterol1var = 0;
      // Hypotheses are kept when the model already had several equations.
      if (old.neqs <= 1) freehypotheses(1);
      break;
    case 403:
    case kQorva:
      dropcount();
      s.nonlin = 3;
      s.nonlinsub = radio == 403 ? 1 : 2;
      s.ncat = ncat;
      s.fixsigma2 = 1;
      s.neqs = 1;
      s.nplausvals = 0;
      s.heterol1var = 0;
      if (radio == 403 && old.nonlinsub == 0) freehypotheses(1);
      break;
    default: break;
  }
  // Zero marks the absence of categories, which the failed check above relies on when it falls
  // back to Normal.
  if (!outcomefamily(s).categorical()) s.ncat = 0;
  docstate.savestate = 1;
  // Needs both the saved and the final settings, so it must follow every assignment above.
  rebuild(old);
  return true;
}

// Holds the run settings that basicclick changes before the form is accepted.
BasicSnapshot basicsnapshot() {
  const RunSettings& s = runsettings;
  return {s.numit, s.r_e_model, s.skipunrestricted, s.loglinvars};
}

// The scroll position is not part of the snapshot, so a reset made by a click stays after
// cancelling.
void basiccancel(const BasicSnapshot& snap) {
  RunSettings& s = runsettings;
  s.numit = snap.numit;
  s.r_e_model = snap.r_e_model;
  s.skipunrestricted = snap.skipunrestricted;
  s.loglinvars = snap.loglinvars;
}

}  // namespace wveq
