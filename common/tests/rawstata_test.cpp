// Stata files of releases 108 to 115: dictionary, observations, missing codes, IDs and the
// refusals.
#include "common/rawdata/stata.h"
#include <cmath>

#include "rawtestutil.h"

using namespace rawtest;
using veq::missingval;

namespace {

// Drives the Stata reader over fixture files and over small files that statafile builds byte by
// byte. A test opens a file as level 0, lets statahead fill that level's dictionary, sets
// selection codes on the variables, then calls readstatarecord until it returns 1. All of this
// lives in the global veq::rawreaders, so a test that opens a second file resets it first and sets
// numericids and the codes again. Header refusals come back as a return value, while refusals
// during reading end the run and are caught by run.
struct StataRawTest : RawTest {};

// A file of the given release from its types, names, expansion fields and data bytes.
Bytes statafile(int release, const std::vector<int>& types, const std::vector<std::string>& names, int nobs,
                const std::function<void(Bytes&)>& expansion, const std::function<void(Bytes&)>& data) {
  const bool v6 = release == 108;
  const size_t nv = types.size();
  Bytes b;
  // The fixed header is 109 bytes: 10 bytes of fields and 99 zeros. The release is byte 0 and the
  // byte order byte 1, which RefusedHeaders relies on when it patches b[0] and b[1].
  b.u8(release).u8(2).u8(1).u8(0).i16(static_cast<int>(nv)).i32(nobs).zeros(99);
  for (int t : types) b.u8(t);
  for (const auto& n : names) b.str(n, v6 ? 9 : 33, '\0');
  // Sort list, display formats, value-label names and variable labels, all left zero. Their sizes
  // must match the release or the data would be read from the wrong offset: five variables take 12
  // + 60 + 165 + 405 = 642 bytes in release 113, but 522 in release 108, whose names are 9 bytes
  // wide.
  b.zeros(2 * (nv + 1) + nv * (release <= 113 ? 12 : 49) + nv * (v6 ? 9 : 33) + nv * 81);
  expansion(b);
  data(b);
  return b;
}

// Returns the result of statahead: 0 when the header is accepted, 1 when it is refused.
int openstata(const std::string& path, int level = 0) {
  openlevel(level, path);
  return veq::statahead(level);
}

}  // namespace

TEST_F(StataRawTest, ReleasesWrittenByHavenAndForeign) {
  struct Case {
    const char* file;
    int release, version;
  };
  // The version is a separate number derived from the release, not the one in the file name:
  // base_v9.dta is of release 113 and so gets version 8.
  const Case cases[] = {{"base_v6.dta", 108, 6},  {"base_v7.dta", 110, 7},  {"base_v8.dta", 113, 8},
                        {"base_v9.dta", 113, 8},  {"base_v10.dta", 114, 10}, {"base_v11.dta", 114, 10},
                        {"base_v12.dta", 115, 11}};
  const double ids[] = {1, 2, 3, 17, 42};
  const char* cids[] = {"a17", "b2", "c3", "ABCDEFGHIJKL", "e5"};
  const double xv[] = {1.5, missingval, 3.25, -4, 100};
  const double yv[] = {10, 20, missingval, 40, 50};
  for (const Case& c : cases) {
    for (int numeric = 0; numeric <= 1; ++numeric) {
      SCOPED_TRACE(std::string(c.file) + (numeric ? " numeric" : " character"));
      veq::resetrawreaders();
      ASSERT_EQ(openstata(fixture(c.file)), 0);
      auto& st = veq::rawreaders.level[0].stata;
      EXPECT_EQ(st.release, c.release);
      EXPECT_EQ(st.version, c.version);
      ASSERT_EQ(st.nvar, 4);
      EXPECT_EQ(st.nobs, 5);
      const char* names[] = {"id", "cid", "xv", "yv"};
      // Names are held upper-cased and right-justified in 8 places with four blanks after them, so
      // "id" is six blanks, "ID" and four blanks.
      for (int i = 0; i < 4; ++i) EXPECT_EQ(std::string(st.names[i].data()), normvar(names[i]));
      EXPECT_TRUE(veq::statanumeric(st.version, st.types[0]));
      EXPECT_FALSE(veq::statanumeric(st.version, st.types[1]));
      EXPECT_EQ(veq::statawidth(st.version, st.types[1]), 12);
      veq::rawreaders.numericids = numeric;
      // Just one variable is marked as the ID, matching numericids: column 0 for numbers, column 1
      // for text. The kept columns 2 and 3 then fill d[0] and d[1].
      st.codes[numeric ? 0 : 1] = veq::kSelId;
      st.codes[2] = st.codes[3] = veq::kSelKeep;
      for (int k = 0; k < 5; ++k) {
        char id[13];
        // Filled with a letter so that a byte the reader fails to clear shows up: "a17" needs a
        // null right behind it, and the 12-character ID needs one in the 13th place.
        std::memset(id, 'z', 13);
        double d[2];
        ASSERT_EQ(veq::readstatarecord(d, id, 0), 0);
        if (numeric) {
          EXPECT_EQ(veq::loadnumid(id), ids[k]);
        } else {
          // Kept as written (not upper-cased), the rest of the slot cleared.
          EXPECT_EQ(std::string(id), cids[k]);
        }
        EXPECT_EQ(d[0], xv[k]);
        EXPECT_EQ(d[1], yv[k]);
      }
      char id[13];
      double d[2];
      EXPECT_EQ(veq::readstatarecord(d, id, 0), 1);
    }
  }
}

