// The build from every raw kind of the R fixture (tools/nokt2/make_build_fixtures.R): counts,
// grand means of the three levels, the occasion table, the persons' records and the groups kept
// equal base R's figures, every kind gives the same file, and the template the build writes
// repeats it byte for byte. A record at no occasion, or a person's second record at one, is
// refused by its place in the level-1 file.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "n2build.h"

namespace {

using namespace nokt2test;

// One raw kind as its template and files need it. The ID names are empty for ASCII, whose format
// lines place the IDs by column. The built file must hold code as its raw type, negated when the
// IDs are numeric.
struct Kind {
  const char* name;
  const char* ext;
  const char* gid;           // the ID variables as the file names them
  const char* pid;
  const char* typekey = "";  // Stat/Transfer type after the file name
  int code = 0;              // RawDataType
};

// The tests pick rows by position: 0 is the text kind whose records can be edited, 1 the kind with
// numeric-ID files, 5 the one with a type key. New rows therefore belong at the end. The last row
// reads the same .sav files as spss.
const Kind kKinds[] = {
    {"ascii", "dat", "", "", "", 2},           {"spss", "sav", "gid", "pid", "", 6},
    {"stata", "dta", "gid", "pid", "", 8},     {"sas", "xpt", "GID", "PID", "", 5},
    {"systat", "sys", "gid$", "pid$", "", 3},  {"other", "sav", "gid", "pid", " /spss", 9},
};

// The order is that of the columns in a record: score is value 0 and o1 to o4 are values 3 to 6,
// which the index arithmetic of the tests relies on.
const char* const kL1Vars = "score\ntime\nxv\no1\no2\no3\no4\n";
const char* const kIndic = "*begin indicvars\no1\no2\no3\no4\n*end indicvars\n";

// stem gets the level's digit, while l3 replaces the whole level-3 stem: "n" with "u3" names n1,
// n2 and u3. Only ASCII gets variable counts and formats, and it goes without ID lines.
std::string maketemplate(const Kind& k, const std::string& stem = "l", const std::string& l3 = "") {
  const bool ascii = std::string(k.name) == "ascii";
  std::string t = std::string("#NOKT2 MDM CREATION TEMPLATE\nrawdattype:") + k.name + "\n";
  if (ascii)
    t += "numl1var:7\nnuml2var:2\nnuml3var:2\nl1format:(A3,A4,7F10.3)\nl2format:(A3,A4,2F10.3)\n"
         "l3format:(A3,2F10.3)\n";
  for (int l = 1; l <= 3; ++l) {
    const std::string file = l == 3 && !l3.empty() ? l3 : stem + std::to_string(l);
    t += "l" + std::to_string(l) + "fname:" + file + "." + k.ext + k.typekey + "\n";
  }
  t += "mdmname:out.mdm\n";
  // The line break is part of g and p, so an empty ID line vanishes instead of leaving a blank
  // line in the block. Level 3 takes g alone, as its records belong to no person.
  const std::string g = ascii ? "" : std::string("level3id:") + k.gid + "\n";
  const std::string p = ascii ? "" : std::string("level2id:") + k.pid + "\n";
  t += "*begin l1vars\n" + g + p + kL1Vars + "*end l1vars\n";
  t += "*begin l2vars\n" + g + p + "w1\nw2\n*end l2vars\n";
  t += "*begin l3vars\n" + g + "z1\nz2\n*end l3vars\n";
  return t + kIndic;
}

void copykind(const TempCwd& w, const Kind& k) {
  for (int l = 1; l <= 3; ++l) w.copy({"l" + std::to_string(l) + "." + k.ext});
}

// R's figures (expected.txt).
struct Expected {
  long N1 = 0, N2 = 0, N3 = 0;
  int T = 0, maxnj = 0;
  std::vector<std::pair<double, double>> stats;  // levels 1, 2, 3: mean, SD
  long complete = 0;
  std::vector<int> flags, nj;
  std::vector<double> occ;  // T rows of n1 + 1
  std::vector<std::string> groups, persons;
};

// The first word of a line decides where its values go. Lines starting with occ all append to one
// array, so they must stand in the file in occasion order.
Expected readexpected() {
  Expected e;
  std::istringstream in(readfile(kData + "expected.txt"));
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    std::string tag;
    ls >> tag;
    double x;
    std::string s;
    if (tag == "N") {
      ls >> e.N1 >> e.N2 >> e.N3 >> e.T >> e.maxnj;
    } else if (tag == "complete") {
      ls >> e.complete;
    } else if (tag == "flags") {
      while (ls >> x) e.flags.push_back(static_cast<int>(x));
    } else if (tag == "nj") {
      while (ls >> x) e.nj.push_back(static_cast<int>(x));
    } else if (tag.rfind("occ", 0) == 0) {
      while (ls >> x) e.occ.push_back(x);
    } else if (tag == "groups") {
      while (ls >> s) e.groups.push_back(s);
    } else if (tag == "persons") {
      while (ls >> s) e.persons.push_back(s);
    } else {
      // Any other first word means a variable's statistics. Neither that word nor the variable's
      // name is kept, so a figure is known by position alone: level 1 at 0 to 6, level 2 from 7,
      // level 3 from 9.
      std::string var;
      double m, sd;
      ls >> var >> m >> sd;
      e.stats.push_back({m, sd});
    }
  }
  return e;
}

