// The build from every raw kind of the R fixture (tools/nokt/make_build_fixtures.R): counts, grand
// means, the occasion table, unit means and the indicator matrices equal base R's figures, every
// kind gives the same file, and the template the build writes repeats it byte for byte.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "noktbuild.h"

namespace {

using namespace nokttest;

// One raw-data format of the fixture, with what a template needs to name its files and the code
// the built file should record. The id is empty for ASCII, whose template carries formats in place
// of an ID name.
struct Kind {
  const char* name;
  const char* ext;
  const char* id;            // the ID variable as the file names it
  const char* typekey = "";  // Stat/Transfer type after the file name
  int code = 0;              // RawDataType
};

// The order matters: the tests below pick the SPSS entry as kKinds[1] and the one with a type key
// as kKinds[5]. That last entry reads the same .sav files as SPSS but by way of the type after the
// file name.
const Kind kKinds[] = {
    {"ascii", "dat", "", "", 2},        {"spss", "sav", "id", "", 6},   {"stata", "dta", "id", "", 8},
    {"sas", "xpt", "ID", "", 5},        {"systat", "sys", "id$", "", 3}, {"other", "sav", "id", " /spss", 9},
};

const char* const kL1Vars = "score\ntime\nxv\no1\no2\no3\no4\n";
const char* const kIndic = "*begin indicvars\no1\no2\no3\no4\n*end indicvars\n";

// Builds the text of a creation template for one kind. ASCII gets variable counts and formats and
// no level2id line; the others get the ID line in both variable lists. For the last kind the
// level-1 line becomes "l1fname:l1.sav /spss". The parameters let a test swap in other file names
// or another indicator list.
std::string maketemplate(const Kind& k, const std::string& l1 = "l1", const std::string& l2 = "l2",
                         const std::string& indic = kIndic) {
  const bool ascii = std::string(k.name) == "ascii";
  std::string t = std::string("#NOKT MDM CREATION TEMPLATE\nrawdattype:") + k.name + "\n";
  if (ascii) t += "numl1var:7\nnuml2var:2\nl1format:(A4,7F10.3)\nl2format:(A4,2F10.3)\n";
  t += "l1fname:" + l1 + "." + k.ext + k.typekey + "\nl2fname:" + l2 + "." + k.ext + k.typekey + "\nmdmname:out.mdm\n";
  const std::string id = ascii ? "" : std::string("level2id:") + k.id + "\n";
  t += "*begin l1vars\n" + id + kL1Vars + "*end l1vars\n";
  t += "*begin l2vars\n" + id + "w1\nw2\n*end l2vars\n";
  return t + indic;
}

// Puts the two fixture files of a kind into the test's temporary directory, where the template
// names them without a path.
void copykind(const TempCwd& w, const Kind& k) {
  w.copy({std::string("l1.") + k.ext, std::string("l2.") + k.ext});
}

// R's figures (expected.txt).
struct Expected {
  long N1 = 0, N2 = 0;
  int T = 0, maxnj = 0;
  std::vector<std::pair<double, double>> stats;  // level-1 then level-2 variables: mean, SD
  long complete = 0;
  std::vector<int> flags, nj;
  std::vector<double> occ;                        // T rows of n1 + 1
  std::string firstid, lastid;
  std::vector<double> first, last;
};

// Reads the expected figures line by line, choosing by the first word. A line with no known tag is
// taken as a variable's statistics, so a mistyped tag would end up in stats; the order of those
// lines fixes the indices the tests use.
Expected readexpected() {
  Expected e;
  std::istringstream in(readfile(kData + "expected.txt"));
  std::string line;
  // Reads to the end of the line and converts to the vector's own element type, so one lambda
  // serves the integer and the floating-point lists.
  auto numbers = [](std::istringstream& ls, auto& v) {
    double x;
    while (ls >> x) v.push_back(static_cast<typename std::decay_t<decltype(v)>::value_type>(x));
  };
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    std::string tag;
    ls >> tag;
    if (tag == "N") {
      ls >> e.N1 >> e.N2 >> e.T >> e.maxnj;
    } else if (tag == "complete") {
      ls >> e.complete;
    } else if (tag == "flags") {
      numbers(ls, e.flags);
    } else if (tag == "nj") {
      numbers(ls, e.nj);
    } else if (tag.rfind("occ", 0) == 0) {
      // Matches any tag that begins with "occ", so the rows of the table are appended one after
      // another into a single flat vector.
      numbers(ls, e.occ);
    } else if (tag == "first" || tag == "last") {
      std::string id;
      int n;
      // n is read just to step over it; the means that follow are taken to the end of the line.
      ls >> id >> n;
      (tag == "first" ? e.firstid : e.lastid) = id;
      numbers(ls, tag == "first" ? e.first : e.last);
    } else {
      std::string var;
      double m, s;
      ls >> var >> m >> s;
      e.stats.push_back({m, s});
    }
  }
  return e;
}

