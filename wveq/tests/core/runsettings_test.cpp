// Run settings: the defaults of a new model, the constraint count, dropping hypotheses, the user
// preferences and their dialog rules.
#include "fixtures.h"
#include "names.h"
#include "wveq/model/commands.h"
#include "wveq/model/countmodel.h"
#include "wveq/model/guisettings.h"
#include "wveq/model/paths.h"
#include "wveq/model/runsettings.h"

using namespace wveq;

namespace {

using Settings = wveqtest::Doc;

TEST_F(Settings, DefaultsOfANewModel) {
  paths.curdir = "/home/u";
  runsettings.numit = 7;
  runsettings.title = "old";
  runsettings.fulloutput = 1;
  runsettings.constrain = {1, 1};
  setdefaults();
  const RunSettings& r = runsettings;
  EXPECT_EQ(r.numit, 100);
  EXPECT_EQ(r.macroit, 100);
  EXPECT_EQ(r.stopval, 1e-6);
  EXPECT_EQ(r.stopmacro, 1e-4);
  EXPECT_EQ(r.accel, 5);
  EXPECT_EQ(r.fixtau, 3);
  EXPECT_EQ(r.fixtau3, 3);
  EXPECT_EQ(r.title, "no title");
  EXPECT_EQ(r.lev1ols, 10);
  EXPECT_EQ(r.r_e_model, 421);
  EXPECT_EQ(r.popavit, 1);
  EXPECT_EQ(r.laplaceit, 50);
  EXPECT_EQ(r.emlaplaceit, 50);
  EXPECT_EQ(r.agqit, 50);
  EXPECT_EQ(r.agqpoints, 5);
  EXPECT_EQ(r.agqderivlevel, 1);
  EXPECT_EQ(r.neqs, 1);
  EXPECT_EQ(r.fulloutput, 1);  // kept from the model before
  EXPECT_TRUE(r.constrain.empty());
  EXPECT_EQ(r.makegraph, 1);
  EXPECT_EQ(r.graphgammas, "/home/u/grapheq.geq");
  EXPECT_EQ(r.resfiltype, 6);
  gui.dogamgraph = 0;
  gui.datpref = 7;
  setdefaults();
  EXPECT_EQ(runsettings.graphgammas, "");
  EXPECT_EQ(runsettings.resfiltype, 2);
  gui.datpref = 9;  // "other non-ASCII": no residual-file type shows it; kept as it is
  setdefaults();
  EXPECT_EQ(runsettings.resfiltype, 9);
}

TEST_F(Settings, CountconstraintsCountsGroupsFromOne) {
  struct Case {
    std::vector<int> constrain;
    int ngammas;
    int want;
  } cases[] = {
      {{1, 1, 1, 2, 2, 0}, 6, 3}, {{2, 2, 0}, 3, 0}, {{-1, 1, 1}, 3, 0}, {{}, 4, 0},
      {{1, 0, 1, 0}, 4, 1},       {{1, 1, 3, 3}, 4, 1},  // stops at the empty group 2
      {{1, 1, 2, 2}, 2, 1},       // groups only below ngammas
  };
  for (const auto& c : cases) {
    runsettings.constrain = c.constrain;
    modelcounts.ngammas = c.ngammas;
    EXPECT_EQ(countconstraints(), c.want);
  }
}

TEST_F(Settings, FreehypothesesDropsTestsConstraintsAndAtLevelOneTheLatentRoles) {
  wveqtest::fakeheader(kVeq2, 3);
  auto fill = [] {
    runsettings.hypotheses[0].matrix.assign(4, 1.0);
    runsettings.hypotheses[0].nrows = 1;
    runsettings.hypotheses[127].matrix.assign(4, 1.0);
    runsettings.constrain = {1, 1};
    runsettings.nconstraints = 1;
    runsettings.glhcurrent = 5;
    runsettings.lvr = 1;
    runsettings.lvrroles.fill(2);
  };
  fill();
  freehypotheses(2);
  EXPECT_TRUE(runsettings.hypotheses[0].matrix.empty());
  EXPECT_EQ(runsettings.hypotheses[0].nrows, 0);
  EXPECT_TRUE(runsettings.hypotheses[127].matrix.empty());
  EXPECT_TRUE(runsettings.constrain.empty());
  EXPECT_EQ(runsettings.glhcurrent, 0);
  EXPECT_EQ(runsettings.lvr, 1);
  fill();
  freehypotheses(1);
  EXPECT_EQ(runsettings.lvr, 0);
  // Two levels: the level-1 variables and the intercept, 4 roles; the rest untouched.
  EXPECT_EQ(runsettings.lvrroles[3], 0);
  EXPECT_EQ(runsettings.lvrroles[4], 2);
  wveqtest::fakeheader(kNokt, 3);
  mdm.ntime = 6;
  fill();
  freehypotheses(1);
  EXPECT_EQ(runsettings.lvrroles[5], 0);
  EXPECT_EQ(runsettings.lvrroles[6], 2);
}

TEST_F(Settings, PreferencesDialogRules) {
  struct Case {
    const char* what;
    GuiSettings before;
    PreferencesForm change;  // applied on top of the form as opened
    bool setview;
    int htmloutput, htmlinword, datpref;
  };
  GuiSettings text;
  text.htmloutput = 0;
  GuiSettings two;
  two.datpref = 2;
  const Case cases[] = {
      // HTML chosen in a dialog opened with plain text, the viewer radios untouched: the word processor.
      {"html from text", text, {0, 452, 507, 0, false, false, true}, false, 1, 1, 6},
      {"browser", GuiSettings{}, {0, 452, 507, 504, false, false, true}, true, 1, 0, 6},
      {"plain text", GuiSettings{}, {0, 452, 506, 505, false, false, true}, true, 0, 0, 6},
      // A stored datpref of 2 ticks no radio and OK keeps it.
      {"datpref 2", two, {0, 452, 507, 504, false, false, true}, false, 1, 0, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    GuiSettings g = c.before;
    PreferencesForm f = preferencesform(g);
    if (c.what == std::string("datpref 2")) EXPECT_EQ(f.datradio, 0);
    f.outputradio = c.change.outputradio;
    if (c.setview) f.viewradio = c.change.viewradio;
    applypreferences(g, f, false);
    EXPECT_EQ(g.htmloutput, c.htmloutput);
    EXPECT_EQ(g.htmlinword, c.htmlinword);
    EXPECT_EQ(g.datpref, c.datpref);
  }
}

TEST_F(Settings, PreferencesMixedWindowAndRedraw) {
  GuiSettings g;
  PreferencesForm f = preferencesform(g);
  EXPECT_EQ(f.datradio, 1402);
  EXPECT_EQ(f.viewradio, 504);
  EXPECT_FALSE(applypreferences(g, f, false));
  // Unchecked always posts the close command, even when the window was not shown.
  EXPECT_EQ(menustate.posted, (std::vector<std::pair<int, int>>{{cmdmixedwindow, 0}}));
  menustate.posted.clear();
  f.showmixed = true;
  f.uselevsubs = true;
  f.datradio = 1403;
  f.makegraphs = false;
  runsettings.makegraph = 1;
  EXPECT_TRUE(applypreferences(g, f, false));
  EXPECT_EQ(menustate.posted, (std::vector<std::pair<int, int>>{{cmdmixedwindow, 1}}));
  EXPECT_EQ(g.datpref, 8);
  EXPECT_EQ(g.dogamgraph, 0);
  EXPECT_EQ(runsettings.makegraph, 0);
  menustate.posted.clear();
  EXPECT_FALSE(applypreferences(g, f, false));  // already shown: nothing posted
  EXPECT_TRUE(menustate.posted.empty());
  EXPECT_TRUE(applypreferences(g, f, true));
}

TEST_F(Settings, DefaultColoursAndStoredValueNames) {
  GuiSettings g;
  EXPECT_TRUE(isdefaultcolors(g));
  g.bgcolor = 0xFFFFFE;
  EXPECT_FALSE(isdefaultcolors(g));
  const GuiSettings d;
  GuiSettings h;
  const uint32_t want[9] = {0, 0xFFFFFF, 0, 6, 0, 0, 1, 1, 0};
  for (int i = 0; i < 9; ++i) {
    uint32_t* v = guivalue(h, kGuiValueNames[i]);
    ASSERT_NE(v, nullptr) << kGuiValueNames[i];
    EXPECT_EQ(*v, want[i]) << kGuiValueNames[i];
  }
  EXPECT_EQ(guivalue(h, "nosuch"), nullptr);
  (void)d;
}

}  // namespace
