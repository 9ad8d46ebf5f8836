// SAS version 5 transport files: header cards, NAMESTR records, IBM floating point,
// observations with numeric and character IDs, refusals, and the SAS conversion.
#include <sys/stat.h>

#include "common/rawdata/sasxport.h"
#include "rawtestutil.h"
#include "tests/support/testsupport.h"

using namespace rawtest;
using veq::missingval;

namespace {

// Opens or builds a transport file, reads its header and checks the variables, the observations or
// the refusal that follow. openxpt takes the steps in the order the stream needs; a test then sets
// the codes in the level's sas.vars and calls readsasrecord until it answers 1. xptfile builds
// files in memory, so a test can spoil a single card. The reader state is the global rawreaders,
// hence the resets between files. The conversion tests work in a scratch folder instead, with
// their own PATH and a shell script named sas.
struct SasxRawTest : RawTest {};

// Reads header and NAMESTR records of the level-1 file; the result of sasxnamestr.
int openxpt(const std::string& path, int level = 0) {
  // Levels count from 0 here but from 1 in the messages, so level 1 is reported as level-2.
  openlevel(level, path);
  veq::sasxhead(level);
  auto& lv = veq::rawreaders.level[level];
  // Must follow sasxhead: it goes on from where that left the stream and takes the variable count
  // found there.
  return veq::sasxnamestr(level, lv.fp, lv.sas.nvars, lv.sas.vars);
}

// The text may have at most 80 characters; a longer one makes the subtraction wrap around and the
// string constructor throw.
std::string card(const std::string& s) { return s + std::string(80 - s.size(), ' '); }

// Type 1 is numeric and 2 is character. The length is in bytes and must stay below 256, because
// xptfile writes only its low byte.
struct XptVar {
  int type;
  int length;
  std::string name;
};

// A transport file: the eight header cards, NAMESTR records of length nslen, the padding to
// the card boundary, the OBS card and the observation bytes padded with blanks.
Bytes xptfile(int nslen, const std::vector<XptVar>& vars, const std::vector<unsigned char>& obs,
              const char* obscard = "HEADER RECORD*******OBS     HEADER RECORD!!!!!!!") {
  Bytes b;
  auto put = [&](const std::string& s) { b.str(card(s), 80); };
  put("HEADER RECORD*******LIBRARY HEADER RECORD!!!!!!!000000000000000000000000000000");
  put("SAS     SAS     SASLIB  6.06    bsd4.2");
  put("13APR89:10:20:06");
  put("HEADER RECORD*******MEMBER  HEADER RECORD!!!!!!!000000000000000001600000000" + std::to_string(nslen));
  put("HEADER RECORD*******DSCRPTR HEADER RECORD!!!!!!!000000000000000000000000000000");
  put("SAS     TEST    SASDATA 6.06    bsd4.2");
  put("13APR89:10:20:06");
  char n[5];
  // The count fills four digits, with leading zeros, so n holds them and the ending null.
  std::snprintf(n, sizeof n, "%04d", static_cast<int>(vars.size()));
  put(std::string("HEADER RECORD*******NAMESTR HEADER RECORD!!!!!!!000000") + n + "00000000000000000000");
  int pos = 0;
  for (size_t i = 0; i < vars.size(); ++i) {
    // The record's numbers are big-endian: type in bytes 0-1, length in 4-5, variable number in
    // 6-7. Bytes not set here stay zero.
    std::vector<unsigned char> r(static_cast<size_t>(nslen), 0);
    r[1] = static_cast<unsigned char>(vars[i].type);
    r[5] = static_cast<unsigned char>(vars[i].length);
    r[7] = static_cast<unsigned char>(i + 1);
    for (int k = 0; k < 8; ++k) r[8 + k] = k < static_cast<int>(vars[i].name.size()) ? vars[i].name[k] : ' ';
    // The variable's offset within an observation, the sum of the lengths before it. After a
    // 16-byte CODE the next variable gets 0 and 16 here.
    r[86] = static_cast<unsigned char>(pos >> 8);
    r[87] = static_cast<unsigned char>(pos & 0xff);
    pos += vars[i].length;
    // The records follow each other without a gap and may straddle cards; only the whole block is
    // padded.
    b.b.insert(b.b.end(), r.begin(), r.end());
  }
  while (b.b.size() % 80) b.u8(' ');
  put(obscard);
  b.b.insert(b.b.end(), obs.begin(), obs.end());
  while (b.b.size() % 80) b.u8(' ');
  return b;
}

}  // namespace

