// The front end's readers on counts that no file of its size can hold: a damaged header or unit
// table ends with a message before anything is sized or counted by it.
#include <climits>
#include <cstdio>
#include <string>

#include "common/io/binio.h"
#include "common/mdm/headerlayout.h"
#include "fixtures.h"
#include "names.h"
#include "wveq/graphs/mdmdata.h"
#include "wveq/model/mdmheader.h"
#include "wveq/model/modeltype.h"
#include "wveq/model/paths.h"

using namespace wveq;
using namespace wveqtest;

namespace {

using Readers = Doc;

// The head of an MDM file of family t: magic, version, the variable counts (the first one
// nvar1), zero unit counts, then zeros where the flags and tables follow.
void writehead(const char* path, const char* magic, int t, int32_t nvar1) {
  FILE* fp = std::fopen(path, "wb");
  veq::put_bytes(fp, magic, 6);
  if (t == kZuk3 || t == kVeq4 || t == kVeqzuk) veq::put_f64(fp, 7.01);
  else veq::put_f32(fp, 7.01f);
  const int L = levelsoftype(t);
  for (int l = 0; l < L; ++l) veq::put_i32(fp, l == 0 ? nvar1 : 2);
  for (int l = 0; l < L; ++l) veq::put_i32(fp, 0);
  for (int i = 0; i < 64; ++i) veq::put_i32(fp, 0);
  std::fclose(fp);
}

TEST_F(Readers, AVariableCountTheFileCannotHoldIsADamagedHeader) {
  struct Family {
    const char* magic;
    int type;
  };
  const Family families[] = {{"SSVEQ2", kVeq2}, {"SSVEQ3", kVeq3}, {"SSNOKT", kNokt},  {"SSNOK2", kNokt2},
                             {"SSZUK2", kZuk2}, {"SSZUK3", kZuk3}, {"SSVEQ4", kVeq4}, {"SSZU3Y", kVeqzuk}};
  for (const Family& f : families)
    for (int32_t n : {INT_MAX, INT_MAX - 1, 1 << 30}) {
      SCOPED_TRACE(std::string(f.magic) + " " + std::to_string(n));
      writehead("big.mdm", f.magic, f.type, n);
      msgs.clear();
      EXPECT_EQ(readmdmheader("big.mdm"), 1);
      ASSERT_EQ(msgs.size(), 1u);
      EXPECT_EQ(msgs[0], damagedmessage("big.mdm"));
      EXPECT_FALSE(mdm.loaded);
      EXPECT_EQ(mtype.modeltype, 0);
    }
}

// A three-level header whose level-2 unit count is far beyond what its 51 KB of unit blocks hold.
TEST_F(Readers, ALevelTwoUnitCountTheFileCannotHoldSizesNoTable) {
  for (int type : {kVeq3, kNokt2}) {
    SCOPED_TRACE(type);
    resetall();
    fakeheader(type);
    mdm.datastart = 0;
    mdm.levels[1].nunits = INT_MAX;
    mdm.levels[2].nunits = 2;
    paths.mdmpath = "units.mdm";
    {
      FILE* fp = std::fopen("units.mdm", "wb");
      for (int i = 0; i < 51 * 1024 / 4; ++i) veq::put_i32(fp, 0);
      std::fclose(fp);
    }
    msgs.clear();
    EXPECT_EQ(loadmdmdata(), 0);
    EXPECT_EQ(msgs, (std::vector<std::string>{kMsgReadMdmData}));
    EXPECT_TRUE(mdmunits.l2values.empty());
  }
}

// A ZUK3 file of an older version lacks deletenow (up to 0.299) and the design flag (up to
// 0.399): the front end reads it as ZUK3 does, and finds the unit tables where they are.
TEST_F(Readers, OlderZuk3FilesAsZuk3ReadsThem) {
  using veq::MdmField;
  const struct {
    double version;
    int deletenow, designflag;
  } cases[] = {{0.25, 0, 0}, {0.35, 1, 0}, {7.01, 1, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    veq::MdmHeaderValues v = veq::newmdmheader(veq::ProgramId::zuk3);
    v.version = c.version;
    for (int l = 0; l < 4; ++l) {
      v.setnvar(l, 1);
      v.setnrec(l, l == 0 ? 2 : 1);
    }
    v.set(MdmField::missingflag, 1);
    v.set(MdmField::deletenow, 1);
    v.set(MdmField::rawdatatype, -6);
    v.set(MdmField::maxunitsize, 2);
    v.set(MdmField::designflag, 1);
    FILE* fp = std::fopen("old3.mdm", "wb");
    veq::writemdmheader(fp, veq::ProgramId::zuk3, v);
    // Grand means; the column table (ID, cluster ID, value); the cluster table (ID, value); the
    // level-1 part.
    for (double d : {1.0, 2.0, 3.0, 4.0, 7.0, 8.0, 5.5, 8.0, 6.5}) veq::put_f64(fp, d);
    for (int i = 0; i < 8; ++i) veq::put_f64(fp, 0.0);
    std::fclose(fp);
    msgs.clear();
    ASSERT_EQ(readmdmheader("old3.mdm"), 0) << (msgs.empty() ? "" : msgs[0]);
    EXPECT_EQ(mtype.modeltype, kZuk3);
    EXPECT_EQ(mdm.deletenow, c.deletenow);
    EXPECT_EQ(mdm.designflag, c.designflag);
    EXPECT_EQ(mdm.rawtype, 6);
    EXPECT_EQ(mdm.table1.values, std::vector<double>{5.5});
    EXPECT_EQ(mdm.table2.values, std::vector<double>{6.5});
  }
}

}  // namespace