// Sample standard deviation of one column of row-wise data, with divisor n - 1, so it needs at
// least two rows. Stride 7 and column 3 take elements 3, 10, 17 and so on; the values 1, 2, 3 give
// 1.
double sdof(const std::vector<double>& v, size_t stride, size_t col) {
  double sum = 0, ss = 0;
  size_t n = 0;
  for (size_t i = col; i < v.size(); i += stride, ++n) sum += v[i];
  const double mean = sum / static_cast<double>(n);
  for (size_t i = col; i < v.size(); i += stride) ss += (v[i] - mean) * (v[i] - mean);
  return std::sqrt(ss / static_cast<double>(n - 1));
}

// The rows "NAME N MEAN SD MIN MAX" of the statistics file's tables.
std::vector<std::vector<double>> ststables(const std::string& text) {
  std::vector<std::vector<double>> rows;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    std::string name;
    double n, mean, s, lo, hi;
    // A line counts when a name and five numbers can be read from it, which passes over messages
    // and headings. The minimum and maximum are read to test the shape of the line but are not
    // kept.
    if ((ls >> name >> n >> mean >> s >> lo >> hi) && name != "VARIABLE") rows.push_back({n, mean, s});
  }
  return rows;
}

// Strips blanks from both ends; a string of blanks gives an empty one, where substr would
// otherwise be called with npos.
std::string trimmed(const std::string& s) {
  const size_t a = s.find_first_not_of(' ');
  return a == std::string::npos ? "" : s.substr(a, s.find_last_not_of(' ') - a + 1);
}