TEST_F(SasxRawTest, IbmFloatingPoint) {
  struct Case {
    std::vector<unsigned char> bytes;
    double value;
  };
  // The first byte holds the sign and a power of 16 with 64 added, the rest a fraction. 0x42 0x64
  // is 100/256 times 16^2, which is 100; 0xC1 is 0x41 with the sign bit set. A nonzero first byte
  // with nothing but zeros behind it is missing, while all zeros is the number 0.
  const Case cases[] = {
      {{0x41, 0x10, 0, 0, 0, 0, 0, 0}, 1.0},
      {{0xC1, 0x10, 0, 0, 0, 0, 0, 0}, -1.0},
      {{0x42, 0x64, 0}, 100.0},
      {{0x40, 0x80, 0, 0, 0, 0, 0, 0}, 0.5},
      {{0x41, 0x31, 0, 0, 0, 0, 0, 0}, 3.0625},
      {{0x2E, 0, 0, 0, 0, 0, 0, 0}, missingval},  // "."
      {{0x41, 0, 0, 0, 0, 0, 0, 0}, missingval},  // any missing code byte with zeros behind
      {{0, 0, 0, 0, 0, 0, 0, 0}, 0.0},
      {{0x44, 0x27, 0x10, 0, 0, 0, 0, 0}, 10000.0},
      {{0x42, 0x64, 0x00, 0x00}, 100.0},
      {{0x4A, 0xE8, 0xD4, 0xA5, 0x10, 0, 0, 0}, 1e12},
  };
  for (const Case& c : cases) {
    double v = -7;
    // The field's own length is passed on, since a numeric field may be cut short: 100 is read
    // from three, four and eight bytes alike.
    veq::ibmtoieee(c.bytes.data(), &v, static_cast<int>(c.bytes.size()));
    EXPECT_EQ(v, c.value) << std::hex << int(c.bytes[0]) << " " << int(c.bytes[1]);
  }
}

TEST_F(SasxRawTest, HavenTransportFile) {
  const double ids[] = {1, 2, 3, 17, 42};
  const char* cids[] = {"a17", "b2", "c3", "ABCDEFGHIJKL", "e5"};
  const double xv[] = {1.5, missingval, 3.25, -4, 100};
  const double yv[] = {10, 20, missingval, 40, 50};
  for (int numeric = 0; numeric <= 1; ++numeric) {
    SCOPED_TRACE(numeric ? "numeric" : "character");
    veq::resetrawreaders();
    ASSERT_EQ(openxpt(fixture("base.xpt")), 1);
    EXPECT_EQ(veq::namestrlen, 140);
    auto& sx = veq::rawreaders.level[0].sas;
    ASSERT_EQ(sx.nvars, 4);
    const char* names[] = {"id", "cid", "xv", "yv"};
    const int types[] = {1, 2, 1, 1};
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(std::string(sx.vars[i].name.c), normvar(names[i]));
      EXPECT_EQ(sx.vars[i].type, types[i]);
    }
    EXPECT_EQ(sx.vars[1].length, 12);
    EXPECT_EQ(sx.obslen, 8 + 12 + 8 + 8);
    veq::rawreaders.numericids = numeric;
    // The codes must be set after the NAMESTR records are read and before the first observation.
    // The kept variables then fill d in file order, xv before yv.
    sx.vars[numeric ? 0 : 1].code = veq::kSelId;
    sx.vars[2].code = sx.vars[3].code = veq::kSelKeep;
    for (int k = 0; k < 5; ++k) {
      char id[13];
      double d[2];
      ASSERT_EQ(veq::readsasrecord(0, id, d), 0);
      // The same 13 bytes carry either kind of ID: a number that loadnumid takes out again, or
      // characters.
      if (numeric)
        EXPECT_EQ(veq::loadnumid(id), ids[k]);
      else
        EXPECT_EQ(idtext(id), normid(cids[k]));
      EXPECT_EQ(d[0], xv[k]);
      EXPECT_EQ(d[1], yv[k]);
    }
    char id[13];
    double d[2];
    // Five observations of 36 bytes take 180 bytes, which leaves 60 blanks up to the card
    // boundary. A sixth observation would fit in them, so blanks alone must count as the end.
    EXPECT_EQ(veq::readsasrecord(0, id, d), 1);  // the blank padding of the last card
  }
}

