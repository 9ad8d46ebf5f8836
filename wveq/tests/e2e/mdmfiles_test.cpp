// MDM files of every family, made by the console programs from the bundled examples, as the front
// end reads them; refused and damaged files; the model counts against the programs' listings.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>

#include "../treebuild.h"
#include "examples.h"
#include "wveq/model/commands.h"
#include "wveq/model/countmodel.h"
#include "wveq/model/document.h"
#include "wveq/model/paths.h"
#include "wveq/model/shared.h"
#include "wveq/model/showmsg.h"

using namespace wveq;
using namespace wveqtest;
namespace fs = std::filesystem;

namespace {

class MdmFiles : public testing::Test {
 protected:
  void SetUp() override {
    resetall();
    setmsgsink([this](const std::string& m) { msgs.push_back(m); });
  }
  void TearDown() override {
    setmsgsink(nullptr);
    resetall();
  }
  std::vector<std::string> msgs;
};

std::string slurp(const std::string& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}
void spit(const std::string& p, const std::string& b) {
  std::ofstream f(p, std::ios::binary);
  f << b;
}
template <class T>
void poke(std::string& b, size_t at, T v) {
  std::memcpy(b.data() + at, &v, sizeof v);
}

TEST_F(MdmFiles, EveryFamilyReadsAsItsStatisticsFileSays) {
  for (const Example& e : examples()) {
    SCOPED_TRACE(e.name);
    const StsLevels& sts = buildexample(e);
    ASSERT_EQ(openmdm(std::string(e.name) + ".mdm"), 0) << (msgs.empty() ? "" : msgs.back());
    EXPECT_EQ(mtype.modeltype, e.type);
    ASSERT_EQ(static_cast<int>(sts.size()), mtype.nlevels);
    for (int l = 0; l < mtype.nlevels; ++l) {
      const LevelVarList& s = mdm.levels[static_cast<size_t>(l)];
      const auto& want = sts[static_cast<size_t>(l)];
      ASSERT_EQ(s.nvar, static_cast<int>(want.size())) << "level slot " << l;
      EXPECT_FALSE(s.name(0).empty());
      for (int i = 1; i <= s.nvar; ++i) {
        const StsVar& v = want[static_cast<size_t>(i - 1)];
        EXPECT_EQ(s.name(i), v.name);
        EXPECT_EQ(s.nunits, v.n) << v.name;
        EXPECT_NEAR(s.grandmeans[static_cast<size_t>(i - 1)], v.mean, 0.0051) << v.name;
      }
      EXPECT_EQ(static_cast<int>(s.labelitems.size()), l == 0 ? s.nvar + 22 : s.nvar + 1);
    }
    // The threshold names follow the level-1 names.
    EXPECT_EQ(mdm.levels[0].name(mdm.levels[0].nvar + 1), "THOLD2");
    EXPECT_EQ(mdm.levels[0].name(mdm.levels[0].nvar + 20), "THOLD21");
    EXPECT_TRUE(menustate.isenabled(cmdmdmstats));
    EXPECT_EQ(paths.outputpath, paths.curdir + "/" + e.program + ".html");
    // The residual files take the extension of the preferred type (SPSS by default).
    const std::vector<std::string> resnames =
        e.type == kZuk2 || e.type == kZuk3 ? std::vector<std::string>{"resfil1.sav", "resrow.sav", "rescol.sav", "resclus.sav"}
        : e.type == kVeqzuk ? std::vector<std::string>{"resfil1.sav", "resfil2.sav", "resrow.sav", "rescol.sav"}
                            : std::vector<std::string>{"resfil1.sav", "resfil2.sav", "resfil3.sav", "resfil4.sav"};
    EXPECT_EQ(std::vector<std::string>(runsettings.resfilname.begin(), runsettings.resfilname.end()), resnames);
    // The unit tables: as many IDs and rows as the top levels have units.
    EXPECT_EQ(mdm.table1.values.size(), static_cast<size_t>(mdm.table1.nunits) * mdm.table1.nvar);
    EXPECT_EQ(mdm.table1.charids.size() + mdm.table1.numids.size(), static_cast<size_t>(mdm.table1.nunits));
    EXPECT_GT(mdm.table1.nunits, 0);
    // The first unit block begins where the header ends (VEQ4 files have a table before it).
    if (e.type != kVeq4) {
      std::ifstream f(std::string(e.name) + ".mdm", std::ios::binary);
      f.seekg(mdm.datastart);
      int32_t n = 0;
      f.read(reinterpret_cast<char*>(&n), 4);
      EXPECT_GE(n, 1);
      EXPECT_LE(n, mtype.ismulti ? 1000 : mdm.maxunitsize);
    }
  }
}

TEST_F(MdmFiles, MultivariateFilesCarryIndicatorsAndOccasions) {
  buildexample(example("pers"));
  ASSERT_EQ(openmdm("pers.mdm"), 0);
  EXPECT_EQ(mdm.ntime, 4);
  const auto& items = mdm.levels[0].labelitems;
  // y, time, x, o1..o4: the items carry the file's flags; the four occasion indicators and time
  // (a function of the occasion) are flagged, y and x are not.
  std::vector<int> ind;
  for (int i = 1; i <= mdm.levels[0].nvar; ++i) {
    ind.push_back(items[static_cast<size_t>(i)].indicator);
    EXPECT_EQ(ind.back(), mdm.indflags[static_cast<size_t>(i)] ? 1 : 0);
  }
  EXPECT_EQ(ind, (std::vector<int>{0, 1, 0, 1, 1, 1, 1}));
  EXPECT_EQ(mdm.occnames.size(), 4u);
}

TEST_F(MdmFiles, RefusalsWithTheirMessages) {
  buildexample(example("demo"));
  buildexample(example("cross"));
  buildexample(example("rowcol"));
  buildexample(example("pers"));
  buildexample(example("occ"));
  const std::string veq2 = slurp("demo.mdm"), zuk2 = slurp("cross.mdm"), veqzuk = slurp("rowcol.mdm");
  // VEQ2 7.01: counts at 10, missingflag 26, deletenow 30, mdmtype 34, spatialflag 38, raw type 42.
  struct Case {
    const char* what;
    std::string bytes;
    const char* msg;  // null: the file opens
    int type;
  };
  std::vector<Case> cases;
  auto patched = [](std::string b, auto f) {
    f(b);
    return b;
  };
  cases.push_back({"magic", patched(veq2, [](std::string& b) { b.replace(0, 6, "SSVEQ9"); }), kMsgNotMdm, 0});
  cases.push_back({"VEQ2 5.32", patched(veq2, [](std::string& b) { poke(b, 6, 5.32f); }), kMsgRemakeSsm, 0});
  cases.push_back({"ZUK2 0.13", patched(zuk2, [](std::string& b) { poke(b, 6, 0.13f); }), kMsgRemakeMdm, 0});
  // The minimums are those of the console programs, the stored float widened: the float nearest
  // 0.139 lies below 0.139; NOKT2 reads what is newer than 1.319.
  cases.push_back({"ZUK2 0.139", patched(zuk2, [](std::string& b) { poke(b, 6, 0.139f); }), kMsgRemakeMdm, 0});
  cases.push_back({"ZUK2 0.14", patched(zuk2, [](std::string& b) { poke(b, 6, 0.14f); }), nullptr, kZuk2});
  cases.push_back({"NOKT2 1.35", patched(slurp("occ.mdm"), [](std::string& b) { poke(b, 6, 1.35f); }), nullptr, kNokt2});
  cases.push_back({"NOKT2 1.318", patched(slurp("occ.mdm"), [](std::string& b) { poke(b, 6, 1.318f); }), kMsgRemakeMdm, 0});
  cases.push_back({"VEQZUK 0.001", patched(veqzuk, [](std::string& b) { poke(b, 6, 0.001); }), nullptr, kVeqzuk});
  cases.push_back({"version no number", patched(zuk2, [](std::string& b) { poke(b, 6, std::nanf("")); }), kMsgRemakeMdm, 0});
  for (int raw : {1, -1})
    cases.push_back({"known variances", patched(veq2, [raw](std::string& b) { poke(b, 42, int32_t{raw}); }), kMsgVknown, 0});
  for (int raw : {4, -4, 10, 123456})
    cases.push_back({"raw type", patched(veq2, [raw](std::string& b) { poke(b, 42, int32_t{raw}); }), kMsgNotType, 0});
  cases.push_back({"raw type 9", patched(veq2, [](std::string& b) { poke(b, 42, int32_t{9}); }), nullptr, kVeq2});
  cases.push_back({"SSPOW2", patched(slurp("pers.mdm"), [](std::string& b) { b.replace(0, 6, "SSPOW2"); }), nullptr, kNokt});
  cases.push_back({"SSPOW3", patched(slurp("occ.mdm"), [](std::string& b) { b.replace(0, 6, "SSPOW3"); }), nullptr, kNokt2});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    msgs.clear();
    spit("case.mdm", c.bytes);
    const int rc = openmdm("case.mdm");
    if (c.msg) {
      EXPECT_EQ(rc, 1);
      EXPECT_EQ(msgs, (std::vector<std::string>{c.msg}));
      EXPECT_FALSE(mdm.loaded);
      EXPECT_EQ(mtype.modeltype, 0);
      EXPECT_TRUE(mdm.levels[0].varnames.empty());
    } else {
      EXPECT_EQ(rc, 0) << (msgs.empty() ? "" : msgs[0]);
      EXPECT_EQ(mtype.modeltype, c.type);
    }
  }
}

