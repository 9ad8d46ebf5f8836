// The graph-equation file reader on files written with the console programs' own writers: the
// refusals with their messages, the layouts of old versions, the spreading of constrained fixed
// effects, the intercept-only level 1, the dichotomy test, and files cut short.
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>

#include "../treebuild.h"
#include "common/io/binio.h"
#include "common/base/programs.h"
#include "common/io/graphfile.h"
#include "fixtures.h"
#include "names.h"
#include "wveq/graphs/graphdata.h"
#include "wveq/graphs/chartlib.h"
#include "wveq/graphs/graphspec.h"
#include "wveq/model/guisettings.h"
#include "wveq/model/countmodel.h"
#include "wveq/model/shared.h"

using namespace wveq;
using namespace wveqtest;

namespace {

// Fixture for reader tests that work through shared globals. Set-up builds a small MDM header and
// model, and a test then writes g.geq, calls readgraphfile and looks at graphdata or msgs. The
// reader compares the file with modelcounts and the header, so a test that changes the model has
// to count it again before reading.
class GraphRead : public Doc {
 protected:
  // A two-level model: y = b0 + b1 L1V2, b0 = g00 + g01 L2V1 (random), b1 = g10 (fixed).
  void SetUp() override {
    // The base set-up comes first because its resetall would wipe the header and model built
    // below. It also installs the sink that fills msgs.
    Doc::SetUp();
    fakeheader(kVeq2);
    // These unit counts are the ones veq2file writes (6 and 2). A file that claims more level-1
    // records than the header is refused, while extra level-2 units are skipped.
    mdm.levels[0].nunits = 6;
    mdm.levels[1].nunits = 2;
    startmodel(1);
    // The order of the terms fixes the order of the fixed effects: the intercept gives g00 and its
    // predictor g01, then L1V2 gives g10. The three values in the test files follow that order.
    ModelTerm* t0 = addl1(0, 1);
    addpred(t0->sub[0], 1, 2);
    addl1(2, 0);
    // The counts are derived from the terms, so this has to follow the last addl1 or addpred.
    modelcounts = countmodel();
    runsettings.mlf = 1;
    runsettings.graphgammas = "g.geq";
  }
};

using Writer = std::function<void(FILE*)>;
// Mode "wb" truncates, so a test may write the same path again and again. The file is closed
// before returning, which flushes it for the reader that opens it next.
void writefile(const Writer& w, const char* path = "g.geq") {
  FILE* fp = std::fopen(path, "wb");
  w(fp);
  std::fclose(fp);
}

// One block holds the variables of one level, here a single one. The percentiles that the reader
// later returns come from these values.
std::vector<veq::GraphVariable> block(const char* name, std::vector<double> values) {
  return {veq::GraphVariable{veq::rawname(name), std::move(values), 0}};
}

// What the VEQ2 writer writes after its head: the blocks and the unit data of 2 units.
void body(FILE* fp, int T = 6) {
  // The parts follow each other without tags, so their order is the layout itself. Changing it
  // here would make the reader take one array for another.
  veq::putgraphblock(fp, block("L1V2", {1, 2, 3, 4, 5, 6}));
  veq::putgraphblock(fp, block("L2V1", {0, 1}));
  for (int f : {0, 1}) veq::put_i32(fp, f);                                  // coeffixed
  // Two fitted coefficients for each of the 2 units, unit by unit. The residuals and variances
  // below hold one value per unit, since the intercept alone is random.
  for (double v : {10.0, 2.0, 11.0, 2.0}) veq::put_f64(fp, v);               // unitfitted
  for (double v : {0.5, -0.5}) veq::put_f64(fp, v);                          // EB residuals
  for (double v : {0.75, -1e36}) veq::put_f64(fp, v);                        // OLS residuals
  for (double v : {0.1, 0.2}) veq::put_f64(fp, v);                           // posterior variances
  veq::putgraphfitted(fp, {1, 2, 3, 4, 5, 6}, T);
}

// The count in the head follows gammas, so a shorter list makes a consistent file of a smaller
// model and not a damaged one. T reaches just the fitted part through body; the counts after the
// head stay 6 and 2.
void veq2file(FILE* fp, std::vector<double> gammas = {1, 2, 3}, int T = 6) {
  veq::putgraphhead(fp, veq::programspec(veq::ProgramId::veq2).graphtag, static_cast<int>(gammas.size()));
  veq::putgraphcounts(fp, 0, 6, 2);
  veq::putgraphvalues(fp, gammas, gammas.size());
  body(fp, T);
}

// Reads a well-formed file and follows the values from the file into graphdata, then from the
// model's effects to the variables in the file.
TEST_F(GraphRead, ReadsTheTwoLevelLayout) {
  writefile([](FILE* fp) { veq2file(fp); });
  ASSERT_EQ(readgraphfile(155), 1) << (msgs.empty() ? "" : msgs[0]);
  EXPECT_TRUE(msgs.empty());
  EXPECT_EQ(graphdata.gammasets[0], (std::vector<double>{1, 2, 3}));
  // A linear model's file holds one vector of effects, so the second set has the model's length
  // and stays zero.
  EXPECT_EQ(graphdata.gammasets[1], (std::vector<double>{0, 0, 0}));
  EXPECT_EQ(graphdata.nvars[0], 1);
  EXPECT_EQ(graphdata.name(0, 0), "L1V2");
  EXPECT_EQ(graphdata.percentiles[0].size(), 3u);  // one table per level-1 variable of the MDM
  // The middle of 1 to 6 lies between 3 and 4. The table takes the upper one, 4, and not the mean
  // 3.5.
  EXPECT_EQ(graphdata.percentiles[0][0][50], 4);
  EXPECT_EQ(graphdata.varrecs[0][0].dichotomous, 0);
  EXPECT_EQ(graphdata.varrecs[1][0].dichotomous, 1);  // L2V1 takes 0 and 1 only
  EXPECT_EQ(graphdata.unitolsresid[1], -1e36);       // the missing value stays missing
  EXPECT_EQ(graphdata.l1fitted.size(), 6u);
  // This links the model's effects to the variable names just read, so it has to run after the
  // reader.
  setgraphcoefs();
  ASSERT_EQ(graphdata.gammaterms.size(), 3u);
  // Effect 1 is g01. Slot 1 of its index arrays is the level-2 variable and slot 0 the level-1
  // variable. varindex and graphindex differ here (1 and 0) because the file lists just the
  // variables it carries.
  EXPECT_EQ(graphdata.gammaterms[1].varindex[1], 1);
  EXPECT_EQ(graphdata.gammaterms[1].graphindex[1], 0);
  EXPECT_EQ(graphdata.gammaterms[2].graphindex[0], 0);  // L1V2 at position 0 of the level-1 names
  EXPECT_EQ(graphdata.termcounts[0], 3);
  // Neither 9 is a right answer, so the checks show that the call has set both.
  int level = 9, index = 9;
  findgraphvar("L2V1", level, index);
  EXPECT_EQ(level, 1);
  EXPECT_EQ(index, 0);
  findgraphvar("l2v1", level, index);  // exact, case and all
  EXPECT_EQ(level, 1);
}

// Every case must return 0. The command decides what a missing file does: 155 reports it, while
// 278 and 279 stay silent.
TEST_F(GraphRead, RefusalsAndTheirMessages) {
  struct Case {
    const char* what;
    int command;
    Writer w;
    const char* msg;  // "" none
  };
  // Writes a head and nothing else: 6 bytes of tag, 4 of version and 4 of count. The version must
  // be judged before the missing rest is noticed, or the message would be the one for a damaged
  // file.
  auto oldversion = [](float v, const char* tag) {
    return [v, tag](FILE* fp) {
      veq::put_bytes(fp, tag, 6);
      veq::put_f32(fp, v);
      veq::put_i32(fp, 3);
    };
  };
  // A null writer becomes an empty std::function, which the loop tests to leave the file out.
  const Case cases[] = {
      {"no file", 155, nullptr, "Hmm.  Cannot open graph file.  Why?"},
      {"no file, data graph", 278, nullptr, ""},
      {"no file, box plot", 279, nullptr, ""},
      {"another family", 155, [](FILE* fp) { veq::putgraphhead(fp, veq::programspec(veq::ProgramId::veq3).graphtag, 3); },
       "g.geq is not a veq2 graph file! It was written by veq3. Run this model again with \"Make graph file\" "
       "ticked in Basic Settings to draw its graphs."},
      {"NOKT2 tag", 155, [](FILE* fp) { veq::putgraphhead(fp, veq::programspec(veq::ProgramId::nokt2).graphtag, 3); },
       "g.geq is not a veq2 graph file! It was written by nokt2. Run this model again with \"Make graph file\" "
       "ticked in Basic Settings to draw its graphs."},
      {"old VEQ2", 155, oldversion(6.25f, "GRVEQ2"), "geq file out of date.  Please re-run the analysis"},
      {"oldest layout of another type", 155,
       [](FILE* fp) {
         // The oldest layout has no tag and starts with a model type word. The type in use here
         // has 1, so 2 means a file of another type.
         veq::put_i32(fp, 2);
         veq::put_i32(fp, 3);
       },
       "g.geq was not made with veq2. Unable to continue"},
      {"another model", 155, [](FILE* fp) { veq2file(fp, {1, 2}); },
       "g.geq is the output of another model. Please re-run this analysis."},
      {"more records than the MDM", 155, [](FILE* fp) { veq2file(fp, {1, 2, 3}, 7); }, "Hmm.  The T's do not match"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A file left by the case before, or by another test, would spoil the cases that need it
    // absent.
    std::filesystem::remove("g.geq");
    if (c.w) writefile(c.w);
    msgs.clear();
    EXPECT_EQ(readgraphfile(c.command), 0);
    // An empty expected text means that no message at all may appear.
    if (*c.msg) {
      // A fatal check, because msgs[0] below does not exist when nothing was reported.
      ASSERT_EQ(msgs.size(), 1u);
      EXPECT_EQ(msgs[0], c.msg);
    } else {
      EXPECT_TRUE(msgs.empty());
    }
  }
}

TEST_F(GraphRead, VersionsAndTags) {
  // Lower-case tag; version 6.3 carries T and J.
  writefile([](FILE* fp) {
    // The head is written field by field so that the test can choose the case of the tag and the
    // version. With 6.25 the same type is refused as out of date.
    veq::put_bytes(fp, "grveq2", 6);
    veq::put_f32(fp, 6.3f);
    veq::put_i32(fp, 3);
    // Five records against 6 in the MDM: fewer are accepted, and the file's own count is the one
    // kept.
    veq::putgraphcounts(fp, 0, 5, 2);
    veq::putgraphvalues(fp, {1, 2, 3}, 3);
    body(fp, 5);
  });
  ASSERT_EQ(readgraphfile(155), 1) << (msgs.empty() ? "" : msgs[0]);
  EXPECT_EQ(graphdata.graphn1units, 5);
  // Version 6.25 of a VEQ3 file is new enough; VEQ4, NOKT, NOKT2 and ZUK2 files have no bound.
  EXPECT_FLOAT_EQ(graphdata.graphversion, 6.3f);
  // The oldest layout of the current type: the model type word, then the count.
  writefile([](FILE* fp) {
    // With no tag, version or unit counts in this layout, the version reads as 0 and the number of
    // records has to come from the MDM header.
    veq::put_i32(fp, 1);
    veq::put_i32(fp, 3);
    veq::put_i32(fp, 0);
    veq::putgraphvalues(fp, {4, 5, 6}, 3);
    body(fp);
  });
  msgs.clear();
  ASSERT_EQ(readgraphfile(155), 1) << (msgs.empty() ? "" : msgs[0]);
  EXPECT_EQ(graphdata.graphversion, 0);
  EXPECT_EQ(graphdata.graphn1units, 6);  // the MDM header's count
  EXPECT_EQ(graphdata.gammasets[0][0], 4);
}

TEST_F(GraphRead, ConstrainedFixedEffectsAreSpread) {
  // g01 and g10 constrained equal: the file holds 2 values, both effects get the second.
  runsettings.constrain = {0, 1, 1};
  // Equal non-zero numbers form a group and 0 leaves an effect free. A group of two saves one
  // value, so the file holds 3 - 1 = 2.
  ASSERT_EQ(removedbyconstraint(), 1);
  writefile([](FILE* fp) { veq2file(fp, {7, 8}); });
  ASSERT_EQ(readgraphfile(155), 1) << (msgs.empty() ? "" : msgs[0]);
  EXPECT_EQ(graphdata.gammasets[0], (std::vector<double>{7, 8, 8}));
  // Two groups: (g00, g10) and nothing else; the first member's value is repeated.
  double out[3];
  // Effects 0 and 2 share group 1. Effect 0 takes 5, the free effect 1 takes the next value 6, and
  // effect 2 repeats the 5 without using up a value.
  runsettings.constrain = {1, 0, 1};
  // The temporary vector lives until the end of the full expression, so its data pointer is valid
  // during the call.
  spreadgraphvalues(std::vector<double>{5, 6}.data(), 2, out, 3);
  EXPECT_EQ(out[0], 5);
  EXPECT_EQ(out[1], 6);
  EXPECT_EQ(out[2], 5);
}

TEST_F(GraphRead, InterceptOnlyLevelOneReadsTheCountAlone) {
  // Starts the model again without L1V2, which leaves g00 and g01. The counts are taken anew
  // below, since those of the fixture still describe three effects.
  startmodel(1);
  ModelTerm* t0 = addl1(0, 1);
  addpred(t0->sub[0], 1, 2);
  modelcounts = countmodel();
  ASSERT_EQ(modelcounts.nl1coefs, 1);
  writefile([](FILE* fp) {
    veq::putgraphhead(fp, veq::programspec(veq::ProgramId::veq2).graphtag, 2);
    veq::putgraphcounts(fp, 0, 6, 2);
    veq::putgraphvalues(fp, {1, 2}, 2);
    veq::put_i32(fp, 0);  // the level-1 count alone
    // The range 0.5 to 2 has 1 inside it, which is enough to make the variable not dichotomous.
    veq::putgraphblock(fp, block("L2V1", {0.5, 1, 2}));
    // One flag, because the model has one level-1 coefficient.
    veq::put_i32(fp, 0);
    // Four pairs for the 2 units: fitted intercepts 10 and 11, EB residuals 0.5 and -0.5, OLS
    // residuals 0.1 and 0.2, variances 0.3 and 0.4.
    for (double v : {10.0, 11.0, 0.5, -0.5, 0.1, 0.2, 0.3, 0.4}) veq::put_f64(fp, v);
    veq::putgraphfitted(fp, {}, 0);
  });
  ASSERT_EQ(readgraphfile(155), 1) << (msgs.empty() ? "" : msgs[0]);
  EXPECT_EQ(graphdata.nvars[0], 0);
  EXPECT_EQ(graphdata.name(1, 0), "L2V1");
  EXPECT_EQ(graphdata.varrecs[1][0].dichotomous, 0);  // one percentile between min and max
  EXPECT_EQ(graphdata.unitebresid, (std::vector<double>{0.5, -0.5}));
}

TEST_F(GraphRead, AVariableAbsentFromTheFileHasNoGraphIndex) {
  writefile([](FILE* fp) {
    veq::putgraphhead(fp, veq::programspec(veq::ProgramId::veq2).graphtag, 3);
    veq::putgraphcounts(fp, 0, 6, 2);
    veq::putgraphvalues(fp, {1, 2, 3}, 3);
    // The level-1 block lacks L1V2, which the model uses. The read still succeeds, and the gap
    // shows later as graph index -1.
    veq::putgraphblock(fp, block("OTHER", {1, 2}));
    veq::putgraphblock(fp, block("L2V1", {0, 1}));
    for (int f : {0, 1}) veq::put_i32(fp, f);
    // Ten zeros fill the unit data: 4 fitted values and 2 each of EB residuals, OLS residuals and
    // variances.
    for (int i = 0; i < 10; ++i) veq::put_f64(fp, 0);
    veq::putgraphfitted(fp, {}, 0);
  });
  ASSERT_EQ(readgraphfile(155), 1) << (msgs.empty() ? "" : msgs[0]);
  setgraphcoefs();
  EXPECT_EQ(graphdata.gammaterms[2].graphindex[0], -1);
  EXPECT_EQ(graphdata.gammaterms[1].graphindex[1], 0);
}

TEST_F(GraphRead, FilesCutShortEndWithAMessage) {
  writefile([](FILE* fp) { veq2file(fp); });
  std::ifstream in("g.geq", std::ios::binary);
  // The whole file is taken into memory first, because the loop overwrites it with ever longer
  // beginnings of this copy.
  const std::string whole{std::istreambuf_iterator<char>(in), {}};
  // The lengths run from inside the tag (3 bytes) to a file that lacks just its last byte. All of
  // them must give the same single message.
  for (size_t n : {size_t{3}, size_t{8}, size_t{20}, size_t{40}, size_t{100}, whole.size() / 2, whole.size() - 1}) {
    SCOPED_TRACE(n);
    // The temporary stream closes at the end of the statement, so the shortened file is complete
    // on disk before it is read.
    std::ofstream("g.geq", std::ios::binary) << whole.substr(0, n);
    msgs.clear();
    EXPECT_EQ(readgraphfile(155), 0);
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_EQ(msgs[0], graphdamagedmessage("g.geq"));
  }
  // A block count larger than the rest of the file sizes nothing.
  writefile([](FILE* fp) {
    veq::putgraphhead(fp, veq::programspec(veq::ProgramId::veq2).graphtag, 3);
    veq::putgraphcounts(fp, 0, 6, 2);
    veq::putgraphvalues(fp, {1, 2, 3}, 3);
    // This count stands where the level-1 block begins, and nothing follows it. It has to be held
    // against the bytes left before any memory is sized by it.
    veq::put_i32(fp, 2000000000);
  });
  msgs.clear();
  EXPECT_EQ(readgraphfile(155), 0);
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0], graphdamagedmessage("g.geq"));
}