TEST_F(StataRawTest, FindsVariablesByName) {
  // findrawvar is given only a level and a name, so the kind of file has to be set beforehand; 8
  // goes with the native Stata reader.
  veq::rawreaders.rawdatatype = 8;
  ASSERT_EQ(openstata(fixture("base_v10.dta")), 0);
  EXPECT_EQ(veq::findrawvar(0, "XV"), 2);
  EXPECT_EQ(veq::findrawvar(0, "cid"), 1);
  EXPECT_EQ(veq::findrawvar(0, "zz"), -1);
}

TEST_F(StataRawTest, MissingCodesByVersion) {
  // Release 113: byte 100 kept, 101 missing; int 32740 kept, 32741 missing; long 2147483620
  // kept, 2147483621 missing; float and double just below and at the missing value ".".
  Bytes v8 = statafile(113, {251, 252, 253, 254, 255}, {"b", "i", "l", "f", "d"}, 2,
                       [](Bytes& b) { b.u8(0).i32(0); },
                       [](Bytes& b) {
                         b.u8(100).i16(32740).i32(2147483620).f32(1.7e38f).f64(8.988e307);
                         b.u8(101).i16(32741).i32(2147483621).f32(1.70141183e38f).f64(8.98846567431158e307);
                       });
  // Release 108: byte 127, int 32767, long 2147483647, float above 1e38, double above 1e307
  // are missing; an expansion field of length 5 is passed over.
  Bytes v6 = statafile(108, {'b', 'i', 'l', 'f', 'd'}, {"b", "i", "l", "f", "d"}, 2,
                       [](Bytes& b) { b.u8(1).i16(5).str("12345", 5).u8(0).i16(0); },
                       [](Bytes& b) {
                         // The expansion field ahead of these values is a type byte, a 16-bit
                         // length and five bytes, closed by a zero type and length; in release 113
                         // the length has 32 bits. Skipping the wrong number of bytes would shift
                         // every value here.
                         b.u8(100).i16(32766).i32(2147483646).f32(9e37f).f64(9e306);
                         b.u8(127).i16(32767).i32(2147483647).f32(2e38f).f64(2e307);
                       });
  // The float values are widened from float, because the file holds the nearest float and not
  // 1.7e38 itself; an exact comparison with the double constant would fail.
  const double kept8[] = {100, 32740, 2147483620, static_cast<double>(1.7e38f), 8.988e307};
  const double kept6[] = {100, 32766, 2147483646, static_cast<double>(9e37f), 9e306};
  for (int which = 0; which < 2; ++which) {
    SCOPED_TRACE(which ? "release 108" : "release 113");
    veq::resetrawreaders();
    TempFile f(which ? v6.b : v8.b);
    ASSERT_EQ(openstata(f.path), 0);
    auto& st = veq::rawreaders.level[0].stata;
    // All five columns are kept and none is the ID, so id is passed but not looked at.
    for (auto& c : st.codes) c = veq::kSelKeep;
    char id[13];
    double d[5];
    ASSERT_EQ(veq::readstatarecord(d, id, 0), 0);
    for (int j = 0; j < 5; ++j) EXPECT_EQ(d[j], (which ? kept6 : kept8)[j]) << j;
    ASSERT_EQ(veq::readstatarecord(d, id, 0), 0);
    for (int j = 0; j < 5; ++j) EXPECT_EQ(d[j], missingval) << j;
    EXPECT_EQ(veq::readstatarecord(d, id, 0), 1);
  }
}

