/*
 * Turns the filled model arrays into the names, counts, constraint matrix and labels that the
 * estimation and the tables read. postprocessmodel counts coefficients first, then gammas, because
 * the constraint matrix and the count of random coefficients are built on those numbers.
 * makegammalabels reads the same arrays and still needs one coefnames entry per coefficient, so it
 * has to run before summarycoefnames shortens or shifts that list. gammabookkeeping reduces the
 * gamma count, so it has to follow the labelling. All of them work on the shared globals mc, mia,
 * cons, flags and settings.
 */
#include "veq2/driver/postprocess.h"

#include <cstring>

#include "common/run/fatal.h"
#include "common/report/modelhelpers.h"
#include "common/report/output.h"
#include "common/run/scratch.h"
#include "common/report/strfmt.h"
#include "veq2/model/exitcodes.h"
#include "veq2/model/modelspec.h"
#include "veq2/results/notation.h"
#include "veq2/model/runstate.h"
#include "veq2/model/mdmstate.h"
#include "veq2/model/family.h"

namespace veq2 {

using veq::strfmt;

namespace {

bool ordinal() {
  const veq::FamilyKind k = outcomefamily().kind;
  return k == veq::FamilyKind::ordinal || k == veq::FamilyKind::qorva;
}
bool multinomial() { return outcomefamily().kind == veq::FamilyKind::multinomial; }
bool vkmdm() { return flags.vknownmdm || mdmflags.vknownmdm; }
// Equation sets that carry their own gammas: every set of a multinomial model, else set 0.
int gammasets() { return multinomial() ? mc.neqsets : 1; }
// With four categories this gives 2; the thresholds are counted apart from mc.ngammas, so arrays
// covering both add the two numbers.
int nthresholds() { return ordinal() ? flags.ncategories - 2 : 0; }

// Moves the non-zero entries of the first n places to the front; returns their number.
int compact(std::vector<int>& a, size_t n) {
  // k never passes i, so no entry is overwritten before it is read, and the order is kept:
  // {3,0,5,0} becomes {3,5,0,0} and 2 is returned.
  size_t k = 0;
  for (size_t i = 0; i < n && i < a.size(); ++i)
    if (a[i] != 0) a[k++] = a[i];
  for (size_t i = k; i < n && i < a.size(); ++i) a[i] = 0;
  return static_cast<int>(k);
}

// A category number outside the list gives an empty name, so labels can be built even when names
// are lacking.
std::string catname(int c) {
  if (c < 0 || c >= static_cast<int>(flags.catnames.size())) return {};
  return veq::leftnamestr(flags.catnames[static_cast<size_t>(c)]);
}

}  // namespace

void initintercepts(int kind) {
  if (kind < 0 || kind == 0) {
    varnames.l1names.clear();
    // A negative count leaves the list empty. Otherwise there is one slot more than variables, so
    // variable v is found at index v and the intercept at 0.
    if (counts.n1 >= 0) {
      varnames.l1names.assign(static_cast<size_t>(counts.n1) + 1, veq::VarName13{});
      varnames.l1names[0] = veq::rawname("INTRCPT1    ");
    }
  }
  if (kind < 0 || kind == 1) {
    varnames.l2names.clear();
    if (counts.n2 >= 0) {
      varnames.l2names.assign(static_cast<size_t>(counts.n2) + 1, veq::VarName13{});
      varnames.l2names[0] = veq::rawname("INTRCPT2    ");
    }
  }
  if (kind < 0 || kind == 2) {
    varnames.spatnames.assign(static_cast<size_t>(mdmflags.nspatvar > 0 ? mdmflags.nspatvar : 0), veq::VarName13{});
  }
}

void constraintmatrix() { cons.ndropped = veq::constraintmatrix(mc.ngammas, cons.constraincode, cons.constraintmat); }

// Runs during the dialogue, before the coefficients are counted: every row of each set is
// scanned (rows without a coefficient hold only -99 or 0).
void markcentered(int nsets) {
  // The arrays may not have been sized yet when this is called; an empty l2map means there are no
  // rows to scan.
  if (nsets <= 0 || mia.l2map.empty()) return;
  veq::markcentered(nsets * mc.n1p, mia.l2map.data(), mia.l2centre.data(), mc.n2p);
}

void postprocessmodel() {
  const int n1p = mc.n1p;
  const int n2p = mc.n2p;
  // 1. Coefficient names of equation set 0.
  mia.coefnames.clear();
  for (int v = 0; v < n1p; ++v)
    if (mia.l1sel[v] > 0) mia.coefnames.push_back(varnames.l1names[v]);
  mc.ncoef = static_cast<int>(mia.coefnames.size());
  // 2. Gamma codes and pairs.
  mia.gammacodes.clear();
  mia.gammapair1.clear();
  mia.gammapair2.clear();
  mc.ngammas = 0;
  for (int s = 0; s < gammasets(); ++s)
    for (int q = 0; q < mc.ncoef; ++q) {
      // Rows of a set are n1p apart although only ncoef of them are in use: with n1p = 4,
      // coefficient 2 of set 1 is row 6.
      const size_t r = static_cast<size_t>(s) * n1p + q;
      for (int t = 0; t < mia.nl2terms[r]; ++t) {
        // The second digit is the term's position in the row, not its level-2 variable number; the
        // variable is looked up through l2map for the pair.
        mia.gammacodes.push_back(strfmt("%1.1d%1.1d", q, t));
        mia.gammapair1.push_back(mia.coefnames[q]);
        mia.gammapair2.push_back(varnames.l2names[mia.l2map[r * n2p + t]]);
        mc.ngammas += 1;
      }
    }
  // Each row has 12 places and -99 ends the used part, so {4,7,-99,...} counts 2 and a row without
  // -99 counts 12.
  for (size_t r = 0; r < mia.nl2extra.size(); ++r) {
    int k = 0;
    while (k < 12 && mia.l2extra[r * 12 + k] != -99) ++k;
    mia.nl2extra[r] = k;
  }
  // 3. Kind of model.
  if (settings.macroit > 0 && !flags.pqlmodel && !flags.catmodel && !flags.hetl1var) {
    // One kind at most is chosen, in this order. Each branch sets a flag that the enclosing
    // condition tests, so a repeated call does not raise the setup counters again.
    if (outcomefamily().pql()) {
      flags.nonlinsetup += 1;
      if (settings.popavit == 0) settings.popavit = 1;
      flags.pqlmodel = 1;
    } else if (outcomefamily().categorical()) {
      flags.nonlinsetup += 1;
      flags.catmodel = 1;
    } else if (flags.nhetl1vars > 0) {
      flags.hetl1setup += 1;
      flags.hetl1var = 1;
      flags.hetl1work.assign(static_cast<size_t>(flags.nhetl1vars + 2) * (flags.nhetl1vars + 1), 0.0);
    }
  }
  // 4. Constraints.
  if (cons.nconstrained) {
    // Needs the final ngammas of step 2. Five gammas and two thresholds give a 7 by 7 matrix.
    const size_t n = static_cast<size_t>(mc.ngammas + nthresholds());
    cons.constraintmat.assign(n * n, 0.0);
    constraintmatrix();
    // At least one gamma must remain once the constrained ones are taken out.
    if (mc.ngammas - cons.ndropped < 1) veq::fatalexit(kExitNoFixed);
  }
  // 5. Residual-file lists (set 0).
  if (settings.resfil1) {
    mc.nl1res = compact(mia.l1use, static_cast<size_t>(n1p));
    mc.nl2use = compact(mia.l2use, static_cast<size_t>(n2p));
  }
  if (settings.resfil2) mc.nl2res = compact(mia.l2resuse, static_cast<size_t>(n2p));
  // 6. Random coefficients.
  mc.nrandom = 0;
  // An ordinal model counts the random coefficients of set 0 only; other models add up those of
  // every equation set.
  const int rsets = ordinal() ? 1 : mc.neqsets;
  for (int s = 0; s < rsets; ++s)
    for (int q = 0; q < mc.ncoef; ++q)
      if (mia.fixedcoef[static_cast<size_t>(s) * n1p + q] == 0) mc.nrandom += 1;
}

// Coefficient q of an ordinal model is a threshold (a level-1 slot after the data's variables).
static bool thresholdcoef(int q) {
  // q counts selected slots only. With n1 = 3 and slots 0, 2 and 4 selected, q = 1 is slot 2, a
  // data variable, while q = 2 is slot 4, a threshold.
  int k = 0;
  for (int v = 0; v < mc.n1p && static_cast<size_t>(v) < mia.l1sel.size(); ++v)
    if (mia.l1sel[v] > 0 && k++ == q) return v > counts.n1;
  return false;
}

void makegammalabels() {
  const bool html = veq::htmlmode != 0;
  const Notation& nt = notation;
  const size_t total = static_cast<size_t>(mc.ngammas + nthresholds());
  // The blank fill stays visible: the first label is written only for the first term of a
  // coefficient, and its further rows keep the blank.
  mia.gammalabel1.assign(total, veq::blankname.c);
  mia.gammalabel2.assign(total, veq::blankname.c);
  const int n1p = mc.n1p;
  size_t g = 0;
  for (int s = 0; s < gammasets(); ++s)
    for (int q = 0; q < mc.ncoef; ++q) {
      const size_t r = static_cast<size_t>(s) * n1p + q;
      const int nt2 = mia.nl2terms[r];
      if (nt2 <= 0) continue;
      // Threshold gammas get their own labels after the others (below).
      if (ordinal() && thresholdcoef(q)) continue;
      // Without a level-1 intercept the numbering starts at 1, so index 0 stays reserved for the
      // intercept.
      const int idx = (flags.nointercept1 || vkmdm()) ? q + 1 : q;
      const char* name = mia.coefnames[q].c;
      const bool intercept = vkmdm() || (q == 0 && !flags.nointercept1);
      std::string l1;
      if (ordinal()) {
        if (html)
          l1 = strfmt(intercept ? "%8.8s slope, %s<sub><small><i>%1.1d</i></small></sub>)"
                                : "%8.8s slope, %s<sub><small><i>%1.1d</i></small></sub>",
                      name, nt.symcoef.c_str(), idx);
        else
          l1 = strfmt("%8.8s slope, %s%1.1d", name, nt.symcoef.c_str(), idx);
      } else {
        if (html)
          l1 = strfmt(intercept ? "      %8.8s, %s<sub><small><i>%1.1d</i></small></sub>"
                                : "%8.8s slope, %s<sub><small><i>%1.1d</i></small></sub>",
                      name, nt.symcoef.c_str(), idx);
        else
          l1 = strfmt(intercept ? "      %8.8s, %s%1.1d" : "%8.8s slope, %s%1.1d", name, nt.symcoef.c_str(), idx);
        if (multinomial())
          l1 += strfmt(html ? "<sub><small><i>(%s)</i></small></sub>" : "(%s)", catname(s).c_str());
      }
      // Terms are numbered from 0 only if the row begins with the level-2 intercept. For index 1,
      // a row {0,3} is labelled 10 and 11, a row {3,5} 11 and 12.
      const int firstterm = mia.l2map[r * mc.n2p] == 0 ? 0 : 1;
      for (int t = 0; t < nt2 && g < total; ++t, ++g) {
        if (t == 0) mia.gammalabel1[g] = l1;
        const char* l2n = varnames.l2names[mia.l2map[r * mc.n2p + t]].c;
        std::string l2 = strfmt(html ? "%8.8s, %s<sub><small><i>%1.1d%1.1d</i></small></sub>" : "%8.8s, %s%1.1d%1.1d", l2n,
                                nt.symgamma.c_str(), idx, t + firstterm);
        if (!html) l2 += multinomial() ? strfmt("(%s)", catname(s).c_str()) : std::string("   ");
        mia.gammalabel2[g] = l2;
      }
    }
  // Thresholds of an ordinal model follow the gammas.
  for (int k = 0; k < nthresholds() && g < total; ++k, ++g) {
    // Threshold names sit behind the data's variables: with n1 = 3 the first is in slot 4 and is
    // paired with category name 1.
    const int slot = counts.n1 + 1 + k;
    const char* name = slot < static_cast<int>(varnames.l1names.size()) ? varnames.l1names[slot].c : veq::blankname.c;
    mia.gammalabel1[g] = strfmt("      %8.8s,     ", name);
    mia.gammalabel2[g] = strfmt(html ? "&delta;<sub><small><i>%s</i></small></sub>" : "     d(%s)", catname(k + 1).c_str());
  }
}

void summarycoefnames() {
  if (multinomial()) {
    std::vector<veq::VarName13> names;
    // Clears the old set numbers but keeps the size, which limits how many entries are filled
    // below.
    mia.coefcat.assign(mia.coefcat.size(), 0);
    for (int s = 0; s < mc.neqsets; ++s)
      for (int q = 0; q < mc.ncoef; ++q)
        if (mia.fixedcoef[static_cast<size_t>(s) * mc.n1p + q] == 0) {
          // Records the equation set of each random coefficient, since the same name can occur
          // once per set.
          if (names.size() < mia.coefcat.size()) mia.coefcat[names.size()] = s;
          names.push_back(mia.coefnames[q]);
        }
    mia.coefnames = names;
  } else if (ordinal()) {
    // Runs from the end because dropname moves later entries up; the positions still to be tested
    // stay unchanged.
    for (int q = mc.ncoef - 1; q >= 0; --q)
      if (mia.fixedcoef[q] == 1) dropname(mc.ncoef, q, mia.coefnames);
  }
}

// Drops the labels and contrast columns of the constrained-away gammas and reduces ngammas.
void gammabookkeeping() {
  RunSettings& s = settings;
  const int n = mc.ngammas;
  if (cons.nconstrained) {
    // Backwards for the same reason; a negative code marks a gamma that was constrained away.
    for (int g = n - 1; g >= 0; --g) {
      if (g >= static_cast<int>(cons.constraincode.size()) || cons.constraincode[g] >= 0) continue;
      dropname(n, g, mia.gammalabel1);
      dropname(n, g, mia.gammalabel2);
    }
  }
  if (s.contrastsset) {
    int c = 0;
    // The list of contrast sizes ends at its first zero; c is the total number of contrast rows.
    for (int k = 0; k < 128 && s.ncontrasts[k] != 0; ++k) c += s.ncontrasts[k];
    // The full-width contrasts are kept before the columns are cut.
    s.contrastsfull = s.contrasts;
    if (cons.nconstrained && cons.ndropped) {
      const int kept = n - cons.ndropped;
      std::vector<double> reduced;
      reduced.reserve(static_cast<size_t>(c) * kept);
      for (int j = 0; j < c; ++j)
        for (int g = 0; g < n; ++g) {
          // Rows are n wide, the count before the reduction. With codes {0,1,-1,0}, a row
          // {1,2,3,4} becomes {1,2,4}.
          size_t at = static_cast<size_t>(j) * n + g;
          if (g < static_cast<int>(cons.constraincode.size()) && cons.constraincode[g] < 0) continue;
          reduced.push_back(at < s.contrasts.size() ? s.contrasts[at] : 0.0);
        }
      s.contrasts = reduced;
    }
  }
  // Comes last, as the steps above need the unreduced count. A second call would subtract the
  // dropped gammas again.
  mc.ngammas -= cons.ndropped;
}

}  // namespace veq2
