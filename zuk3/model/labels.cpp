/*
 * Numbers the records of the model's term tables and composes from them the text fields that label
 * fixed and random effects in the reports. buildlabels drives it: the fixed records are numbered
 * first, then each random table is numbered and labelled in one step, and the fixed labels come
 * last. Results go to the shared labels and fixednumbers, while some numbers are written back into
 * the term records themselves. Names and symbols depend on the options, the notation and the HTML
 * switch in force at the time of the call.
 */
#include "zuk3/model/labels.h"

#include <string>

#include "common/report/output.h"
#include "common/report/strfmt.h"
#include "zuk3/model/notation.h"
#include "zuk3/model/runstate.h"

namespace zuk3 {

using veq::strfmt;

FixedNumbers fixednumbers;

namespace {

bool H() { return veq::htmlmode != 0; }

// Equation number of the coefficient of level-1 coefficient number coefno.
int equationno(int coefno) { return coefno + options.nointercept; }

std::string thetalabel(int p) {
  return H() ? strfmt("&theta;<sub><small><i>%d</i></small></sub>", p) : strfmt("  theta%1d", p);
}

// A label field: at most 128 characters.
std::string field(const std::string& s) { return s.substr(0, 128); }

// The coefficient's name of a record (its first factor), blank for the intercept when blank0.
std::string coefname(const TermRecord& t, bool blank0) {
  return blank0 && t.factorvar[0] == 0 ? std::string() : listname(kL1, t.factorvar[0]);
}

// Numbers the random records of table: group from 0, raised when the coefficient changes; place
// from 0 within the group. Returns the random records in order.
std::vector<int> numberrandom(TermRecord* table) {
  std::vector<int> out;
  int group = -1, place = 0, last = -1;
  // The first unused slot ends the walk, so records in use must stand together at the front of the
  // table.
  for (int i = 0; i < kTermSlots && table[i].inuse; ++i) {
    if (table[i].notrandom) continue;
    // Only the record before is compared, so the records of one coefficient must be adjacent.
    // Random records with first factors 0, 0, 3 get the pairs 0/0, 0/1 and 1/0; a later return to
    // 0 would open group 2.
    if (group < 0 || table[i].factorvar[0] != last) {
      ++group;
      place = 0;
      last = table[i].factorvar[0];
    }
    table[i].coefno = group;
    table[i].termno = place++;
    out.push_back(i);
  }
  return out;
}

// The leading comma joins the symbol to the name before it. The record must have been through
// numberrandom, as its coefno 1 and termno 0 are what print as 10 after the symbol.
std::string paramname(const std::string& symbol, const TermRecord& t) {
  return H() ? strfmt(",%s<sub><small><i>%d%d</i></small></sub>", symbol.c_str(), t.coefno, t.termno)
             : strfmt(",%s%d%d", symbol.c_str(), t.coefno, t.termno);
}

void rowlabels() {
  for (int i : numberrandom(RowTermTable)) {
    const TermRecord& t = RowTermTable[i];
    std::string a, b, c;
    if (t.nfactors >= 3) {
      a = coefname(t, false);
      b = listname(t.factorlevel[1], t.factorvar[1]);
      c = shortname(t.factorlevel[2], t.factorvar[2]);
    } else if (t.factorvar[1] != 0) {
      b = coefname(t, false);
      c = shortname(t.factorlevel[1], t.factorvar[1]);
    } else {
      b = coefname(t, true);
      // An intercept term is named by the equation of the fixed record that owns it, a negative
      // owner falling back on record 0. This number can differ from the group number in paramname,
      // which counts only coefficients with random records.
      c = thetalabel(equationno(FixedTermTable[t.owner >= 0 ? t.owner : 0].coefno));
    }
    labels.row[0].push_back(field(a));
    labels.row[1].push_back(field(b));
    labels.row[2].push_back(field(c + paramname(notation.rowrand, t)));
  }
}

void collabels() {
  for (int i : numberrandom(ColTermTable)) {
    const TermRecord& t = ColTermTable[i];
    std::string a, b;
    if (t.factorvar[1] != 0) {
      a = coefname(t, false);
      b = listname(t.factorlevel[1], t.factorvar[1]);
    } else {
      a = coefname(t, true);
      b = thetalabel(equationno(FixedTermTable[t.owner >= 0 ? t.owner : 0].coefno));
    }
    labels.col[0].push_back(field(a));
    labels.col[1].push_back(field(b + paramname(notation.colrand, t)));
  }
}

void cluslabels() {
  for (int i : numberrandom(ClusTermTable)) {
    const TermRecord& t = ClusTermTable[i];
    std::string a, b, c;
    // A row-by-column record takes this branch even when its first predictor is variable 0.
    if (t.rowbycol || t.factorvar[1] != 0) {
      a = coefname(t, false);
      b = shortname(t.factorlevel[1], t.factorvar[1]) + (t.rowbycol ? "*" : "");
      if (t.nfactors >= 3) c = shortname(t.factorlevel[2], t.factorvar[2]);
    } else {
      b = coefname(t, true);
      c = thetalabel(equationno(FixedTermTable[t.owner >= 0 ? t.owner : 0].coefno));
    }
    labels.clus[0].push_back(field(a));
    labels.clus[1].push_back(field(b));
    labels.clus[2].push_back(field(c + paramname(notation.clusrand, t)));
  }
  // These entries follow the random terms and carry no parameter symbol.
  for (int v : sel.firstcluseff) {
    if (v < 0 || !options.firstcluseff) continue;
    labels.clus[0].push_back(field(listname(kRow, v)));
    labels.clus[1].push_back("Clus Eff");
    // The empty field keeps the three lists equally long, so that one index still finds all parts
    // of a label.
    labels.clus[2].push_back({});
  }
}

// p, q and s of every fixed record, in table order.
void numberfixed() {
  const int n = termsinuse(FixedTermTable);
  fixednumbers = FixedNumbers{};
  fixednumbers.p.assign(static_cast<size_t>(n), 0);
  fixednumbers.q.assign(static_cast<size_t>(n), 0);
  fixednumbers.t.assign(static_cast<size_t>(n), 0);
  fixednumbers.s.assign(static_cast<size_t>(n), 0);
  fixednumbers.side.assign(static_cast<size_t>(n), 0);
  int last = -1, rowq = 0, colq = 0, terms = 0, q = 0, t = 0, s = 0, side = 0;
  for (int i = 0; i < n; ++i) {
    TermRecord& f = FixedTermTable[i];
    // A new coefficient restarts the counters of its predictors.
    if (f.coefno != last) {
      last = f.coefno;
      rowq = colq = terms = 0;
    }
    const bool clusterpred = (f.nfactors == 3 && !f.rowbycol) || f.nfactors == 4;
    if (clusterpred) {
      // A cluster predictor keeps q, t and side of the term before it and only raises s, so it
      // must directly follow that term in the table. A term with t 1 and two cluster predictors
      // gives t/s 1/0, 1/1 and 1/2.
      ++s;
    } else {
      s = 0;
      if (f.rowbycol) {
        // Row-by-column terms share the counter of the row predictors.
        q = ++rowq;
        side = 1;
      } else if (f.factorvar[1] == 0 && f.factorlevel[1] == kRow) {
        q = 0;
        side = 0;
        t = 0;
      } else if (f.factorlevel[1] == kRow) {
        q = ++rowq;
        side = 1;
      } else {
        q = ++colq;
        side = 2;
      }
      // Row and column terms are counted together here: two row predictors and then a column
      // predictor have q 1, 2, 1 but t 1, 2, 3. The intercept term keeps t 0.
      if (side != 0) t = ++terms;
    }
    // The equation number goes to the records the level-2 model shows; a cluster predictor keeps
    // none, which joins its fixed effect to its term's cluster equation in the degrees of freedom.
    const int p = equationno(f.coefno);
    f.thetano = clusterpred ? -1 : p;
    fixednumbers.p[static_cast<size_t>(i)] = p;
    fixednumbers.q[static_cast<size_t>(i)] = q;
    fixednumbers.t[static_cast<size_t>(i)] = t;
    fixednumbers.s[static_cast<size_t>(i)] = s;
    fixednumbers.side[static_cast<size_t>(i)] = side;
  }
}

void fixedlabels() {
  const std::string& d = notation.delta;
  for (int i = 0; i < kTermSlots && FixedTermTable[i].inuse; ++i) {
    const TermRecord& f = FixedTermTable[i];
    // A record without factors was numbered but gets no label, so positions in the label lists can
    // fall behind those in fixednumbers.
    if (f.nfactors == 0) continue;
    // The local q is taken from t, not from fixednumbers.q; otherwise the first row and the first
    // column predictor of a coefficient would print the same symbol.
    const int p = fixednumbers.p[static_cast<size_t>(i)], q = fixednumbers.t[static_cast<size_t>(i)],
              s = fixednumbers.s[static_cast<size_t>(i)];
    std::string pred;
    const bool theta = f.nfactors == 2 && f.factorlevel[1] == kRow && f.factorvar[1] == 0 && !f.rowbycol;
    // The cluster variable is the last factor, at index 2 or 3. Four factors are tested before
    // rowbycol, so a cluster predictor of a row-by-column term shows its own name.
    if (f.nfactors == 4 || (f.nfactors == 3 && !f.rowbycol)) pred = listname(kClus, f.factorvar[f.nfactors - 1]);
    else if (f.rowbycol) pred = listname(kRow, f.factorvar[1]) + "*" + listname(kCol, f.factorvar[2]);
    else if (!theta) pred = listname(f.factorlevel[1], f.factorvar[1]);
    labels.fixed[0].push_back(field(listname(kL1, f.factorvar[0])));
    labels.fixed[1].push_back(field(theta ? std::string("INTERCEPT") : pred));
    std::string param;
    if (theta)
      param = H() ? strfmt("&theta;<sub><small><i>%d</i></small></sub>,%s<sub><small><i>%d%d%d</i></small></sub>", p,
                           d.c_str(), p, q, s)
                  : strfmt("theta%d,%s%d%d%d", p, d.c_str(), p, q, s);
    else
      param = H() ? strfmt("%s,%s<sub><small><i>%d%d%d</i></small></sub>", pred.c_str(), d.c_str(), p, q, s)
                  : strfmt("%s,%s%d%d%d", pred.c_str(), d.c_str(), p, q, s);
    labels.fixed[2].push_back(field(param));
    // The bare symbol has no subscript tags in either mode: p 1, t 2 and s 0 give the notation's
    // delta followed by 120.
    labels.fixedsymbol.push_back(strfmt("%s%d%d%d", d.c_str(), p, q, s).substr(0, 64));
  }
}

}  // namespace

void buildlabels() {
  countmodelterms();
  // The label functions only append, so without clearing a second call would add to the former
  // model's labels.
  for (auto& v : labels.row) v.clear();
  for (auto& v : labels.col) v.clear();
  for (auto& v : labels.clus) v.clear();
  for (auto& v : labels.fixed) v.clear();
  labels.fixedsymbol.clear();
  // Must come before fixedlabels, which reads the numbers from fixednumbers.
  numberfixed();
  rowlabels();
  collabels();
  cluslabels();
  fixedlabels();
}

}  // namespace zuk3
