/*
 * Turns the run settings into dialog forms and reads the edited forms back, with the model type
 * choosing template, title and controls. A builder puts controls into a Form under numeric ids and
 * the matching OK routine finds them by the same ids, so the two must change together. Button
 * clicks return the id of a dialog to open, and a further routine refreshes the form once that
 * dialog has closed. Not everything waits for OK: fixing sigma^2 and choosing a hypothesis slot
 * write to runsettings at once.
 */
#include "wveq/settings/otherforms.h"

#include <array>
#include <string>

#include "wveq/model/countmodel.h"
#include "wveq/model/family.h"
#include "wveq/model/mdmheader.h"
#include "wveq/model/runsettings.h"
#include "wveq/model/showmsg.h"

namespace wveq {

namespace {

int type() { return mtype.modeltype; }

// The tables have one entry per model type; a type outside 0 to 8 takes entry 0, which holds 0 in
// each of them.
int templateof(const int (&table)[9]) {
  const int t = type();
  return table[t >= 0 && t <= 8 ? t : 0];
}

std::string title(const char* head, int t) { return std::string(head) + familyword(t); }

// A group of three fix-up radios from first (first, manual, automatic) with code 1-3 ticked.
void fixupgroup(Form& f, int first, const char* caption, int code) {
  f.add(first, ctlradio, "Set off diagonals to 0", caption);
  f.add(first + 1, ctlradio, "Manual reset", caption);
  f.add(first + 2, ctlradio, "Automatic fixup", caption);
  // Codes map to consecutive ids: with first 131, code 3 ticks 131 - 1 + 3 = 133. The code must be
  // 1 to 3, since 0 would aim at the id before the group.
  f.tick(first - 1 + code);
}

// The fix-up code of a group: 1 or 2 for its first two radios, else 3.
int fixupcode(const Form& f, int first) {
  // Undoes the tick arithmetic of fixupgroup. The third radio is not tested, so a group with
  // nothing ticked also reads as 3, automatic.
  if (f.checked(first)) return 1;
  if (f.checked(first + 1)) return 2;
  return 3;
}

// The captions of the fix-up groups of the iteration dialog, by model type.
struct Groups {
  // Position i goes with kFixupFirst[i] and with pointer i of fixupmembers; a null caption means
  // the family has no such group.
  const char* caption[3];
};
constexpr Groups kGroups[9] = {
    {{nullptr, nullptr, nullptr}},
    {{"How to handle bad Tau(0)", nullptr, nullptr}},
    {{"How to handle bad Tau(pi)(0)", "How to handle bad Tau(beta)(0)", nullptr}},
    {{"How to handle bad Tau(0)", nullptr, nullptr}},
    {{"How to handle bad Tau(beta)(0)", "How to handle bad Tau(pi)(0)", nullptr}},
    {{"How to handle bad Tau(0)", "How to handle bad Delta(0)", nullptr}},
    {{"How to handle bad Tau(pi)(0)", "How to handle bad Tau(beta)(0)", "How to handle bad Tau(gamma)(0)"}},
    {{"How to handle bad Tau(pi)(0)", "How to handle bad Tau(beta)(0)", "How to handle bad Tau(gamma)(0)"}},
    {{"How to handle bad Tau(0)", "How to handle bad Omega(0)", "How to handle bad Delta(0)"}},
};

// The first radio of each fix-up group.
constexpr int kFixupFirst[3] = {131, 386, 498};

// The run-settings member behind each fix-up group, so that a group's choice reaches the matrix
// it names in the command file: VEQ3's two groups are its FIXTAU2:/FIXTAU3: codes, NOKT2 shows
// tau(beta) (FIXTAU3:) before tau(pi) (FIXTAU2:), and VEQZUK's Omega and Delta groups are its
// FIXOMEGA: and FIXDELTA: codes.
std::array<int*, 3> fixupmembers(RunSettings& s, int t) {
  // The pointers lead into s itself, so iterationform reads and iterationok writes through one
  // mapping. Positions follow the captions in kGroups; reordering one without the other would
  // store a choice under the wrong matrix.
  switch (t) {
    case kVeq3: return {&s.fixtau2, &s.fixtau3, &s.fixtau};
    case kNokt2: return {&s.fixtau3, &s.fixtau2, &s.fixtau};
    case kVeqzuk: return {&s.fixtau, &s.fixtau3, &s.fixtau2};
    default: return {&s.fixtau, &s.fixtau2, &s.fixtau3};
  }
}

// Zero in fixsigma2 stands for a sigma^2 that is not fixed and is shown as the word; estimationok
// turns the same word back into 0.
std::string orcomputed(double v) { return v == 0 ? std::string("computed") : fmtnum("%lf", v); }

bool bernoulli() { return outcomefamily().kind == veq::FamilyKind::bernoulli; }

}  // namespace

// ---- Iteration control ----------------------------------------------------------------------

Form iterationform() {
  static constexpr int kTemplates[9] = {0, 2597, 2598, 2599, 2600, 2601, 2602, 2628, 2637};
  const int t = type();
  const RunSettings& s = runsettings;
  Form f;
  f.templ = templateof(kTemplates);
  f.title = title("Iteration Control - ", t);
  f.add(192, ctledit, mtype.ismulti ? "Number of iterations" : "Number of (micro) iterations").text = std::to_string(s.numit);
  Ctl& macro = f.add(191, ctledit, "Number of macro iterations");
  macro.enabled = false;
  Ctl& stop = f.add(126, ctledit, "% change to stop iterating");
  f.add(148, ctledit, "Frequency of accelerator").text = std::to_string(s.accel);
  // Box 126 serves two members: with a nonlinear outcome it holds the macro criterion stopmacro,
  // with a linear one stopval. iterationok has to branch on the same test to put the number back
  // where it came from.
  if (!outcomefamily(s).linear()) {
    macro.enabled = true;
    macro.text = std::to_string(s.macroit);
    stop.text = fmtnum("%.10lf", s.stopmacro);
  } else {
    stop.text = fmtnum("%.10lf", s.stopval);
  }
  const char* itgroup = "What to do when maximum number of iterations achieved without convergence";
  f.add(149, ctlradio, "Prompt", itgroup);
  f.add(150, ctlradio, "Continue iterating", itgroup);
  f.add(151, ctlradio, "Stop iterating", itgroup);
  f.tick(149 + s.itstop);
  const Groups& g = kGroups[t >= 0 && t <= 8 ? t : 0];
  const std::array<int*, 3> code = fixupmembers(runsettings, t);
  for (int i = 0; i < 3; ++i)
    if (g.caption[i]) fixupgroup(f, kFixupFirst[i], g.caption[i], *code[i]);
  if (typespec(t).fishertypes) {
    const char* acc = "Mode of iteration acceleration";
    f.add(429, ctlradio, "2nd derivative Fisher", acc);
    f.add(430, ctlradio, "1st derivative Fisher", acc);
    f.add(431, ctlradio, "No accelerator", acc);
    // fishertype counts down the list: 2 ticks 429, 1 ticks 430 and any other value ticks 431, no
    // accelerator.
    f.tick(s.fishertype == 2 ? 429 : s.fishertype == 1 ? 430 : 431);
  }
  return f;
}

bool iterationok(Form& f) {
  RunSettings& s = runsettings;
  s.numit = readint(f.text(192));
  if (!outcomefamily(s).linear()) {
    // The box was showing stopmacro, so stopval has no control in this case and gets a fixed
    // value.
    s.stopval = 1e-6;
    s.macroit = readint(f.text(191));
    s.stopmacro = readdouble(f.text(126));
  } else {
    s.stopval = readdouble(f.text(126));
  }
  s.accel = readint(f.text(148));
  // An entry of 0 or below, such as -2, is replaced by 5 rather than refused.
  if (s.accel <= 0) s.accel = 5;
  s.itstop = f.checked(150) ? 1 : f.checked(151) ? 2 : 0;
  const int t = type();
  const Groups& g = kGroups[t >= 0 && t <= 8 ? t : 0];
  const std::array<int*, 3> code = fixupmembers(s, t);
  for (int i = 0; i < 3; ++i)
    if (g.caption[i]) *code[i] = fixupcode(f, kFixupFirst[i]);
  if (typespec(t).fishertypes) s.fishertype = f.checked(429) ? 2 : f.checked(430) ? 1 : 0;
  docstate.savestate = 1;
  return true;
}

namespace {

// Adaptive quadrature and EM Laplace iterations estimate by full maximum likelihood (the program
// sets it whatever the command file says): while either is ticked the likelihood shows full and
// restricted cannot be chosen.
void fullmlonly(Form& f) {
  // The has() tests are there because the forms differ: VEQ3 has the quadrature box 483 but no EM
  // Laplace box 189. With neither ticked the radios go back to the stored mlf, where 0 gives 395
  // and 1 gives 396.
  const bool full = (f.has(483) && f.checked(483)) || (f.has(189) && f.checked(189));
  if (full) f.tick(396);
  else f.tick(395 + (runsettings.mlf ? 1 : 0));
  f.enable(395, !full);
}

}  // namespace

// ---- Estimation settings --------------------------------------------------------------------

Form estimationform() {
  static constexpr int kTemplates[9] = {0, 2603, 2604, 2605, 2606, 2607, 2608, 2629, 2638};
  const int t = type();
  RunSettings& s = runsettings;
  Form f;
  f.templ = templateof(kTemplates);
  f.title = title("Estimation Settings - ", t);
  const char* agqg = "Adaptive Gaussian Quadrature Iteration Control";
  const char* lapg = "LaPlace Iteration Control";
  const char* sig = "Fixed sigma^2";
  const char* btn = "More settings";
  // The group starts disabled, and step 6 enables it where quadrature applies. Ids 429 and 430
  // also occur in the iteration form, where they set fishertype; here they set agqderivlevel.
  auto agqgroup = [&] {
    f.add(483, ctlcheck, "Do adaptive Gaussian  iterations", agqg);
    f.add(485, ctledit, "Maximum number of iterations", agqg);
    f.add(484, ctledit, "Number of quadrature points", agqg);
    f.add(430, ctlradio, "First derivative", agqg);
    f.add(429, ctlradio, "Second derivative", agqg);
    for (int id : {483, 485, 484, 430, 429}) f.enable(id, false);
  };
  auto sigma = [&] {
    f.add(125, ctledit, "Fix sigma^2 to specific value", sig);
    f.add(0, ctltext, "(Set to \"computed\" if you want sigma^2", sig);
    f.add(0, ctltext, "random or if over-dispersion is desired)", sig);
  };
  auto button = [&](int id, const char* label) { f.add(id, ctlbutton, label, btn); };
  // This lays out the controls; the numbered steps below fill them from the settings and switch
  // them on or off by outcome family and by the loaded MDM file.
  switch (t) {
    case kVeq2:
      f.add(395, ctlradio, "Restricted maximum likelihood", "Type of Likelihood");
      f.add(396, ctlradio, "Full maximum likelihood", "Type of Likelihood");
      agqgroup();
      f.add(189, ctlcheck, "Do  EM Laplace iterations", lapg).enabled = false;
      f.add(190, ctledit, "Maximum number of iterations", lapg).enabled = false;
      sigma();
      f.add(501, ctlcheck, "Diagonalize Tau", "Options");
      f.add(286, ctlcheck, "Run as spatial dependence model", "Options").enabled = false;
      button(128, "Constraint of fixed effects");
      button(426, "Heterogeneous sigma^2");
      button(370, "Plausible values");
      button(428, "Multiple imputation");
      button(275, "Weighting");
      button(276, "Level-1 Deletion Variables");
      button(425, "Latent Variable Regression");
      break;
    case kVeq3:
      f.add(187, ctlcheck, "Do Laplace iterations", lapg).enabled = false;
      f.add(188, ctledit, "Maximum number of iterations", lapg).enabled = false;
      agqgroup();
      sigma();
      f.add(501, ctlcheck, "Diagonalize Tau(pi)", "Options");
      f.add(502, ctlcheck, "Diagonalize Tau(beta)", "Options");
      button(128, "Constraint of fixed effects");
      button(370, "Plausible values");
      button(428, "Multiple imputation");
      button(275, "Weighting");
      button(276, "Level-1 Deletion Variables");
      button(425, "Latent Variable Regression");
      break;
    case kNokt:
    case kNokt2: button(425, "Latent Variable Regression"); break;
    case kZuk2:
      sigma();
      f.add(501, ctlcheck, "Diagonalize Tau(rows)", "Options");
      f.add(502, ctlcheck, "Diagonalize Tau(columns)", "Options");
      button(275, "Weighting");
      break;
    case kZuk3:
      sigma();
      f.add(501, ctlcheck, "Diagonalize Tau(pi)", "Options");
      f.add(502, ctlcheck, "Diagonalize Tau(beta)", "Options");
      f.add(503, ctlcheck, "Diagonalize Tau(gamma)", "Options");
      button(275, "Weighting");
      break;
    case kVeq4:
      sigma();
      f.add(501, ctlcheck, "Diagonalize Tau(pi)", "Options");
      f.add(502, ctlcheck, "Diagonalize Tau(beta)", "Options");
      f.add(503, ctlcheck, "Diagonalize Tau(gamma)", "Options");
      button(276, "Level-1 Deletion Variables");
      break;
    case kVeqzuk:
      sigma();
      f.add(501, ctlcheck, "Diagonalize Tau", "Options");
      f.add(502, ctlcheck, "Diagonalize Omega", "Options");
      f.add(503, ctlcheck, "Diagonalize Delta", "Options");
      break;
    default: break;
  }
  f.groupcols.emplace_back(btn, 2);
  f.enable(370, false);

  // 1.
  if (!mtype.ismulti) {
    f.at(501).checked = s.diagonalize1 != 0;
    f.at(502).checked = s.diagonalize2 != 0;
    f.at(503).checked = s.diagonalize3 != 0;
  }
  // 2.
  if (typespec(t).remlchoice) f.tick(395 + (s.mlf ? 1 : 0));
  if (typespec(t).hetsigma2 && !outcomefamily(s).linear()) f.enable(426, false);
  // The spatial box is offered only when the loaded MDM has spatialflag set; estimationok applies
  // the same test before it stores the choice.
  if (typespec(t).spatial && mdm.spatialflag) {
    f.enable(286, true);
    f.at(286).checked = s.dospatialcorrelation != 0;
  }
  if (typespec(t).emlaplace) {
    if (outcomefamily(s).count() || bernoulli()) {
      f.enable(189, true);
      f.enable(190, true);
      if (s.emlaplace) {
        f.at(189).checked = true;
        f.at(190).text = std::to_string(s.emlaplaceit);
        s.fixsigma2 = 1;
      }
    }
  }
  // 3.
  if (typespec(t).laplace && bernoulli()) {
    f.enable(187, true);
    f.enable(188, true);
    if (s.laplace) {
      f.at(187).checked = true;
      f.at(188).text = std::to_string(s.laplaceit);
      s.fixsigma2 = 1;
    }
  }
  // 4.
  if (mtype.ishier && outcomefamily(s).linear()) {
    f.enable(370, true);
    if (typespec(t).hetsigma2) f.enable(426, true);
  }
  // 5.
  if (mtype.ishier || mtype.iscross) {
    Ctl& c = f.at(125);
    if (!outcomefamily(s).linear()) {
      // With Laplace, EM Laplace or a categorical outcome sigma^2 is held at 1 and the box is
      // locked. estimationok tests the same three conditions and then leaves the box unread.
      if (s.laplace || s.emlaplace || outcomefamily(s).categorical()) {
        s.fixsigma2 = 1;
        c.enabled = false;
      }
      c.text = fmtnum("%lf", s.fixsigma2);
    } else {
      c.text = orcomputed(s.fixsigma2);
    }
  } else {
    f.enable(125, false);
  }
  // 6.
  if (typespec(t).agq && (outcomefamily(s).pql() || s.nonlinsub != 0)) {
    for (int id : {483, 485, 484, 430, 429}) f.enable(id, true);
    if (s.agq) {
      f.at(483).checked = true;
      f.at(485).text = std::to_string(s.agqit);
      f.at(484).text = std::to_string(s.agqpoints);
      f.tick(s.agqderivlevel == 1 ? 429 : 430);
      s.fixsigma2 = 1;
    }
  }
  // Comes after steps 2 and 6 because it reads the ticks they have put on boxes 189 and 483.
  if (typespec(t).remlchoice) fullmlonly(f);
  // 7.
  if (!mtype.ishier && t != kZuk2) {
    f.enable(276, false);
    f.enable(275, false);
  } else if (mdm.deletenow) {
    f.enable(276, false);
  }
  // Must follow the block above: a family with clusters gets its weighting button back, when
  // designflag is set, after step 7 has turned it off.
  if (hasclusters(t) && mdm.designflag) f.enable(275, true);
  return f;
}

// A click that only changes the form or the settings returns 0; the sub-dialog buttons return
// their own id, which estimationafter takes once that dialog has closed.
int estimationclick(Form& f, int id) {
  switch (id) {
    case 483:
    case 189:
      if (typespec(type()).remlchoice) fullmlonly(f);
      return 0;
    case 187: {
      // Set on ticking and on unticking alike. While Laplace is ticked estimationok does not read
      // the box, so the value must reach the settings here; unticking leaves the 1 in the box but
      // makes it editable.
      runsettings.fixsigma2 = 1;
      Ctl& c = f.at(125);
      c.text = fmtnum("%lf", runsettings.fixsigma2);
      c.enabled = !f.checked(187);
      return 0;
    }
    case 128:
    case 370:
    case 425:
    case 426:
    case 428:
    case 276:
    case 275: return id;
    default: return 0;
  }
}

void estimationafter(Form& f, int id) {
  const RunSettings& s = runsettings;
  if (id == 426) {
    // Heterogeneous sigma^2 goes with full maximum likelihood, so a set heterol1var forces mlf to
    // 1 before the radios are ticked from it.
    if (s.heterol1var) runsettings.mlf = 1;
    f.tick(395 + (runsettings.mlf ? 1 : 0));
  } else if (id == 275 && f.has(125)) {
    f.at(125).text = orcomputed(s.fixsigma2);
  }
}

bool estimationok(Form& f) {
  RunSettings& s = runsettings;
  const int t = type();
  // Every check first, so that a refused OK stores nothing.
  if (typespec(t).laplace && f.checked(187) && readint(f.text(188)) < 1) {
    showmsg(kMsgPositiveIterations);
    return false;
  }
  if (typespec(t).emlaplace && f.checked(189) && readint(f.text(190)) < 1) {
    showmsg(kMsgPositiveIterations);
    return false;
  }
  if (typespec(t).agq && f.checked(483)) {
    if (readint(f.text(485)) < 1) {
      showmsg(kMsgPositiveIterations);
      return false;
    }
    // One point is refused, so 2 is the smallest count that passes.
    if (readint(f.text(484)) <= 1) {
      showmsg(kMsgQuadPoints);
      return false;
    }
  }
  if (typespec(t).laplace) {
    if (f.checked(187)) {
      s.laplace = 1;
      // This overrides the acceleration mode chosen in the iteration dialog; where that dialog has
      // the radios it will then show 430, first derivative Fisher.
      s.fishertype = 1;
      s.laplaceit = readint(f.text(188));
    } else {
      s.laplace = 0;
      s.laplaceit = 0;
    }
  }
  // Stored first because the blocks below may overrule it: with 395 ticked mlf becomes 0 here, and
  // a ticked EM Laplace, spatial or quadrature box then sets it to 1.
  if (typespec(t).remlchoice) s.mlf = f.checked(395) ? 0 : 1;
  if (typespec(t).emlaplace) {
    if (f.checked(189)) {
      s.emlaplace = 2;
      s.mlf = 1;
      s.emlaplaceit = readint(f.text(190));
    } else {
      s.emlaplace = 0;
    }
  }
  if (typespec(t).spatial && mdm.spatialflag) {
    if (f.checked(286)) {
      s.dospatialcorrelation = 1;
      s.mlf = 1;
      f.tick(396);
    } else {
      s.dospatialcorrelation = 0;
    }
  }
  if (typespec(t).agq) {
    if (f.checked(483)) {
      s.agq = 1;
      s.mlf = 1;
      s.agqit = readint(f.text(485));
      s.agqpoints = readint(f.text(484));
      s.agqderivlevel = f.checked(430) ? 0 : 1;
    } else {
      s.agq = 0;
    }
  }
  if (!mtype.ismulti) {
    s.diagonalize1 = f.checked(501) ? 1 : 0;
    if (mtype.nlevels >= 3) s.diagonalize2 = f.checked(502) ? 1 : 0;
    if (mtype.nlevels >= 4) s.diagonalize3 = f.checked(503) ? 1 : 0;
  }
  // Uses the laplace and emlaplace values stored further up, so it has to stay after them. When
  // the test fails fixsigma2 keeps what it held; otherwise the exact word computed gives 0 and
  // other text is read as a number.
  if ((mtype.ishier || mtype.iscross) && !(s.laplace || s.emlaplace || outcomefamily(s).categorical())) {
    const std::string& v = f.text(125);
    s.fixsigma2 = v == "computed" ? 0 : readdouble(v);
  }
  docstate.savestate = 1;
  return true;
}

// ---- Hypothesis testing ---------------------------------------------------------------------

int hypothesisbuttons() {
  const int t = type();
  return typespec(t).family == veq::ProgramFamily::hierarchical ? 48 : 24;
}

namespace {
// Buttons of defined hypotheses enabled, "1" always, the one after the last defined enabled in
// the small italic font: the place of the next new hypothesis.
void hypothesisbuttonstate(Form& f) {
  const int n = hypothesisbuttons();
  // last is the highest defined slot, or -1 when there is none, which makes button 1 the next new
  // one. With slots 0 and 2 defined last is 2: buttons 1 and 3 are enabled, 4 is enabled in
  // italics and 2 stays off. With the final slot defined no button is italic.
  int last = -1;
  for (int k = 0; k < n; ++k)
    if (runsettings.hypotheses[static_cast<size_t>(k)].nrows != 0) last = k;
  for (int k = 0; k < n; ++k) {
    Ctl& b = f.at(kFirstHypButton + k);
    b.enabled = k == 0 || runsettings.hypotheses[static_cast<size_t>(k)].nrows != 0 || k == last + 1;
    b.smallitalic = k == last + 1;
  }
}
}  // namespace

Form hypothesisform() {
  static constexpr int kTemplates[9] = {0, 2615, 2616, 2617, 2618, 2619, 2620, 2616, 2640};
  const int t = type();
  const RunSettings& s = runsettings;
  Form f;
  f.templ = templateof(kTemplates);
  f.title = title("Hypothesis Testing - ", t == kVeq4 ? kVeq3 : t);
  if (typespec(t).hetsigma2) f.add(124, ctlcheck, "Test homogeneity of level-1 variance").checked = s.homvar != 0;
  const char* dev = "Test against another model";
  // Zero in either member means that no comparison is asked for, and is shown as the phrase that
  // hypothesisok reads back as 0.
  f.add(129, ctledit, "Deviance Statistic", dev).text = s.deviance == 0 ? std::string(kTestNotUsed) : fmtnum("%lf", s.deviance);
  f.add(130, ctledit, "Number of Parameters", dev).text = s.df == 0 ? std::string(kTestNotUsed) : std::to_string(s.df);
  const char* mv = "Multivariate Hypothesis Tests";
  for (int k = 0; k < hypothesisbuttons(); ++k) f.add(kFirstHypButton + k, ctlbutton, std::to_string(k + 1), mv);
  f.groupcols.emplace_back(mv, 12);
  hypothesisbuttonstate(f);
  return f;
}

int hypothesisclick(Form& f, int id) {
  (void)f;
  const int k = id - kFirstHypButton;
  // Ids outside the family's buttons are ignored: with 24 buttons, id 1425 gives k = 24 and
  // returns 0 before a slot is touched.
  if (k < 0 || k >= hypothesisbuttons()) return 0;
  RunSettings& s = runsettings;
  s.glhcurrent = k;
  Hypothesis& h = s.hypotheses[static_cast<size_t>(k)];
  // Only a slot without a matrix gets one, so coefficients already there survive a reopening. The
  // matrix is square in the number of fixed effects: ngammas 4 gives 16 zeros, and a negative
  // count is taken as 0. nrows is not set here, so the slot does not yet count as defined.
  if (h.matrix.empty()) {
    modelcounts = countmodel();
    const size_t g = static_cast<size_t>(modelcounts.ngammas > 0 ? modelcounts.ngammas : 0);
    h.matrix.assign(g * g, 0.0);
  }
  return id;
}

void hypothesisafter(Form& f, int id) {
  (void)id;
  hypothesisbuttonstate(f);
}

bool hypothesisok(Form& f) {
  RunSettings& s = runsettings;
  const std::string& dv = f.text(129);
  const std::string& pv = f.text(130);
  const double deviance = dv == kTestNotUsed ? 0 : readdouble(dv);
  const int df = pv == kTestNotUsed ? 0 : readint(pv);
  // Both or neither: a deviance of 1200 with the other box at its unused text gives false != true
  // and is refused. A typed 0 counts as unused.
  if ((deviance == 0) != (df == 0)) {
    // Left open for a correction, with nothing stored.
    showmsg(kMsgDevianceAndDf);
    f.at(129).text = kTestNotUsed;
    f.at(130).text = kTestNotUsed;
    return false;
  }
  s.deviance = deviance;
  s.df = df;
  if (typespec(type()).hetsigma2) s.homvar = f.checked(124) ? 1 : 0;
  docstate.savestate = 1;
  return true;
}

// ---- Output settings ------------------------------------------------------------------------

Form outputform() {
  static constexpr int kTemplates[9] = {0, 2609, 2610, 2611, 2612, 2613, 2614, 2630, 2639};
  const int t = type();
  const RunSettings& s = runsettings;
  Form f;
  f.templ = templateof(kTemplates);
  const bool misspelt = t == kVeq2 || t == kZuk2 || t == kVeq4 || t == kVeqzuk;
  f.title = title(misspelt ? "Ouput Settings - " : "Output Settings - ", t);
  // The box is the inverse of the member: ticked means fulloutput 0.
  f.add(119, ctlcheck, "Reduced output").checked = s.fulloutput == 0;
  if (t == kVeq2 || t == kVeq3) f.add(138, ctlcheck, "Print variance-covariance matrices").checked = s.printvarcov != 0;
  if (t == kVeq2) f.add(123, ctledit, "# of OLS estimates shown").text = std::to_string(s.lev1ols);
  return f;
}

bool outputok(Form& f) {
  RunSettings& s = runsettings;
  s.fulloutput = f.checked(119) ? 0 : 1;
  if (mtype.ishier) s.printvarcov = f.checked(138) ? 1 : 0;
  // Box 123 exists only on the VEQ2 form, so lev1ols keeps its value in the other families.
  if (type() == kVeq2) s.lev1ols = readint(f.text(123));
  docstate.savestate = 1;
  return true;
}

}  // namespace wveq
