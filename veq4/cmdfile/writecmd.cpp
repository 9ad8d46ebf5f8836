#include "veq4/cmdfile/writecmd.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/cmdfile/cmdend.h"
#include "common/cmdfile/cmdkeys.h"
#include "common/cmdfile/cmdwrite.h"
#include "common/io/outfiles.h"
#include "common/report/strfmt.h"
#include "common/run/runinit.h"
#include "veq4/model/notation.h"
#include "veq4/model/runstate.h"

namespace veq4 {

namespace {

using veq::CmdKey;
constexpr veq::ProgramId kProgram = veq::ProgramId::veq4;

// "<word><value>" and the line end, the word of key spelled as the table has it.
void keyline(FILE* fp, CmdKey key, const std::string& value) { veq::writekeyline(fp, kProgram, key, value); }

// A line of the nested equations: their words are written in lower case.
void equationline(FILE* fp, CmdKey key, const std::string& value) {
  std::fprintf(fp, "%s\n", veq::cmdkeyline(veq::cmdentry(kProgram, key), value, veq::CmdCase::lower).c_str());
}

// The centring suffix of a variable of level l (0..3) with code: ",2", ",3", ",4" or ",G".
std::string centsuffix(int l, int v) {
  const std::vector<int>& c = model.cent[l];
  const int code = v >= 0 && static_cast<size_t>(v) < c.size() ? c[static_cast<size_t>(v)] : 0;
  if (code >= 2 && code <= 4) return "," + std::to_string(code);
  if (code == 5) return ",G";
  return {};
}

// The right-hand side of an equation: its terms joined by "+", and RANDOM when it is random.
std::string rhs(const std::vector<std::string>& termlist, bool random) {
  std::string s;
  for (size_t i = 0; i < termlist.size(); ++i) s += (i ? "+" : "") + termlist[i];
  if (random) s += s.empty() ? "RANDOM" : "+RANDOM";
  return s;
}

// Records of table in use whose link (l2link or l3link) is parent, in table order.
std::vector<int> children(const TermTable& table, int TermRecord::*link, int parent) {
  std::vector<int> out;
  for (int i = 0; i < kTermRecords && table.rec[static_cast<size_t>(i)].inuse; ++i)
    if (table.rec[static_cast<size_t>(i)].*link == parent) out.push_back(i);
  return out;
}

// The nested equations: per level-1 coefficient its level-2 line, then for each of its terms the
// level-3 line followed by the level-4 lines of that line's terms.
void writemodellines(FILE* fp) {
  for (int r2 = 0; r2 < kTermRecords && terms.l2.rec[static_cast<size_t>(r2)].inuse; ++r2) {
    const TermRecord& e2 = terms.l2.rec[static_cast<size_t>(r2)];
    const std::vector<int> k3 = children(terms.l3, &TermRecord::l2link, r2);
    std::vector<std::string> t2;
    for (int r3 : k3) {
      const int b = terms.l3.rec[static_cast<size_t>(r3)].vars[1];
      t2.push_back(varname(1, b) + centsuffix(1, b));
    }
    equationline(fp, CmdKey::level2, varname(0, e2.vars[0]) + "=" + rhs(t2, e2.fixed == 0));
    for (int r3 : k3) {
      const TermRecord& e3 = terms.l3.rec[static_cast<size_t>(r3)];
      const std::vector<int> k4 = children(terms.l4, &TermRecord::l3link, r3);
      std::vector<std::string> t3;
      for (int r4 : k4) {
        const int c = terms.l4.rec[static_cast<size_t>(r4)].vars[2];
        t3.push_back(varname(2, c) + centsuffix(2, c));
      }
      equationline(fp, CmdKey::level3, varname(1, e3.vars[1]) + "=" + rhs(t3, e3.fixed == 0));
      for (int r4 : k4) {
        const TermRecord& e4 = terms.l4.rec[static_cast<size_t>(r4)];
        std::vector<std::string> t4;
        for (int g = 0; g < kTermRecords && terms.fixed.rec[static_cast<size_t>(g)].inuse; ++g) {
          const TermRecord& f = terms.fixed.rec[static_cast<size_t>(g)];
          // Placeholders carry links only: they are no term of the equation.
          if (f.l4link == r4 && f.nfactors > 0) t4.push_back(varname(3, f.vars[3]) + centsuffix(3, f.vars[3]));
        }
        equationline(fp, CmdKey::level4, varname(2, e4.vars[2]) + "=" + rhs(t4, e4.fixed == 0));
      }
    }
  }
}

void writehypotheses(FILE* fp) {
  if (settings.contrasts.empty()) {
    // GAMMA lines are read only after the whole model; without them nothing needs saying.
    if (settings.nlevel[0] && settings.nlevel[1] && settings.nlevel[2] && settings.nlevel[3])
      keyline(fp, CmdKey::gamma, ":n");
    return;
  }
  size_t row = 0;
  for (int h = 0; h < kMaxHypotheses; ++h) {
    for (int i = 0; i < settings.hyprows[h] && row < settings.contrasts.size(); ++i, ++row) {
      // The table's word is the prefix of every hypothesis row: GAMMA<k>:.
      std::string line = std::to_string(h + 1) + ":";
      const std::vector<double>& r = settings.contrasts[row];
      for (size_t j = 0; j < r.size(); ++j) line += (j ? "," : "") + realtext("%.4lf", r[j]);
      keyline(fp, CmdKey::gamma, line);
    }
  }
}

}  // namespace

std::string realtext(const char* fmt, double v) {
  std::string s = veq::strfmt(fmt, v);
  if (std::strtod(s.c_str(), nullptr) != v) s = veq::strfmt("%.17g", v);
  return s;
}

void writecmdfile(const std::string& path) {
  FILE* fp = veq::openoutput(path, "w");
  veq::writecmdheader(fp, runfiles.datasource);
  const std::string policy = veq::policysuffix(settings.itpolicy);
  if (runflags.pqlrun) {
    keyline(fp, CmdKey::stopmicro, realtext("%.10lf", settings.stopval));
    keyline(fp, CmdKey::stopmacro, realtext("%.10lf", settings.stopmacro));
    keyline(fp, CmdKey::macroit, std::to_string(settings.macroit) + policy);
    // An iteration limit of 0 was never set, and the reader refuses it: the line is left out.
    if (settings.numit > 0) keyline(fp, CmdKey::microit, std::to_string(settings.numit));
    keyline(fp, CmdKey::nonlin, settings.nltype == 2 ? "POISSON" : "BERNOULLI");
  } else {
    if (settings.numit > 0) keyline(fp, CmdKey::numit, std::to_string(settings.numit) + policy);
    keyline(fp, CmdKey::stopval, realtext("%.10lf", settings.stopval));
    keyline(fp, CmdKey::nonlin, "n");
  }
  std::string level1 = varname(0, model.outcome) + "=";
  for (int v = 0; v <= counts.n[0] && static_cast<size_t>(v) < model.inmodel.size(); ++v)
    if (model.inmodel[static_cast<size_t>(v)] == 1) level1 += varname(0, v) + centsuffix(0, v) + "+";
  keyline(fp, CmdKey::level1, level1 + "RANDOM");
  writemodellines(fp);
  if (!settings.startvals.empty()) keyline(fp, CmdKey::startvals, settings.startvals);
  if (settings.fixsigma2 != 0.0) keyline(fp, CmdKey::fixsigma2, realtext("%lf", settings.fixsigma2));
  if (settings.deviance != veq::missingval) {
    keyline(fp, CmdKey::deviance, realtext("%lf", settings.deviance));
    keyline(fp, CmdKey::df, std::to_string(settings.devdf));
  }
  keyline(fp, CmdKey::fixtaupi, std::to_string(settings.fixtau[0]));
  keyline(fp, CmdKey::fixtaubeta, std::to_string(settings.fixtau[1]));
  keyline(fp, CmdKey::fixtaugamma, std::to_string(settings.fixtau[2]));
  if (settings.diag[0]) keyline(fp, CmdKey::diagonalizetaupi, "Y");
  if (settings.diag[1]) keyline(fp, CmdKey::diagonalizetaubeta, "Y");
  if (settings.diag[2]) keyline(fp, CmdKey::diagonalizetaugamma, "Y");
  writehypotheses(fp);
  if (mdm.deletenow == 0) {
    std::string names;
    for (int v = 1; v <= counts.n[0] && static_cast<size_t>(v) <= model.deletion.size(); ++v)
      if (model.deletion[static_cast<size_t>(v) - 1] == 2) names += (names.empty() ? "" : ",") + varname(0, v);
    veq::writenamesline(fp, kProgram, CmdKey::level1deletion, names);
  }
  if (settings.debug != 0) keyline(fp, CmdKey::debug, std::to_string(settings.debug));
  if (!settings.graphname.empty()) keyline(fp, CmdKey::graphgammas, settings.graphname);
  // A run always has its listing's name; an empty value would not read back.
  if (!settings.outname.empty()) keyline(fp, CmdKey::output, settings.outname);
  veq::writeynline(fp, kProgram, CmdKey::fulloutput, settings.fulloutput != 0);
  keyline(fp, CmdKey::title, settings.title);
  keyline(fp, CmdKey::accel, std::to_string(settings.accel));
  bool any = false;
  for (int f = 0; f < kLevels; ++f) any = any || settings.resfil[f];
  if (any) veq::writeresfiltypeline(fp, kProgram, settings.resfiltype);
  for (int f = 0; f < kLevels; ++f) {
    std::vector<std::string> lists;
    for (int l = f; l < kLevels; ++l) {
      std::string s;
      for (int v : model.resid.list(f, l)) s += (s.empty() ? "" : ",") + varname(l, v);
      lists.push_back(s);
    }
    veq::writeresfillines(fp, kProgram, f + 1, settings.resfil[f] != 0, lists,
                          settings.resfil[f] ? settings.resfilname[f] : "");
  }
  veq::closeoutput(fp);
}

}  // namespace veq4
