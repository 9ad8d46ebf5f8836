// The names of the random effects of the cross-classified models in the three places a user meets
// them: the model window's equations, the mixed-model window and the console program's listing of
// the same command file. The window numbers every effect it can show (a grey one too) by its place
// in the equations; the listing and the mixed-model window number only the effects in the model.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "examples.h"
#include "wveq/cmdfile/cmdread.h"
#include "wveq/display/drawlist.h"
#include "wveq/display/equation.h"
#include "wveq/model/document.h"
#include "wveq/model/guisettings.h"
#include "wveq/model/showmsg.h"

using namespace wveq;
using namespace wveqtest;

namespace {

// The texts of a drawing with runs of blanks made one.
std::string words(const DrawList& l) {
  std::string out;
  for (char ch : itemtexts(l))
    if (ch != ' ' || out.empty() || out.back() != ' ') out += ch;
  return out;
}

std::string slurp(const std::string& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

// One effect: what the model window, the mixed-model window (empty where it draws nothing) and
// the listing show for it.
struct Name {
  const char* effect;
  const char* window;
  const char* mixed;
  const char* listing;
};

class EffectNames : public testing::Test {
 protected:
  void SetUp() override {
    resetall();
    setmsgsink([this](const std::string& m) { msgs.push_back(m); });
  }
  void TearDown() override {
    setmsgsink(nullptr);
    drawstate = DrawState{};
    resetall();
  }
  // Reads the command file with the example's MDM file into the front end and runs the console
  // program on the same files; checks every name in its three places.
  void check(const char* name, const std::string& body, const std::vector<Name>& names) {
    const Example& e = example(name);
    buildexample(e);
    std::ofstream("names.cmd", std::ios::binary) << body;
    const std::string mdm = std::string(name) + ".mdm";
    ASSERT_EQ(readcmdfile("names.cmd", [&](std::string& p) {
                p = mdm;
                return 0;
              }),
              1)
        << (msgs.empty() ? "" : msgs.back());
    gui.uselevsubs = 0;
    DrawList w;
    paintmodel(w, false);
    const std::string window = words(w);
    drawstate.mixedopen = true;
    gui.showmixed = 1;
    eqmetrics.mixedclientwidth = 2000;
    eqmetrics.mixedclientheight = 400;
    DrawList m;
    paintmixed(m, false);
    const std::string mixed = words(m);
    ASSERT_EQ(run(std::string(VEQ_BIN_DIR) + "/" + e.program + " -nowait " + mdm + " names.cmd"), 0) << slurp("run.log");
    const std::string listing = slurp("names.lis");
    for (const Name& n : names) {
      EXPECT_NE(window.find(n.window), std::string::npos) << n.effect << ": " << window;
      if (*n.mixed) EXPECT_NE(mixed.find(n.mixed), std::string::npos) << n.effect << ": " << mixed;
      EXPECT_NE(listing.find(n.listing), std::string::npos) << n.effect << ": " << listing;
    }
  }
  std::vector<std::string> msgs;
};

// Two-way cross-classification: the equations and the listing number a column variable's random
// slope by the variable's place among the column variables of its equation; the mixed-model
// window counts the row effects it draws, so that without the row intercept in the model the
// first slope is numbered 0 there.
TEST_F(EffectNames, TwoWayCrossClassification) {
  check("cross",
        "NUMIT:50,N\n"
        "LEVEL1:SCORE=INTRCPT1+SES+RANDOM\n"
        "ROWCOL:INTRCPT1=theta+W1(RANDOM)+Z1(RANDOM)+RANDOMC\n"
        "ROWCOL:SES=theta+Z1(RANDOM)\n"
        "DEFLECTION:INDEPENDENT\nHYPOTH:N\nRESFIL1:N\nRESROW:N\nRESCOL:N\nTITLE:names\nOUTPUT:names.lis\n",
        {
            {"column intercept", "+ c 00", "c 00", "+ c00"},
            {"W1 over columns", "( g 01 + c 01 ) W1", "c 01 W1", "+ (G01 + c01)*W1"},
            {"Z1 over rows", "( b 01 + b 01 ) Z1", "b 00 Z1", "+ (B01 + b01)*Z1"},
            {"Z1 over rows in the slope of SES", "( b 11 + b 11 ) Z1", "b 10 Z1", "+ (B11 + b11)*Z1"},
        });
}

// Rows and columns within clusters: the window numbers a cluster variable's row effect on from the
// last row effect of its coefficient's row/column equation, plus the term's place; the listing
// numbers the row effects in the model in the order of its row-effect table, where the cluster
// variables of the intercept's equation come before the column variables.
TEST_F(EffectNames, CrossClassificationWithClusters) {
  check("cross3",
        "NUMIT:50,N\n"
        "LEVEL1:Y=INTRCPT1+X+RANDOM\n"
        "ROWCOL:INTRCPT1=theta+W(RANDOM)+V(RANDOM)+RANDOMB+RANDOMC\n"
        "CLUS:theta=ICPTCLUS+Z(RANDOM)+RANDOMD\n"
        "CLUS:W=ICPTCLUS\n"
        "CLUS:V=ICPTCLUS+Z(RANDOM)\n"
        "ROWCOL:X=theta\n"
        "CLUS:theta=ICPTCLUS\n"
        "DEFLECTION:INDEPENDENT\nNONLIN:N\nHYPOTH:N\nRESFIL1:N\nRESROW:N\nRESCOL:N\nRESCLUS:N\n"
        "TITLE:names\nOUTPUT:names.lis\n",
        {
            {"row intercept", "+ b 00", "", "+ b00"},
            {"column intercept", "+ c 00", "", "+ c00"},
            {"W over columns", "( g 01 + c 01 ) W", "", "+ (G01 + c01)*W"},
            {"V over rows", "( b 01 + b 01 ) V", "", "+ (B01 + b02)*V"},
            {"Z over rows in the intercept's cluster equation", "( d 001 + b 02 ) Z", "", "(D001 + b01)*Z"},
            {"Z over rows in V's cluster equation", "( d 021 + b 04 ) Z", "", "(D021 + b03)*Z"},
            {"cluster intercept", "+ d 00", "", "+ d00"},
        });
}

}  // namespace