TEST_F(MdmFiles, ThresholdNamesAreReservedAtLevelOneOnly) {
  buildexample(example("demo"));
  auto variant = [](const std::string& name, const std::string& from, const std::string& to) {
    std::string t = slurp("demo.mdmt");
    t.replace(t.find(from), from.size(), to);
    t.replace(t.find("MDMNAME:demo.mdm"), 16, "MDMNAME:" + name);
    spit(name + "t", t);
    run(std::string(VEQ_BIN_DIR) + "/veq2 -nowait -r " + name + "t");
  };
  variant("thl1.mdm", "\nZ\n", "\nTHOLDX\n");
  variant("thl2.mdm", "\nW\n", "\nTHOLDX\n");
  EXPECT_EQ(openmdm("thl1.mdm"), 1);
  EXPECT_EQ(msgs, (std::vector<std::string>{kMsgThold}));
  msgs.clear();
  EXPECT_EQ(openmdm("thl2.mdm"), 0);
  EXPECT_EQ(mdm.levels[1].name(1), "THOLDX");
}

// Truncated files and flipped bits end with a message and leave no header, for every family.
TEST_F(MdmFiles, DamagedHeadersEndWithAMessage) {
  for (const Example& e : examples()) {
    SCOPED_TRACE(e.name);
    buildexample(e);
    const std::string good = slurp(std::string(e.name) + ".mdm");
    ASSERT_EQ(openmdm(std::string(e.name) + ".mdm"), 0);
    const size_t datastart = static_cast<size_t>(mdm.datastart);
    const int L = mtype.nlevels;
    const size_t counts = (e.type == kZuk3 || e.type == kVeq4 || e.type == kVeqzuk) ? 14 : 10;
    std::vector<std::pair<std::string, std::string>> cases;
    // Cut inside every field of the header: the magic, the version, the counts, the names, the
    // raw file names, the tables; and at the end of the header, so that no record follows it.
    for (size_t cut : {size_t{0}, size_t{3}, size_t{8}, counts + 2, counts + 8 * L + 2, datastart / 2,
                       datastart - 1, datastart})
      if (cut < good.size()) cases.emplace_back("cut at " + std::to_string(cut), good.substr(0, cut));
    // The variable and unit counts with a high bit set, or negative.
    for (int k = 0; k < 2 * L; ++k) {
      // The units of slot 1 size nothing in the header of a family whose top tables are higher.
      if (k == L + 1 && e.type != kVeq2 && e.type != kNokt && e.type != kZuk2) continue;
      for (uint32_t bit : {0x40000000u, 0x80000000u, 0x00100000u}) {
        std::string b = good;
        uint32_t v;
        std::memcpy(&v, b.data() + counts + 4 * k, 4);
        v ^= bit;
        poke(b, counts + 4 * k, v);
        cases.emplace_back("count " + std::to_string(k) + " bit " + std::to_string(bit), b);
      }
    }
    for (const auto& [what, bytes] : cases) {
      SCOPED_TRACE(what);
      msgs.clear();
      spit("case.mdm", bytes);
      EXPECT_EQ(openmdm("case.mdm"), 1);
      ASSERT_EQ(msgs.size(), 1u);
      EXPECT_TRUE(msgs[0] == damagedmessage("case.mdm") || msgs[0] == kMsgNotMdm) << msgs[0];
      EXPECT_FALSE(mdm.loaded);
      EXPECT_EQ(mtype.modeltype, 0);
    }
  }
}