// Standard deviation with divisor n - 1, like R's sd, of one column in rows laid end to end. For
// {1, 10, 3, 20}, stride 2 and col 0 it takes 1 and 3: mean 2, squares 2, result sqrt(2 / 1). It
// needs at least two rows.
double sdof(const std::vector<double>& v, size_t stride, size_t col) {
  double sum = 0, ss = 0;
  size_t n = 0;
  for (size_t i = col; i < v.size(); i += stride, ++n) sum += v[i];
  const double mean = sum / static_cast<double>(n);
  for (size_t i = col; i < v.size(); i += stride) ss += (v[i] - mean) * (v[i] - mean);
  return std::sqrt(ss / static_cast<double>(n - 1));
}

// An all-blank ID gives an empty string; without that test substr would throw, since its start
// would be npos.
std::string trimmed(const std::string& s) {
  const size_t a = s.find_first_not_of(' ');
  return a == std::string::npos ? "" : s.substr(a, s.find_last_not_of(' ') - a + 1);
}

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

TEST(Nokt2Build, EveryKindGivesRsCountsMeansOccasionTableAndGroups) {
  const Expected ex = readexpected();
  // The fixed 4, 7 and 9 used as widths and offsets below depend on these two, so a fixture of
  // another shape stops here.
  ASSERT_EQ(ex.T, 4);
  ASSERT_EQ(ex.stats.size(), 11u);
  std::map<std::string, std::string> files;
  for (const Kind& k : kKinds) {
    SCOPED_TRACE(k.name);
    TempCwd w;
    copykind(w, k);
    writefile("t.mdmt", maketemplate(k));
    std::string out;
    ASSERT_EQ(buildfrom("t.mdmt", &out), -1) << out;
    EXPECT_EQ(nokt2::buildstate.N1, ex.N1);
    EXPECT_EQ(nokt2::buildstate.N2, ex.N2);
    EXPECT_EQ(nokt2::buildstate.N3, ex.N3);
    EXPECT_NE(out.find("There are extra messages in NOKT2MDM.STS"), std::string::npos) << out;
    const Mdm m = readmdm("out.mdm");
    ASSERT_TRUE(m.ok);
    EXPECT_EQ(m.magic, "SSNOK2");
    EXPECT_EQ(m.version, 7.01f);
    EXPECT_EQ(m.n1, 7);
    EXPECT_EQ(m.n2, 2);
    EXPECT_EQ(m.n3, 2);
    EXPECT_EQ(m.N1, ex.N1);
    EXPECT_EQ(m.N2, ex.N2);
    EXPECT_EQ(m.N3, ex.N3);
    EXPECT_EQ(m.missingflag, 0);
    EXPECT_EQ(m.deletenow, 1);
    EXPECT_EQ(m.rawtype, k.code);
    EXPECT_EQ(m.T, ex.T);
    EXPECT_EQ(m.paths[2], std::string("l3.") + k.ext);
    // Stored names are 12 wide: the name right-aligned in 8, then four blanks. Index 0 is the
    // intercept, so Z2 is at 2.
    EXPECT_EQ(m.l3names[0], "INTRCPT3    ");
    EXPECT_EQ(m.l3names[2], "      Z2    ");
    EXPECT_EQ(m.occnames, (std::vector<std::string>{"      O1    ", "      O2    ", "      O3    ", "      O4    "}));
    // The occasion table over the complete persons.
    EXPECT_EQ(std::vector<int>(m.flags.begin(), m.flags.end()), ex.flags);
    ASSERT_EQ(m.occmeans.size(), ex.occ.size());
    for (size_t i = 0; i < ex.occ.size(); ++i) EXPECT_NEAR(m.occmeans[i], ex.occ[i], 1e-9) << i;
    // Grand means of the three levels against R: the persons of the group the level-3 file lacks
    // are in none of them.
    for (size_t v = 0; v < 7; ++v) EXPECT_NEAR(m.l1means[v], ex.stats[v].first, 1e-9) << v;
    for (size_t v = 0; v < 2; ++v) EXPECT_NEAR(m.l2means[v], ex.stats[7 + v].first, 1e-9) << v;
    for (size_t v = 0; v < 2; ++v) EXPECT_NEAR(m.l3means[v], ex.stats[9 + v].first, 1e-9) << v;
    std::vector<double> recs, l2;
    std::vector<int> nj;
    std::vector<std::string> persons;
    for (const auto& b : m.blocks) {
      recs.insert(recs.end(), b.recs.begin(), b.recs.end());
      l2.insert(l2.end(), b.l2.begin(), b.l2.end());
      nj.push_back(b.nj);
      persons.push_back(trimmed(b.pid));
      // With four indicators and seven values to a record, the pair for record 1, occasion 2 is
      // ind[6] and recs[1 * 7 + 3 + 2] = recs[12].
      for (int r = 0; r < b.nj; ++r)
        for (int t = 0; t < 4; ++t) EXPECT_EQ(b.ind[static_cast<size_t>(r * 4 + t)], b.recs[static_cast<size_t>(r * 7 + 3 + t)]);
      for (size_t v = 0; v < 7; ++v) {
        double s = 0;
        for (int r = 0; r < b.nj; ++r) s += b.recs[static_cast<size_t>(r) * 7 + v];
        EXPECT_NEAR(b.means[v], s / b.nj, 1e-12);
      }
    }
    for (size_t v = 0; v < 7; ++v) EXPECT_NEAR(sdof(recs, 7, v), ex.stats[v].second, 1e-9) << v;
    EXPECT_NEAR(sdof(l2, 2, 0), ex.stats[7].second, 1e-9);
    EXPECT_NEAR(sdof(m.l3data, 2, 0), ex.stats[9].second, 1e-9);
    EXPECT_EQ(nj, ex.nj);
    EXPECT_EQ(persons, ex.persons);
    std::vector<std::string> groups;
    for (const auto& g : m.gids) groups.push_back(trimmed(g));
    EXPECT_EQ(groups, ex.groups);
    // The statistics file: one line for the run of persons of the unknown group, three tables.
    const std::string sts = readfile("NOKT2MDM.STS");
    EXPECT_EQ(sts.find("Group          G03 not in level-3 file.\n"), 0u) << sts;
    EXPECT_EQ(count(sts, "not in level-3 file"), 1u);
    for (int l = 1; l <= 3; ++l) EXPECT_NE(sts.find("LEVEL-" + std::to_string(l) + " DESCRIPTIVE STATISTICS"), std::string::npos);
    // Every kind gives the same file but where it names its inputs.
    std::string bytes = readfile("out.mdm");
    // Both replacements keep the length, so the offsets behind them still hold.
    bytes.replace(42, 4, 4, '\0');
    // 50 + 16 + 256 + 234 = 556, and 784 bytes are blanked from there. Whatever changes the size
    // of the part before the paths moves this offset.
    const size_t pathsat = 50 + 2 * 8 + 8 * 4 * 8 + 13 * (8 + 3 + 3 + 4);
    bytes.replace(pathsat, 4 + 3 * 260, 4 + 3 * 260, '\0');
    files[k.name] = bytes;
  }
  // EXPECT_TRUE on the comparison keeps two whole binary files out of the failure text; the kind's
  // name is enough.
  for (const auto& f : files) EXPECT_TRUE(f.second == files["ascii"]) << f.first << " differs from the ASCII build";
}