TEST_F(GraphRead, AFixedEffectThatIsNoNumberIsADamagedFile) {
  const double bad[] = {std::nan(""), HUGE_VAL, -HUGE_VAL};
  for (double g : bad) {
    SCOPED_TRACE(g);
    // Here g01 is the bad value, between two good ones, so a check of the first effect alone would
    // miss it.
    writefile([g](FILE* fp) { veq2file(fp, {1, g, 3}); });
    msgs.clear();
    EXPECT_EQ(readgraphfile(155), 0);
    EXPECT_EQ(msgs, (std::vector<std::string>{graphdamagedmessage("g.geq")}));
  }
  // The same through the constraint groups, and in a later vector of a Bernoulli model.
  runsettings.constrain = {0, 1, 1};
  writefile([](FILE* fp) { veq2file(fp, {std::nan(""), 8}); });
  msgs.clear();
  EXPECT_EQ(readgraphfile(155), 0);
  EXPECT_EQ(msgs, (std::vector<std::string>{graphdamagedmessage("g.geq")}));
  // Without the constraints the model expects three effects again, as the file below has them.
  runsettings.constrain.clear();
  runsettings.nonlin = 1;
  writefile([](FILE* fp) {
    veq::putgraphhead(fp, veq::programspec(veq::ProgramId::veq2).graphtag, 3);
    veq::putgraphcounts(fp, 0, 6, 2);
    // Four vectors of three effects. The infinite value is the second effect of the third vector,
    // so the vectors after the first have to be checked too.
    for (double g : {1.0, 2.0, 3.0, 1.0, 2.0, 3.0, 1.0, HUGE_VAL, 3.0, 1.0, 2.0, 3.0}) veq::put_f64(fp, g);
    body(fp);
  });
  msgs.clear();
  EXPECT_EQ(readgraphfile(155), 0);
  EXPECT_EQ(msgs, (std::vector<std::string>{graphdamagedmessage("g.geq")}));
}

