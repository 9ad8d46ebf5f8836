// The MDM kit: the creation-template core (counts, codes, kinds, level keywords of any number of
// raw files, ID lines, the missing-value block read and written), the header and unit-block
// pieces for two to four ID levels (written, read back, and damaged files refused), and the build
// steps of a unit's level-1 records.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "common/base/programs.h"
#include "common/io/binio.h"
#include "common/mdm/buildkit.h"
#include "common/mdm/mdmfile.h"
#include "common/mdm/mdmtemplate.h"
#include "common/mdm/templatekeys.h"
#include "common/rawdata/rawfile.h"
#include "common/rawdata/rawreaders.h"
#include "common/run/fatal.h"
#include "common/run/runinit.h"

namespace {

using namespace veq;

// The exit code fn ends the run with, or -1 when it returns.
template <class F>
int exitcode(F fn) {
  try {
    fn();
  } catch (const FatalExit& e) {
    return e.code;
  }
  return -1;
}

// The ID keyword of a three-level build.
const TemplateKeyword& idkey(TplKey k) { return templatekey(templatekeys(ProgramId::veq3), k); }

// A scratch file holding text, removed with the object.
struct TextFile {
  std::string path;
  explicit TextFile(const std::string& text) {
    char name[] = "/tmp/mdmkitXXXXXX";
    const int fd = mkstemp(name);
    path = name;
    FILE* fp = fdopen(fd, "w");
    std::fputs(text.c_str(), fp);
    std::fclose(fp);
  }
  ~TextFile() { std::remove(path.c_str()); }
};

std::string filetext(FILE* fp) {
  std::rewind(fp);
  std::string s;
  int c;
  while ((c = std::fgetc(fp)) != EOF) s.push_back(static_cast<char>(c));
  return s;
}

// ---- template core ----

TEST(TemplateCore, CountsAndCodes) {
  struct Case {
    const char* text;
    int count;  // -1: refused
  } cases[] = {{"3", 3}, {"0", 0}, {"1000000", 1000000}, {"12  ", 12}, {"1000001", -1}, {"-1", -1}, {"", -1},
               {"3x", -1}, {"3 4", -1}};
  for (const auto& c : cases) {
    int got = -2;
    const int code = exitcode([&] { got = parsecount(c.text); });
    if (c.count < 0) EXPECT_EQ(code, kExitMessage) << c.text;
    else EXPECT_EQ(got, c.count) << c.text;
  }
  struct CodeCase {
    const char* text;
    bool ok;
    double value;
  } codes[] = {{"-99", true, -99.0}, {" 9.5\t", true, 9.5}, {"1e3", true, 1000.0}, {"", false, 0}, {"9,5", false, 0},
               {"abc", false, 0}};
  for (const auto& c : codes) {
    double got = 0;
    const int code = exitcode([&] { got = parsecode(c.text); });
    if (c.ok) EXPECT_EQ(got, c.value) << c.text;
    else EXPECT_EQ(code, kExitMessage) << c.text;
  }
}

TEST(TemplateCore, KindKeywordsReadAndWritten) {
  struct Case {
    const char* text;
    int kind;
  } cases[] = {{"ascii", kRawAscii}, {"SYSTAT", kRawSystat}, {"sas", kRawSas},     {"Spss", kRawSpss},
               {"stata", kRawStata}, {"stat", kRawStata},    {"other", kRawOther}};
  for (const auto& c : cases) {
    EXPECT_EQ(parserawkind(c.text), c.kind) << c.text;
    // What the writer says, the reader takes back.
    EXPECT_EQ(parserawkind(rawkindword(c.kind)), c.kind);
  }
  EXPECT_EQ(exitcode([] { parserawkind("excel"); }), kExitMessage);
  EXPECT_EQ(exitcode([] { parserawkind(" ascii"); }), kExitMessage);
}

TEST(TemplateCore, FileKeywordsOfAnyNumberOfFiles) {
  const auto four = templatekeys(ProgramId::veq4);
  const auto spatial = templatekeys(ProgramId::veq2);
  const auto crossed = templatekeys(ProgramId::zuk3);
  struct Case {
    std::span<const TemplateKeyword> table;
    const char* line;
    TplKey key;
    int file;
    const char* value;
  } cases[] = {
      {four, "numl4var:7", TplKey::count, 3, "7"},
      {four, "L3FORMAT:(a8,f4.0)", TplKey::format, 2, "(a8,f4.0)"},
      {four, "l4fname:school.dat", TplKey::fname, 3, "school.dat"},
      {four, "*begin l4vars", TplKey::begin, 3, ""},
      {four, "*END L2VARS", TplKey::end, 1, ""},
      {four, "numl5var:1", TplKey::none, -1, ""},
      {four, "rowfname:r.dat", TplKey::none, -1, ""},
      {spatial, "numspatcorrvar:4", TplKey::count, 2, "4"},
      {spatial, "spatcorrfname:nb.dat", TplKey::fname, 2, "nb.dat"},
      {spatial, "*BEGIN SPATCORRVARS", TplKey::begin, 2, ""},
      {spatial, "level3id:x", TplKey::none, -1, ""},
      {crossed, "NumClusVar:2", TplKey::count, 3, "2"},
      {crossed, "colfname: c.dat", TplKey::fname, 2, " c.dat"},
      {crossed, "clusid:K", TplKey::clusid, -1, "K"},
      {crossed, "forcefull:y", TplKey::forcefull, -1, "y"},
  };
  for (const auto& c : cases) {
    const TemplateKeyword* e = matchtemplatekey(c.line, c.table);
    EXPECT_EQ(e ? e->key : TplKey::none, c.key) << c.line;
    if (!e) continue;
    EXPECT_EQ(e->file, c.file) << c.line;
    EXPECT_EQ(templatekeyvalue(c.line, *e), c.value) << c.line;
  }
  EXPECT_STREQ(templatekey(four, TplKey::end, 3).word, "*END L4VARS");
  EXPECT_STREQ(templatekey(spatial, TplKey::end, 2).word, "*END SPATCORRVARS");
  EXPECT_EQ(templateblockname(templatekey(crossed, TplKey::begin, 1)), "ROWVARS");
  EXPECT_EQ(templatefileword(templatekey(crossed, TplKey::begin, 3)), "CLUS");
}

// Every program's table: each raw file has its five keywords, no word begins another (so the
// order of reading does not matter), and what a writer writes its reader takes back.
TEST(TemplateCore, EveryProgramsTableIsWholeAndUnambiguous) {
  for (const ProgramSpec& p : programspecs()) {
    const auto table = templatekeys(p.id);
    ASSERT_FALSE(table.empty()) << p.name;
    int files = 0;
    for (const TemplateKeyword& e : table) files = std::max(files, e.file + 1);
    EXPECT_GE(files, p.levels) << p.name;
    for (int f = 0; f < files; ++f)
      for (TplKey k : {TplKey::fname, TplKey::count, TplKey::format, TplKey::begin, TplKey::end})
        EXPECT_NE(findtemplatekey(table, k, f), nullptr) << p.name << " file " << f;
    for (const TemplateKeyword& e : table) {
      EXPECT_EQ(e.n, static_cast<int>(std::string(e.word).size())) << e.word;
      for (const TemplateKeyword& o : table)
        if (&o != &e) EXPECT_NE(std::string(o.word).rfind(e.word, 0), 0u) << p.name << ": " << e.word << " begins " << o.word;
      const TemplateKeyword* back = matchtemplatekey(templatekeyline(e, "x"), table);
      EXPECT_EQ(back, &e) << e.word;
    }
  }
}

TEST(TemplateCore, MissingValueBlockReadAndWrittenBack) {
  struct Case {
    const char* line;
    const char* rest;  // the lines after it
    int code;          // -1: read
    std::vector<double> codes;
    int onecode;
  } cases[] = {
      {"l1missing:y/same", "-99\n", -1, {-99, -99, -99}, 1},
      {"L1MISSING:Y/different", "1\n2\n3\n", -1, {1, 2, 3}, 0},
      {"l1missing:y/different", "1\n2\n", kExitMessage, {}, 0},
      {"l1missing:y", "", kExitMessage, {}, 0},
      {"l1missing:y/often", "1\n", kExitMessage, {}, 0},
      {"l1missing:y/same", "x\n", kExitMessage, {}, 0},
  };
  for (const auto& c : cases) {
    TextFile f(c.rest);
    TemplateFile tf(f.path, 100);
    MdmCreateSettings cs;
    cs.rawkind = kRawAscii;
    cs.raw[0].nvars = 3;
    const int code = exitcode([&] { readl1missing(tf, c.line, true, cs); });
    EXPECT_EQ(code, c.code) << c.line;
    if (code != -1) continue;
    EXPECT_EQ(cs.missingflag, 1);
    EXPECT_EQ(cs.l1misscodes, c.codes) << c.line;
    EXPECT_EQ(cs.onemisscode, c.onecode) << c.line;
    FILE* out = std::tmpfile();
    writetemplateline(out, templatekey(templatekeys(ProgramId::veq2), TplKey::l1missing),
                      l1missingvalue(cs, cs.onemisscode, 3));
    EXPECT_EQ(filetext(out), c.onecode ? "l1missing:y/SAME\n-99.000000\n"
                                       : "l1missing:y/DIFFERENT\n1.000000\n2.000000\n3.000000\n");
    std::fclose(out);
  }
  // No level-1 count yet: the codes cannot be counted.
  TextFile f("1\n");
  TemplateFile tf(f.path, 100);
  MdmCreateSettings cs;
  cs.rawkind = kRawAscii;
  EXPECT_EQ(exitcode([&] { readl1missing(tf, "l1missing:y/same", false, cs); }), kExitMessage);
  // Other kinds carry their own missing values: no codes follow.
  cs.rawkind = kRawSpss;
  EXPECT_EQ(exitcode([&] { readl1missing(tf, "l1missing:y", false, cs); }), -1);
  EXPECT_EQ(cs.missingflag, 1);
}

TEST(TemplateCore, IdLinesOfAVariableBlock) {
  auto dictionary = [] {
    resetcreatesettings();
    RawFileState& rf = createsettings.raw[0];
    rf.vars = {{"SCHOOL", 1}, {"", 1}, {"CLASS", 1}, {"NAME", 2}, {"SES", 1}};
    createsettings.rawkind = kRawSpss;
    return &rf;
  };
  struct Case {
    const char* name;
    const char* first;
    const char* second;  // nullptr: one ID
    int code;            // -1: accepted
  } cases[] = {
      {"two numeric IDs", "level3id:school", "level2id:CLASS", -1},
      {"ID not first", "ses", nullptr, kExitMessage},
      {"unknown ID", "level3id:pupil", nullptr, kExitMessage},
      // The nameless continuation slot of a long string is no variable.
      {"empty name", "level3id:", nullptr, kExitMessage},
      {"numeric and character", "level3id:school", "level2id:name", kExitMessage},
      {"one variable twice", "level3id:school", "level2id:school", kExitMessage},
  };
  for (const auto& c : cases) {
    RawFileState* rf = dictionary();
    const int code = exitcode([&] {
      rf->idindex = readtemplateid(c.first, idkey(TplKey::level3id), *rf, kSelId, true, true);
      if (c.second) rf->id2index = readtemplateid(c.second, idkey(TplKey::level2id), *rf, -2, false, true);
    });
    EXPECT_EQ(code, c.code) << c.name;
    if (code != -1) continue;
    EXPECT_EQ(rf->idindex, 0);
    EXPECT_EQ(rf->id2index, 2);
    EXPECT_EQ(rf->vars[0].select, kSelId);
    EXPECT_EQ(rf->vars[2].select, -2);
    EXPECT_EQ(createsettings.numericids, 1);
  }
  // A lenient reading: the ID decides the kind, a character ID included.
  RawFileState* rf = dictionary();
  EXPECT_EQ(readtemplateid("level2id:  name", idkey(TplKey::level2id), *rf, kSelId, true, false), 3);
  EXPECT_EQ(createsettings.numericids, 0);
  resetcreatesettings();
}

TEST(TemplateCore, BlockNamesAndIdsWritten) {
  MdmCreateSettings cs;
  RawFileState rf;
  rf.vars = {{"  SCHOOL", 1}, {"SES", 1, 0, 1}, {"MATH", 1, 0, 1}, {"AGE", 1}};
  rf.sellist = {2, 1};
  const std::vector<VarName13> names = {makename("INTRCPT1"), makename("ses"), makename("math")};
  struct Case {
    int kind;
    bool bysellist;
    const char* text;
  } cases[] = {
      {kRawSpss, false, "level3id:SCHOOL\nSES\nMATH\n"},
      {kRawSystat, true, "level3id:SCHOOL\nMATH\nSES\n"},
  };
  for (const auto& c : cases) {
    cs.rawkind = c.kind;
    FILE* out = std::tmpfile();
    writetemplateid(out, idkey(TplKey::level3id), rf, 0);
    writeblocknames(out, cs, rf, names, 1, c.bysellist);
    EXPECT_EQ(filetext(out), c.text);
    std::fclose(out);
  }
  cs.rawkind = kRawAscii;
  rf.nvars = 3;  // a name the block left out is written blank
  FILE* out = std::tmpfile();
  writeblocknames(out, cs, rf, names, 1, false);
  EXPECT_EQ(filetext(out), "     SES    \n    MATH    \n            \n");
  std::fclose(out);
}

// ---- header and unit blocks ----

// The name lists, doubles and IDs written with the kit and read back through the kit.
TEST(MdmFileKit, NameListsDoublesAndIdsRoundTrip) {
  {
    const std::vector<VarName13> names = {makename("OTHER"), makename("SES")};
    FILE* fp = std::tmpfile();
    writemdmnames(fp, names, 3, "INTRCPT2", true);
    writemdmnames(fp, names, 3, "INTRCPT2", false);
    writemdmdoubles(fp, {1.5}, 2);
    writemdmid(fp, false, 0.0, "   ABC\0xyzzz");
    writemdmid(fp, true, 42.0, nullptr);

    MdmReader rd = MdmReader::whole(fp, "t.mdm");
    std::vector<VarName13> fixed, asis;
    readmdmnames(rd, fixed, 3);
    readmdmnames(rd, asis, 3);
    EXPECT_STREQ(fixed[0].c, makename("INTRCPT2").c);
    EXPECT_STREQ(asis[0].c, makename("OTHER").c);
    EXPECT_STREQ(fixed[2].c, blankname.c);
    double d[2];
    rd.f64s(d, 2);
    EXPECT_EQ(d[0], 1.5);
    EXPECT_EQ(d[1], 0.0);
    VarName13 id;
    rd.slot(id);
    EXPECT_STREQ(id.c, "   ABC");
    rd.f64s(d, 1);
    EXPECT_EQ(d[0], 42.0);
    EXPECT_EQ(rd.left(), 0u);
    std::fclose(fp);
  }
}

TEST(MdmFileKit, DamagedFilesRefused) {
  const char magic[6] = {'S', 'S', 'T', 'E', 'S', 'T'};
  FILE* fp = std::tmpfile();
  std::fwrite("SSTE", 1, 4, fp);
  MdmReader shortfile = MdmReader::whole(fp, "t.mdm");
  EXPECT_FALSE(shortfile.magic(magic));
  std::fclose(fp);

  fp = std::tmpfile();
  put_bytes(fp, magic, 6);
  put_i32(fp, 1000000);
  MdmReader rd = MdmReader::whole(fp, "t.mdm");
  ASSERT_TRUE(rd.magic(magic));
  const int32_t count = rd.i32();
  // A count the file cannot hold is refused before a buffer is sized by it.
  EXPECT_EQ(exitcode([&] { rd.need(static_cast<uint64_t>(count), 8); }), kExitEof);
  EXPECT_EQ(exitcode([&] { rd.i32(); }), kExitEof);
  // Unbounded: the short read itself ends the run, naming the file.
  std::fseek(fp, 6, SEEK_SET);
  MdmReader loose(fp, "t.mdm");
  loose.i32();
  try {
    loose.f32();
    ADD_FAILURE() << "a short read was taken";
  } catch (const FatalExit& e) {
    EXPECT_EQ(e.code, kExitEof);
    EXPECT_EQ(e.text, "t.mdm");
  }
  std::fclose(fp);
}

TEST(MdmFileKit, UnitBlocksWithAndWithoutMeans) {
  const double means[2] = {1.5, 2.5};
  const double recs[6] = {1, 2, 3, 4, 5, 6};
  FILE* fp = std::tmpfile();
  storeunit(fp, 2, 3, means, recs);
  storeunit(fp, 2, 1, nullptr, recs);
  UnitBlock b;  // a block a layout extends with its IDs and level-2 values
  b.begin(1);
  b.f64s(recs, 2);
  b.id(false, 0.0, "         S01");
  b.id(true, 7.0, nullptr);
  b.f64(9.0);
  b.writeto(fp);
  EXPECT_EQ(std::ftell(fp), (4 + 8 * 8) + (4 + 2 * 8) + (4 + 2 * 8 + 13 + 8 + 8));
  std::rewind(fp);

  MdmReader rd(fp, "t.mdm");
  int32_t count = 0;
  double m[2] = {0, 0}, r[6] = {};
  ASSERT_TRUE(readunitcount(fp, count));
  EXPECT_EQ(count, 3);
  readunitrecords(rd, 2, count, m, r);
  EXPECT_EQ(m[1], 2.5);
  EXPECT_EQ(r[5], 6.0);
  ASSERT_TRUE(readunitcount(fp, count));
  readunitrecords(rd, 2, count, nullptr, r);
  EXPECT_EQ(r[1], 2.0);
  ASSERT_TRUE(readunitcount(fp, count));
  readunitrecords(rd, 2, count, nullptr, r);
  VarName13 id;
  rd.slot(id);
  EXPECT_STREQ(id.c, "         S01");
  double v[2];
  rd.f64s(v, 2);
  EXPECT_EQ(v[0], 7.0);
  EXPECT_EQ(v[1], 9.0);
  EXPECT_FALSE(readunitcount(fp, count));
  std::fclose(fp);
}

// The walk over the unit blocks that holds a header's counts against them: blocks behind 8 bytes
// of tables, of 3 and 1 records of 2 variables (with their means), then the header's counts
// as they are and damaged; a count that runs past the end or is negative fails, and the file is
// left where it stood.
TEST(MdmFileKit, UnitBlocksHeldAgainstTheHeaderCounts) {
  const double means[2] = {2.5, 3.5};
  const double recs[6] = {1, 2, 3, 4, 5, 6};
  auto file = [&](int32_t last) {
    FILE* fp = std::tmpfile();
    put_f64(fp, 0.0);
    storeunit(fp, 2, 3, means, recs);
    storeunit(fp, 2, 1, means, recs);
    if (last != 0) put_i32(fp, last);  // a third block that holds nothing but its count
    std::rewind(fp);
    return fp;
  };
  struct Case {
    uint64_t skip, units, records;
    int32_t last;
    bool match;
    const char* what;
  };
  const Case cases[] = {
      {8, 2, 4, 0, true, "counts as built"},
      {8, 2, 3, 0, false, "one record fewer"},
      {8, 2, 5, 0, false, "one record more"},
      {8, 3, 4, 0, false, "one unit more than the blocks"},
      {8, 1, 3, 0, true, "the blocks past the header's units are not read"},
      {100000, 2, 4, 0, false, "tables longer than the file"},
      {8, 3, 4, 0x7fffffff, false, "a block count past the end of the file"},
      {8, 3, 4, -1, false, "a negative block count"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FILE* fp = file(c.last);
    ASSERT_EQ(std::fseek(fp, 0, SEEK_SET), 0);
    EXPECT_EQ(unitblocksmatch(fp, c.skip, c.units, {16, 16}, c.records), c.match);
    EXPECT_EQ(std::ftell(fp), 0);
    std::fclose(fp);
  }
}

// The unit blocks of a build land right behind the header, whatever room was left for it and
// whether they went straight into the file or through a scratch file; a block put together in
// the writer's buffer (unit) gives the bytes of a UnitBlock, below, at and beyond the buffer's
// megabyte.
TEST(BuildKit, UnitBlocksWrittenOnceBehindTheHeader) {
  struct Case {
    const char* name;
    bool readable;   // the output can be read back (else the blocks go through a scratch file)
    long room;       // the header size foreseen
    size_t header;   // the header size written
    size_t blocks;   // units
    size_t values = 1000;  // values of a unit
    size_t means = 0;      // means of a unit
  } cases[] = {
      {"header as foreseen", true, 300, 300, 3},
      {"header shorter than foreseen", true, 400, 300, 3},
      {"header longer than foreseen", true, 200, 300, 3},
      {"nothing foreseen, blocks over several pieces", true, 0, 5000, 400},
      {"header shorter, blocks over several pieces", true, 9000, 5000, 400},
      {"no blocks", true, 100, 50, 0},
      {"a header gathered in several pieces", true, 100000, 150000, 3},
      {"an output that cannot be read back", false, 300, 300, 3},
      {"small blocks with means", true, 300, 300, 20000, 6, 3},
      {"small blocks with means through a scratch file", false, 300, 300, 20000, 6, 3},
      {"blocks that fill the buffer but for nothing", true, 300, 300, 3, 131071},
      {"blocks one value beyond the buffer", true, 300, 300, 3, 131072},
      {"blocks beyond the buffer with means", false, 300, 300, 3, 140000, 2},
  };
  for (const auto& c : cases) {
    for (const bool byunit : {false, true}) {
      const std::string name = std::string(c.name) + (byunit ? ", unit" : ", UnitBlock");
      TextFile target("");
      FILE* out = std::fopen(target.path.c_str(), c.readable ? "w+b" : "wb");
      ASSERT_NE(out, nullptr);
      std::string expect;
      std::string header(c.header, '\0');
      for (size_t i = 0; i < header.size(); ++i) header[i] = static_cast<char>('a' + i % 26);
      expect = header;
      {
        UnitBlockWriter w;
        w.start(out, c.room);
        EXPECT_EQ(w.direct(), c.readable) << name;
        std::vector<double> recs(c.values), means(c.means);
        for (size_t u = 0; u < c.blocks; ++u) {
          for (size_t i = 0; i < recs.size(); ++i) recs[i] = static_cast<double>(u * 1000 + i);
          for (size_t i = 0; i < means.size(); ++i) means[i] = -0.5 * static_cast<double>(u + i);
          UnitBlock b;
          b.begin(static_cast<int32_t>(u));
          b.f64s(means.data(), means.size());
          b.f64s(recs.data(), recs.size());
          if (byunit) w.unit(static_cast<int32_t>(u), means.data(), means.size(), recs.data(), recs.size());
          else w.write(b);
          expect.append(reinterpret_cast<const char*>(b.data()), b.size());
        }
        w.finish(out, [&](FILE* fp) { put_bytes(fp, header.data(), header.size()); }, false);
      }
      EXPECT_EQ(std::ftell(out), static_cast<long>(expect.size())) << name;
      std::fclose(out);
      FILE* in = std::fopen(target.path.c_str(), "rb");
      const std::string got = filetext(in);
      std::fclose(in);
      EXPECT_EQ(got.size(), expect.size()) << name;
      EXPECT_TRUE(got == expect) << name;
    }
  }
}

// ---- build steps ----

bool ismiss(double v) { return v == missingval; }

TEST(BuildKit, MissingRecordsOfAUnit) {
  const double M = missingval;
  struct Case {
    const char* name;
    int missingflag, deletenow;
    std::vector<double> records;  // 3 records of 2 values
    int code;                     // -1: kept as below
    std::vector<double> kept;
  } cases[] = {
      {"none missing", 0, 1, {1, 2, 3, 4, 5, 6}, -1, {1, 2, 3, 4, 5, 6}},
      {"missing not declared", 0, 1, {1, 2, M, 4, 5, 6}, kExitMessage, {}},
      {"deleted now", 1, 1, {1, 2, M, 4, 5, 6}, -1, {1, 2, 5, 6}},
      {"kept for the analysis", 1, 0, {1, 2, M, 4, 5, 6}, -1, {1, 2, M, 4, 5, 6}},
      {"all missing always leaves", 1, 0, {M, M, 3, 4, M, 6}, -1, {3, 4, M, 6}},
  };
  for (const auto& c : cases) {
    MdmCreateSettings cs;
    cs.missingflag = c.missingflag;
    cs.deletenow = c.deletenow;
    std::vector<double> recs = c.records;
    FILE* sts = std::tmpfile();
    size_t nrec = 0;
    const int code = exitcode([&] { nrec = dropmissingrecords(recs, 3, 2, cs, sts, ismiss); });
    EXPECT_EQ(code, c.code) << c.name;
    if (code == -1) {
      EXPECT_EQ(nrec, c.kept.size() / 2) << c.name;
      EXPECT_EQ(recs, c.kept) << c.name;
    } else {
      EXPECT_EQ(filetext(sts), "\nThere are missing data at level-1. Unable to continue.\n");
    }
    std::fclose(sts);
  }
}

TEST(BuildKit, CodesAndUnitMeans) {
  // Three records of two variables; the code of the first is 0, of the second -9.
  std::vector<double> recs = {1, -9, 3, 4, -9, 8};
  applymisscodes(recs, 2, {0, -9});
  EXPECT_EQ(recs, (std::vector<double>{1, missingval, 3, 4, -9, 8}));

  // A unit mean divides by the unit's records; missing values add nothing to it.
  VarStats s(2);
  std::vector<double> means(2);
  unitmeans(recs, 3, 2, s, means, ismiss);
  EXPECT_DOUBLE_EQ(means[0], (1.0 + 3.0 - 9.0) / 3.0);
  EXPECT_DOUBLE_EQ(means[1], (4.0 + 8.0) / 3.0);
  // The grand mean counts the values present only.
  s.meansbycount();
  EXPECT_EQ(s.n[1], 2);
  EXPECT_DOUBLE_EQ(s.mean[1], 6.0);
  EXPECT_EQ(s.min[1], 4.0);
  EXPECT_EQ(s.max[1], 8.0);
  VarStats none(1);
  none.meansbycount();
  EXPECT_EQ(none.mean[0], 0.0);
}

// The unit means and the statistics of units without a missing value, taken several variables
// at a time, are those of the value-by-value rule to the bit: odd and even numbers of
// variables, ties and signed zeros at the minimum and maximum, statistics carried from unit to
// unit, a missing value at any place sending the unit to the value-by-value rule; under both
// rules of the builds.
TEST(BuildKit, UnitMeansWithoutMissingValuesMatchTheValueByValueRule) {
  static const MissingRule plain = [](double v) { return ismissing(v); };
  static const MissingRule exact = [](double v) { return v == missingval; };
  const struct {
    MissingRule rule, reference;
  } rules[] = {{&ismissing, plain}, {&ismissingcode, exact}};
  const double pool[] = {0.1, -0.0, 0.0, 3.75, -2.5, 1e-300, 7.0, -0.0, 1e12, 0.3};
  for (const auto& rr : rules) {
    for (size_t nv = 1; nv <= 5; ++nv) {
      VarStats fast(static_cast<int>(nv)), slow(static_cast<int>(nv));
      std::vector<double> mfast(nv), mslow(nv);
      // Each unit once without a missing value, then with one at each of its places in turn.
      for (size_t unit = 0; unit < 4 * 21; ++unit) {
        const size_t nrec = unit / 21 + 1, hole = unit % 21;
        std::vector<double> recs(nrec * nv);
        for (size_t i = 0; i < recs.size(); ++i) recs[i] = pool[(i * 7 + nv + nrec) % 10];
        if (hole > 0 && hole - 1 >= recs.size()) continue;
        if (hole > 0) recs[hole - 1] = missingval;
        unitmeans(recs, nrec, nv, fast, mfast, rr.rule);
        unitmeans(recs, nrec, nv, slow, mslow, rr.reference);
        for (size_t k = 0; k < nv; ++k) {
          SCOPED_TRACE("nv " + std::to_string(nv) + ", nrec " + std::to_string(nrec) + ", hole " +
                       std::to_string(hole) + ", k " + std::to_string(k));
          EXPECT_EQ(std::signbit(mfast[k]), std::signbit(mslow[k]));
          EXPECT_EQ(mfast[k], mslow[k]);
          EXPECT_EQ(fast.n[k], slow.n[k]);
          EXPECT_EQ(fast.sum[k], slow.sum[k]);
          EXPECT_EQ(fast.sumsq[k], slow.sumsq[k]);
          EXPECT_EQ(std::signbit(fast.min[k]), std::signbit(slow.min[k]));
          EXPECT_EQ(fast.min[k], slow.min[k]);
          EXPECT_EQ(std::signbit(fast.max[k]), std::signbit(slow.max[k]));
          EXPECT_EQ(fast.max[k], slow.max[k]);
        }
      }
    }
  }
}

TEST(BuildKit, ChosenVariablesOfAKind) {
  resetcreatesettings();
  auto& rf = createsettings.raw[1];
  rf.nvars = 5;
  rf.vars = {{"A", 1, 0, kSelId}, {"B", 1, 0, kSelKeep}, {"C", 1, 0, kSelKeep}, {"D", 1, 0, 0}};
  struct Case {
    int kind;
    std::vector<int> sellist;
    int n;
  } cases[] = {{kRawAscii, {}, 5}, {kRawSpss, {}, 2}, {kRawSystat, {3}, 1}, {kRawSystat, {}, 2}};
  for (const auto& c : cases) {
    createsettings.rawkind = c.kind;
    rf.sellist = c.sellist;
    EXPECT_EQ(chosenvars(1), c.n) << c.kind;
  }
  resetcreatesettings();
}

}  // namespace

namespace {

// The header checks every program shares: counts that are not negative, the raw-data kind with
// its sign, spans that must fit together in the rest of the file (no overflow of their sum) and
// means that must be numbers.
TEST(MdmFileKit, HeaderChecks) {
  FILE* fp = std::tmpfile();
  for (int32_t v : {7, -1, -3, INT32_MIN, 0}) put_i32(fp, v);
  put_f64(fp, 1.5);
  put_f64(fp, std::nan(""));
  MdmReader rd = MdmReader::whole(fp, "t.mdm");
  EXPECT_EQ(rd.count(), 7);
  EXPECT_EQ(exitcode([&] { rd.count(); }), kExitEof);  // -1
  int numeric = 0;
  EXPECT_EQ(rd.rawkind(numeric), 3);
  EXPECT_EQ(numeric, 1);
  EXPECT_EQ(exitcode([&] { rd.rawkind(numeric); }), kExitEof);  // INT32_MIN has no positive kind
  EXPECT_EQ(rd.count(), 0);
  // 16 bytes are left: two doubles.
  struct Case {
    std::vector<MdmSpan> spans;
    bool fits;
  } cases[] = {{{{2, 8}}, true},
               {{{1, 8}, {2, 4}}, true},
               {{{1, 8}, {1, 9}}, false},
               {{{0, UINT64_MAX}, {16, 1}}, true},
               {{{UINT64_MAX, 2}}, false},
               {{{1, UINT64_MAX}}, false},
               {{{8, 1}, {8, 1}, {1, 1}}, false}};
  for (const Case& c : cases) {
    const int code = exitcode([&] {
      switch (c.spans.size()) {
        case 1: rd.needall({c.spans[0]}); break;
        case 2: rd.needall({c.spans[0], c.spans[1]}); break;
        default: rd.needall({c.spans[0], c.spans[1], c.spans[2]});
      }
    });
    EXPECT_EQ(code, c.fits ? -1 : kExitEof) << c.spans.size() << " " << c.spans[0].count;
  }
  double d[2];
  rd.finitef64s(d, 1);
  EXPECT_EQ(d[0], 1.5);
  EXPECT_EQ(exitcode([&] { rd.finitef64s(d, 1); }), kExitEof);
  std::fclose(fp);
}

}  // namespace