TEST(Nokt2Build, NumericIdsAreStoredAsNumbersWithTheKindNegated) {
  TempCwd w;
  w.copy({"n1.sav", "n2.sav", "n3.sav", "l1.sav", "l2.sav", "l3.sav"});
  writefile("c.mdmt", maketemplate(kKinds[1]));
  ASSERT_EQ(buildfrom("c.mdmt"), -1);
  // This has to be read before the second build, which writes the same out.mdm.
  const Mdm c = readmdm("out.mdm");
  writefile("n.mdmt", maketemplate(kKinds[1], "n"));
  ASSERT_EQ(buildfrom("n.mdmt"), -1);
  const Mdm n = readmdm("out.mdm");
  ASSERT_TRUE(n.ok);
  EXPECT_EQ(n.rawtype, -6);
  EXPECT_EQ(n.gids, (std::vector<std::string>{"1", "2", "4", "6", "7"}));
  EXPECT_EQ(n.blocks.front().gid, "1");
  EXPECT_EQ(n.blocks.front().pid, "11");
  // Exact equality fits here, unlike the comparison with R: both builds do the same arithmetic on
  // the same values, and only the IDs differ.
  EXPECT_EQ(n.occmeans, c.occmeans);
  EXPECT_EQ(n.l3data, c.l3data);
  ASSERT_EQ(n.blocks.size(), c.blocks.size());
  for (size_t j = 0; j < n.blocks.size(); ++j) {
    EXPECT_EQ(n.blocks[j].recs, c.blocks[j].recs) << j;
    EXPECT_EQ(n.blocks[j].l2, c.blocks[j].l2) << j;
  }
  // Position 0 also shows that the second build began the statistics file anew, since the first
  // build's opens with the line on G03.
  EXPECT_EQ(readfile("NOKT2MDM.STS").find("Group            3 not in level-3 file.\n"), 0u);
}