TEST_F(StataRawTest, RefusedHeaders) {
  Bytes r117 = statafile(117, {255}, {"x"}, 0, [](Bytes& b) { b.u8(0).i32(0); }, [](Bytes&) {});
  Bytes hilo = statafile(113, {255}, {"x"}, 0, [](Bytes& b) { b.u8(0).i32(0); }, [](Bytes&) {});
  hilo.b[1] = 1;
  Bytes r100 = statafile(113, {255}, {"x"}, 0, [](Bytes& b) { b.u8(0).i32(0); }, [](Bytes&) {});
  r100.b[0] = 100;
  // The cases below hold only paths, so these objects must live until the loop is over; their
  // destructors remove the files.
  TempFile f117(r117.b), fhilo(hilo.b), f100(r100.b);
  struct Case {
    std::string path;
    const char* out;
  };
  // A real release 117 file begins with a text tag rather than a release byte, so base_v13.dta is
  // not recognised as Stata at all. The made file has 117 in its first byte and gets the message
  // about the version.
  const Case cases[] = {
      {fixture("base_v13.dta"), "The level-1 file does not seem to be a Stata file!\n"},
      {f117.path, "So sorry, but VEQ2 cannot read this version of stata.\n"},
      {f100.path, "The level-1 file does not seem to be a Stata file!\n"},
      {fhilo.path, "This file seems to have been created on a different platform!\n"},
      {fixture("longname.dta"), "Stata may allow for variable name lengths > 8, but not the VEQs!\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    veq::resetrawreaders();
    int r = 0;
    Outcome o = run([&] { r = openstata(c.path); });
    EXPECT_EQ(r, 1);
    // No exit code: the message is printed and statahead returns normally with 1.
    EXPECT_EQ(o.code, -1);
    EXPECT_EQ(o.out, c.out);
  }
}

TEST_F(StataRawTest, ObservationRefusals) {
  struct Case {
    const char* what;
    std::string file;
    int idvar;
    int keepvar;
    int numeric;
    const char* out;
    int okcases;  // observations read before the refusal
  };
  // The first case keeps the string variable cid as data and fails on the first observation. In
  // the second, one observation passes and the next one holds the ID that is too long.
  const Case cases[] = {
      {"string kept as data", fixture("base_v10.dta"), 0, 1, 1, "mdm variables must be numeric!\n", 0},
      {"character ID over 12", fixture("longcid.dta"), 0, 1, 0, "Your ID variable is longer than 12 characters.\n", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    veq::resetrawreaders();
    ASSERT_EQ(openstata(c.file), 0);
    auto& st = veq::rawreaders.level[0].stata;
    veq::rawreaders.numericids = c.numeric;
    st.codes[c.idvar] = veq::kSelId;
    st.codes[c.keepvar] = veq::kSelKeep;
    char id[13];
    double d[2];
    for (int k = 0; k < c.okcases; ++k) ASSERT_EQ(veq::readstatarecord(d, id, 0), 0);
    Outcome o = run([&] { veq::readstatarecord(d, id, 0); });
    EXPECT_EQ(o.code, 100);
    EXPECT_EQ(o.out, c.out);
  }
  // Numeric IDs of 12 digits pass, of 13 digits end the run.
  Bytes big = statafile(115, {255}, {"id"}, 2, [](Bytes& b) { b.u8(0).i32(0); },
                        [](Bytes& b) { b.f64(999999999999.0).f64(1e12); });
  TempFile f(big.b);
  veq::resetrawreaders();
  ASSERT_EQ(openstata(f.path), 0);
  veq::rawreaders.numericids = 1;
  veq::rawreaders.level[0].stata.codes[0] = veq::kSelId;
  char id[13];
  double d[1];
  // 999999999999 is the largest whole number of 12 digits; the next observation holds 1e12, which
  // has 13.
  ASSERT_EQ(veq::readstatarecord(d, id, 0), 0);
  EXPECT_EQ(veq::loadnumid(id), 999999999999.0);
  Outcome o = run([&] { veq::readstatarecord(d, id, 0); });
  EXPECT_EQ(o.code, 100);
  EXPECT_EQ(o.out, "ID must be no more than 12 digits long\n");
}

TEST_F(StataRawTest, EmptyAndTruncatedFiles) {
  Bytes none = statafile(114, {255}, {"x"}, 0, [](Bytes& b) { b.u8(0).i32(0); }, [](Bytes&) {});
  TempFile fnone(none.b);
  // A file without observations is still a valid file: the header is accepted and the first read
  // reports the end.
  ASSERT_EQ(openstata(fnone.path), 0);
  char id[13];
  double d[2];
  EXPECT_EQ(veq::readstatarecord(d, id, 0), 1);

  // The last observation is cut inside its last variable: counted, refused, and announced.
  auto bytes = readall(fixture("base_v12.dta"));
  bytes.resize(bytes.size() - 2);
  TempFile cut(bytes);
  veq::resetrawreaders();
  ASSERT_EQ(openstata(cut.path), 0);
  auto& st = veq::rawreaders.level[0].stata;
  st.codes[2] = st.codes[3] = veq::kSelKeep;
  for (int k = 0; k < 4; ++k) ASSERT_EQ(veq::readstatarecord(d, id, 0), 0);
  Outcome o = run([&] { EXPECT_EQ(veq::readstatarecord(d, id, 0), 1); });
  EXPECT_EQ(o.out, "Warning: the level-1 file ends inside observation 5; it is not used.\n");
  // The cut observation is included in the count, which agrees with the number 5 in the warning.
  EXPECT_EQ(st.nread, 5);
}

TEST_F(StataRawTest, FloatMissingLimitComparedAsNumber) {
  // The float nearest 1.701e38 is a little above 1.701e38, so it is missing; the float below it
  // is kept.
  const float limit = 1.701e38f;
  // The neighbouring float towards zero, about 1e31 lower, so the two observations lie directly on
  // either side of the limit.
  const float below = std::nextafter(limit, 0.0f);
  Bytes v8 = statafile(113, {254}, {"f"}, 2, [](Bytes& b) { b.u8(0).i32(0); },
                       [&](Bytes& b) { b.f32(below).f32(limit); });
  veq::resetrawreaders();
  TempFile f(v8.b);
  ASSERT_EQ(openstata(f.path), 0);
  veq::rawreaders.level[0].stata.codes[0] = veq::kSelKeep;
  char id[13];
  double d[1];
  ASSERT_EQ(veq::readstatarecord(d, id, 0), 0);
  EXPECT_EQ(d[0], static_cast<double>(below));
  ASSERT_EQ(veq::readstatarecord(d, id, 0), 0);
  EXPECT_EQ(d[0], missingval);
}