TEST_F(SasxRawTest, VmsNamestrLengthAndCardBoundary) {
  // Five NAMESTR records of 136 bytes take 680 bytes: 40 bytes pad them to the card boundary.
  std::vector<XptVar> vars = {{2, 16, "CODE"}, {1, 8, "A"}, {1, 3, "B"}, {1, 8, "C"}, {1, 8, "D"}};
  // One observation of 16 + 8 + 3 + 8 + 8 = 43 bytes, with B cut to three bytes.
  Bytes obs;
  obs.str("abcdefghijkl    ", 16);
  for (unsigned char x : {0x41, 0x10, 0, 0, 0, 0, 0, 0}) obs.u8(x);
  for (unsigned char x : {0x42, 0x64, 0}) obs.u8(x);
  for (unsigned char x : {0x2E, 0, 0, 0, 0, 0, 0, 0}) obs.u8(x);
  for (unsigned char x : {0xC1, 0x10, 0, 0, 0, 0, 0, 0}) obs.u8(x);
  TempFile f(xptfile(136, vars, obs.b).b);
  veq::rawreaders.rawdatatype = 5;
  ASSERT_EQ(openxpt(f.path), 1);
  EXPECT_EQ(veq::namestrlen, 136);
  // The first observation's offset: eight header cards, the records, their padding and the OBS
  // card, 1440 bytes in all.
  EXPECT_EQ(veq::rawreaders.level[0].sas.datastart, 8 * 80 + 680 + 40 + 80);
  // The lookup ignores case and answers the place counted from 0: CODE, A, B, then C at 3.
  EXPECT_EQ(veq::findrawvar(0, "c"), 3);
  auto& vs = veq::rawreaders.level[0].sas.vars;
  vs[0].code = veq::kSelId;  // 12 characters and the field's blanks in 16 places
  for (int i = 1; i < 5; ++i) vs[i].code = veq::kSelKeep;
  char id[13];
  double d[4];
  ASSERT_EQ(veq::readsasrecord(0, id, d), 0);
  EXPECT_EQ(idtext(id), "ABCDEFGHIJKL");
  EXPECT_EQ(d[0], 1.0);
  EXPECT_EQ(d[1], 100.0);
  EXPECT_EQ(d[2], missingval);
  EXPECT_EQ(d[3], -1.0);
  EXPECT_EQ(veq::readsasrecord(0, id, d), 1);
}

TEST_F(SasxRawTest, CharacterIdOfMoreThanTwelveRefused) {
  // Cut to its first 12 characters the ID would be that of another unit.
  Bytes obs;
  // Thirteen letters, then blanks. Trailing blanks do not count towards the length, as the test
  // above shows, but the thirteenth letter does.
  obs.str("abcdefghijklm   ", 16);
  TempFile f(xptfile(140, {{2, 16, "CODE"}}, obs.b).b);
  veq::rawreaders.rawdatatype = 5;
  ASSERT_EQ(openxpt(f.path), 1);
  veq::rawreaders.level[0].sas.vars[0].code = veq::kSelId;
  char id[13];
  double d[1];
  Outcome o = run([&] { veq::readsasrecord(0, id, d); });
  EXPECT_EQ(o.code, 100);
  EXPECT_EQ(o.out, "Your ID variable is longer than 12 characters.\n");
}