TEST(Nokt2Build, UnsortedNumericGroupIdsAreRefused) {
  TempCwd w;
  w.copy({"n1.sav", "n2.sav", "u3.sav"});
  writefile("u.mdmt", maketemplate(kKinds[1], "n", "u3"));
  std::string out;
  EXPECT_EQ(buildfrom("u.mdmt", &out), 100);
  EXPECT_NE(out.find("The level-3 file is not sorted!\n"), std::string::npos) << out;
  // The message must reach the statistics file as well as the output, and no out.mdm may stay
  // behind.
  EXPECT_NE(readfile("NOKT2MDM.STS").find("The level-3 file is not sorted!\n"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists("out.mdm"));
}

TEST(Nokt2Build, RecordsAtNoOccasionOrAtAnOccasionTakenAreRefusedByName) {
  // Line 2 is the second record of G01's P011, at O3; its first is at O1.
  std::vector<std::string> l1;
  {
    std::istringstream in(readfile(kData + "l1.dat"));
    for (std::string line; std::getline(in, line);) l1.push_back(line);
  }
  // Edits a copy of the lines, so the cases do not affect each other. Seven ID characters stand
  // before fields of ten: field 5, O3, starts at 7 + 50 = 57. A text must be ten characters wide,
  // or the fields after it shift.
  const auto withfields = [&](std::initializer_list<std::pair<int, const char*>> fields) {
    std::vector<std::string> v = l1;
    for (const auto& [f, text] : fields) v[1].replace(static_cast<size_t>(7 + 10 * f), 10, text);
    std::string s;
    for (const auto& line : v) s += line + "\n";
    return s;
  };
  // Clearing O3 leaves record 2 without an occasion. Setting O1 as well makes it collide with
  // record 1, and the message must then name both records.
  const struct {
    const char* what;
    std::string l1text;
    const char* says;
  } cases[] = {
      {"no occasion", withfields({{5, "     0.000"}}), "l1.dat, record 2: the record is marked for no occasion"},
      {"an occasion taken", withfields({{3, "     1.000"}, {5, "     0.000"}}),
       "l1.dat, record 2, field O1: the person has a record at this occasion already (record 1)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempCwd w;
    copykind(w, kKinds[0]);
    writefile("l1.dat", c.l1text);
    writefile("t.mdmt", maketemplate(kKinds[0]));
    std::string out;
    EXPECT_EQ(buildfrom("t.mdmt", &out), 7);
    EXPECT_NE(out.find(c.says), std::string::npos) << out;
    EXPECT_FALSE(std::filesystem::exists("out.mdm"));
  }
}

TEST(Nokt2Build, WrittenTemplateRepeatsTheBuildByteForByte) {
  for (const Kind& k : kKinds) {
    SCOPED_TRACE(k.name);
    TempCwd w;
    copykind(w, k);
    writefile("t.mdmt", maketemplate(k));
    ASSERT_EQ(buildfrom("t.mdmt"), -1);
    const std::string first = readfile("out.mdm");
    // Both files are held in memory before the second build writes them again.
    const std::string written = readfile("creatmdm.mdmt");
    writefile("again.mdmt", written);
    ASSERT_EQ(buildfrom("again.mdmt"), -1);
    EXPECT_TRUE(readfile("out.mdm") == first);
    // The writer's output must be a fixed point: a template it wrote comes out unchanged from its
    // own build.
    EXPECT_EQ(readfile("creatmdm.mdmt"), written);
  }
  // What the writer puts down: lower-case keywords, the IDs without blanks, stored names.
  TempCwd w;
  // This kind shows what the other rows cannot: the type key goes back into the template, although
  // the MDM file stores the path without it.
  copykind(w, kKinds[5]);
  writefile("t.mdmt", maketemplate(kKinds[5]));
  ASSERT_EQ(buildfrom("t.mdmt"), -1);
  EXPECT_EQ(readfile("creatmdm.mdmt"),
            "#NOKT2 MDM CREATION TEMPLATE\nrawdattype:other\nl1fname:l1.sav /spss\nl2fname:l2.sav /spss\n"
            "l3fname:l3.sav /spss\nmdmname:out.mdm\n*begin l1vars\nlevel3id:GID\nlevel2id:PID\nSCORE\nTIME\nXV\n"
            "O1\nO2\nO3\nO4\n*end l1vars\n*begin l2vars\nlevel3id:GID\nlevel2id:PID\nW1\nW2\n*end l2vars\n"
            "*begin l3vars\nlevel3id:GID\nZ1\nZ2\n*end l3vars\n*begin indicvars\n      O1    \n      O2    \n"
            "      O3    \n      O4    \n*end indicvars\n");
}

}  // namespace
