// The equations of the non-linear outcomes, the multivariate, cross-classified and mixed
// models laid out with the fixed-width measurer: goldens of the drawing-item lists, the edge
// cases of each display, the counts a drawing leaves behind against countmodel, and the mixed
// equations' products against the model-matrix columns of the equivalent lme4 formulas.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>

#include "editing.h"
#include "wveq/model/guisettings.h"
#include "wveq/model/runsettings.h"

using namespace wveq;
using namespace wveqtest;

namespace {

// The drawing state outlives a drawing (a metafile's page takes the last drawing's height): each
// test starts and leaves it fresh.
class Families : public wveqtest::Doc {
 protected:
  void SetUp() override {
    Doc::SetUp();
    drawstate = DrawState{};
  }
  void TearDown() override {
    drawstate = DrawState{};
    Doc::TearDown();
  }
};

std::string texts(bool metafile = false) {
  DrawList l;
  paintmodel(l, metafile);
  return itemtexts(l);
}
// The mixed model as the mixed-model window (or its metafile) shows it.
DrawList mixedlist(bool metafile = false) {
  drawstate.mixedopen = true;
  gui.showmixed = 1;
  eqmetrics.mixedclientwidth = 620;
  eqmetrics.mixedclientheight = 120;
  DrawList l;
  paintmixed(l, metafile);
  return l;
}
std::string mixedtexts() { return itemtexts(mixedlist()); }
bool has(const std::string& s, const std::string& what) { return s.find(what) != std::string::npos; }
size_t count(const std::string& s, const std::string& what) {
  size_t n = 0;
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
  return n;
}

void expectcounts() {
  const ModelCounts want = countmodel();
  EXPECT_EQ(modelcounts.ngammas, want.ngammas);
  EXPECT_EQ(modelcounts.nl1coefs, want.nl1coefs);
  if (!mtype.ismulti) EXPECT_EQ(modelcounts.nl1random, want.nl1random);
  EXPECT_EQ(modelcounts.nl2coefs, want.nl2coefs);
  EXPECT_EQ(modelcounts.nl2random, want.nl2random);
  EXPECT_EQ(modelcounts.nl3coefs, want.nl3coefs);
  EXPECT_EQ(modelcounts.nl3random, want.nl3random);
}

// Switches the random effect showing symbol in the chain of head.
void effect(ModelTerm* head, int symbol, int on) {
  for (ModelTerm* r = head; r; r = r->next)
    if (r->varcode == 999 && r->symbol == symbol) r->random = on;
}
void select2(ModelTerm* l1term) {
  tree.curterm = l1term;
  tree.cureq2 = l1term->sub[0];
  tree.cureq3 = tree.cureq2 ? tree.cureq2->sub[0] : nullptr;
  tree.cureq4 = tree.cureq3 ? tree.cureq3->sub[0] : nullptr;
}

// Y on X (L1V2) in a two-level model with the given outcome distribution.
void bernoulli(int nonlin, int countvar) {
  header(kVeq2);
  command(1, 1, cmdoutcome);
  command(1, 2, cmdaddl1);
  runsettings.nonlin = nonlin;
  runsettings.countvar = countvar;
  runsettings.fixsigma2 = 1;
}

TEST_F(Families, OutcomeAndLinkLinesOfNonLinearModels) {
  bernoulli(1, 0);
  golden("veq2_bernoulli", drawdump(true));
  std::string t = texts(true);
  EXPECT_TRUE(has(t, "Prob(L1V1 =1| b ) =  f Log[ f /(1 -  f )] =  h h   =   b 0  +  b 1 ( L1V2 ) LEVEL 2")) << t;
  // The level-1 equation continues on the third line, after eta.
  DrawList l;
  paintmodel(l, true);
  int etay = -1, b0y = -2;
  for (const DrawItem& it : l.items) {
    if (it.text == "h" && it.font == fontsymbol) etay = it.y;
    if (it.text == "b" && it.font == fontsymbolitalic && b0y < 0 && etay >= 0) b0y = it.y;
  }
  EXPECT_EQ(etay, b0y);
  // Binomial: "E(" and the count variable after the asterisk.
  bernoulli(1, 3);
  t = texts(true);
  EXPECT_TRUE(has(t, "E(L1V1 =1| b ) =  f * L1V3 Log[")) << t;
  // Poisson with and without a variable exposure.
  bernoulli(2, 0);
  t = texts(true);
  EXPECT_TRUE(has(t, "E(L1V1 | b ) =  l Log[ l ] =  h h   =   b 0")) << t;
  bernoulli(2, 3);
  t = texts(true);
  EXPECT_TRUE(has(t, "E(L1V1 | b ) =  l * L1V3 Log[")) << t;
  gui.uselevsubs = 1;
  bernoulli(2, 3);
  golden("veq2_poisson_levsubs", drawdump(true));
  t = texts(true);
  EXPECT_TRUE(has(t, "E(L1V1 ij | b j ) =  l ij * L1V3 ij Log[ l ij ] =  h ij h ij   =")) << t;
  gui.uselevsubs = 0;
}

TEST_F(Families, OrdinalAndMultinomialOutcomeLines) {
  bernoulli(3, 0);
  runsettings.nonlinsub = 1;
  runsettings.ncat = 3;
  std::string t = texts(true);
  EXPECT_EQ(count(t, "Prob[R"), 3u);
  EXPECT_TRUE(has(t, "Prob[R  <= 3| b ] = 1.0 f 1  = Prob[L1V1(1)=1| b ] f 2  = Prob[L1V1(2)=1| b ] Log[")) << t;
  EXPECT_TRUE(has(t, "Prob[R  <= 2| b ] =  f * 2   =   f 1  +  f 2 Prob")) << t;
  // Multinomial of three categories: three lines, only the third with " = 1 - " and two phis.
  runsettings.nonlinsub = 0;
  runsettings.neqs = 2;
  copycategoryterms();
  golden("veq2_multinomial", drawdump(true));
  t = texts(true);
  EXPECT_EQ(count(t, "Prob[L1V1("), 3u);
  EXPECT_TRUE(has(t, "Prob[L1V1(3)=1| b ] =  f 3  = 1  -  f 1  -  f 2 Log[")) << t;
  EXPECT_EQ(count(t, " = 1"), 1u);
  expectcounts();
}

// A NOKT model; with two occasions and the indicators L1V2 and L1V3 in place of the intercept
// the level-1 equation holds one indicator per occasion, with three occasions it does not.
void nokt(int type, bool everyoccasion, int code) {
  header(type);
  mdm.ntime = everyoccasion ? 2 : 3;
  mdm.occnames = {veq::rawname("O1"), veq::rawname("O2"), veq::rawname("O3")};
  command(1, 1, cmdoutcome);
  if (everyoccasion) command(1, 0, cmddell1);
  command(1, 2, cmdaddl1);
  if (everyoccasion) command(1, 3, cmdaddl1);
  runsettings.r_e_model = code;
  select2(tree.modelroot->next);
}

TEST_F(Families, MultivariateModelsAndTheirCovarianceStructures) {
  // Every occasion present: no level-1 effect, " + u" closing each level-2 equation, Var(u).
  nokt(kNokt, true, 420);
  golden("nokt_unrestricted", drawdump());
  std::string t = texts();
  EXPECT_TRUE(has(t, "L1V1   =   ( O1 ) * L1V1 * 1  +  ( O2 ) * L1V1 * 2")) << t;
  EXPECT_TRUE(has(t, "p 1   =   b 10  +  u 1")) << t;
  EXPECT_FALSE(has(t, "e ti")) << t;
  EXPECT_TRUE(has(t, "Var( u )   =   D")) << t;
  EXPECT_FALSE(has(t, "HOMOGENEOUS")) << t;
  expectcounts();
  // One occasion without its indicator: the level-1 effect is drawn and the combined equation
  // ends with the bold epsilon.
  nokt(kNokt, false, 420);
  t = texts();
  EXPECT_TRUE(has(t, "+  e ti")) << t;
  EXPECT_TRUE(has(t, "Combined Model L1V1 *   =   b 00  +  b 10 * L1V2  +  e Var( e )")) << t;
  expectcounts();
  // AR(1): half a line more below the composite residual than the homogeneous structure.
  auto covy = [](int code) {
    nokt(kNokt, false, code);
    runsettings.skipunrestricted = 1;
    DrawList l;
    paintmodel(l, false);
    int resid = -1, cov = -1;
    for (const DrawItem& it : l.items)
      if (it.text == "Var(") cov = it.y;
    for (const DrawItem& it : l.items)
      if (it.text == " + e" && it.y < cov) resid = std::max(resid, it.y);
    return cov - resid;
  };
  EXPECT_EQ(covy(424) - covy(421), eqmetrics.textheight / 2);
  nokt(kNokt, false, 424);
  golden("nokt_ar1", drawdump());
  t = texts();
  EXPECT_TRUE(has(t, "AUTOREGRESSIVE MODEL")) << t;
  EXPECT_TRUE(has(t, "HOMOGENEOUS MODEL Same as below, but   Var( e )   =   Var( Ar  + e )   =   D   =   A t A ' +  s 2 I")) << t;
  EXPECT_TRUE(has(t, "A ' +  s 2 r |t - t' |")) << t;
  expectcounts();
  // Log-linear: the "and log(" line, one alpha per marked predictor numbered from 1. The marked
  // predictors count in heterol1var as in VEQ2's heterogeneous model, whose "Var(" line the
  // level-1 model of NOKT and NOKT2 does not have: the covariance line is the only one.
  for (int type : {kNokt, kNokt2}) {
    SCOPED_TRACE(type);
    nokt(type, false, 423);
    mdm.levels[0].labelitems[2].varpred = 1;
    mdm.levels[0].labelitems[3].varpred = 1;
    runsettings.heterol1var = 2;
    t = texts();
    if (type == kNokt)
      EXPECT_TRUE(has(t, "diag( s 1 2 ,..., s 3 2 ) and log( s t 2 ) =  a 0  +  a 1 ( L1V2 t )  +  a 2 ( L1V3 t )")) << t;
    EXPECT_EQ(count(t, "and log("), 1u) << t;
    EXPECT_FALSE(has(t, "  =   s 2  and log( s 2 )")) << t;
    runsettings.heterol1var = 0;
  }
  // NOKT2: its own heading of the combined model and pi under tau.
  nokt(kNokt2, false, 421);
  t = texts();
  EXPECT_TRUE(has(t, "Combined level-1 and level-2 Model")) << t;
  EXPECT_TRUE(has(t, "A t p A ' + ")) << t;
  expectcounts();
}

// The two-way cross-classified model: X at level 1, a row variable R (L2V1) and a column
// variable C (L3V1) in the intercept's row/column equation.
void zuk2() {
  header(kZuk2);
  command(1, 1, cmdoutcome);
  command(1, 2, cmdaddl1);
  select2(tree.modelroot->next);
  command(2, 1, cmdaddl2);
  command(3, 1, cmdaddl3);
}

TEST_F(Families, TwoWayCrossClassifiedModelAndItsMixedModel) {
  zuk2();
  golden("zuk2_window", drawdump());
  std::string t = texts();
  // The intercept-only equation takes one line: pi 1, theta 1, b 10 and c 10.
  EXPECT_TRUE(has(t, "p 1   =   q 1  +  b 10  +  c 10")) << t;
  EXPECT_TRUE(has(t, "p 0   =   q 0  +  b 00  +  c 00  +  ( g 01  +  c 01 ) L2V1  +  ( b 01  +  b 01 ) L3V1")) << t;
  expectcounts();
  // A switched-off effect is grey and clicking its rectangle switches it on.
  ModelTerm* r = tree.modelroot->next->sub[0]->next;  // L2V1
  ASSERT_EQ(r->level, 1);
  EXPECT_EQ(r->random, 0);
  DrawList l;
  paintmodel(l, false);
  bool grey = false;
  for (const DrawItem& it : l.items)
    if (it.text == "c" && it.colour == kGreyColour && it.y == r->plusrect.top) grey = true;
  EXPECT_TRUE(grey);
  const Rect pr = r->plusrect;
  ASSERT_GT(pr.right, pr.left);
  tree.preveq2 = tree.cureq2;
  EXPECT_EQ(hiterr2((pr.left + pr.right) / 2, (pr.top + pr.bottom) / 2, false), 2);
  EXPECT_EQ(r->random, 1) << "a predictor's slope is toggled by its own rectangle in the editor's hit test";
  r->random = 0;
  // The metafile command only redraws the window for this family.
  DrawList meta;
  EXPECT_FALSE(paintmodel(meta, true));
  EXPECT_EQ(meta.width, 0);

  // The mixed model: theta terms, the row and column predictor terms, then the random effects.
  r->random = 1;
  golden("zuk2_mixed", dumpitems(mixedlist()));
  t = mixedtexts();
  EXPECT_EQ(t, "L1V1   =   q 0  +  q 1 * L1V2  +  g 01 L2V1  +  b 01 L3V1  +  b 00  +  c 00  +  c 01 L2V1  + e");
  // The row effect of X's equation switched on: after the intercept's row effects.
  effect(tree.modelroot->next->next->sub[0], symb, 1);
  t = mixedtexts();
  EXPECT_TRUE(has(t, "+  b 00  +  b 10 * L1V2  +  c 00  +  c 01 L2V1  + e")) << t;
  // Without the level-1 intercept its theta and effects go; X is numbered 1.
  command(1, 0, cmddell1);
  EXPECT_EQ(mixedtexts(), "L1V1   =   q 1 * L1V2  +  b 10 * L1V2  + e");
}

TEST_F(Families, CrossClassifiedModelWithClusters) {
  header(kZuk3);
  command(1, 1, cmdoutcome);
  command(1, 2, cmdaddl1);
  select2(tree.modelroot->next);
  command(2, 1, cmdaddl2);                     // a row variable into the intercept's equation
  tree.cureq3 = tree.cureq2->sub[0];            // the intercept's cluster equation
  command(4, 1, cmdaddl4);                      // a cluster predictor
  golden("zuk3_window", drawdump());
  std::string t = texts();
  // A row/column equation with only its intercept gives one cluster equation.
  EXPECT_TRUE(has(t, "q 1l   =   d 100  +  d 10")) << t;
  // The cluster predictor with its row effect, "b" grey until it is switched on.
  EXPECT_TRUE(has(t, "q 0l   =   d 000  +  ( d 001  +  b 01 ) L4V1  +  d 00")) << t;
  expectcounts();
  EXPECT_EQ(modelcounts.ngammas, 4);  // the deltas: 2 + 1 + 1
  // The "(row by column) within clusters" design: delta, "*" and the name, no random part.
  mdm.designflag = 1;
  t = texts();
  EXPECT_TRUE(has(t, "q 0l   =   d 000  +  d 001 * L4V1  +  d 00")) << t;
  // Its mixed-model window shows nothing.
  EXPECT_TRUE(mixedlist().items.empty());
}

// ZUK3 with a row variable W, a column variable V and a cluster variable Z: every random slope
// drawn grey switches on by a second click on it (the first makes its equation current), and the
// row effects of a coefficient are numbered on from its row/column equation into its cluster
// equations, so that V's and Z's "b" differ.
TEST_F(Families, ClusterModelRandomSlopesSwitchAndAreNumberedApart) {
  header(kZuk3);
  command(1, 1, cmdoutcome);
  select2(tree.modelroot->next);
  command(2, 1, cmdaddl2);                     // W, a row variable
  command(3, 1, cmdaddl3);                     // V, a column variable
  tree.cureq3 = tree.cureq2->sub[0];
  command(4, 1, cmdaddl4);                     // Z, a cluster variable
  std::string t = texts();
  EXPECT_TRUE(has(t, "p 0   =   q 0l  +  b 00  +  c 00  +  ( g 01  +  c 01 ) L2V1  +  ( b 01  +  b 01 ) L3V1")) << t;
  EXPECT_TRUE(has(t, "q 0l   =   d 000  +  ( d 001  +  b 02 ) L4V1  +  d 00")) << t;
  ModelTerm* e2 = tree.modelroot->next->sub[0];
  ModelTerm* w = e2->next->next->next;
  ModelTerm* v = w->next;
  ModelTerm* z = e2->sub[0]->next;
  ASSERT_EQ(w->level, 1);
  ASSERT_EQ(v->level, 2);
  ASSERT_EQ(z->level, 3);
  struct Case {
    const char* name;
    ModelTerm* term;
    int (*hit)(int, int);
  };
  const auto h2 = [](int x, int y) { return hiterr2(x, y, false); };
  for (const Case& c : {Case{"c on W", w, +h2}, Case{"b on V", v, +h2}, Case{"b on Z", z, &hiterr3}}) {
    DrawList l;
    paintmodel(l, false);
    const Rect pr = c.term->plusrect;
    ASSERT_GT(pr.right, pr.left) << c.name;
    const int x = (pr.left + pr.right) / 2, y = (pr.top + pr.bottom) / 2;
    tree.cureq2 = tree.cureq3 = nullptr;
    const int was = c.term->random;
    EXPECT_NE(c.hit(x, y), 0) << c.name;  // makes the equation current
    EXPECT_EQ(c.term->random, was) << c.name;
    EXPECT_NE(c.hit(x, y), 0) << c.name;  // switches the slope
    EXPECT_EQ(c.term->random, 1 - was) << c.name;
    paintmodel(l, false);
    EXPECT_NE(c.hit(x, y), 0) << c.name;  // and back
    EXPECT_EQ(c.term->random, was) << c.name;
  }
}

void veqzuk() {
  header(kVeqzuk);
  command(1, 1, cmdoutcome);
  command(1, 2, cmdaddl1);
  select2(tree.modelroot->next);
  command(2, 1, cmdaddl2);       // a level-2 variable into the intercept's level-2 equation
  tree.cureq3 = tree.cureq2->sub[0];
  command(3, 1, cmdaddl3);       // a row variable into INTRCPT2's row/column equation
  command(4, 1, cmdaddl4);       // a column variable
}

TEST_F(Families, VeqzukModelAndItsDebugListing) {
  veqzuk();
  golden("veqzuk_window", drawdump());
  std::string t = texts();
  EXPECT_TRUE(has(t, "y 0   =   p 00  +  p 01 ( L2V1 )  +  e 0")) << t;
  EXPECT_TRUE(has(t, "p 00   =   q 00  +  b 000  +  c 000  +  ( g 001  +  c 001 ) L3V1  +  ( b 001  +  b 001 ) L4V1")) << t;
  // X's level-2 equation holds a fixed "e" (one off nl1random); of the row effects only the
  // intercept's is random.
  EXPECT_EQ(modelcounts.nl1coefs, 2 + 3);
  EXPECT_EQ(modelcounts.nl1random, 2 - 1 + 1);
  expectcounts();
  // The listing of the term chains only when the debugging setting asks for it.
  const auto listing = std::filesystem::current_path() / "tmod.txt";
  std::filesystem::remove(listing);
  texts();
  EXPECT_FALSE(std::filesystem::exists(listing));
  setenv("WVEQ_DUMPITEMS", "1", 1);
  texts();
  unsetenv("WVEQ_DUMPITEMS");
  EXPECT_TRUE(std::filesystem::exists(listing));
  std::filesystem::remove(listing);
}

TEST_F(Families, AVeqzukModelWithTheMixedWindowOpenSurvives1000Redraws) {
  veqzuk();
  int quits = 0;
  setquithandler([&] { ++quits; });
  drawstate.mixedopen = true;
  gui.showmixed = 1;
  const int used = termsinuse();
  for (int i = 0; i < 1000; ++i) {
    DrawList l, m;
    paintmodel(l, false);
    paintmixed(m, false);
  }
  setquithandler(nullptr);
  EXPECT_EQ(quits, 0);
  EXPECT_FALSE(drawstate.quitposted);
  EXPECT_EQ(termsinuse(), used);
}

TEST_F(Families, TheCountsOfEveryFamilyEqualCountmodel) {
  zuk2();
  effect(tree.modelroot->next->sub[0], symc, 0);
  texts();
  expectcounts();
  veqzuk();
  effect(tree.modelroot->next->sub[0], roles.errsym[1], 0);
  texts();
  expectcounts();
  nokt(kNokt2, true, 422);
  texts();
  expectcounts();
}

// The mixed models of the hierarchical families.

// Splits the mixed equation into its products: per product the coefficient or effect letter, its
// digits and the names it multiplies.
struct Product {
  bool random;
  std::string digits;
  std::vector<std::string> names;
};
std::vector<Product> products(const DrawList& l) {
  std::vector<Product> out;
  bool started = false, afterstar = false;
  for (const DrawItem& it : l.items) {
    if (it.kind != ItemKind::text) continue;
    if (!started) {
      started = it.text == "  =  ";
      if (started) out.push_back(Product{});
      continue;
    }
    if (it.text == " + ") {
      out.push_back(Product{});
      continue;
    }
    if (it.text.rfind(" + ", 0) == 0) break;  // the level-1 error
    Product& p = out.back();
    if (it.font == fontsmallitalic) {
      if (p.digits.empty()) p.digits = it.text;
    } else if (it.text == "*") {
      afterstar = true;
    } else if (afterstar) {
      p.names.push_back(it.text);
      afterstar = false;
    } else if (p.digits.empty()) {
      p.random = it.font == fontitalic;
    }
  }
  return out;
}
// A column name with its factors sorted ("(Intercept)" for none).
std::string column(std::vector<std::string> names) {
  if (names.empty()) return "(Intercept)";
  std::sort(names.begin(), names.end());
  std::string s;
  for (const std::string& n : names) s += (s.empty() ? "" : ":") + n;
  return s;
}
// The stored lme4 columns: per model "fixed" and "random gN" with their sorted column names.
std::map<std::string, std::map<std::string, std::set<std::string>>> lme4columns() {
  std::ifstream in(std::string(VEQ_TEST_DATA) + "/wveq/display/mixed_columns.txt");
  std::map<std::string, std::map<std::string, std::set<std::string>>> out;
  std::string line, model;
  while (std::getline(in, line)) {
    std::istringstream ss(line);
    std::string kind, part;
    ss >> kind;
    if (kind == "model") {
      ss >> model;
      continue;
    }
    if (kind == "fixed") part = "fixed";
    if (kind == "random") ss >> part;
    if (part.empty()) continue;
    for (std::string c; ss >> c;) {
      std::vector<std::string> names;
      for (size_t a = 0, b; a <= c.size(); a = b + 1) {
        b = c.find(':', a);
        if (b == std::string::npos) b = c.size();
        names.push_back(c.substr(a, b - a));
      }
      if (c == "(Intercept)") names.clear();
      out[model][part].insert(column(names));
    }
  }
  return out;
}

void veq2mixed() {
  header(kVeq2);
  command(1, 1, cmdoutcome);
  command(1, 2, cmdaddl1);                // X, its equation current
  command(2, 2, cmdaddl2);                // W2 into X's equation
  effect(tree.cureq2, roles.errsym[1], 1);  // X's slope random
  select2(tree.modelroot->next);
  command(2, 1, cmdaddl2);                // W1 into the intercept's equation
}
void veq3mixed() {
  header(kVeq3);
  command(1, 1, cmdoutcome);
  command(1, 2, cmdaddl1);
  effect(tree.cureq2, roles.errsym[1], 1);
  select2(tree.modelroot->next);
  command(2, 1, cmdaddl2);                // L2V1: its level-3 equation current
  effect(tree.cureq3, roles.errsym[2], 1);
  select2(tree.modelroot->next);
  command(3, 1, cmdaddl3);                // L3V1 into INTRCPT2's level-3 equation
}
void veq4mixed() {
  header(kVeq4);
  command(1, 1, cmdoutcome);
  command(1, 2, cmdaddl1);
  select2(tree.modelroot->next);
  command(2, 1, cmdaddl2);
  select2(tree.modelroot->next);
  command(3, 1, cmdaddl3);
  select2(tree.modelroot->next);
  command(4, 1, cmdaddl4);
}

TEST_F(Families, MixedProductsAreTheColumnsOfTheLme4ModelMatrix) {
  const auto want = lme4columns();
  ASSERT_EQ(want.size(), 3u);
  const std::pair<const char*, void (*)()> models[] = {{"veq2", veq2mixed}, {"veq3", veq3mixed}, {"veq4", veq4mixed}};
  for (const auto& [name, build] : models) {
    SCOPED_TRACE(name);
    build();
    const DrawList l = mixedlist();
    golden(std::string(name) + "_mixed", dumpitems(l));
    std::map<std::string, std::set<std::string>> got;
    size_t fixed = 0;
    for (const Product& p : products(l)) {
      if (!p.random) ++fixed;
      // A random effect's digits name its level: one digit level 2, two level 3, three level 4.
      const std::string part = p.random ? "g" + std::to_string(p.digits.size() + 1) : "fixed";
      got[part].insert(column(p.names));
    }
    EXPECT_EQ(got, want.at(name));
    // One product per fixed effect of the model.
    drawdump();
    EXPECT_EQ(static_cast<int>(fixed), countmodel().ngammas);
  }
}

TEST_F(Families, MixedModelEdgeCases) {
  header(kVeq2);
  command(1, 1, cmdoutcome);
  EXPECT_EQ(mixedtexts(), "L1V1   =   g 00  +  u 0  + r");
  // The X/W example: gamma 00, gamma 01 W, gamma 10 X, u0, u1 X, r.
  command(1, 2, cmdaddl1);
  effect(tree.cureq2, roles.errsym[1], 1);
  select2(tree.modelroot->next);
  command(2, 1, cmdaddl2);
  EXPECT_EQ(mixedtexts(), "L1V1   =   g 00  +  g 01 * L2V1  +  g 10 * L1V2  +  u 0  +  u 1 * L1V2  + r");
  // A switched-off effect is not in the mixed equation; a fixed sigma-squared leaves out r.
  effect(tree.modelroot->next->sub[0], roles.errsym[1], 0);
  runsettings.fixsigma2 = 1;
  EXPECT_EQ(mixedtexts(), "L1V1   =   g 00  +  g 01 * L2V1  +  g 10 * L1V2  +  u 1 * L1V2");
  // A non-linear ordinal model: eta on the left and one delta per threshold in the fixed part.
  runsettings.nonlin = 3;
  runsettings.nonlinsub = 1;
  runsettings.ncat = 3;
  mdm.levels[0].varnames[4] = veq::rawname("THOLD2");
  command(1, 4, cmdaddl1);
  EXPECT_EQ(mixedtexts(), "h   =   g 00  +  g 01 * L2V1  +  g 10 * L1V2  +  d (2)  +  u 1 * L1V2");
  // Without intercept the first level-1 coefficient is numbered 1.
  command(1, 0, cmddell1);
  EXPECT_EQ(mixedtexts(), "h   =   g 10 * L1V2  +  d (2)  +  u 1 * L1V2");
  // A multinomial model: every product per category with its label, the first category first.
  header(kVeq2);
  command(1, 1, cmdoutcome);
  command(1, 2, cmdaddl1);
  runsettings.nonlin = 3;
  runsettings.ncat = 3;
  runsettings.neqs = 2;
  runsettings.fixsigma2 = 1;
  copycategoryterms();
  EXPECT_EQ(mixedtexts(), "h   =   g 00 (1)  +  g 10 (1) * L1V2  +  g 00 (2)  +  g 10 (2) * L1V2  +  u 0 (1)  +  u 0 (2)");
  // NOKT: the window closes and showmixed goes off.
  nokt(kNokt, false, 420);
  EXPECT_TRUE(mixedlist().items.empty());
  EXPECT_EQ(gui.showmixed, 0);
  EXPECT_FALSE(drawstate.mixedopen);
}

TEST_F(Families, MixedLinesBreakUnderTheFirstTermAndAMetafileBreaksAtSixInches) {
  veq3mixed();
  gui.uselevsubs = 1;
  drawstate.mixedopen = true;
  gui.showmixed = 1;
  eqmetrics.mixedclientwidth = 300;
  eqmetrics.mixedclientheight = 60;
  DrawList l;
  paintmixed(l, false);
  golden("veq3_mixed_levsubs", dumpitems(l));
  // Every line after the first starts at the continuation x, which follows "  =  ".
  int contx = 0;
  std::set<int> ys;
  for (const DrawItem& it : l.items)
    if (it.kind == ItemKind::text) {
      if (it.text == "  =  " && !contx) contx = it.x + eqmeasurer().textwidth(fontnormal, "  =  ");
      ys.insert(it.y);
    }
  EXPECT_GT(ys.size(), 4u);
  std::map<int, int> firstx;
  for (const DrawItem& it : l.items)
    if (it.kind == ItemKind::text && it.font != fontsmallitalic && !firstx.count(it.y)) firstx[it.y] = it.x;
  for (const auto& [y, x] : firstx)
    if (y > firstx.begin()->first + eqmetrics.textheight) EXPECT_EQ(x, contx) << y;
  EXPECT_GT(drawstate.mixedlinesbelow, 0);
  // The metafile: lines of six inches whatever the window's width, a page of this drawing.
  const DrawList meta = mixedlist(true);
  EXPECT_EQ(meta.height, drawstate.mixeddrawnheight);
  EXPECT_GE(meta.width, 6 * 96);
  for (const DrawItem& it : meta.items)
    if (it.kind == ItemKind::text && it.text.size() > 1 && it.font != fontsmallitalic) EXPECT_LE(it.x, 6 * 96) << it.text;
  gui.uselevsubs = 0;
}


TEST_F(Families, CrossClassifiedEdgeCases) {
  // With the level letters: no centering note, the mean form of the centred variable.
  gui.uselevsubs = 1;
  header(kZuk2);
  command(1, 1, cmdoutcome);
  command(1, 2, cmdaddl1grand);
  std::string t = texts();
  EXPECT_FALSE(has(t, "(bold italic")) << t;
  EXPECT_TRUE(has(t, "p 1jk ( L1V2 ijk   -   L1V2 ... )")) << t;
  gui.uselevsubs = 0;
  // A term that wraps in a row/column equation moves whole to the next line and keeps the
  // numbering of the terms after it.
  header(kZuk2, 6);
  setclientsize(330, 480);
  command(1, 1, cmdoutcome);
  select2(tree.modelroot->next);
  for (int v = 1; v <= 4; ++v) command(2, v, cmdaddl2);
  DrawList l;
  paintmodel(l, false);
  // gamma and its partner carry the same digits, 01 to 04 in order, wherever the line broke.
  std::vector<std::string> digits;
  for (const DrawItem& it : l.items)
    if (it.font == fontsmallitalic && it.text.size() == 2 && it.text[0] == '0' && it.text != "00") digits.push_back(it.text);
  ASSERT_GE(digits.size(), 8u);
  const std::vector<std::string> want = {"01", "01", "02", "02", "03", "03", "04", "04"};
  EXPECT_EQ(std::vector<std::string>(digits.begin(), digits.begin() + 8), want);
  int lines = 0, lasty = -1;
  for (const DrawItem& it : l.items) {
    if (it.kind == ItemKind::text && it.font == fontnormal && it.text.rfind("L2V", 0) == 0) {
      EXPECT_LE(it.x + eqmeasurer().textwidth(it.font, it.text), 330) << it.text;
      if (it.y != lasty) ++lines;
      lasty = it.y;
    }
  }
  EXPECT_GT(lines, 2);
  expectcounts();

  // An ordinal VEQZUK model: the thresholds in both blocks, no row/column equations of theirs.
  header(kVeqzuk);
  command(1, 1, cmdoutcome);
  runsettings.nonlin = 3;
  runsettings.nonlinsub = 1;
  runsettings.ncat = 4;
  mdm.levels[0].varnames[4] = veq::rawname("THOLD2");
  mdm.levels[0].varnames[5] = veq::rawname("THOLD3");
  command(1, 4, cmdaddl1);
  command(1, 5, cmdaddl1);
  t = texts();
  EXPECT_EQ(count(t, "d (2)"), 1u + 2u) << t;  // the second category line, LEVEL 2 and LEVEL 3
  EXPECT_EQ(count(t, "d (3)"), 1u + 2u) << t;
  EXPECT_TRUE(has(t, "d (2) d (3) LEVEL 3 MODEL")) << t;
  expectcounts();
  // ZUK3: thresholds have no cluster equations.
  header(kZuk3);
  command(1, 1, cmdoutcome);
  runsettings.nonlin = 3;
  runsettings.nonlinsub = 1;
  runsettings.ncat = 3;
  mdm.levels[0].varnames[4] = veq::rawname("THOLD2");
  command(1, 4, cmdaddl1);
  t = texts();
  EXPECT_EQ(count(t, "d (2)"), 2u) << t;  // the category line and the LEVEL 2 block
  EXPECT_TRUE(has(t, "LEVEL 3 MODEL   (bold italic: grand-mean centering) q 0l   =   d 000  +  d 00")) << t;
  expectcounts();
}


TEST_F(Families, AMixedItemThatReachesTheLimitExactlyStaysOnItsLine) {
  header(kVeq2);
  command(1, 1, cmdoutcome);
  // "L1V1" 28, "  =  " 35 from x 10: the continuation x is 73; gamma 00 ends at 94, " + u 0" at
  // 130 (with the pixel after the subscript), " + r" at 158.
  auto lastline = [](int width) {
    drawstate.mixedopen = true;
    gui.showmixed = 1;
    eqmetrics.mixedclientwidth = width;
    eqmetrics.mixedclientheight = 200;
    DrawList l;
    paintmixed(l, false);
    const DrawItem* r = nullptr;
    for (const DrawItem& it : l.items)
      if (it.text == " + r") r = &it;
    return r ? std::make_pair(r->x, r->y) : std::make_pair(-1, -1);
  };
  const auto fits = lastline(158);
  const auto moved = lastline(157);
  EXPECT_EQ(fits.first, 130);
  EXPECT_EQ(moved.first, 73);
  EXPECT_EQ(moved.second, fits.second + 3 * (eqmetrics.textheight / 2));
}

}  // namespace