// Builds the fixture from each kind in a fresh directory, checks the resulting file against R's
// figures, and keeps its bytes for a comparison between the kinds at the end.
TEST(NoktBuild, EveryKindGivesRsCountsOccasionTableAndUnitMeans) {
  const Expected ex = readexpected();
  ASSERT_EQ(ex.T, 4);
  std::map<std::string, std::string> files;
  for (const Kind& k : kKinds) {
    SCOPED_TRACE(k.name);
    TempCwd w;
    copykind(w, k);
    writefile("t.mdmt", maketemplate(k));
    std::string out;
    ASSERT_EQ(buildfrom("t.mdmt", &out), -1) << out;
    EXPECT_EQ(nokt::buildstate.N1, ex.N1);
    EXPECT_EQ(nokt::buildstate.N2, ex.N2);
    EXPECT_NE(out.find("There are extra messages in NOKTMDM.STS"), std::string::npos) << out;
    const Mdm m = readmdm("out.mdm");
    ASSERT_TRUE(m.ok);
    EXPECT_EQ(m.magic, "SSNOKT");
    EXPECT_EQ(m.version, 7.01f);
    EXPECT_EQ(m.n1, 7);
    EXPECT_EQ(m.n2, 2);
    EXPECT_EQ(m.N1, ex.N1);
    EXPECT_EQ(m.N2, ex.N2);
    EXPECT_EQ(m.missingflag, 0);
    EXPECT_EQ(m.deletenow, 1);
    EXPECT_EQ(m.rawtype, k.code);
    EXPECT_EQ(m.T, ex.T);
    EXPECT_EQ(m.paths[0], std::string("l1.") + k.ext);
    EXPECT_EQ(m.l1names[0], "INTRCPT1    ");
    // Index 4 is the fourth variable of the file because the intercept takes index 0. Names are
    // stored in twelve characters, here right-aligned in the first eight.
    EXPECT_EQ(m.l1names[4], "      O1    ");
    EXPECT_EQ(m.l2names[2], "      W2    ");
    EXPECT_EQ(m.occnames, (std::vector<std::string>{"      O1    ", "      O2    ", "      O3    ", "      O4    "}));
    // The occasion table: flags and means over the complete persons.
    EXPECT_EQ(std::vector<int>(m.flags.begin(), m.flags.end()), ex.flags);
    ASSERT_EQ(m.occmeans.size(), ex.occ.size());
    for (size_t i = 0; i < ex.occ.size(); ++i) EXPECT_NEAR(m.occmeans[i], ex.occ[i], 1e-9) << i;
    // Grand means against R; SDs from the records the file holds.
    for (int v = 0; v < 7; ++v) EXPECT_NEAR(m.l1means[static_cast<size_t>(v)], ex.stats[static_cast<size_t>(v)].first, 1e-9);
    // The level-2 figures follow the seven level-1 variables in stats, hence the offset of 7.
    for (int v = 0; v < 2; ++v) EXPECT_NEAR(m.l2means[static_cast<size_t>(v)], ex.stats[7 + static_cast<size_t>(v)].first, 1e-9);
    std::vector<double> recs;
    std::vector<int> nj;
    for (const auto& b : m.blocks) {
      // The persons' records are joined into one array of seven columns per row, the layout sdof
      // expects.
      recs.insert(recs.end(), b.recs.begin(), b.recs.end());
      nj.push_back(b.nj);
      // The indicator matrix holds the indicator variables' columns of the records.
      for (int r = 0; r < b.nj; ++r)
        for (int t = 0; t < 4; ++t)
          EXPECT_EQ(b.ind[static_cast<size_t>(r * 4 + t)], b.recs[static_cast<size_t>(r * 7 + 3 + t)]);
    }
    for (int v = 0; v < 7; ++v) EXPECT_NEAR(sdof(recs, 7, static_cast<size_t>(v)), ex.stats[static_cast<size_t>(v)].second, 1e-9);
    EXPECT_NEAR(sdof(m.l2data, 2, 0), ex.stats[7].second, 1e-9);
    EXPECT_EQ(nj, ex.nj);
    EXPECT_EQ(trimmed(m.ids.front()), ex.firstid);
    EXPECT_EQ(trimmed(m.ids.back()), ex.lastid);
    for (int v = 0; v < 7; ++v) {
      EXPECT_NEAR(m.blocks.front().means[static_cast<size_t>(v)], ex.first[static_cast<size_t>(v)], 1e-9);
      EXPECT_NEAR(m.blocks.back().means[static_cast<size_t>(v)], ex.last[static_cast<size_t>(v)], 1e-9);
    }
    // The statistics file: the person the level-2 file lacks, then both tables as R has them.
    const std::string sts = readfile("NOKTMDM.STS");
    // Position 0 and not merely presence: the message must open the statistics file.
    EXPECT_EQ(sts.find(" Group          P00 not in level-2 file.\n"), 0u) << sts;
    const auto rows = ststables(sts);
    // Seven level-1 variables and two level-2 variables; the loop below relies on this split to
    // choose between N1 and N2.
    ASSERT_EQ(rows.size(), 9u);
    for (size_t i = 0; i < rows.size(); ++i) {
      EXPECT_EQ(rows[i][0], i < 7 ? ex.N1 : ex.N2) << i;
      // The tolerance is just above 0.005, the largest error that rounding to two decimals can
      // cause.
      EXPECT_NEAR(rows[i][1], ex.stats[i].first, 0.0051) << i;
      EXPECT_NEAR(rows[i][2], ex.stats[i].second, 0.0051) << i;
    }
    EXPECT_NE(sts.find("MDM template:  t.mdmt\nMDM file name: out.mdm\n"), std::string::npos);
    // Every kind gives the same file but where it names its inputs.
    std::string bytes = readfile("out.mdm");
    // The raw type and the input paths are the two places where the files may differ. They are
    // overwritten with as many zero bytes as they held, so everything after them keeps its
    // position.
    bytes.replace(m.rawtypeat, 4, 4, '\0');
    bytes.replace(m.pathsat, 4 + 2 * 260, 4 + 2 * 260, '\0');
    files[k.name] = bytes;
  }
  // The comparison waits until the loop has ended, when the ASCII bytes and the others are all in
  // the map.
  for (const auto& f : files) EXPECT_TRUE(f.second == files["ascii"]) << f.first << " differs from the ASCII build";
}

