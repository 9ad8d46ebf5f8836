// SYSTAT files written from the layout (and read back by foreign::read.systat when made):
// header with and without comment records, names, single and double precision, continued
// records, string variables, IDs and refusals.
#include "common/rawdata/systat.h"
#include "rawtestutil.h"

using namespace rawtest;
using veq::missingval;

namespace {

// Reads SYSTAT fixtures through the native reader in its fixed order: systathead for the header,
// systatnames for the variables, then readsystatrecord for selected values or systatrec for whole
// records. The ID is chosen by idindex and the data by the list keep, instead of a code on each
// variable. Short hand-made or truncated files check where each step gives up.
struct SystatRawTest : RawTest {};

void opensys(const std::string& path, int level = 0) {
  openlevel(level, path);
  ASSERT_EQ(veq::systathead(level), 0);
  ASSERT_EQ(veq::systatnames(veq::rawreaders.level[level]), 0);
}

}  // namespace

TEST_F(SystatRawTest, NamesAndCasesOfTheBaseFiles) {
  const double ids[] = {1, 2, 3, 17, 42};
  const char* cids[] = {"a17", "b2", "c3", "ABCDEFGHIJKL", "e5"};
  const double xv[] = {1.5, missingval, 3.25, -4, 100};
  const double yv[] = {10, 20, missingval, 40, 50};
  for (const char* f : {"base_d.sys", "base_s.sys", "base_nc.sys"}) {
    for (int numeric = 0; numeric <= 1; ++numeric) {
      SCOPED_TRACE(std::string(f) + (numeric ? " numeric" : " character"));
      veq::resetrawreaders();
      opensys(fixture(f));
      auto& sy = veq::rawreaders.level[0].systat;
      EXPECT_EQ(veq::rawreaders.level[0].nvars, 4);
      // t is 1 for single and 2 for double precision.
      EXPECT_EQ(sy.t, std::string(f) == "base_s.sys" ? 1 : 2);
      EXPECT_EQ(sy.nn, 3);
      EXPECT_EQ(sy.ns, 1);
      EXPECT_EQ(std::string(sy.names[0].c), normvar("ID"));
      // A string variable keeps its name left-justified in 8 places, followed by "$" and three
      // blanks, unlike the right-justified numeric names.
      EXPECT_EQ(std::string(sy.names[1].c), "CID     $   ");
      EXPECT_EQ(std::string(sy.names[3].c), normvar("YV"));
      veq::rawreaders.numericids = numeric;
      sy.idindex = numeric ? 0 : 1;
      // Listed in reverse on purpose: d follows the order of keep, so d[0] is yv and d[1] is xv.
      sy.keep = {3, 2};
      // One place for each variable of the file, selected or not; work[0] receives the numeric id
      // even when cid is the ID.
      std::vector<double> work(4);
      for (int k = 0; k < 5; ++k) {
        char id[13];
        double d[2];
        ASSERT_EQ(veq::readsystatrecord(0, work.data(), d, id), 0);
        if (numeric)
          EXPECT_EQ(veq::loadnumid(id), ids[k]);
        else
          EXPECT_EQ(idtext(id), normid(cids[k]));
        EXPECT_EQ(d[0], yv[k]);
        EXPECT_EQ(d[1], xv[k]);
        EXPECT_EQ(work[0], ids[k]);
        EXPECT_EQ(sy.strings[1].c[0], cids[k][0]);
      }
      char id[13];
      double d[2];
      EXPECT_NE(veq::readsystatrecord(0, work.data(), d, id), 0);
    }
  }
}