TEST_F(GraphRead, MoreUnitsThanTheMdmArePassedOver) {
  writefile([](FILE* fp) {
    veq::putgraphhead(fp, veq::programspec(veq::ProgramId::veq2).graphtag, 3);
    veq::putgraphcounts(fp, 0, 6, 3);  // 3 units in the file, 2 in the MDM
    veq::putgraphvalues(fp, {1, 2, 3}, 3);
    veq::putgraphblock(fp, block("L1V2", {1, 2}));
    veq::putgraphblock(fp, block("L2V1", {0, 1}));
    for (int f : {0, 1}) veq::put_i32(fp, f);
    for (double v : {10.0, 2.0, 11.0, 2.0, 12.0, 2.0}) veq::put_f64(fp, v);
    // Writes 1 2 3, then 11 12 13, then 21 22 23 as EB residuals, OLS residuals and variances. The
    // reader has to step over the third value of each array; otherwise the OLS residuals would
    // start at 3.
    for (int a = 0; a < 3; ++a)
      for (double v : {1.0, 2.0, 3.0}) veq::put_f64(fp, v + 10 * a);
    veq::putgraphfitted(fp, {}, 0);
  });
  ASSERT_EQ(readgraphfile(155), 1) << (msgs.empty() ? "" : msgs[0]);
  EXPECT_EQ(graphdata.unitfitted, (std::vector<double>{10, 2, 11, 2}));
  EXPECT_EQ(graphdata.unitebresid, (std::vector<double>{1, 2}));
  EXPECT_EQ(graphdata.unitolsresid, (std::vector<double>{11, 12}));
  EXPECT_EQ(graphdata.unitebvar, (std::vector<double>{21, 22}));
}