// Builds the same data twice, with character and with numeric IDs, and expects the files to agree
// in everything checked but the IDs and the sign of the raw type.
TEST(NoktBuild, NumericIdsAreStoredAsNumbersWithTheKindNegated) {
  TempCwd w;
  w.copy({"n1.sav", "n2.sav", "l1.sav", "l2.sav"});
  writefile("c.mdmt", maketemplate(kKinds[1]));
  ASSERT_EQ(buildfrom("c.mdmt"), -1);
  // Read before the second build, which writes to the same file name.
  const Mdm c = readmdm("out.mdm");
  writefile("n.mdmt", maketemplate(kKinds[1], "n1", "n2"));
  ASSERT_EQ(buildfrom("n.mdmt"), -1);
  const Mdm n = readmdm("out.mdm");
  ASSERT_TRUE(n.ok);
  // SPSS has code 6, and the minus sign marks the IDs as numeric.
  EXPECT_EQ(n.rawtype, -6);
  ASSERT_EQ(n.ids.size(), 23u);
  EXPECT_EQ(n.ids[0], "1");
  EXPECT_EQ(n.ids[8], "9");
  EXPECT_EQ(n.ids[9], "11");  // person 10 has no records
  EXPECT_EQ(n.occmeans, c.occmeans);
  EXPECT_EQ(n.l2data, c.l2data);
  ASSERT_EQ(n.blocks.size(), c.blocks.size());
  // Exact equality is right here: both builds read the same values, so no rounding difference is
  // expected.
  for (size_t j = 0; j < n.blocks.size(); ++j) EXPECT_EQ(n.blocks[j].recs, c.blocks[j].recs) << j;
  EXPECT_EQ(readfile("NOKTMDM.STS").find(" Group            0 not in level-2 file.\n"), 0u);
}

// A build writes its own template, creatmdm.mdmt; building from that must give the same bytes and
// the same template again. The input deliberately varies order, case and a leading blank in the
// indicator list, which the written template has to settle.
TEST(NoktBuild, WrittenTemplateRepeatsTheBuildByteForByte) {
  for (const Kind& k : kKinds) {
    SCOPED_TRACE(k.name);
    TempCwd w;
    copykind(w, k);
    // The indicator variables named out of their order in the file take the file's order.
    writefile("t.mdmt", maketemplate(k, "l1", "l2", "*begin indicvars\no3\n o1\no2\nO4\n*end indicvars\n"));
    ASSERT_EQ(buildfrom("t.mdmt"), -1);
    // Both files are read now because the second build replaces them.
    const std::string first = readfile("out.mdm");
    const std::string written = readfile("creatmdm.mdmt");
    writefile("again.mdmt", written);
    ASSERT_EQ(buildfrom("again.mdmt"), -1);
    EXPECT_TRUE(readfile("out.mdm") == first);
    EXPECT_EQ(readfile("creatmdm.mdmt"), written);
    // The input list began with o3, so O1 in first place shows that the file's order was used.
    EXPECT_EQ(readmdm("out.mdm").occnames[0], "      O1    ");
  }
  // What the writer puts down: lower-case keywords, the ID without blanks, stored names.
  TempCwd w;
  // The kind with a type key shows that the key after the file name survives into the written
  // template.
  copykind(w, kKinds[5]);
  writefile("t.mdmt", maketemplate(kKinds[5]));
  ASSERT_EQ(buildfrom("t.mdmt"), -1);
  EXPECT_EQ(readfile("creatmdm.mdmt"),
            "#NOKT MDM CREATION TEMPLATE\nrawdattype:other\nl1fname:l1.sav /spss\nl2fname:l2.sav /spss\n"
            "mdmname:out.mdm\n*begin l1vars\nlevel2id:ID\nSCORE\nTIME\nXV\nO1\nO2\nO3\nO4\n*end l1vars\n"
            "*begin l2vars\nlevel2id:ID\nW1\nW2\n*end l2vars\n*begin indicvars\n      O1    \n      O2    \n"
            "      O3    \n      O4    \n"
            "*end indicvars\n");
}

}  // namespace
