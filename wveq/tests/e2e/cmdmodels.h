// One model per family, built through the term-pool operations the way the model editor builds
// it, on the MDM file of the family's bundled example, with the run settings of the example's own
// command file (which the console programs read as written by hand).
#pragma once
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "../treebuild.h"
#include "wveq/model/mdmheader.h"
#include "wveq/model/paths.h"
#include "wveq/model/runsettings.h"
#include "wveq/model/shared.h"
#include "wveq/model/termpool.h"

namespace wveqtest {

using namespace wveq;

// Level counts from 0, so 0 is the level-1 list and 1 the list above it. The name has to be in the
// open MDM file, because put and l1 use the result as it comes, as an index or code.
inline int var(int level, const char* name) {
  const LevelVarList& s = mdm.levels[static_cast<size_t>(level)];
  return findvar(s.nvar, s.varnames, name);
}

// A term for variable name of list level in the equation of head, with centering and random flag,
// and the equation of the next tier (below: 2 addl2term, 3 addl3term, 0 none).
inline ModelTerm* put(ModelTerm* head, int level, const char* name, int below, int centering = 0, int random = 0) {
  // The lookup needs the MDM file already open, and so does everything built on it, so a family's
  // build runs after openmdm.
  const int idx = var(level, name);
  ModelTerm* s = newterm();
  // In crossed models the code carries the level, so a row and a column variable with the same
  // index stay apart in one equation: index 1 becomes 101 at level 1 and 201 at level 2. Index 0
  // stays 0 at each level.
  s->varcode = mtype.iscross && idx ? idx + 100 * level : idx;
  s->level = level;
  // The term borrows the name from the MDM header instead of copying it, so the header's lists
  // must stay in place as long as the tree is used.
  s->text = mdm.levels[static_cast<size_t>(level)].varnames[static_cast<size_t>(idx)].c;
  s->textlen = static_cast<int>(std::strlen(s->text));
  s->font = fontnormal;
  s->centering = centering;
  s->random = random;
  insert(head, s);
  // A variable in an equation can itself be the outcome of an equation one tier up. In demo3, W is
  // put with below 2 and gets the equation that handcmd writes as LEVEL3:W=INTRCPT3; in demo4, Z
  // is put with 3 and gets LEVEL4:Z=INTRCPT4.
  if (below == 2) {
    s->sub[0] = newterm();
    addl2term(s->sub[0], 0);
  } else if (below == 3) {
    s->sub[0] = newterm();
    addl3term(s->sub[0], 0);
  }
  return s;
}

// The level-1 term of name (0: INTRCPT1 with random equations) with centering.
inline ModelTerm* l1(const char* name, int centering = 0) {
  // A null name asks for code 0 with the second argument 1, so the intercept's equations start out
  // random; a named slope starts with 0 and needs setrandom afterwards. The intercept also keeps
  // the textlen that addl1 gave it.
  ModelTerm* t = addl1(name ? var(0, name) : 0, name ? 0 : 1);
  t->centering = centering;
  if (name) t->textlen = static_cast<int>(std::strlen(t->text));
  // There is one slot per level-2 variable index plus slot 0, and a 1 in a slot marks that
  // variable for exploration. The 255 in slot 0 does not show in dumptree, which lists only slots
  // equal to 1.
  if (mtype.modeltype == kVeq2 || mtype.modeltype == kVeq3) {
    t->explore.assign(static_cast<size_t>(mdm.levels[1].nvar) + 1, 0);
    t->explore[0] = 255;
  }
  return t;
}

// The outcome record and the level-1 random effect as a new model has them.
inline void start(const char* outcome) {
  // Must run before any l1 call: right after startmodel the record behind the root is the level-1
  // random effect, but once terms are added root->next is the first of them.
  ModelTerm* root = startmodel(var(0, outcome));
  root->textlen = FixedMeasurer().textwidth(fontnormal, root->text);
  ModelTerm* e = root->next;
  const ModelTerm& s = tree.preset(roles.errsym[0]);
  e->plus = s.plus;
  e->textlen = s.textlen;
  e->font = s.font;
}

// The two descriptions of a model, build and handcmd, must be changed together, since the tests
// compare the listings they lead to.
struct FamilyModel {
  const char* example;  // the bundled example (its MDM file and command file)
  // Compared with mtype.modeltype once the example's MDM file is open.
  int type;
  std::function<void()> build;     // the model and the settings of the example's command file
  // Names hand.lis as its output, which is the file the listing comparison reads.
  std::string handcmd;             // the same model as a console user writes it
};

// The list is built once and handed out by reference, so a test can keep a reference to an entry.
// The lambdas run only when build is called, so listing the families needs no open MDM file. The
// order matters: entry 0 is used directly as demo, and the parameterized tests cover indexes 0 to
// 7, so a ninth family needs that range widened.
inline const std::vector<FamilyModel>& familymodels() {
  static const std::vector<FamilyModel> kModels = {
      {"demo", kVeq2,
       [] {
         start("Y");
         ModelTerm* i = l1(nullptr);
         ModelTerm* x = l1("X");
         put(i->sub[0], 1, "W", 0);
         put(x->sub[0], 1, "W", 0);
         // The intercept's equation is random already through l1(nullptr); the slope of X has to
         // be switched on here to match +RANDOM in its LEVEL2 line.
         setrandom(x->sub[0], roles.errsym[1], 1);
         runsettings.numit = 1000;
         // Goes with the ",N" after the count in NUMIT; the entries without it, pers and occ,
         // leave itstop alone.
         runsettings.itstop = 2;
         runsettings.stopval = 1e-7;
         runsettings.mlf = 1;
         runsettings.lev1ols = 0;
         runsettings.title = "veq demo";
       },
       "NUMIT:1000,N\nSTOPVAL:0.0000001\nNONLIN:N\nLEVEL1:Y=INTRCPT1+X+RANDOM\n"
       "LEVEL2:INTRCPT1=INTRCPT2+W+RANDOM/\nLEVEL2:X=INTRCPT2+W+RANDOM/\nMLF:Y\nHETEROL1VAR:N\nLEV1OLS:0\n"
       "CONSTRAIN:N\nHYPOTH:N\nLVR:N\nRESFIL1:N\nRESFIL2:N\nFULLOUTPUT:N\nOUTPUT:hand.lis\nTITLE:veq demo\n"},
      {"demo3", kVeq3,
       [] {
         start("Y");
         ModelTerm* i = l1(nullptr);
         ModelTerm* x = l1("X");
         ModelTerm* w = put(i->sub[0], 1, "W", 2);
         // Slot 0 and one for Z, both zero: nothing is marked under W.
         w->explore.assign(2, 0);
         // i->sub[0] heads the level-2 equation of INTRCPT1, and its own sub[0] is the level-3
         // equation of INTRCPT2, where Z belongs.
         put(i->sub[0]->sub[0], 2, "Z", 0);
         setrandom(i->sub[0]->sub[0], roles.errsym[2], 1);
         setrandom(x->sub[0], roles.errsym[1], 1);
         runsettings.numit = 1000;
         runsettings.itstop = 2;
         runsettings.stopval = 1e-7;
         runsettings.title = "veq3 demo";
       },
       "NUMIT:1000,N\nSTOPVAL:0.0000001\nLEVEL1:Y=INTRCPT1+X+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+W+RANDOM/\n"
       "LEVEL3:INTRCPT2=INTRCPT3+Z+RANDOM/\nLEVEL3:W=INTRCPT3/\nLEVEL2:X=INTRCPT2+RANDOM/\nLEVEL3:INTRCPT2=INTRCPT3/\n"
       "CONSTRAIN:N\nHYPOTH:N\nLVR-BETA:N\nRESFIL2:N\nRESFIL3:N\nFULLOUTPUT:N\nOUTPUT:hand.lis\nTITLE:veq3 demo\n"},
      {"pers", kNokt,
       [] {
         start("Y");
         ModelTerm* i = l1(nullptr);
         ModelTerm* t = l1("TIME");
         ModelTerm* x = l1("X");
         put(i->sub[0], 1, "W", 0);
         setrandom(t->sub[0], roles.errsym[1], 1);
         // Keeps the slope of X fixed, as LEVEL2:X=INTRCPT2 without RANDOM says.
         setrandom(x->sub[0], roles.errsym[1], 0);
         runsettings.numit = 5000;
         runsettings.stopval = 1e-10;
         runsettings.title = "occasions within persons";
       },
       "LEVEL1:Y=INTRCPT1+TIME+X+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+W+RANDOM\nLEVEL2:TIME=INTRCPT2+RANDOM\n"
       "LEVEL2:X=INTRCPT2\nR_E_MODEL:HOMOL1VAR\nNUMIT:5000\nSTOPVAL:0.0000000001\nHYPOTH:N\n"
       "TITLE:occasions within persons\nOUTPUT:hand.lis\nFULLOUTPUT:N\n"},
      {"occ", kNokt2,
       [] {
         start("Y");
         ModelTerm* i = l1(nullptr);
         ModelTerm* t = l1("TIME");
         put(i->sub[0], 1, "W", 2);
         put(i->sub[0]->sub[0], 2, "G", 0);
         setrandom(i->sub[0]->sub[0], roles.errsym[2], 1);
         setrandom(t->sub[0], roles.errsym[1], 1);
         // Unlike in demo3, the slope's level-3 intercept equation is random too, so TIME needs a
         // switch at both tiers.
         setrandom(t->sub[0]->sub[0], roles.errsym[2], 1);
         runsettings.numit = 5000;
         runsettings.stopval = 1e-10;
         runsettings.title = "occasions within persons within groups";
       },
       "LEVEL1:Y=INTRCPT1+TIME+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+W+RANDOM\nLEVEL3:INTRCPT2=INTRCPT3+G+RANDOM\n"
       "LEVEL3:W=INTRCPT3\nLEVEL2:TIME=INTRCPT2+RANDOM\nLEVEL3:INTRCPT2=INTRCPT3+RANDOM\nR_E_MODEL:HOMOL1VAR\n"
       "NUMIT:5000\nSTOPVAL:0.0000000001\nHYPOTH:N\nTITLE:occasions within persons within groups\nOUTPUT:hand.lis\nFULLOUTPUT:N\n"},
      {"cross", kZuk2,
       [] {
         start("SCORE");
         ModelTerm* i = l1(nullptr);
         l1("SES", 2);
         // Row and column variables share one equation and differ only by level, 1 for W1 and 2
         // for Z1. The random flag is left at 0, which handcmd spells (FIXED).
         put(i->sub[0], 1, "W1", 0);
         put(i->sub[0], 2, "Z1", 0);
         runsettings.numit = 1000;
         runsettings.itstop = 2;
         runsettings.title = "cross-classified example";
       },
       "NUMIT:1000,N\nLEVEL1:SCORE=INTRCPT1+SES,2+RANDOM\nROWCOL:INTRCPT1=theta+W1(FIXED)+Z1(FIXED)+RANDOMB+RANDOMC\n"
       "ROWCOL:SES=theta\nDEFLECTION:INDEPENDENT\nHYPOTH:N\nRESFIL1:N\nRESROW:N\nRESCOL:N\n"
       "TITLE:cross-classified example\nOUTPUT:hand.lis\nFULLOUTPUT:N\n"},
      {"cross3", kZuk3,
       [] {
         start("Y");
         ModelTerm* i = l1(nullptr);
         l1("X");
         put(i->sub[0], 1, "W", 2, 0, 1);
         put(i->sub[0], 2, "V", 2, 0, 1);
         // The flag is read when build runs, so it follows the MDM file then open: Z is random
         // only if designflag is zero.
         put(i->sub[0]->sub[0], 3, "Z", 0, 0, mdm.designflag ? 0 : 1);
         setrandom(i->sub[0]->sub[0], roles.errsym[3], 1);
         runsettings.numit = 200;
         runsettings.itstop = 2;
         runsettings.title = "cross-classified example with clusters";
       },
       "NUMIT:200,N\nACCEL:5\nLEVEL1:Y=INTRCPT1+X+RANDOM\nROWCOL:INTRCPT1=theta+W(RANDOM)+V(RANDOM)+RANDOMB+RANDOMC\n"
       "CLUS:theta=ICPTCLUS+Z(RANDOM)+RANDOMD\nCLUS:W=ICPTCLUS\nCLUS:V=ICPTCLUS\nROWCOL:X=theta\nCLUS:theta=ICPTCLUS\n"
       "DEFLECTION:INDEPENDENT\nNONLIN:N\nHYPOTH:N\nRESFIL1:N\nRESROW:N\nRESCOL:N\nRESCLUS:N\n"
       "TITLE:cross-classified example with clusters\nOUTPUT:hand.lis\nFULLOUTPUT:N\n"},
      {"demo4", kVeq4,
       [] {
         start("Y");
         ModelTerm* i = l1(nullptr);
         ModelTerm* x = l1("X");
         ModelTerm* e2 = i->sub[0];
         put(e2, 1, "W", 2);
         // The level-3 equation of INTRCPT2; its sub[0] in turn is the level-4 equation of
         // INTRCPT3, which takes V below.
         ModelTerm* e3 = e2->sub[0];
         ModelTerm* z = put(e3, 2, "Z", 3);
         (void)z;
         put(e3->sub[0], 3, "V", 0);
         setrandom(e3, roles.errsym[2], 1);
         setrandom(e3->sub[0], roles.errsym[3], 1);
         setrandom(x->sub[0], roles.errsym[1], 1);
         runsettings.numit = 1000;
         runsettings.itstop = 2;
         runsettings.title = "veq4 demo";
       },
       "NUMIT:1000,N\nLEVEL1:Y=INTRCPT1+X+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+W+RANDOM\nLEVEL3:INTRCPT2=INTRCPT3+Z+RANDOM\n"
       "LEVEL4:INTRCPT3=INTRCPT4+V+RANDOM\nLEVEL4:Z=INTRCPT4\nLEVEL3:W=INTRCPT3\nLEVEL4:INTRCPT3=INTRCPT4\n"
       "LEVEL2:X=INTRCPT2+RANDOM\nLEVEL3:INTRCPT2=INTRCPT3\nLEVEL4:INTRCPT3=INTRCPT4\nFULLOUTPUT:N\nOUTPUT:hand.lis\n"
       "TITLE:veq4 demo\n"},
      {"rowcol", kVeqzuk,
       [] {
         start("Y");
         ModelTerm* i = l1(nullptr);
         ModelTerm* x = l1("X");
         put(i->sub[0], 1, "X2", 2);
         ModelTerm* rc = i->sub[0]->sub[0];
         put(rc, 2, "W1", 0);
         put(rc, 3, "Z1", 0);
         // The row and the column effect are separate random terms of the same equation, so each
         // needs its own switch.
         setrandom(rc, roles.errsym[2], 1);
         setrandom(rc, roles.errsym[3], 1);
         setrandom(x->sub[0], roles.errsym[1], 1);
         runsettings.numit = 5000;
         runsettings.itstop = 2;
         runsettings.title = "units in rows by columns";
       },
       "NUMIT:5000,N\nNONLIN:n\nLEVEL1:Y=INTRCPT1+X+RANDOM\nlevel2:INTRCPT1=INTRCPT2+X2+random\n"
       "ROWCOL:INTRCPT2=THETA+W1(FIXED)+Z1(FIXED)+RANDOMB+RANDOMC\nROWCOL:X2=THETA\nlevel2:X=INTRCPT2+random\nROWCOL:INTRCPT2=THETA\n"
       "HYPOTH:N\nRESFIL1:N\nRESFIL2:N\nRESROW:N\nRESCOL:N\nTITLE:units in rows by columns\nOUTPUT:hand.lis\n"
       "FULLOUTPUT:N\nACCEL:5\n"},
  };
  return kModels;
}

// A text dump of the model tree: every record with what the command file carries of it.
inline void dumpchain(const ModelTerm* e, int depth, std::string& out) {
  for (const ModelTerm* r = e; r; r = r->next) {
    // Only values are printed, no addresses, so trees built before and after resetall can be
    // compared. Of textlen just zero or not is shown, because its size depends on who set it:
    // start measures a width, while put and l1 count characters.
    out += std::string(static_cast<size_t>(depth) * 2, ' ') + (r->text ? r->text : "?") + " code=" +
           std::to_string(r->varcode) + " lev=" + std::to_string(r->level) + " c=" + std::to_string(r->centering) +
           " rnd=" + std::to_string(r->random) + " plus=" + std::to_string(r->plus) + " sym=" + std::to_string(r->symbol) +
           " icpt=" + std::to_string(r->textlen == 0);
    if (r->interaction) out += std::string(" x ") + (r->coltext ? r->coltext : "?");
    out += " explore=";
    for (size_t i = 0; i < r->explore.size(); ++i)
      if (r->explore[i] == 1) out += std::to_string(i) + ",";
    out += "\n";
    // The slot number is printed and empty slots are skipped, so a term in the second category's
    // equation, slot 1, cannot pass for one in slot 0.
    for (int c = 0; c < kSubEquations; ++c)
      if (r->sub[static_cast<size_t>(c)]) {
        out += std::string(static_cast<size_t>(depth) * 2 + 1, ' ') + "[" + std::to_string(c) + "]\n";
        dumpchain(r->sub[static_cast<size_t>(c)], depth + 1, out);
      }
  }
}
inline std::string dumptree() {
  // Stays empty when there is no model.
  std::string out;
  dumpchain(tree.modelroot, 0, out);
  return out;
}

}  // namespace wveqtest
