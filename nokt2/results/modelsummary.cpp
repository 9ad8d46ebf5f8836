/*
 * Writes the model as equations to veq::outfile, in text or HTML: level 1, level 2, level 3, then
 * the form of the covariance matrix of the occasions and the design of the random coefficients.
 * printmodelsummary calls the four writers in that order and works out once whether the model is
 * saturated, which decides at which level the residual is shown. level2 builds the coefficient
 * labels that level3 reads back, so both must walk model.coefs in the same order. The symbols come
 * from the global notation, the design matrix from the global est.
 */
#include "nokt2/results/modelsummary.h"

#include <cstdio>
#include <string>
#include <vector>

#include "common/report/output.h"
#include "common/report/strfmt.h"
#include "nokt2/model/estimstate.h"
#include "nokt2/model/modelspec.h"
#include "nokt2/model/notation.h"

namespace nokt2 {

using veq::strfmt;

namespace {

// A name as the equations show it: leading blanks dropped, cut at the first blank; at most 8
// characters when no blank follows within its 12.
std::string shortname(const std::string& slot) {
  std::string n = slot.substr(0, 12);
  // A slot of blanks ends up empty, because find_first_not_of then returns npos and erase takes
  // the whole string. A 10-letter name padded to 12 keeps its 10 letters since a blank ends it,
  // while 12 letters without a blank are cut to 8.
  n.erase(0, n.find_first_not_of(' '));
  const size_t blank = n.find(' ');
  if (blank != std::string::npos) return n.substr(0, blank);
  return n.substr(0, 8);
}

bool html() { return veq::htmlmode != 0; }
void nl(FILE* fp) { veq::outnewline(fp); }

void wrap(FILE* fp) {
  if (html()) {
    std::fputs("<br>\n", fp);
    for (int k = 0; k < 8; ++k) std::fputs("&nbsp;", fp);
  } else {
    std::fputs("\n\t      ", fp);
  }
}

// k counts terms from 0, so the breaks fall at the 6th, 10th, 14th and 18th term; a longer
// equation gets no further break.
bool wrapsat(int k) { return k == 5 || k == 9 || k == 13 || k == 17; }

void indent(FILE* fp) {
  for (int k = 0; k < 8; ++k) std::fputs(html() ? "&nbsp;" : " ", fp);
}

// "<i>name</i><sub>...sub...</sub>" or the name alone.
std::string var(const std::string& name, const char* sub) {
  return html() ? strfmt("<i>%s</i><sub><small><i>%s</i></small></sub>", name.c_str(), sub) : name;
}

void level1(FILE* fp, const FitModel& model, const std::string& y, bool saturated) {
  const NotationSymbols& s = notation;
  const std::string yh = html() ? "<i>" + y + "</i>" : y;
  if (html()) {
    std::fputs("<h3>Summary of the model specified</h3>\n<h4>Level-1 Model</h4>\n&nbsp;&nbsp;&nbsp;&nbsp;", fp);
    std::fprintf(fp, "%s<sub><small><i>%s</i></small></sub> = ", yh.c_str(), s.sub1.c_str());
  } else {
    std::fprintf(fp, "\n Summary of the model specified (in equation format)\n %s\n\nLevel-1 Model\n\n\t%s = ",
                 std::string(51, '-').c_str(), y.c_str());
  }
  // One product per occasion, the occasion variable times the starred outcome numbered from 1:
  // with occasions T1 and T2 and outcome Y the text reads T1*Y1* + T2*Y2*.
  for (int t = 0; t < model.ntime; ++t) {
    if (t > 0) std::fputs(" + ", fp);
    if (wrapsat(t)) wrap(fp);
    const std::string occ = shortname(model.occasionnames[static_cast<size_t>(t)]);
    if (html())
      std::fprintf(fp, "(<i>%s</i><sub><small><i>%s</i></small></sub>)*%s<sub><small><i>%d%s</i></small></sub><sup><small>*</small></sup>",
                   occ.c_str(), s.sub1.c_str(), yh.c_str(), t + 1, "ij");
    else std::fprintf(fp, "%s*%s%d*", occ.c_str(), y.c_str(), t + 1);
  }
  nl(fp);
  nl(fp);
  if (html()) std::fprintf(fp, "&nbsp;&nbsp;&nbsp;&nbsp;%s<sub><small><i>%s</i></small></sub><sup><small>*</small></sup> = ", yh.c_str(), s.sub2.c_str());
  else std::fprintf(fp, "\t%s* = ", y.c_str());
  // The coefficient numbers start at 0 only when the intercept (slot 0) comes first. With an
  // intercept and one predictor the numbers are 0 and 1; with the predictor alone its number is 1.
  const int base = model.coefs.empty() || model.coefs[0].slot != 0 ? 1 : 0;
  for (size_t g = 0; g < model.coefs.size(); ++g) {
    const Level1Coef& c = model.coefs[g];
    const int no = static_cast<int>(g) + base;
    // The intercept has no variable to multiply, so it is written alone. The plus sign is left to
    // the next coefficient, which is why the test on g below is needed for a model that starts
    // without an intercept.
    if (c.slot == 0) {
      if (html()) std::fprintf(fp, "%s<sub><small><i>0%s</i></small></sub> ", s.pi.c_str(), "ij");
      else std::fprintf(fp, "%s0 ", s.pi.c_str());
      continue;
    }
    if (g > 0) std::fputs("+ ", fp);
    const std::string name = shortname(model.level1names[static_cast<size_t>(c.slot)]);
    if (html())
      std::fprintf(fp, "%s<sub><small><i>%d%s</i></small></sub>*(%s) ", s.pi.c_str(), no, "ij", var(name, s.sub2.c_str()).c_str());
    else std::fprintf(fp, "%s%d*(%s) ", s.pi.c_str(), no, name.c_str());
  }
  // A saturated model has no residual at this level; level2 adds one to each of its equations
  // instead. In text the line then ends with the newlines that level2 writes before its heading.
  if (!saturated) {
    if (html()) {
      std::fprintf(fp, "+ %s<sub><small><i>%s</i></small></sub>", s.l1random.c_str(), s.sub2.c_str());
      nl(fp);
    } else {
      std::fprintf(fp, "+ %s\n", s.l1random.c_str());
    }
  }
}

// The level-2 equations; labels gets the label "mh" of every level-2 coefficient in order.
void level2(FILE* fp, const FitModel& model, int structure, bool saturated, std::vector<std::string>& labels) {
  const NotationSymbols& s = notation;
  std::fputs(html() ? "<h4>Level-2 Model</h4>\n" : "\n\nLevel-2 Model\n\n", fp);
  // Must be the same rule as in level1, so that each equation here carries the number its
  // coefficient has there.
  const int base = model.coefs.empty() || model.coefs[0].slot != 0 ? 1 : 0;
  // Without a level-2 intercept the terms count from 1: the second term of coefficient 1 is then
  // labelled 12, and with an intercept 11.
  const int hbase = mspec.nointercept2 ? 1 : 0;
  for (size_t g = 0; g < model.coefs.size(); ++g) {
    const Level1Coef& c = model.coefs[g];
    const int m = static_cast<int>(g) + base;
    indent(fp);
    if (html()) std::fprintf(fp, "%s<sub><small><i>%d%s</i></small></sub> = ", s.pi.c_str(), m, "ij");
    else std::fprintf(fp, "%s%d = ", s.pi.c_str(), m);
    for (size_t h = 0; h < c.terms.size(); ++h) {
      const int hi = static_cast<int>(h);
      const std::string label = strfmt("%d%d", m, hi + hbase);
      // Every term pushes a label, whether or not it has a variable, because level3 takes exactly
      // one label per term.
      labels.push_back(label);
      if (h > 0) {
        if (wrapsat(hi)) wrap(fp);
        std::fputs("+ ", fp);
      }
      const int slot = c.terms[h].slot;
      if (html()) std::fprintf(fp, "%s<sub><small><i>%s%s</i></small></sub>", s.beta.c_str(), label.c_str(), "j");
      else std::fprintf(fp, "%s%s", s.beta.c_str(), label.c_str());
      if (slot != 0) {
        const std::string name = shortname(model.level2names[static_cast<size_t>(slot)]);
        if (html()) std::fprintf(fp, "*(%s)", var(name, "ij").c_str());
        else std::fprintf(fp, "*(%s)", name.c_str());
      }
      std::fputc(' ', fp);
    }
    // saturated is true only for the unrestricted structure, so the two branches never compete. An
    // unrestricted model that is not saturated gets no residual here, as level1 has already shown
    // it, and a structured model shows one only for its random coefficients.
    if (structure != kUnrestricted && c.random) {
      if (html()) std::fprintf(fp, " + %s<sub><small><i>%d%s</i></small></sub>", s.l2random.c_str(), m, "ij");
      else std::fprintf(fp, "+ %s%d", s.l2random.c_str(), m);
    } else if (saturated) {
      if (html()) std::fprintf(fp, "+ u<sub><small><i>%d%s</i></small></sub>", m, "ij");
      else std::fprintf(fp, "+ %s%d", s.l1random.c_str(), m);
    }
    nl(fp);
  }
}

void level3(FILE* fp, const FitModel& model, const std::vector<std::string>& labels) {
  const NotationSymbols& s = notation;
  if (html()) {
    std::fputs("<h4>Level-3 Model</h4>\n", fp);
  } else {
    nl(fp);
    std::fputs("\nLevel-3 Model\n\n", fp);
  }
  // k steps through the labels in the order level2 pushed them. Skipping a term in this loop
  // without advancing k would put wrong subscripts on the equations that follow.
  size_t k = 0;
  for (const Level1Coef& c : model.coefs)
    for (const Level2Term& term : c.terms) {
      const std::string& label = labels[k++];
      indent(fp);
      if (html()) std::fprintf(fp, "%s<sub><small><i>%s%s</i></small></sub> = ", s.beta.c_str(), label.c_str(), "j");
      else std::fprintf(fp, "%s%s = ", s.beta.c_str(), label.c_str());
      for (size_t f = 0; f < term.level3.size(); ++f) {
        const int fi = static_cast<int>(f);
        // The number added is the position in the term's list, not the variable's slot: the third
        // level-3 entry under label 11 becomes 112.
        const std::string gl = strfmt("%s%d", label.c_str(), fi);
        const int slot = term.level3[f];
        // The name is looked up before slot is tested, so level3names needs an element 0 even
        // though the intercept's name is not printed.
        const std::string name = shortname(model.level3names[static_cast<size_t>(slot)]);
        if (f == 0) {
          if (html()) std::fprintf(fp, "%s<sub><small><i>%s</i></small></sub>", s.gamma.c_str(), gl.c_str());
          else std::fprintf(fp, "%s%s", s.gamma.c_str(), gl.c_str());
          if (slot != 0) std::fprintf(fp, "*(%s)", html() ? var(name, "j").c_str() : name.c_str());
          std::fputc(' ', fp);
          continue;
        }
        if (wrapsat(fi)) wrap(fp);
        if (html()) std::fprintf(fp, "+ %s<sub><small><i>%s</i></small></sub>*(%s) ", s.gamma.c_str(), gl.c_str(), var(name, "j").c_str());
        else std::fprintf(fp, "+ %s%s*(%s) ", s.gamma.c_str(), gl.c_str(), name.c_str());
      }
      if (term.random) {
        if (html()) std::fprintf(fp, "+ %s<sub><small><i>%s%s</i></small></sub>", s.l3random.c_str(), label.c_str(), "j");
        else std::fprintf(fp, "+ %s%s", s.l3random.c_str(), label.c_str());
      }
      nl(fp);
    }
}

void covarianceform(FILE* fp, const FitModel& model, int structure, bool saturated) {
  const NotationSymbols& s = notation;
  const int T = model.ntime;
  nl(fp);
  nl(fp);
  // The unrestricted matrix is not split into a random part and a residual part, so one line
  // describes it and the return leaves out the design matrix. saturated changes only the symbol
  // inside Var().
  if (structure == kUnrestricted) {
    if (html()) {
      if (saturated) std::fprintf(fp, "Var(u<sub><small><i>%s</i></small></sub>) = %s", "ij", s.delta.c_str());
      else std::fprintf(fp, "Var(%s<sub><small><i>%s</i></small></sub>) = %s", s.l1random.c_str(), "ij", s.delta.c_str());
    } else {
      std::fprintf(fp, saturated ? "Var(u) = %s" : "Var(E) = %s", s.delta.c_str());
    }
    nl(fp);
    return;
  }
  const char* s2 = s.sigma2.c_str();
  const char* tp = s.taupi.c_str();
  if (html()) {
    std::fprintf(fp,
                 "Var(%s<sub><small><i>%s</i></small></sub>) = Var(<b>A%s</b><sub><small><i>%s</i></small></sub> + "
                 "e<sub><small><i>%s</i></small></sub>) = %s = ",
                 s.l1random.c_str(), "ij", s.l2random.c_str(), "ij", "ij", s.delta.c_str());
    // The last branch of this chain is the autoregressive form, whereas the last branch of the
    // text version below is the diagonal one. A structure added to the model needs its own branch
    // in both, or the two outputs would describe it differently.
    if (structure == kHomogeneous) std::fprintf(fp, "<b>A%sA'</b> + %s<b>I</b>", tp, s2);
    else if (structure == kHeterogeneous)
      std::fprintf(fp, "<b>A*%s*A'</b> + diag(%s<sub><small>1</small></sub>,...,%s<sub><small>%d</small></sub>)", tp, s2, s2, T);
    else if (structure == kLogLinear)
      std::fprintf(fp, "<b>A%sA'</b> + diag(%s<sub><small>1</small></sub>,...,%s<sub><small>%d</small></sub>)", tp, s2, s2, T);
    else std::fprintf(fp, "<b>A%sA'</b> + %s&rho;<sup><small>|<i>t</i> - <i>t</i>'|</small></sup>", tp, s2);
  } else {
    std::fprintf(fp, "Var(%s) = Var(A*%s + e) = %s = A*%s*A' + S", s.l1random.c_str(), s.l2random.c_str(), s.delta.c_str(), tp);
    nl(fp);
    if (structure == kHomogeneous) std::fprintf(fp, "where S = %s*I", s2);
    else if (structure == kAutoregressive) std::fprintf(fp, "where S = {%s*rho**|t - t'|}", s2);
    else std::fprintf(fp, "where S = diag(%s(1),...,%s(%d))", s2, s2, T);
  }
  // The log-linear structure shares the diagonal form above and adds the equation for its
  // variances: alpha0 plus one alpha per entry of timevars, numbered from 1. Two time variables
  // thus give alpha0, alpha1 and alpha2.
  if (structure == kLogLinear) {
    nl(fp);
    if (html()) std::fprintf(fp, "and log(%s<sub><small><i>%s</i></small></sub>) = &alpha;<sub><small>0</small></sub>", s2, "t");
    else std::fprintf(fp, "and log(%s(t)) = alpha0", s2);
    for (size_t k = 0; k < model.timevars.size(); ++k) {
      const std::string name = shortname(model.level1names[static_cast<size_t>(model.timevars[k])]);
      if (html()) std::fprintf(fp, " + &alpha;<sub><small>%d</small></sub>(%s)", static_cast<int>(k) + 1, var(name, "t").c_str());
      else std::fprintf(fp, " + alpha%d(%s)", static_cast<int>(k) + 1, name.c_str());
    }
  }
  nl(fp);
  nl(fp);
  if (!html()) std::fputc('\n', fp);
  std::fputs(html() ? "<b>A</b>" : "A", fp);
  nl(fp);
  // The design of the random level-1 coefficients over the occasions.
  const int r = est.nrandom;
  // zmatrix is stored by occasion, r values to a row: with T = 4 and r = 2 it needs 8 elements,
  // and the second coefficient at t = 2 is element 5. If there are no random coefficients or the
  // matrix is too small, just the occasion names are listed.
  const bool have = r > 0 && est.zmatrix.size() >= static_cast<size_t>(T) * static_cast<size_t>(r);
  if (html()) std::fputs("<table border=0 cellpadding=0><tbody>", fp);
  for (int t = 0; t < T; ++t) {
    const std::string& occ = model.occasionnames[static_cast<size_t>(t)];
    // Text output cuts the name to 9 characters but does not pad it, so the columns line up only
    // when the names have equal length up to that limit.
    if (html()) std::fprintf(fp, "<tr><td>%s</td>", occ.c_str());
    else std::fprintf(fp, " %.9s ", occ.c_str());
    for (int i = 0; have && i < r; ++i) {
      const double a = est.zmatrix[static_cast<size_t>(t) * static_cast<size_t>(r) + static_cast<size_t>(i)];
      if (html()) std::fprintf(fp, "<td align=right>&nbsp;&nbsp;%12.5lf</td>", a);
      else std::fprintf(fp, " %12.5lf", a);
    }
    std::fputs(html() ? "</tr>\n" : "\n", fp);
  }
  std::fputs(html() ? "</tbody></table>\n" : "\n", fp);
}

}  // namespace

void printmodelsummary(const FitModel& model, int structure) {
  FILE* fp = veq::outfile;
  if (!fp) return;
  const std::string y = shortname(model.level1names[static_cast<size_t>(model.outcome)]);
  // The unrestricted model with a coefficient for every occasion leaves no level-1 residual.
  const bool saturated = structure == kUnrestricted && static_cast<int>(model.coefs.size()) == model.ntime;
  level1(fp, model, y, saturated);
  std::vector<std::string> labels;
  // Has to run before level3, which finds labels empty otherwise.
  level2(fp, model, structure, saturated, labels);
  level3(fp, model, labels);
  covarianceform(fp, model, structure, saturated);
}

}  // namespace nokt2
