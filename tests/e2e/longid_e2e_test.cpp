// Every program that builds MDM files, from delimited text whose character unit IDs differ only
// in their last place: IDs of 12 places build, IDs of 13 places are refused (code 100) before
// any MDM file is written, since cut to 12 places they would make several units one. The same
// builds refuse a level-1 variable whose name holds '<', '>' or '&'.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "runprog.h"

namespace {

namespace fs = std::filesystem;
using e2e::writefile;

// A unit's ID of n places: blank-free, its number in the last three places.
std::string unitid(int n, int k) {
  char num[8];
  std::snprintf(num, sizeof num, "%03d", k);
  return std::string(static_cast<size_t>(n - 3), 'N') + num;
}

// A file of comma-separated text: the header line, then one line a row.
struct Csv {
  std::string name;
  std::vector<std::string> head;
  std::vector<std::vector<std::string>> rows;
  std::string text() const {
    std::string t;
    const auto line = [&](const std::vector<std::string>& f) {
      for (size_t i = 0; i < f.size(); ++i) t += (i ? "," : "") + f[i];
      t += "\n";
    };
    line(head);
    for (const auto& r : rows) line(r);
    return t;
  }
};

// Values that vary from row to row.
std::string value(int i) {
  char b[16];
  std::snprintf(b, sizeof b, "%.2f", ((i * 37) % 23) * 0.25 - 2.5);
  return b;
}

// Nested units of nlev levels (2 at the top, 2 below each unit, 4 level-1 records in each unit of
// level 2): file l<l>.csv holds the IDs id<nlev> .. id<l> of each unit of level l (the level-1
// file those of level 2 and up), then its values v<l>a, v<l>b; with indicators the level-1
// records also carry o1 .. o4, one of them 1.
std::vector<Csv> nested(int nlev, int n, bool indicators) {
  std::vector<Csv> files(static_cast<size_t>(nlev));
  int units = 1;  // units at the level being written
  for (int l = nlev; l >= 1; --l) {
    Csv& f = files[static_cast<size_t>(l - 1)];
    f.name = "l" + std::to_string(l) + ".csv";
    for (int m = nlev; m >= (l == 1 ? 2 : l); --m) f.head.push_back("id" + std::to_string(m));
    f.head.push_back("v" + std::to_string(l) + "a");
    f.head.push_back("v" + std::to_string(l) + "b");
    if (l == 1 && indicators)
      for (const char* o : {"o1", "o2", "o3", "o4"}) f.head.push_back(o);
    units = l == 1 ? units * 4 : units * 2;
    for (int u = 0; u < units; ++u) {
      // The IDs from the top level down; the unit's number at level m is u divided by the
      // units below it in one of them.
      std::vector<std::string> r;
      int below = l == 1 ? 4 : 1;
      for (int m = (l == 1 ? 2 : l); m <= nlev; ++m) {
        r.insert(r.begin(), unitid(n, u / below + 1));
        below *= 2;
      }
      r.push_back(value(u + 7 * l));
      r.push_back(value(3 * u + l));
      if (l == 1 && indicators)
        for (int o = 0; o < 4; ++o) r.push_back(o == u % 4 ? "1" : "0");
      f.rows.push_back(r);
    }
  }
  return files;
}

struct Program {
  const char* name;
  std::vector<Csv> files;
  std::string tmpl;  // the template after its first line and RAWDATTYPE
  std::vector<std::string> counts;  // what the build reports it read, file by file
};

std::string vars(const std::vector<std::string>& ids, const std::string& a, const std::string& b) {
  std::string t;
  for (const auto& i : ids) t += i + "\n";
  return t + a + "\n" + b + "\n";
}

std::string block(const std::string& name, const std::string& body) {
  return "*begin " + name + "\n" + body + "*end " + name + "\n";
}

// The builds of every program over units whose IDs have n places.
std::vector<Program> programs(int n) {
  std::vector<Program> p;
  const auto files = [](const std::vector<Csv>& f, const std::vector<std::string>& keys) {
    std::string t;
    for (size_t i = 0; i < f.size(); ++i) t += keys[i] + "fname:" + f[i].name + " /delim\n";
    return t;
  };
  {
    auto f = nested(2, n, false);
    p.push_back({"veq2", f,
                 files(f, {"l1", "l2"}) + "l1missing:n\nmdmname:x.mdm\n" +
                     block("l1vars", vars({"level2id:id2"}, "v1a", "v1b")) +
                     block("l2vars", vars({"level2id:id2"}, "v2a", "v2b")),
                 {" 8 level-1", " 2 level-2"}});
  }
  {
    auto f = nested(3, n, false);
    p.push_back({"veq3", f,
                 files(f, {"l1", "l2", "l3"}) + "l1missing:n\nmdmname:x.mdm\n" +
                     block("l1vars", vars({"level3id:id3", "level2id:id2"}, "v1a", "v1b")) +
                     block("l2vars", vars({"level3id:id3", "level2id:id2"}, "v2a", "v2b")) +
                     block("l3vars", vars({"level3id:id3"}, "v3a", "v3b")),
                 {" 16 level-1", " 4 level-2", " 2 level-3"}});
  }
  {
    auto f = nested(4, n, false);
    p.push_back({"veq4", f,
                 files(f, {"l1", "l2", "l3", "l4"}) + "l1missing:n\nmdmname:x.mdm\n" +
                     block("l1vars", vars({"level4id:id4", "level3id:id3", "level2id:id2"}, "v1a", "v1b")) +
                     block("l2vars", vars({"level4id:id4", "level3id:id3", "level2id:id2"}, "v2a", "v2b")) +
                     block("l3vars", vars({"level4id:id4", "level3id:id3"}, "v3a", "v3b")) +
                     block("l4vars", vars({"level4id:id4"}, "v4a", "v4b")),
                 {" 32 level-1", " 8 level-2", " 4 level-3", " 2 level-4"}});
  }
  {
    auto f = nested(2, n, true);
    p.push_back({"nokt", f,
                 files(f, {"l1", "l2"}) + "mdmname:x.mdm\n" +
                     block("l1vars", vars({"level2id:id2"}, "v1a", "v1b") + "o1\no2\no3\no4\n") +
                     block("l2vars", vars({"level2id:id2"}, "v2a", "v2b")) + block("indicvars", "o1\no2\no3\no4\n"),
                 {" 8 level-1", " 2 level-2"}});
  }
  {
    auto f = nested(3, n, true);
    p.push_back({"nokt2", f,
                 files(f, {"l1", "l2", "l3"}) + "mdmname:x.mdm\n" +
                     block("l1vars", vars({"level3id:id3", "level2id:id2"}, "v1a", "v1b") + "o1\no2\no3\no4\n") +
                     block("l2vars", vars({"level3id:id3", "level2id:id2"}, "v2a", "v2b")) +
                     block("l3vars", vars({"level3id:id3"}, "v3a", "v3b")) + block("indicvars", "o1\no2\no3\no4\n"),
                 {" 16 level-1", " 4 level-2", " 2 level-3"}});
  }
  // Cross-classified: 3 rows by 4 columns, two records in each cell, sorted by row; the columns
  // fall into 2 clusters (zuk3); the cells are the level-2 units of veqzuk.
  Csv l1{"l1.csv", {"rowid", "colid", "clusid", "score", "ses"}, {}};
  Csv rows{"row.csv", {"rowid", "w1", "w2"}, {}};
  Csv cols{"col.csv", {"colid", "clusid", "z1", "z2"}, {}};
  Csv clus{"clus.csv", {"clusid", "k1", "k2"}, {}};
  Csv vl1{"l1.csv", {"l2id", "score", "ses"}, {}};
  Csv vl2{"l2.csv", {"l2id", "rowid", "colid", "x2a", "x2b"}, {}};
  const auto clusof = [&](int c) { return unitid(n, c < 2 ? 1 : 2); };
  for (int r = 0; r < 3; ++r) {
    rows.rows.push_back({unitid(n, r + 1), value(r), value(5 * r + 1)});
    for (int c = 0; c < 4; ++c) {
      const int cell = 4 * r + c;
      vl2.rows.push_back({unitid(n, cell + 1), unitid(n, r + 1), unitid(n, c + 1), value(cell + 3), value(2 * cell)});
      for (int k = 0; k < 2; ++k) {
        l1.rows.push_back({unitid(n, r + 1), unitid(n, c + 1), clusof(c), value(2 * cell + k), value(cell + 5 * k)});
        vl1.rows.push_back({unitid(n, cell + 1), value(2 * cell + k), value(cell + 5 * k)});
      }
    }
  }
  for (int c = 0; c < 4; ++c) cols.rows.push_back({unitid(n, c + 1), clusof(c), value(c + 11), value(3 * c)});
  for (int k = 0; k < 2; ++k) clus.rows.push_back({unitid(n, k + 1), value(k + 2), value(4 * k + 1)});
  Csv zl1 = l1, zcols = cols;
  for (auto* f : {&zl1, &zcols}) {
    // zuk2 has no clusters.
    for (auto& r : f->rows) r.erase(r.begin() + (f == &zl1 ? 2 : 1));
    f->head.erase(f->head.begin() + (f == &zl1 ? 2 : 1));
  }
  p.push_back({"zuk2", {zl1, rows, zcols},
               files({zl1, rows, zcols}, {"l1", "row", "col"}) + "l1missing:n\ntimeofdeletion:now\nmdmname:x.mdm\n" +
                   block("l1vars", vars({"rowid:rowid", "colid:colid"}, "score", "ses")) +
                   block("rowvars", vars({"rowid:rowid"}, "w1", "w2")) +
                   block("colvars", vars({"colid:colid"}, "z1", "z2")),
               {" 24 level-1", " 3 row-level", " 4 column-level"}});
  p.push_back({"zuk3", {l1, rows, cols, clus},
               files({l1, rows, cols, clus}, {"l1", "row", "col", "clus"}) +
                   "l1missing:n\ntimeofdeletion:now\nmdmname:x.mdm\n" +
                   block("l1vars", vars({"rowid:rowid", "colid:colid", "clusid:clusid"}, "score", "ses")) +
                   block("rowvars", vars({"rowid:rowid"}, "w1", "w2")) +
                   block("colvars", vars({"colid:colid", "clusid:clusid"}, "z1", "z2")) +
                   block("clusvars", vars({"clusid:clusid"}, "k1", "k2")),
               {" 24 level-1", " 3 row", " 4 column", " 2 cluster"}});
  p.push_back({"veqzuk", {vl1, vl2, rows, zcols},
               files({vl1, vl2, rows, zcols}, {"l1", "l2", "row", "col"}) +
                   "l1missing:n\ntimeofdeletion:now\nmdmname:x.mdm\n" +
                   block("l1vars", vars({"level2id:l2id"}, "score", "ses")) +
                   block("l2vars", vars({"level2id:l2id", "rowid:rowid", "colid:colid"}, "x2a", "x2b")) +
                   block("rowvars", vars({"rowid:rowid"}, "w1", "w2")) +
                   block("colvars", vars({"colid:colid"}, "z1", "z2")),
               {" 24 level-1", " 12 level-2", " 3 row", " 4 column"}});
  return p;
}

// The program's raw files and its template written in w, and its build run there.
e2e::ProgResult buildin(const e2e::WorkDir& w, const Program& p) {
  for (const Csv& f : p.files) writefile(w.path(f.name), f.text());
  std::string upper = p.name;
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  writefile(w.path("t.mdmt"), "#" + upper + " MDM CREATION TEMPLATE\nrawdattype:other\n" + p.tmpl);
  e2e::ProgOptions o;
  o.cwd = w.dir;
  o.timeout = 30;
  return e2e::runprog({e2e::binpath(p.name), "-nowait", "-r", "t.mdmt"}, o);
}

TEST(LongIds, EveryBuildRefusesCharacterIdsOfMoreThanTwelvePlaces) {
  for (int n : {12, 13}) {
    for (const Program& p : programs(n)) {
      SCOPED_TRACE(std::string(p.name) + ", IDs of " + std::to_string(n) + " places");
      e2e::WorkDir w;
      const e2e::ProgResult r = buildin(w, p);
      const size_t refusal = r.out.find("Your ID variable is longer than 12 characters.\n");
      if (n <= 12) {
        EXPECT_EQ(r.exitcode, 0) << r.out;
        EXPECT_EQ(refusal, std::string::npos) << r.out;
        EXPECT_TRUE(fs::exists(w.path("x.mdm")));
        // Every unit is one of its own.
        for (const std::string& c : p.counts)
          EXPECT_NE(r.out.find(c + " records have been processed"), std::string::npos) << c;
      } else {
        EXPECT_EQ(r.exitcode, 100) << r.out;
        EXPECT_NE(refusal, std::string::npos) << r.out;
        EXPECT_FALSE(fs::exists(w.path("x.mdm")));
      }
    }
  }
}

// A chosen level-1 column whose header holds '<', '>' or '&' (A&B, <Z>, W<1 in turn): the build
// names it and ends with code 100 before any MDM file is written.
TEST(MarkupNames, EveryBuildRefusesAVariableNameHoldingMarkup) {
  const char* const bad[] = {"A&B", "<Z>", "W<1"};
  size_t k = 0;
  for (Program p : programs(12)) {
    const std::string name = bad[k++ % std::size(bad)];
    SCOPED_TRACE(std::string(p.name) + ", " + name);
    // The level-1 file's second value column: v1b, or ses in the cross-classified files.
    auto& head = p.files[0].head;
    auto at = std::find_if(head.begin(), head.end(), [](const std::string& h) { return h == "v1b" || h == "ses"; });
    ASSERT_NE(at, head.end());
    const std::string old = "\n" + *at + "\n";
    const size_t inblock = p.tmpl.find(old);
    ASSERT_NE(inblock, std::string::npos);
    p.tmpl.replace(inblock, old.size(), "\n" + name + "\n");
    *at = name;
    e2e::WorkDir w;
    const e2e::ProgResult r = buildin(w, p);
    EXPECT_EQ(r.exitcode, 100) << r.out;
    EXPECT_NE(r.out.find("Variable name " + name + " holds '<', '>' or '&', which no name may hold!\n"),
              std::string::npos)
        << r.out;
    EXPECT_FALSE(fs::exists(w.path("x.mdm")));
  }
}

}  // namespace