TEST_F(SystatRawTest, ContinuedRecords) {
  // 20 doubles or 40 floats fill 160 bytes, continued over two pieces; in split_d.sys a string
  // straddles the piece boundary after 15 doubles.
  struct Case {
    const char* file;
    int nv;
  };
  for (const Case& c : {Case{"wide_d.sys", 20}, Case{"wide_s.sys", 40}, Case{"split_d.sys", 16}}) {
    SCOPED_TRACE(c.file);
    veq::resetrawreaders();
    opensys(fixture(c.file));
    auto& lv = veq::rawreaders.level[0];
    ASSERT_EQ(lv.systat.nv, c.nv);
    std::vector<double> values(static_cast<size_t>(c.nv));
    std::vector<veq::VarName13> strings(static_cast<size_t>(c.nv));
    for (int row = 0; row < 2; ++row) {
      ASSERT_EQ(veq::systatrec(strings.data(), values.data(), lv), 0);
      // split_d.sys has 15 numbers and one string, so its last place in values is not compared.
      int nnum = c.nv == 16 ? 15 : c.nv;
      // The values identify row and column: column 19 holds 20.5 in the first row and 60.25 in the
      // second.
      for (int j = 0; j < nnum; ++j) EXPECT_EQ(values[j], row == 0 ? j + 1.5 : j + 41.25) << j;
      if (c.nv == 16) {
        EXPECT_EQ(std::string(strings[15].c), row == 0 ? "abcdefghijkl" : "mnopqrstuvwx");
      }
    }
    EXPECT_EQ(veq::systatrec(strings.data(), values.data(), lv), 1);
  }
}

TEST_F(SystatRawTest, FindsVariablesByName) {
  veq::rawreaders.rawdatatype = 3;
  opensys(fixture("base_d.sys"));
  EXPECT_EQ(veq::findrawvar(0, "xv"), 2);
  EXPECT_EQ(veq::findrawvar(0, "id"), 0);
  EXPECT_EQ(veq::findrawvar(0, "CID     $"), 1);
  // The "$" belongs to the name of a string variable, with or without the blanks before it; "cid"
  // alone finds nothing.
  EXPECT_EQ(veq::findrawvar(0, "cid$"), 1);
  EXPECT_EQ(veq::findrawvar(0, "cid"), -1);
  EXPECT_EQ(veq::findrawvar(0, "nothere"), -1);
}

TEST_F(SystatRawTest, Refusals) {
  openlevel(0, fixture("longname.sys"));
  // The header itself is accepted; the long name is refused only by systatnames.
  ASSERT_EQ(veq::systathead(0), 0);
  Outcome o = run([] { veq::systatnames(veq::rawreaders.level[0]); });
  EXPECT_EQ(o.out, "\nVariable names limited to 8 characters.\n");
  EXPECT_EQ(o.code, 100);

  // A numeric ID of 12 digits is accepted, one of 13 ends the run.
  veq::resetrawreaders();
  opensys(fixture("bigid.sys"));
  veq::rawreaders.numericids = 1;
  auto& sy = veq::rawreaders.level[0].systat;
  sy.idindex = 0;
  sy.keep = {1};
  std::vector<double> work(2);
  char id[13];
  double d[1];
  ASSERT_EQ(veq::readsystatrecord(0, work.data(), d, id), 0);
  EXPECT_EQ(veq::loadnumid(id), 999999999999.0);
  Outcome big = run([&] { veq::readsystatrecord(0, work.data(), d, id); });
  EXPECT_EQ(big.out, "ID must be no more than 12 digits long\n");
  EXPECT_EQ(big.code, 100);
}

TEST_F(SystatRawTest, EmptyAndCutFiles) {
  Bytes none;
  // Only the 9-byte header: one byte, then three 16-bit values between two length bytes of 6. No
  // names follow.
  none.u8(75).u8(6).i16(0).i16(1).i16(2).u8(6);
  TempFile f0(none.b);
  openlevel(0, f0.path);
  EXPECT_EQ(veq::systathead(0), 1);

  // Names cut short by the end of the file.
  auto b = readall(fixture("base_nc.sys"));
  // Keeps the 9-byte header, one whole name of 12 characters with its two length bytes, and 5
  // bytes of the second name.
  b.resize(9 + 14 + 5);
  TempFile fcut(b);
  veq::resetrawreaders();
  openlevel(0, fcut.path);
  ASSERT_EQ(veq::systathead(0), 0);
  EXPECT_EQ(veq::systatnames(veq::rawreaders.level[0]), 1);
}