// The rows of the first fixed-effects table of a listing.
int fixedeffects(const std::string& listing) {
  std::ifstream f(listing);
  std::string line;
  static const std::regex row(R"(-?[0-9]+\.[0-9]+ +-?[0-9]+\.[0-9]+ +-?[0-9]+\.[0-9]+ +[0-9]+ +[0-9.]+)");
  bool in = false;
  int dashes = 0, n = 0;
  while (std::getline(f, line)) {
    if (!in) {
      in = line.find("Final estimation of fixed effects") != std::string::npos;
      continue;
    }
    if (line.rfind(" -----", 0) == 0) {
      if (++dashes == 3) break;
      continue;
    }
    if (std::regex_search(line, row)) ++n;
  }
  return n;
}

int var(int slot, const char* name) {
  const auto& l = mdm.levels[static_cast<size_t>(slot)];
  return findvar(l.nvar, l.varnames, name);
}

// The model of each example's command file, built in term records.
void buildmodel(const char* name) {
  const std::string n = name;
  if (n == "demo") {
    startmodel(var(0, "Y"));
    ModelTerm* t0 = addl1(0, 1);
    ModelTerm* tx = addl1(var(0, "X"), 1);
    addpred(t0->sub[0], var(1, "W"), 2);
    addpred(tx->sub[0], var(1, "W"), 2);
  } else if (n == "demo3") {
    startmodel(var(0, "Y"));
    ModelTerm* t0 = addl1(0, 1);
    addl1(var(0, "X"), 1);
    addpred(t0->sub[0], var(1, "W"), 2);
    addpred(t0->sub[0]->sub[0], var(2, "Z"), 3);
  } else if (n == "demo4") {
    startmodel(var(0, "Y"));
    ModelTerm* t0 = addl1(0, 1);
    addl1(var(0, "X"), 1);
    ModelTerm* e2 = t0->sub[0];
    addpred(e2, var(1, "W"), 2);
    ModelTerm* e3 = e2->sub[0];
    addpred(e3, var(2, "Z"), 3);
    addpred(e3->sub[0], var(3, "V"), 4);
  } else if (n == "cross") {
    startmodel(var(0, "SCORE"));
    ModelTerm* t0 = addl1(0, 1);
    addl1(var(0, "SES"), 0);
    addpred(t0->sub[0], 100 + var(1, "W1"), 2);
    addpred(t0->sub[0], 200 + var(2, "Z1"), 2);
  } else if (n == "cross3") {
    startmodel(var(0, "Y"));
    ModelTerm* t0 = addl1(0, 1);
    addl1(var(0, "X"), 0);
    addpred(t0->sub[0], 100 + var(1, "W"), 2);
    addpred(t0->sub[0], 200 + var(2, "V"), 2);
    addpred(t0->sub[0]->sub[0], 300 + var(3, "Z"), 3);
  } else if (n == "rowcol") {
    startmodel(var(0, "Y"));
    ModelTerm* t0 = addl1(0, 1);
    addl1(var(0, "X"), 1);
    ModelTerm* e2 = t0->sub[0];
    addpred(e2, 100 + var(1, "X2"), 2);
    addpred(e2->sub[0], 200 + var(2, "W1"), 3);
    addpred(e2->sub[0], 300 + var(3, "Z1"), 3);
  } else if (n == "pers") {
    startmodel(var(0, "Y"));
    ModelTerm* t0 = addl1(0, 1);
    addl1(var(0, "TIME"), 1);
    addl1(var(0, "X"), 0);
    addpred(t0->sub[0], var(1, "W"), 2);
  } else if (n == "occ") {
    startmodel(var(0, "Y"));
    ModelTerm* t0 = addl1(0, 1);
    addl1(var(0, "TIME"), 1);
    addpred(t0->sub[0], var(1, "W"), 2);
    addpred(t0->sub[0]->sub[0], var(2, "G"), 3);
  }
}

TEST_F(MdmFiles, CountedFixedEffectsEqualTheProgramsListings) {
  for (const Example& e : examples()) {
    SCOPED_TRACE(e.name);
    buildexample(e);
    ASSERT_EQ(run(std::string(VEQ_BIN_DIR) + "/" + e.program + " -nowait " + e.name + ".mdm " + e.cmdfile), 0);
    const int listed = fixedeffects(std::string(e.name) + ".lis");
    ASSERT_GT(listed, 0);
    ASSERT_EQ(openmdm(std::string(e.name) + ".mdm"), 0);
    buildmodel(e.name);
    EXPECT_EQ(countmodel().ngammas, listed);
  }
}

}  // namespace
