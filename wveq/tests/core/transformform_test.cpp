// The definition dialogs behind the buttons "1"-"5" (interaction, power, square root, natural log,
// categorical variable) and "Select Range/Titles/Color" on their forms: what they offer, what OK
// stores in the variable records and the slots, and their messages.
#include "../treebuild.h"
#include "fixtures.h"
#include "names.h"
#include "wveq/graphs/graphdata.h"
#include "wveq/graphs/transformform.h"

using namespace wveq;
using namespace wveqtest;

namespace {

// Graph variables: level 1 X, Z, XSQ, VSQ, LOGX; level 2 W, WSQ. Foci X (level 1), Z(1) Z
// (level 1), Z(2) W (level 2).
class Definitions : public Doc {
 protected:
  void SetUp() override {
    Doc::SetUp();
    fakeheader(kVeq2);
    forgettransforms();
    const std::vector<std::vector<const char*>> names = {{"X", "Z", "XSQ", "VSQ", "LOGX"}, {"W", "WSQ"}};
    for (size_t l = 0; l < names.size(); ++l) {
      graphdata.nvars[l] = static_cast<int>(names[l].size());
      for (const char* n : names[l]) {
        graphdata.names[l].push_back(veq::rawname(n));
        graphdata.varrecs[l].push_back(GraphVariable{});
      }
    }
    graphcommandreset();
    graphspec.graphkind = kGraphModel;
    GraphSpec& s = graphspec;
    s.xlevel = 0, s.xvar = 0, s.z1level = 0, s.z1var = 1, s.z2level = 1, s.z2var = 0;
  }
  static GraphVariable& rec(int l, int i) { return graphdata.varrecs[static_cast<size_t>(l)][static_cast<size_t>(i)]; }
  static int entry(const TransformForm& f, const std::string& name) {
    for (size_t k = 0; k < f.results.size(); ++k)
      if (f.results[k] == name) return static_cast<int>(k);
    return -1;
  }
  static int source(const TransformForm& f, const std::string& name) {
    for (size_t k = 0; k < f.sources.size(); ++k)
      if (f.sources[k] == name) return static_cast<int>(k);
    return -1;
  }
  // Picks the result variable and its source as the user would, then OK.
  int define(int templ, int slot, const std::string& var, const std::string& src, const std::string& exponent = "2") {
    TransformForm f = opentransform(templ, slot);
    f.resultsel = entry(f, var);
    transformselchange(f);
    f.sourcesel = source(f, src);
    f.exponent = exponent;
    return transformok(f);
  }
};

TEST_F(Definitions, TheResultBoxLeavesTheFociOut) {
  const TransformForm f = opentransform(2554, 0);
  EXPECT_EQ(f.title, "Transformation/interaction - power");
  EXPECT_EQ(f.results, (std::vector<std::string>{"(not chosen)", "XSQ", "VSQ", "LOGX", "WSQ"}));
  EXPECT_EQ(f.resultsel, 0);
  EXPECT_TRUE(f.sources.empty());
  EXPECT_EQ(opentransform(2555, 0).title, "transformation/interaction - square root");
  EXPECT_EQ(opentransform(2556, 0).title, "transformation/interaction - natural log");
  EXPECT_EQ(opentransform(2642, 0).title, "transformation/interaction - interaction");
}

TEST_F(Definitions, SourcesAreTheFociOfTheVariablesLevel) {
  TransformForm f = opentransform(2554, 0);
  f.resultsel = entry(f, "XSQ");
  transformselchange(f);
  EXPECT_EQ(f.sources, (std::vector<std::string>{"X", "Z"}));
  // Another level's variable is offered that level's foci only (the box is refilled).
  f.resultsel = entry(f, "WSQ");
  transformselchange(f);
  EXPECT_EQ(f.sources, (std::vector<std::string>{"W"}));
  EXPECT_EQ(f.sourcesel, 0);
}

TEST_F(Definitions, PowerThroughTheSameButtonMovesToTheNewVariable) {
  ASSERT_EQ(define(2554, 0, "XSQ", "X"), 1);
  EXPECT_EQ(rec(0, 2).transkind, kTransPower);
  EXPECT_EQ(rec(0, 2).exponent, 2);
  EXPECT_EQ(rec(0, 2).transarg1, 1);
  EXPECT_EQ(graphspec.transforms[0].var, 2);
  // Reopened: the variable, its exponent and its level's foci are shown.
  TransformForm again = opentransform(2554, 0);
  EXPECT_EQ(again.results[static_cast<size_t>(again.resultsel)], "XSQ");
  EXPECT_EQ(again.exponent, "2");
  EXPECT_EQ(again.sources, (std::vector<std::string>{"X", "Z"}));
  ASSERT_EQ(define(2554, 0, "VSQ", "X"), 1);
  EXPECT_EQ(rec(0, 2).transkind, 0);
  EXPECT_EQ(rec(0, 2).transarg1, 0);
  EXPECT_EQ(rec(0, 3).transkind, kTransPower);
  EXPECT_EQ(graphspec.transforms[0].var, 3);
  EXPECT_EQ(rememberedvar(2554), (GraphVarRef{0, 3}));
}

TEST_F(Definitions, ExponentField) {
  struct Case {
    const char* text;
    int ok;
    double exponent;
  };
  const Case cases[] = {{"-1", 1, -1}, {" 3 ", 1, 3}, {"", 0, 0}, {"2.5", 0, 0}, {"two", 0, 0}};
  for (const Case& c : cases) {
    msgs.clear();
    rec(0, 2) = GraphVariable{};
    EXPECT_EQ(define(2554, 1, "XSQ", "X", c.text), c.ok) << c.text;
    if (c.ok) {
      EXPECT_TRUE(msgs.empty());
      EXPECT_EQ(rec(0, 2).exponent, c.exponent);
    } else {
      EXPECT_EQ(msgs, std::vector<std::string>{"You need to choose an exponent!"}) << c.text;
      EXPECT_EQ(rec(0, 2).transkind, 0);
    }
  }
}

TEST_F(Definitions, RedefiningTheSourceLeavesOnlyTheNewOne) {
  ASSERT_EQ(define(2555, 2, "XSQ", "X"), 1);
  EXPECT_EQ(rec(0, 2).transarg1, 1);
  ASSERT_EQ(define(2555, 2, "XSQ", "Z"), 1);
  EXPECT_EQ(rec(0, 2).transkind, kTransSqrt);
  EXPECT_EQ((std::array<int, 3>{rec(0, 2).transarg1, rec(0, 2).transarg2, rec(0, 2).transarg3}), (std::array<int, 3>{0, 1, 0}));
}

TEST_F(Definitions, InteractionPartners) {
  // X and both Z foci at level 1.
  graphspec.z2level = 0;
  graphspec.z2var = 3;
  TransformForm f = opentransform(2642, 0);
  f.resultsel = entry(f, "XSQ");
  transformselchange(f);
  EXPECT_EQ(f.xname, "X");
  EXPECT_EQ(f.sources, (std::vector<std::string>{"Z", "VSQ"}));
  f.sourcesel = 1;
  ASSERT_EQ(transformok(f), 1);
  EXPECT_EQ(rec(0, 2).transkind, kTransInteraction);
  EXPECT_EQ(rec(0, 2).transarg3, 1);
  EXPECT_EQ(rec(0, 2).transarg2, 0);
  ASSERT_EQ(define(2642, 0, "XSQ", "Z"), 1);
  EXPECT_EQ(rec(0, 2).transarg2, 1);
  EXPECT_EQ(rec(0, 2).transarg3, 0);
  // Reopened, both Z foci are offered, whatever their level.
  graphspec.z2level = 1;
  graphspec.z2var = 0;
  EXPECT_EQ(opentransform(2642, 0).sources, (std::vector<std::string>{"Z", "W"}));
  // The level-1 graphs' template keeps a memory of its own.
  EXPECT_EQ(rememberedvar(2553).var, -1);
}

TEST_F(Definitions, LogRecordsTheSelectedSource) {
  ASSERT_EQ(define(2556, 4, "LOGX", "Z"), 1);
  EXPECT_EQ(rec(0, 4).transkind, kTransLog);
  EXPECT_EQ(rec(0, 4).transarg2, 1);
  EXPECT_EQ(rec(0, 4).transarg1, 0);
}

TEST_F(Definitions, NotChosenEmptiesTheSlotAndAnotherKindTakesOver) {
  ASSERT_EQ(define(2555, 0, "XSQ", "X"), 1);
  TransformForm f = opentransform(2555, 0);
  f.resultsel = 0;
  ASSERT_EQ(transformok(f), 1);
  EXPECT_TRUE(graphspec.transforms[0].empty());
  EXPECT_EQ(rec(0, 2).transkind, 0);
  // A variable the square-root dialog remembers, since defined as a log through slot 1: opening
  // the square-root dialog on slot 0 clears that definition and slot 0.
  ASSERT_EQ(define(2555, 0, "XSQ", "X"), 1);
  ASSERT_EQ(define(2556, 1, "XSQ", "X"), 1);
  EXPECT_EQ(rec(0, 2).transkind, kTransLog);
  const TransformForm g = opentransform(2555, 0);
  EXPECT_EQ(rec(0, 2).transkind, 0);
  EXPECT_TRUE(graphspec.transforms[0].empty());
  EXPECT_EQ(g.resultsel, 0);
}

TEST_F(Definitions, CategoricalVariable) {
  // A level-2 categorical variable whose first member is the focus W.
  graphdata.nvars[1] = 3;
  graphdata.names[1].push_back(veq::rawname("WTHREE"));
  graphdata.varrecs[1].push_back(GraphVariable{});
  CategoricalForm f = opencategorical(3);
  EXPECT_FALSE(f.closeatonce);
  EXPECT_EQ(f.firsts, (std::vector<std::string>{"(not chosen)", "X", "Z", "W"}));
  EXPECT_EQ(f.refname, "Ref");
  f.firstsel = 3;
  categoricalchoose(f);
  EXPECT_EQ(f.choices, (std::vector<std::string>{"WSQ", "WTHREE"}));
  // Only the first member: refused, the level already replaced.
  EXPECT_EQ(categoricalok(f), 0);
  EXPECT_EQ(msgs, std::vector<std::string>{"There must be at least one other member of the categorical variable!"});
  EXPECT_EQ(graphspec.catlevel, 1);
  categoricalmove(f, true, 1);
  categoricalmove(f, true, 0);
  EXPECT_EQ(f.members, (std::vector<std::string>{"WTHREE", "WSQ"}));
  f.refname = std::string(100, 'r');
  f.catname = "Sector";
  ASSERT_EQ(categoricalok(f), 1);
  EXPECT_EQ(graphspec.catmembers, (std::vector<int>{-1, 0, 2, 1}));
  EXPECT_EQ(graphspec.refcatname.size(), 79u);
  EXPECT_EQ(graphspec.catname, "Sector");
  EXPECT_EQ(graphspec.transforms[3].level, 1);
  EXPECT_EQ(graphspec.transforms[3].var, 0);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(rec(1, i).transkind, kTransCategory) << i;
  // Reopened: the first member chosen, the members and the rest apart (in variable order).
  CategoricalForm g = opencategorical(3);
  EXPECT_EQ(g.firstsel, 3);
  EXPECT_EQ(g.members, (std::vector<std::string>{"WSQ", "WTHREE"}));
  // Redefined with one member: the one left out loses its definition.
  categoricalmove(g, false, 1);
  ASSERT_EQ(categoricalok(g), 1);
  EXPECT_EQ(rec(1, 2).transkind, 0);
  EXPECT_EQ(rec(1, 1).transkind, kTransCategory);
  // "(not chosen)": no categorical variable, the slot emptied, "Ref" again.
  CategoricalForm h = opencategorical(3);
  h.firstsel = 0;
  categoricalchoose(h);
  ASSERT_EQ(categoricalok(h), 1);
  EXPECT_EQ(graphspec.catlevel, -1);
  EXPECT_TRUE(graphspec.catmembers.empty());
  EXPECT_EQ(graphspec.refcatname, "Ref");
  EXPECT_TRUE(graphspec.transforms[3].empty());
  for (int i = 0; i < 3; ++i) EXPECT_EQ(rec(1, i).transkind, 0) << i;
  // Level-1 equation graphs have none.
  graphspec.graphkind = kGraphLevel1;
  EXPECT_TRUE(opencategorical(0).closeatonce);
}

TEST_F(Definitions, RangesTitlesAndColour) {
  RangeForm f = openrange();
  EXPECT_FALSE(f.bw);
  EXPECT_EQ(f.xmin, "(computed)");
  EXPECT_EQ(f.ymax, "(computed)");
  f.bw = true;
  f.xmin = "5";
  f.xmax = "-2.5";  // below the minimum: accepted here
  f.ymin = "";
  f.ymax = "(computed)";
  f.title = std::string(90, 't');
  f.xlegend = "Socio-economic status";
  rangeok(f);
  const GraphSpec& s = graphspec;
  EXPECT_EQ(s.screencolor, 2);
  EXPECT_EQ(s.xmin, 5);
  EXPECT_EQ(s.xmax, -2.5);
  EXPECT_EQ(s.ymin, kComputedMin);
  EXPECT_EQ(s.ymax, kComputedMax);
  EXPECT_EQ(s.graphtitle.size(), 79u);
  EXPECT_EQ(s.xlegend, "Socio-economic status");
  const RangeForm g = openrange();
  EXPECT_TRUE(g.bw);
  EXPECT_EQ(g.xmin, "5.0000");
  EXPECT_EQ(g.xmax, "-2.5000");
  EXPECT_EQ(g.ymin, "(computed)");
}

TEST_F(Definitions, ClosingAPageReleasesTheDefinitions) {
  ASSERT_EQ(define(2554, 0, "XSQ", "X"), 1);
  CategoricalForm c = opencategorical(1);
  c.firstsel = 3;  // W
  categoricalchoose(c);
  categoricalmove(c, true, 0);
  ASSERT_EQ(categoricalok(c), 1);
  RangeForm r = openrange();
  r.xmin = "1";
  r.title = "T";
  rangeok(r);
  graphspec.pagination = graphspec.openpagination = 3;
  releasegraphdefinitions();
  const GraphSpec& s = graphspec;
  for (const TransformSlot& t : s.transforms) EXPECT_TRUE(t.empty());
  EXPECT_EQ(rec(0, 2).transkind, 0);
  EXPECT_EQ(rec(1, 0).transkind, 0);
  EXPECT_EQ(rec(1, 1).transkind, 0);
  EXPECT_EQ(s.catlevel, -1);
  EXPECT_EQ(s.xmin, kComputedMin);
  EXPECT_TRUE(s.graphtitle.empty());
  EXPECT_EQ((std::array<int, 4>{s.graphkind, s.plottype, s.pagination, s.openpagination}), (std::array<int, 4>{0, 3, 1, 0}));
}

}  // namespace
