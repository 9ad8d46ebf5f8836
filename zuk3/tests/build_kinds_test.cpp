// The MDM build from the data set of tools/zuk3/make_build_fixtures.R in every raw kind: the MDM
// file read back holds base R's join of the four files (records of unknown rows, clusters and
// (cluster, column) pairs dropped, units without records dropped, the columns put together by
// cluster, blocks re-indexed), ZUK3MDM.STS holds base R's messages and descriptive statistics,
// and the design flag says whether every row lies in one cluster.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "buildview.h"
#include "common/run/fatal.h"
#include "common/run/runinit.h"
#include "zuk3/mdm/build.h"
#include "zuk3/mdm/template.h"

namespace {

using zuk3test::kBuildData;
using zuk3test::Mdm;
using zuk3test::readall;
using zuk3test::writeall;

// One way of storing the same data set. The last field has a default, so cases that need no
// keyword leave it out.
struct KindCase {
  const char* name;
  const char* kind;    // as "rawdattype:" names it
  const char* prefix;  // file names: <prefix>l1<suffix>, ...
  const char* suffix;
  // Selects the ID spelling refid gives, the reference for the statistics file and the expected
  // sign of rawtype.
  bool numeric;
  const char* idsuffix;  // SYSTAT marks character variables with "$"
  const char* stkeyword = "";  // the file type of data read through the Stat/Transfer route
};

// googletest finds this by argument lookup and shows the case by its name in messages, rather than
// as raw bytes.
void PrintTo(const KindCase& c, std::ostream* os) { *os << c.name; }

// Writes the template for one case. The level-1 file is a parameter so that a test can swap in a
// variant such as l1x, while the other three files stay the same.
std::string templatefor(const KindCase& c, const char* l1, bool forcefull) {
  std::ostringstream t;
  // With prefix "num_" and suffix ".sav", f("row") names num_row.sav in the data folder.
  auto f = [&](const char* which) { return kBuildData + c.prefix + which + c.suffix; };
  const bool ascii = std::string(c.kind) == "ascii";
  t << "#ZUK3 MDM CREATION TEMPLATE\nrawdattype:" << c.kind << "\n";
  // The keyword follows the file name on the same line, as in "l1fname:...l1.dta /stata".
  const std::string kw = *c.stkeyword ? std::string(" /") + c.stkeyword : "";
  t << "l1fname:" << f(l1) << kw << "\nrowfname:" << f("row") << kw << "\ncolfname:" << f("col") << kw
    << "\nclusfname:" << f("clus") << kw << "\n";
  // ASCII files carry no variable names, so counts and formats describe them, and the A fields
  // give the IDs by position. That is why the blocks below have ID lines for the other kinds only.
  if (ascii)
    t << "numl1var:2\nnumrowvar:2\nnumcolvar:1\nnumclusvar:1\nl1format:(A4,A4,A4,2F8.4)\nrowformat:(A4,2F8.4)\n"
         "colformat:(A4,A4,F8.4)\nclusformat:(A4,F8.4)\n";
  t << "l1missing:n\ntimeofdeletion:now\n" << (forcefull ? "forcefull:y\n" : "") << "mdmname:out.mdm\n";
  const std::string s = c.idsuffix;
  // In the blocks these lines must come straight after the *begin line, column before cluster.
  const std::string row = "rowid:rowid" + s + "\n", col = "colid:colid" + s + "\n", clus = "clusid:clusid" + s + "\n";
  t << "*begin l1vars\n" << (ascii ? "" : row + col + clus) << "score\nses\n*end l1vars\n";
  t << "*begin rowvars\n" << (ascii ? "" : row) << "w1\nw2\n*end rowvars\n";
  t << "*begin colvars\n" << (ascii ? "" : col + clus) << "z1\n*end colvars\n";
  t << "*begin clusvars\n" << (ascii ? "" : clus) << "k1\n*end clusvars\n";
  return t.str();
}

// Writes the template, reads it and builds out.mdm. A fatal exit is recorded as a failure and
// returned as false, so callers wrap this in ASSERT_TRUE and do not go on to read an old out.mdm.
bool build(const KindCase& c, const char* l1, bool forcefull) {
  writeall("t.mdmt", templatefor(c, l1, forcefull));
  try {
    testing::internal::CaptureStdout();
    zuk3::readmdmtemplate("t.mdmt");
    zuk3::makemdm();
    testing::internal::GetCapturedStdout();
  } catch (const veq::FatalExit& e) {
    // The capture is ended on this path too; googletest allows one stdout capture at a time, so
    // one left open would break the next build.
    ADD_FAILURE() << c.name << ": build ended with code " << e.code << " " << e.text << "\n"
                  << testing::internal::GetCapturedStdout();
    return false;
  }
  return true;
}

// "R07" -> "7", "C03" -> "103", "S2" -> "1002" for the numeric-ID files.
std::string refid(const std::string& id, bool numeric) {
  if (!numeric) return id;
  // stoi drops the leading zero, so "R07" gives 7; the offsets of 100 and 1000 keep column and
  // cluster IDs apart from the row IDs.
  const int k = std::stoi(id.substr(1));
  return std::to_string(id[0] == 'C' ? 100 + k : (id[0] == 'S' ? 1000 + k : k));
}

class Zuk3BuildKinds : public testing::TestWithParam<KindCase> {
 protected:
  // Runs once per test, not once per build: the design flag test makes two builds after a single
  // initrun.
  void SetUp() override { veq::initrun(); }
};

TEST_P(Zuk3BuildKinds, MdmHoldsBaseRsJoinAndStatisticsFileBaseRsTables) {
  const KindCase& c = GetParam();
  ASSERT_TRUE(build(c, "l1", false));
  Mdm m("out.mdm");
  EXPECT_DOUBLE_EQ(m.version, 7.01);
  // Slot 0 of each list is the intercept; the chosen variables follow in capitals, centered in 12
  // places.
  EXPECT_EQ(m.names[0], (std::vector<std::string>{"INTRCPT1    ", "   SCORE    ", "     SES    "}));
  EXPECT_EQ(m.names[1], (std::vector<std::string>{" ICPTROW    ", "      W1    ", "      W2    "}));
  EXPECT_EQ(m.names[2], (std::vector<std::string>{" ICPTCOL    ", "      Z1    "}));
  EXPECT_EQ(m.names[3], (std::vector<std::string>{"ICPTCLUS    ", "      K1    "}));
  EXPECT_EQ(m.missing, 0);
  EXPECT_EQ(m.deletenow, 1);
  // The sign of rawtype carries the kind of the IDs: negative means numeric.
  EXPECT_EQ(m.rawtype < 0, c.numeric);
  EXPECT_EQ(m.pathlen, 260);
  EXPECT_EQ(m.paths[3], kBuildData + c.prefix + "clus" + c.suffix);
  EXPECT_EQ(m.designflag, 1);
  EXPECT_TRUE(zuk3::buildstate.colsregrouped);

  // Each line of the reference is a tag and its fields, and the branch for that tag must read all
  // of them, or the leftovers would be taken as tags. IDs stand there in character form and go
  // through refid.
  std::ifstream ref(kBuildData + "merge.ref");
  std::string tag;
  int counts[4] = {}, maxunit = 0;
  std::vector<std::string> recrow, rowids, colids, colclus, clusids;
  std::vector<int> reccol, recclus;
  std::vector<double> recval, rowdata, coldata, clusdata;
  while (ref >> tag) {
    std::string id, id2;
    double a, b;
    int k, g;
    if (tag == "counts") ref >> counts[0] >> counts[1] >> counts[2] >> counts[3];
    if (tag == "maxunitsize") ref >> maxunit;
    // A record gives its row ID, then the positions of its column and cluster in their tables,
    // then the two values.
    if (tag == "rec" && ref >> id >> k >> g >> a >> b) {
      recrow.push_back(refid(id, c.numeric));
      reccol.push_back(k);
      recclus.push_back(g);
      recval.insert(recval.end(), {a, b});
    }
    if (tag == "row" && ref >> id >> a >> b) {
      rowids.push_back(refid(id, c.numeric));
      rowdata.insert(rowdata.end(), {a, b});
    }
    if (tag == "col" && ref >> id >> id2 >> a) {
      colids.push_back(refid(id, c.numeric));
      colclus.push_back(refid(id2, c.numeric));
      coldata.push_back(a);
    }
    if (tag == "clus" && ref >> id >> a) {
      clusids.push_back(refid(id, c.numeric));
      clusdata.push_back(a);
    }
  }
  for (int l = 0; l < 4; ++l) EXPECT_EQ(m.N[l], counts[l]) << l;
  EXPECT_EQ(m.maxunit, maxunit);
  EXPECT_EQ(m.colids, colids);
  // The data must come through unchanged, so they are compared exactly; only the computed means
  // get a tolerance.
  EXPECT_EQ(m.colclus, colclus);
  EXPECT_EQ(m.coldata, coldata);
  EXPECT_EQ(m.clusids, clusids);
  EXPECT_EQ(m.clusdata, clusdata);
  std::vector<std::string> gotrow, gotrowids;
  std::vector<int> gotcol, gotclus;
  std::vector<double> gotval, gotrowdata;
  double sums[2] = {0.0, 0.0};
  // Flattens the blocks into the layout of the reference. The row ID is repeated for each record,
  // so a record that landed in the wrong block shows up as a difference.
  for (const auto& blk : m.blocks) {
    gotrowids.push_back(blk.rowid);
    gotrowdata.insert(gotrowdata.end(), blk.rowvalues.begin(), blk.rowvalues.end());
    for (size_t r = 0; r < blk.cols.size(); ++r) gotrow.push_back(blk.rowid);
    gotcol.insert(gotcol.end(), blk.cols.begin(), blk.cols.end());
    gotclus.insert(gotclus.end(), blk.clus.begin(), blk.clus.end());
    gotval.insert(gotval.end(), blk.values.begin(), blk.values.end());
    // The row means are the means of the block's records.
    for (size_t k = 0; k < 2; ++k) {
      double s = 0.0;
      // Values lie record by record, two to a record, so variable k of record r is at r * 2 + k.
      for (size_t r = 0; r < blk.cols.size(); ++r) s += blk.values[r * 2 + k];
      EXPECT_NEAR(blk.means[k], s / static_cast<double>(blk.cols.size()), 1e-12);
      // Sums are kept, not means, because rows differ in size: one record of 2 and two averaging 5
      // have the grand mean 12 / 3 = 4, not 3.5.
      sums[k] += s;
    }
  }
  EXPECT_EQ(gotrowids, rowids);
  EXPECT_EQ(gotrowdata, rowdata);
  EXPECT_EQ(gotrow, recrow);
  EXPECT_EQ(gotcol, reccol);
  EXPECT_EQ(gotclus, recclus);
  EXPECT_EQ(gotval, recval);
  // Grand means: level-1 over the records, the others over the units kept.
  auto mean = [](const std::vector<double>& v, size_t stride, size_t k) {
    // Averages every stride-th value from k on: for 1, 2, 3, 4 with stride 2 and k = 1 that is (2
    // + 4) / 2 = 3.
    double s = 0.0;
    for (size_t i = k; i < v.size(); i += stride) s += v[i];
    return s / static_cast<double>(v.size() / stride);
  };
  // Two level-1 means, two row means, one column mean and one cluster mean, in that order. The
  // size is asserted because the lines below index up to 5.
  ASSERT_EQ(m.means.size(), 6u);
  for (size_t k = 0; k < 2; ++k) EXPECT_NEAR(m.means[k], sums[k] / counts[0], 1e-12);
  for (size_t k = 0; k < 2; ++k) EXPECT_NEAR(m.means[2 + k], mean(rowdata, 2, k), 1e-12);
  EXPECT_NEAR(m.means[4], mean(coldata, 1, 0), 1e-12);
  EXPECT_NEAR(m.means[5], mean(clusdata, 1, 0), 1e-12);

  // The statistics file: base R's lines, then the four closing lines.
  const std::string sts = readall(zuk3::kStsName);
  const std::string want = readall(kBuildData + (c.numeric ? "sts_num.ref" : "sts_char.ref"));
  ASSERT_GE(sts.size(), want.size());
  // Only the leading part is compared, since the closing lines hold a date. The search for those
  // lines starts where the reference ends, so they must come after it.
  EXPECT_EQ(sts.substr(0, want.size()), want);
  EXPECT_NE(sts.find("MDM template:  t.mdmt\nMDM file name: out.mdm\nDate:   ", want.size()), std::string::npos) << sts;
  EXPECT_EQ(zuk3::buildstate.extramessages, 4);

  // The template the build leaves behind reads back to itself.
  const std::string left = readall("creatmdm.mdmt");
  // Read back from a copy under another name, so the template being read is not the file compared
  // afterwards.
  writeall("again.mdmt", left);
  try {
    zuk3::readmdmtemplate("again.mdmt");
  } catch (const veq::FatalExit& e) {
    ADD_FAILURE() << "creatmdm.mdmt read back ends with code " << e.code;
  }
  EXPECT_EQ(readall("creatmdm.mdmt"), left);
}

// One record of a row in another cluster's column makes the design full; so does FORCEFULL:Y.
TEST_P(Zuk3BuildKinds, DesignFlagSaysWhetherEveryRowLiesInOneCluster) {
  const KindCase& c = GetParam();
  ASSERT_TRUE(build(c, "l1x", false));
  EXPECT_EQ(Mdm("out.mdm").designflag, 0);
  // The other test gets flag 1 from this same l1 file, so the 0 here can only come from the
  // forcefull line.
  ASSERT_TRUE(build(c, "l1", true));
  EXPECT_EQ(Mdm("out.mdm").designflag, 0);
  EXPECT_NE(readall("creatmdm.mdmt").find("\ntimeofdeletion:now\nforcefull:y\nmdmname:out.mdm\n"), std::string::npos);
}

// The stattransfer case reads the same .dta files as the stata case, but under kind "other" with a
// keyword. The function at the end turns each case's name into part of the test name, so names
// must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    EveryKind, Zuk3BuildKinds,
    testing::Values(KindCase{"ascii", "ascii", "", ".dat", false, ""}, KindCase{"spss", "spss", "", ".sav", false, ""},
                    KindCase{"stata", "stata", "", ".dta", false, ""}, KindCase{"sas", "sas", "", ".xpt", false, ""},
                    KindCase{"systat", "systat", "", ".sys", false, "$"},
                    KindCase{"stattransfer", "other", "", ".dta", false, "", "stata"},
                    KindCase{"spss_num", "spss", "num_", ".sav", true, ""},
                    KindCase{"stata_num", "stata", "num_", ".dta", true, ""},
                    KindCase{"sas_num", "sas", "num_", ".xpt", true, ""}),
    [](const testing::TestParamInfo<KindCase>& i) { return std::string(i.param.name); });

}  // namespace