TEST_F(GraphRead, SeriesStylesOfColourAndBlackAndWhite) {
  resetgraphstyle();
  EXPECT_EQ(series.colorindex[0], 9);
  // Two neighbouring entries show the end of a list: 17 still has a colour and 18 has 0. In the
  // same way the markers start again at 0 after 4.
  EXPECT_EQ(series.colorindex[3], 5);
  EXPECT_EQ(series.colorindex[17], 18);
  EXPECT_EQ(series.colorindex[18], 0);
  EXPECT_EQ(series.marker[4], 4);
  EXPECT_EQ(series.marker[5], 0);
  EXPECT_EQ(series.pattern[1], 5);
  EXPECT_EQ(series.pattern[5], -1);
  EXPECT_EQ(series.bwcolor[4], 0xFFFFFFu);
  EXPECT_EQ(series.color[0], chartcolor(9));
  // The style tables do not follow this setting by themselves, so they are reset again to pick it
  // up.
  gui.isgraphbw = 1;
  resetgraphstyle();
  EXPECT_EQ(series.colorindex[0], 18);
  EXPECT_EQ(graphspec.screencolor, 1);
}

}  // namespace

namespace {

TEST_F(GraphRead, NonLinearFourLevelFileUsesItsResult) {
  // Drops the two-level model of the fixture, and with it the run settings, which is why the file
  // name is set again below.
  resetall();
  fakeheader(kVeq4);
  startmodel(1);
  addl1(0, 1);
  modelcounts = countmodel();
  ASSERT_EQ(modelcounts.ngammas, 1);
  runsettings.nonlin = 1;
  runsettings.graphgammas = "g.geq";
  writefile([](FILE* fp) {
    veq::putgraphhead(fp, veq::programspec(veq::ProgramId::veq4).graphtag, 1);
    veq::putgraphvalues(fp, {0.9}, 1);  // where the last macro iteration started
    veq::putgraphvalues(fp, {1.0}, 1);  // its result
    // One block per level, with a variable at level 2 alone (l is 1). The empty blocks still have
    // to be written, because the reader expects all four.
    for (int l = 0; l < 4; ++l) veq::putgraphblock(fp, l == 1 ? block("L2V1", {1, 2, 3}) : std::vector<veq::GraphVariable>{});
  });
  ASSERT_EQ(readgraphfile(155), 1) << (msgs.empty() ? "" : msgs[0]);
  // The second vector, 1.0, becomes the first set, and the starting value 0.9 is not used.
  EXPECT_EQ(graphdata.gammasets[0], std::vector<double>{1.0});
  EXPECT_EQ(graphdata.gammasets[2], std::vector<double>{0.0});
  EXPECT_EQ(graphdata.name(1, 0), "L2V1");
  EXPECT_TRUE(graphdata.unitfitted.empty());
}

}  // namespace