TEST_F(SasxRawTest, RefusedFiles) {
  std::vector<XptVar> one = {{1, 8, "A"}};
  std::vector<unsigned char> zero8(8, 0);
  Bytes badlen = xptfile(140, one, zero8);
  // Overwrites a digit of the NAMESTR length near the end of the fourth card, which starts at byte
  // 240.
  badlen.b[3 * 80 + 75] = '9';
  TempFile flen(badlen.b);
  // Another valid header card stands where the OBS card belongs, so the file's size and offsets
  // are unchanged.
  TempFile fnoobs(xptfile(140, one, zero8, "HEADER RECORD*******MEMBER  HEADER RECORD!!!!!!!").b);
  TempFile fjunk(std::vector<unsigned char>(800, ' '));
  struct Case {
    const char* what;
    std::string path;
    // With -1 the call came back normally; 1 and 100 are the codes it ended the run with.
    int code;
    int result;  // of sasxnamestr when the header passes
  };
  const Case cases[] = {
      {"not a transport file", fjunk.path, 1, 0},
      {"NAMESTR length 149", flen.path, 100, 0},
      {"no OBS card", fnoobs.path, -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    veq::resetrawreaders();
    int r = -5;
    Outcome o = run([&] { r = openxpt(c.path, 1); });
    EXPECT_EQ(o.out, "The level-2 file does not seem to be a SAS transport file!\n");
    EXPECT_EQ(o.code, c.code);
    if (c.code == 1) {
      EXPECT_EQ(o.text, c.path);
    }
    // Only a call that came back has set r; otherwise it still holds -5.
    if (c.code == -1) {
      EXPECT_EQ(r, c.result);
    }
  }
  // A numeric ID of 13 digits ends the run.
  Bytes big;
  // The fraction bytes E8 D4 A5 10 00 under a power of 10 are the whole number 0xE8D4A51000, which
  // is 1e12 and has 13 digits.
  for (unsigned char x : {0x4A, 0xE8, 0xD4, 0xA5, 0x10, 0, 0, 0}) big.u8(x);  // 1e12
  TempFile fbig(xptfile(140, one, big.b).b);
  veq::resetrawreaders();
  ASSERT_EQ(openxpt(fbig.path), 1);
  veq::rawreaders.numericids = 1;
  veq::rawreaders.level[0].sas.vars[0].code = veq::kSelId;
  char id[13];
  double d[1];
  Outcome o = run([&] { veq::readsasrecord(0, id, d); });
  EXPECT_EQ(o.code, 100);
  EXPECT_EQ(o.out, "Your ID variable is longer than 12 characters.\n");
}

TEST_F(SasxRawTest, HeaderCardsCopiedInTextMode) {
  // A first card cut by a line end after its text still counts.
  Bytes b = xptfile(140, {{1, 8, "A"}}, std::vector<unsigned char>(8, 0));
  const std::string lib = "HEADER RECORD*******LIBRARY HEADER RECORD!!!!!!!000000000000000000000000000000";
  // The card keeps its 80 bytes, so the later cards stay at their offsets. Only what follows the
  // text changes, to a line end and an x instead of blanks.
  for (size_t i = 0; i < 80; ++i) b.b[i] = i < lib.size() ? lib[i] : (i == lib.size() ? '\n' : 'x');
  TempFile f(b.b);
  EXPECT_EQ(openxpt(f.path), 1);
}

// ---------------------------------------------------------------------------------------------

namespace {

// Moves the whole process into a fresh folder for one test, so relative names land there. The
// destructor goes back first and then deletes the folder with all that is in it.
struct Cwd {
  std::string old, dir;
  Cwd() {
    char buf[4096];
    old = getcwd(buf, sizeof buf);
    dir = veqtest::freshtestfolder("veqsas");
    EXPECT_EQ(chdir(dir.c_str()), 0);
  }
  ~Cwd() {
    EXPECT_EQ(chdir(old.c_str()), 0);
    std::string cmd = "rm -rf " + dir;
    EXPECT_EQ(std::system(cmd.c_str()), 0);
  }
};

// Replaces a file that already exists. Relative names depend on a Cwd being alive.
void touch(const std::string& p, const std::string& text = "x") {
  FILE* fp = std::fopen(p.c_str(), "w");
  std::fputs(text.c_str(), fp);
  std::fclose(fp);
}

bool exists(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0;
}

}  // namespace

TEST_F(SasxRawTest, ConversionJobText) {
  // The file name stands between single quotes in the job, and the member name goes into the
  // select statement as it is.
  EXPECT_EQ(veq::sasjobtext("pupils.ssp", "pupils"),
            "libname tranfile sasv5xpt './pupils.ssp';\nlibname fileout \".\";\n"
            "proc copy in=fileout out=tranfile;\nselect pupils;\nrun;\n");
  EXPECT_TRUE(veq::sassafename("data/my_data-2.ssp"));
  // A quote, a semicolon or a line end could close the name or the statement early, and % and &
  // start macro text in SAS. Blanks, dollar signs, brackets and backslashes are refused as well.
  for (const char* bad : {"a'b.ssp", "a\"b.ssp", "a;b.ssp", "a\nb.ssp", "a\rb.ssp", "a%b.ssp", "a&b.ssp", "my data.ssp",
                          "a$b.ssp", "a(b).ssp", "a\\b.ssp"})
    EXPECT_FALSE(veq::sassafename(bad)) << bad;
}

TEST_F(SasxRawTest, ConversionWithoutSas) {
  Cwd cwd;
  touch("pupils.ssd");
  // Copied into a string, because setenv may invalidate the pointer that getenv returned.
  std::string oldpath = std::getenv("PATH");
  // With the scratch folder as the only entry no sas program can be found, so the user is told so
  // and is not asked anything.
  setenv("PATH", cwd.dir.c_str(), 1);
  Outcome o = run([] { EXPECT_EQ(veq::sasconvert("pupils.ssp"), 0); });
  // Must come before cwd is destroyed, since its rm is looked up through PATH.
  setenv("PATH", oldpath.c_str(), 1);
  EXPECT_EQ(o.out,
            "I don't see pupils.ssp, but I do see pupils.ssd.\n"
            "SAS is not available here to convert it. Please give a SAS transport file, or read\n"
            "the data set as anything Stat/Transfer reads.\n");
  // No ".ssp" in the name, or no data set beside it: nothing is offered.
  Outcome none = run([] {
    EXPECT_EQ(veq::sasconvert("pupils.xpt"), 0);
    EXPECT_EQ(veq::sasconvert("other.ssp"), 0);
  });
  EXPECT_EQ(none.out, "");
}

TEST_F(SasxRawTest, ConversionRunsSasWithoutShell) {
  Cwd cwd;
  touch("pupils.ssd");
  touch("bad;x.ssd");
  // A stand-in for the SAS system: it writes the transport file the job names and a log,
  // and records its arguments.
  touch("sas",
        "#!/bin/sh\n"
        "echo \"$#:$1\" > args.txt\n"
        "f=$(sed -n \"s/^libname tranfile sasv5xpt '\\.\\/\\(.*\\)';$/\\1/p\" \"$1\")\n"
        "echo converted > \"$f\"\n"
        "echo log > \"${1%.sas}.log\"\n");
  ASSERT_EQ(chmod("sas", 0755), 0);
  std::string oldpath = std::getenv("PATH");
  // The scratch folder goes first so that its sas is the one found; the old entries stay because
  // the script needs sed.
  setenv("PATH", (cwd.dir + ":" + oldpath).c_str(), 1);
  FILE* in = std::freopen("/dev/null", "r", stdin);
  ASSERT_NE(in, nullptr);
  touch("answers", "y\n");
  // The question about converting is answered from standard input, here with the single line y.
  ASSERT_NE(std::freopen("answers", "r", stdin), nullptr);
  int r = 0;
  Outcome o = run([&] { r = veq::sasconvert("pupils.ssp"); });
  // The data set bad;x.ssd does exist, so it is the name that gets refused, before any question is
  // asked.
  Outcome bad = run([] { EXPECT_EQ(veq::sasconvert("bad;x.ssp"), 0); });
  setenv("PATH", oldpath.c_str(), 1);
  EXPECT_EQ(r, 1);
  EXPECT_EQ(o.out,
            "I don't see pupils.ssp, but I do see pupils.ssd.\n"
            "Would you like me to convert it to a transport file? "
            "Give me a moment to run the SAS job...\n"
            "Please keep pupils.ssp around if you want to do a non-linear run.\n");
  EXPECT_TRUE(exists("pupils.ssp"));
  // One argument, a job file of our own name; the job file and its log are gone.
  auto args = readall("args.txt");
  std::string a(args.begin(), args.end());
  // The script wrote its argument count, a colon and the first argument, so the leading 1 shows
  // that the job file was the only argument.
  EXPECT_EQ(a.substr(0, 7), "1:xyzzy");
  EXPECT_EQ(a.substr(a.size() - 5), ".sas\n");
  // Drops the leading "1:" and the line end, three characters in all, which leaves the job file's
  // name.
  std::string job = a.substr(2, a.size() - 3);
  EXPECT_FALSE(exists(job));
  // The script did write this log, so its absence shows that sasconvert removed it.
  EXPECT_FALSE(exists(job.substr(0, job.size() - 4) + ".log"));
  EXPECT_EQ(bad.out, "The name bad;x.ssp cannot be used in a SAS job: it holds a quote, a semicolon or a line end.\n");
  // Takes standard input off the answers file before the folder goes, and leaves later tests an
  // empty input.
  std::freopen("/dev/null", "r", stdin);
}
