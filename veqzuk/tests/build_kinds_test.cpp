// The MDM build from the data set of tools/veqzuk/make_build_fixtures.R in every raw kind: the MDM
// file read back holds base R's join of the four files (pupils of unknown classes, classes of
// unknown rows and columns dropped, classes without pupils and rows and columns without classes
// dropped, blocks re-indexed), VEQZUKMDM.STS holds base R's messages and descriptive statistics,
// and the template the build leaves behind builds the same file again.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "buildview.h"
#include "common/run/fatal.h"
#include "common/run/runinit.h"
#include "veqzuk/mdm/build.h"
#include "veqzuk/mdm/template.h"

namespace {

using vzbuild::kBuildData;
using vzbuild::Mdm;
using vzbuild::readall;
using vzbuild::writeall;

struct KindCase {
  const char* name;
  const char* kind;    // as "rawdattype:" names it
  const char* prefix;  // file names: <prefix>l1<suffix>, ...
  const char* suffix;
  // Decides three expectations together: the sign of the raw type code, the form refid gives the
  // IDs, and which statistics reference is read.
  bool numeric;
  const char* idsuffix;        // SYSTAT marks character variables with "$"
  const char* stkeyword = "";  // the file type of data read through the Stat/Transfer route
};

void PrintTo(const KindCase& c, std::ostream* os) { *os << c.name; }

// Only ASCII input needs variable counts and formats. In exchange it gets no ID lines in the
// variable lists, because there the IDs are found by their position in the format.
std::string templatefor(const KindCase& c) {
  std::ostringstream t;
  auto f = [&](const char* which) { return kBuildData + c.prefix + which + c.suffix; };
  const bool ascii = std::string(c.kind) == "ascii";
  t << "#VEQZUK MDM CREATION TEMPLATE\nrawdattype:" << c.kind << "\n";
  // For the Stat/Transfer case this appends " /spss" to each of the four file names; the default
  // "" appends nothing. The pointer is dereferenced, so it must not be null.
  const std::string kw = *c.stkeyword ? std::string(" /") + c.stkeyword : "";
  t << "l1fname:" << f("l1") << kw << "\nl2fname:" << f("l2") << kw << "\nrowfname:" << f("row") << kw
    << "\ncolfname:" << f("col") << kw << "\n";
  // The counts leave out the ID fields: numl2var is 2 although l2format reads three A4 IDs before
  // its two numbers.
  if (ascii)
    t << "numl1var:2\nnuml2var:2\nnumrowvar:1\nnumcolvar:1\nl1format:(A4,2F8.4)\nl2format:(3A4,2F8.4)\n"
         "rowformat:(A4,F8.4)\ncolformat:(A4,F8.4)\n";
  t << "l1missing:n\ntimeofdeletion:now\nmdmname:out.mdm\n";
  // With the suffix "$" the level-2 line becomes "level2id:l2id$"; for the other kinds the name
  // stays bare.
  const std::string s = c.idsuffix;
  const std::string l2 = "level2id:l2id" + s + "\n", row = "rowid:rowid" + s + "\n", col = "colid:colid" + s + "\n";
  t << "*begin l1vars\n" << (ascii ? "" : l2) << "score\nses\n*end l1vars\n";
  t << "*begin l2vars\n" << (ascii ? "" : l2 + row + col) << "x2a\nx2b\n*end l2vars\n";
  t << "*begin rowvars\n" << (ascii ? "" : row) << "w1\n*end rowvars\n";
  t << "*begin colvars\n" << (ascii ? "" : col) << "z1\n*end colvars\n";
  return t.str();
}

// Returns false after recording a failure, so callers wrap it in ASSERT_TRUE and do not go on to
// read files of a build that stopped. The catch branch also ends the capture, since GoogleTest
// allows only one stdout capture at a time.
bool build(const char* name, const std::string& templ) {
  try {
    testing::internal::CaptureStdout();
    veqzuk::readmdmtemplate(templ);
    veqzuk::makemdm();
    testing::internal::GetCapturedStdout();
  } catch (const veq::FatalExit& e) {
    ADD_FAILURE() << name << ": build ended with code " << e.code << " " << e.text << "\n"
                  << testing::internal::GetCapturedStdout();
    return false;
  }
  return true;
}

// "U_07" -> "U 07" or 1007, "R03" -> 103, "C02" -> 202 for the numeric-ID files.
std::string refid(std::string id, bool numeric) {
  if (!numeric) {
    // merge.ref is read with >>, which would split an ID at a blank, so the file writes the blank
    // as an underscore and it is put back here.
    for (auto& ch : id)
      if (ch == '_') ch = ' ';
    return id;
  }
  // Unit IDs have two characters before the number and the others one; stoi drops the leading
  // zero, so "07" gives 7.
  const int k = std::stoi(id.substr(id[0] == 'U' ? 2 : 1));
  return std::to_string(id[0] == 'U' ? 1000 + k : (id[0] == 'R' ? 100 + k : 200 + k));
}

class VeqzukBuildKinds : public testing::TestWithParam<KindCase> {
 protected:
  // Runs once per case, so both builds of a case follow a single initrun.
  void SetUp() override { veq::initrun(); }
};

TEST_P(VeqzukBuildKinds, MdmHoldsBaseRsJoinAndStatisticsFileBaseRsTables) {
  const KindCase& c = GetParam();
  writeall("t.mdmt", templatefor(c));
  ASSERT_TRUE(build(c.name, "t.mdmt"));
  Mdm m("out.mdm");
  // The eight bytes after the six-character magic are compared raw, without any decoding by the
  // view.
  EXPECT_EQ(m.bytes.substr(6, 8), std::string("\x0A\xD7\xA3\x70\x3D\x0A\x1C\x40", 8));
  // Names fill 12 characters: right-aligned in the first eight, then four blanks. The template's
  // lower-case names are expected in upper case, after an intercept that the template does not
  // list.
  EXPECT_EQ(m.names[0], (std::vector<std::string>{"INTRCPT1    ", "   SCORE    ", "     SES    "}));
  EXPECT_EQ(m.names[1], (std::vector<std::string>{"INTRCPT2    ", "     X2A    ", "     X2B    "}));
  EXPECT_EQ(m.names[2], (std::vector<std::string>{" ICPTROW    ", "      W1    "}));
  EXPECT_EQ(m.names[3], (std::vector<std::string>{" ICPTCOL    ", "      Z1    "}));
  EXPECT_EQ(m.missing, 0);
  EXPECT_EQ(m.deletenow, 1);
  // The kind's code, negated for numeric IDs.
  const std::string kind = c.kind;
  // The Stat/Transfer case has the kind "other" and takes the final 9. A numeric case flips the
  // sign, so spss_num expects -6.
  const int code = kind == "ascii"    ? 2
                   : kind == "systat" ? 3
                   : kind == "sas"    ? 5
                   : kind == "spss"   ? 6
                   : kind == "stata"  ? 8
                                      : 9;
  EXPECT_EQ(m.rawtype, c.numeric ? -code : code);
  EXPECT_EQ(m.pathlen, 260);
  EXPECT_EQ(m.paths[1], kBuildData + c.prefix + "l2" + c.suffix);
  EXPECT_EQ(m.paths[3], kBuildData + c.prefix + "col" + c.suffix);
  // Six variables and four intercepts make 10 names of 13 bytes, and the four paths take 4 * 260 =
  // 1040 bytes: 62 + 130 + 4 + 1040 = 1236.
  EXPECT_EQ(m.datastart, 62u + 13u * (2 + 2 + 1 + 1 + 4) + 4 + 1040);

  std::ifstream ref(kBuildData + "merge.ref");
  std::string tag;
  int counts[4] = {}, maxunit = 0;
  std::vector<std::string> unitids, rowids, colids, recunit;
  std::vector<int> unitrow, unitcol, unitsize;
  std::vector<double> unitvals, recval, rowdata, coldata;
  // Each line is a tag followed by its own fields. A branch must consume exactly those fields, or
  // the next read would take a value for a tag.
  while (ref >> tag) {
    std::string id;
    double a, b;
    int r, k, sz;
    if (tag == "counts") ref >> counts[0] >> counts[1] >> counts[2] >> counts[3];
    if (tag == "maxunitsize") ref >> maxunit;
    // The fields are ID, row index, column index, number of records and the two level-2 values;
    // the values go into one flat list, two per unit.
    if (tag == "unit" && ref >> id >> r >> k >> sz >> a >> b) {
      unitids.push_back(refid(id, c.numeric));
      unitrow.push_back(r);
      unitcol.push_back(k);
      unitsize.push_back(sz);
      unitvals.insert(unitvals.end(), {a, b});
    }
    if (tag == "rec" && ref >> id >> a >> b) {
      recunit.push_back(refid(id, c.numeric));
      recval.insert(recval.end(), {a, b});
    }
    if (tag == "row" && ref >> id >> a) {
      rowids.push_back(refid(id, c.numeric));
      rowdata.push_back(a);
    }
    if (tag == "col" && ref >> id >> a) {
      colids.push_back(refid(id, c.numeric));
      coldata.push_back(a);
    }
  }
  for (int l = 0; l < 4; ++l) EXPECT_EQ(m.N[l], counts[l]) << l;
  EXPECT_EQ(m.maxunit, maxunit);
  EXPECT_EQ(m.rowids, rowids);
  EXPECT_EQ(m.rowdata, rowdata);
  EXPECT_EQ(m.colids, colids);
  EXPECT_EQ(m.coldata, coldata);
  std::vector<std::string> gotids, gotrecunit;
  std::vector<int> gotrow, gotcol, gotsize;
  std::vector<double> gotvals, gotrec;
  double sums[2] = {0.0, 0.0};
  for (const auto& blk : m.blocks) {
    const size_t cnt = m.records(blk);
    gotids.push_back(blk.id);
    gotrow.push_back(blk.row);
    gotcol.push_back(blk.col);
    gotsize.push_back(static_cast<int>(cnt));
    gotvals.insert(gotvals.end(), blk.l2values.begin(), blk.l2values.end());
    gotrec.insert(gotrec.end(), blk.values.begin(), blk.values.end());
    // The ID is repeated for each record, so a record filed under the wrong unit shows even when
    // the list of values agrees.
    for (size_t r = 0; r < cnt; ++r) gotrecunit.push_back(blk.id);
    // The unit means are the means of the block's records.
    for (size_t k = 0; k < 2; ++k) {
      double s = 0.0;
      for (size_t r = 0; r < cnt; ++r) s += blk.values[r * 2 + k];
      EXPECT_NEAR(blk.means[k], s / static_cast<double>(cnt), 1e-12);
      // Totals are added up, not unit means, so the level-1 grand mean weights each unit by its
      // number of records.
      sums[k] += s;
    }
  }
  EXPECT_EQ(gotids, unitids);
  EXPECT_EQ(gotrow, unitrow);
  EXPECT_EQ(gotcol, unitcol);
  EXPECT_EQ(gotsize, unitsize);
  EXPECT_EQ(gotvals, unitvals);
  EXPECT_EQ(gotrecunit, recunit);
  EXPECT_EQ(gotrec, recval);
  // Grand means: level-1 over the records, the others over the units kept.
  auto mean = [](const std::vector<double>& v, size_t stride, size_t k) {
    double s = 0.0;
    // Walks one column of a flat table: with stride 2 and k = 1, six values give the entries 1, 3
    // and 5, divided by 3.
    for (size_t i = k; i < v.size(); i += stride) s += v[i];
    return s / static_cast<double>(v.size() / stride);
  };
  // Two level-1, two level-2, one row and one column mean; intercepts have none. The assertion
  // protects the indexing up to 5 below.
  ASSERT_EQ(m.means.size(), 6u);
  for (size_t k = 0; k < 2; ++k) EXPECT_NEAR(m.means[k], sums[k] / counts[0], 1e-12);
  for (size_t k = 0; k < 2; ++k) EXPECT_NEAR(m.means[2 + k], mean(unitvals, 2, k), 1e-12);
  EXPECT_NEAR(m.means[4], mean(rowdata, 1, 0), 1e-12);
  EXPECT_NEAR(m.means[5], mean(coldata, 1, 0), 1e-12);

  // The statistics file: base R's lines, then the four closing lines.
  const std::string sts = readall(veqzuk::kStsName);
  // There is one reference per ID form, so the statistics text must not depend on the file type.
  const std::string want = readall(kBuildData + (c.numeric ? "sts_num.ref" : "sts_char.ref"));
  ASSERT_GE(sts.size(), want.size());
  EXPECT_EQ(sts.substr(0, want.size()), want);
  // The search starts behind the reference text and stops at "Date:", because the date itself
  // changes from run to run.
  EXPECT_NE(sts.find("MDM template:  t.mdmt\nMDM file name: out.mdm\nDate:   ", want.size()), std::string::npos) << sts;
  EXPECT_EQ(veqzuk::buildstate.extramessages, 5);

  // The template the build leaves behind builds the same file and writes itself again.
  const std::string left = readall("creatmdm.mdmt");
  // Saved under another name because the second build writes creatmdm.mdmt again.
  writeall("again.mdmt", left);
  ASSERT_TRUE(build(c.name, "again.mdmt"));
  EXPECT_EQ(readall("out.mdm"), m.bytes);
  EXPECT_EQ(readall("creatmdm.mdmt"), left);
}

// The case name is separate from the kind because GoogleTest needs unique test names of letters,
// digits and underscores, and spss, for one, occurs as a kind twice.
INSTANTIATE_TEST_SUITE_P(
    EveryKind, VeqzukBuildKinds,
    testing::Values(KindCase{"ascii", "ascii", "", ".dat", false, ""}, KindCase{"spss", "spss", "", ".sav", false, ""},
                    KindCase{"stata", "stata", "", ".dta", false, ""}, KindCase{"sas", "sas", "", ".xpt", false, ""},
                    KindCase{"systat", "systat", "", ".sys", false, "$"},
                    KindCase{"stattransfer", "other", "", ".sav", false, "", "spss"},
                    KindCase{"spss_num", "spss", "num_", ".sav", true, ""},
                    KindCase{"stata_num", "stata", "num_", ".dta", true, ""},
                    KindCase{"sas_num", "sas", "num_", ".xpt", true, ""}),
    [](const testing::TestParamInfo<KindCase>& i) { return std::string(i.param.name); });

}  // namespace
