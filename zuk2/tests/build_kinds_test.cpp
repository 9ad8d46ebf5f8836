// The MDM build from the cross-classified data set of tools/zuk2/make_build_fixtures.R in every
// raw kind: the MDM file read back holds base R's merge (records of unknown rows and columns
// dropped, rows and columns without records dropped, blocks in row order with the column
// indices of the final column table), ZUK2MDM.STS holds base R's messages and descriptive
// statistics, and the MDM files of all kinds agree but for the kind and the raw-file names.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/rawdata/rawfile.h"
#include "common/run/fatal.h"
#include "zuk2/mdm/build.h"
#include "zuk2/mdm/template.h"
#include "zuk2testutil.h"
#include "mdmview.h"

namespace {

using zuk2test::kData;
using zuk2test::readall;
using zuk2test::writeall;
using zuk2test::Mdm;

struct KindCase {
  const char* name;
  const char* kind;    // as "rawdattype:" names it
  const char* prefix;  // file names: <prefix>l1<suffix>, ...
  const char* suffix;
  bool numeric;
  const char* idsuffix;  // SYSTAT marks character variables with "$"
  const char* stkeyword;
};

void PrintTo(const KindCase& c, std::ostream* os) { *os << c.name; }

const KindCase kAscii{"ascii", "ascii", "", ".dat", false, "", ""};
const KindCase kSpssNum{"spss_num", "spss", "num_", ".sav", true, "", ""};

std::string templatefor(const KindCase& c, const std::string& mdm) {
  std::ostringstream t;
  auto f = [&](const char* which) { return kData + c.prefix + which + c.suffix; };
  t << "#ZUK2 MDM CREATION TEMPLATE\nrawdattype:" << c.kind << "\n";
  const char* files[3][2] = {{"l1fname:", "l1"}, {"rowfname:", "row"}, {"colfname:", "col"}};
  for (auto& fl : files) {
    t << fl[0] << f(fl[1]);
    if (*c.stkeyword) t << " /" << c.stkeyword;
    t << "\n";
  }
  const bool ascii = std::string(c.kind) == "ascii";
  if (ascii)
    t << "numl1var:2\nnumrowvar:2\nnumcolvar:1\nl1format:(A4,A4,2F8.4)\nrowformat:(A4,2F8.4)\ncolformat:(A4,F8.4)\n";
  t << "l1missing:n\ntimeofdeletion:now\nmdmname:" << mdm << "\n";
  std::string row = std::string("rowid:rowid") + c.idsuffix + "\n", col = std::string("colid:colid") + c.idsuffix + "\n";
  t << "*begin l1vars\n" << (ascii ? "" : row + col) << "score\nses\n*end l1vars\n";
  t << "*begin rowvars\n" << (ascii ? "" : row) << "w1\nw2\n*end rowvars\n";
  t << "*begin colvars\n" << (ascii ? "" : col) << "z1\n*end colvars\n";
  return t.str();
}

// Builds the MDM file mdm from the fixture files of the case; false (with a failure) when the
// build ends otherwise than normally.
bool build(const KindCase& c, const std::string& mdm) {
  writeall("t.mdmt", templatefor(c, mdm));
  try {
    zuk2::readmdmtemplate("t.mdmt");
    zuk2::makemdm();
  } catch (const veq::FatalExit& e) {
    ADD_FAILURE() << c.name << ": build ended with code " << e.code << " " << e.text;
    return false;
  }
  return true;
}

// "R07" -> "7" and "C03" -> "103" for the numeric-ID files.
std::string refid(const std::string& id, bool numeric) {
  if (!numeric) return id;
  const int k = std::stoi(id.substr(1));
  return std::to_string(id[0] == 'C' ? 100 + k : k);
}

// The first offset in [from, to) where a and b differ, or npos.
size_t firstdiff(const std::string& a, const std::string& b, size_t from, size_t to) {
  for (size_t i = from; i < to && i < a.size() && i < b.size(); ++i)
    if (a[i] != b[i]) return i;
  return std::string::npos;
}

class BuildKinds : public testing::TestWithParam<KindCase> {};

TEST_P(BuildKinds, MdmHoldsBaseRsMergeAndStatisticsFileBaseRsTables) {
  const KindCase& c = GetParam();
  ASSERT_TRUE(build(c, "out.mdm"));
  EXPECT_EQ(zuk2::buildstate.rowdeleted + zuk2::buildstate.coldeleted, 0);
  Mdm m("out.mdm");
  EXPECT_EQ(m.names[0], (std::vector<std::string>{"INTRCPT1    ", "   SCORE    ", "     SES    "}));
  EXPECT_EQ(m.names[1], (std::vector<std::string>{" ICPTROW    ", "      W1    ", "      W2    "}));
  EXPECT_EQ(m.names[2], (std::vector<std::string>{" ICPTCOL    ", "      Z1    "}));
  EXPECT_EQ(m.missing, 0);
  EXPECT_EQ(m.deletenow, 1);
  EXPECT_EQ(m.rawtype < 0, c.numeric);

  std::ifstream ref(kData + "merge.ref");
  std::string tag;
  std::vector<std::string> recrow;
  std::vector<int> reccol;
  std::vector<double> recval, rowdata, coldata;
  std::vector<std::string> rowids, colids;
  int counts[3] = {}, maxunit = 0;
  while (ref >> tag) {
    std::string id;
    double a, b;
    int k;
    if (tag == "counts") ref >> counts[0] >> counts[1] >> counts[2];
    if (tag == "rec" && ref >> id >> k >> a >> b) {
      recrow.push_back(refid(id, c.numeric));
      reccol.push_back(k);
      recval.insert(recval.end(), {a, b});
    }
    if (tag == "row" && ref >> id >> a >> b) {
      rowids.push_back(refid(id, c.numeric));
      rowdata.insert(rowdata.end(), {a, b});
    }
    if (tag == "col" && ref >> id >> a) {
      colids.push_back(refid(id, c.numeric));
      coldata.push_back(a);
    }
    if (tag == "maxunitsize") ref >> maxunit;
  }
  EXPECT_EQ(m.N[0], counts[0]);
  EXPECT_EQ(m.N[1], counts[1]);
  EXPECT_EQ(m.N[2], counts[2]);
  EXPECT_EQ(m.maxunit, maxunit);
  EXPECT_EQ(m.rowids, rowids);
  EXPECT_EQ(m.colids, colids);
  EXPECT_EQ(m.rowdata, rowdata);
  EXPECT_EQ(m.coldata, coldata);
  ASSERT_EQ(m.blocks.size(), rowids.size());
  std::vector<std::string> gotrow;
  std::vector<int> gotcol;
  std::vector<double> gotval;
  std::vector<double> sums(2, 0.0);
  for (size_t b = 0; b < m.blocks.size(); ++b) {
    const auto& blk = m.blocks[b];
    for (size_t r = 0; r < blk.cols.size(); ++r) {
      gotrow.push_back(m.rowids[b]);
      gotcol.push_back(blk.cols[r]);
    }
    gotval.insert(gotval.end(), blk.values.begin(), blk.values.end());
    // The unit means are the means of the block's records.
    for (int k = 0; k < 2; ++k) {
      double s = 0.0;
      for (size_t r = 0; r < blk.cols.size(); ++r) s += blk.values[r * 2 + static_cast<size_t>(k)];
      EXPECT_NEAR(blk.means[static_cast<size_t>(k)], s / static_cast<double>(blk.cols.size()), 1e-12);
      sums[static_cast<size_t>(k)] += s;
    }
  }
  EXPECT_EQ(gotrow, recrow);
  EXPECT_EQ(gotcol, reccol);
  EXPECT_EQ(gotval, recval);
  for (int k = 0; k < 2; ++k) EXPECT_NEAR(m.means[static_cast<size_t>(k)], sums[static_cast<size_t>(k)] / counts[0], 1e-12);

  // The statistics file: base R's lines, then the four closing lines.
  std::string sts = readall(zuk2::kStsName);
  const std::string want = readall(kData + (c.numeric ? "sts_num.ref" : "sts_char.ref"));
  ASSERT_GE(sts.size(), want.size());
  EXPECT_EQ(sts.substr(0, want.size()), want);
  EXPECT_NE(sts.find("MDM template:  t.mdmt\nMDM file name: out.mdm\nDate:   ", want.size()), std::string::npos) << sts;

  // The template the build leaves behind reads back to itself.
  const std::string left = readall("creatmdm.mdmt");
  writeall("again.mdmt", left);
  try {
    zuk2::readmdmtemplate("again.mdmt");
  } catch (const veq::FatalExit& e) {
    ADD_FAILURE() << "creatmdm.mdmt read back ends with code " << e.code;
  }
  EXPECT_EQ(readall("creatmdm.mdmt"), left);

  // Every kind makes the same file as the ASCII data (character IDs) or the SPSS data (numeric
  // IDs) but for the kind code and the raw-file names.
  const KindCase& base = c.numeric ? kSpssNum : kAscii;
  ASSERT_TRUE(build(base, "base.mdm"));
  Mdm b("base.mdm");
  ASSERT_EQ(m.bytes.size(), b.bytes.size());
  EXPECT_EQ(firstdiff(m.bytes, b.bytes, 0, 42), std::string::npos);
  EXPECT_EQ(firstdiff(m.bytes, b.bytes, 46, m.namesend + 4), std::string::npos);
  EXPECT_EQ(firstdiff(m.bytes, b.bytes, m.pathsend, m.bytes.size()), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    EveryKind, BuildKinds,
    testing::Values(kAscii, KindCase{"spss", "spss", "", ".sav", false, "", ""},
                    KindCase{"stata12", "stata", "", ".dta", false, "", ""},
                    KindCase{"stata7", "stata", "", "_v7.dta", false, "", ""},
                    KindCase{"sas", "sas", "", ".xpt", false, "", ""},
                    KindCase{"systat", "systat", "", ".sys", false, "$", ""},
                    KindCase{"stattransfer", "other", "", ".dta", false, "", "stata"}, kSpssNum,
                    KindCase{"stata_num", "stata", "num_", ".dta", true, "", ""}),
    [](const testing::TestParamInfo<KindCase>& i) { return std::string(i.param.name); });

}  // namespace
