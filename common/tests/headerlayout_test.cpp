// The MDM header layouts: every program's header written from values and read back field by
// field, the version gates and minimum versions, the older magics, and the damaged headers the
// reader refuses before anything is sized by them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/base/version.h"
#include "common/io/binio.h"
#include "common/mdm/headerlayout.h"
#include "common/run/fatal.h"

namespace {

using namespace veq;
using F = MdmField;

template <typename Fn>
int exitcode(Fn fn) {
  try {
    fn();
  } catch (const FatalExit& e) {
    return e.code;
  }
  return 0;
}

// A header of program p with every field set: level l has l + 2 variables and 10 * (l + 1) units;
// T = 3 occasions; the last path is longer than its field.
MdmHeaderValues sample(ProgramId p) {
  MdmHeaderValues v = newmdmheader(p);
  const int L = mdmheaderlayout(p).nlevels;
  for (int l = 0; l < L; ++l) {
    v.setnvar(l, l + 2);
    v.setnrec(l, 10 * (l + 1));
    v.names[l] = {makename("ICPT"), makename("A" + std::to_string(l)), makename("B")};
    v.paths[l] = l == L - 1 ? std::string(300, 'p') : "level" + std::to_string(l + 1) + ".dat";
  }
  v.set(F::missingflag, 1);
  v.set(F::deletenow, 0);
  v.set(F::mdmtype, 2);
  v.set(F::rawdatatype, -6);
  v.set(F::maxunitsize, 5);
  v.set(F::designflag, 1);
  v.set(F::ntime, 3);
  v.occflags = {1, 0, 1};
  v.occmeans = {1.0, 2.5, 3.5, 1.0, 4.5, 5.5, 1.0, 6.5, 7.5};
  v.occnames = {makename("T1"), makename("T2"), makename("T3")};
  return v;
}

std::string bytesof(ProgramId p, const MdmHeaderValues& v) {
  FILE* fp = std::tmpfile();
  writemdmheader(fp, p, v);
  std::string b(static_cast<size_t>(std::ftell(fp)), '\0');
  std::rewind(fp);
  EXPECT_EQ(std::fread(b.data(), 1, b.size(), fp), b.size());
  std::fclose(fp);
  return b;
}

// Reads bytes as a header of p; the reader is left at the end of what it read.
struct ReadBack {
  MdmHeaderValues v;
  uint64_t left = 0;
  int code = 0;
};
ReadBack readback(ProgramId p, const std::string& bytes, bool refusenegative = true) {
  ReadBack r;
  FILE* fp = std::tmpfile();
  std::fwrite(bytes.data(), 1, bytes.size(), fp);
  MdmReader rd = MdmReader::whole(fp, "h.mdm");
  MdmHeaderReader h(rd, p, refusenegative);
  r.code = exitcode([&] { h.readall(); });
  r.v = h.values();
  r.left = rd.left();
  std::fclose(fp);
  return r;
}

TEST(MdmHeaderLayout, EveryProgramsHeaderRoundTrips) {
  for (const ProgramSpec& prog : programspecs()) {
    SCOPED_TRACE(prog.name);
    const ProgramId p = prog.id;
    const MdmHeaderValues v = sample(p);
    const std::string b = bytesof(p, v);
    EXPECT_EQ(b.size(), mdmheaderbytes(p, v));
    EXPECT_EQ(b.substr(0, 6), prog.magic);
    const ReadBack r = readback(p, b);
    ASSERT_EQ(r.code, 0);
    EXPECT_EQ(r.left, 0u);
    EXPECT_TRUE(r.v.magicok);
    EXPECT_EQ(r.v.version, v.version);
    const int L = mdmheaderlayout(p).nlevels;
    EXPECT_EQ(L, prog.levels);
    for (int l = 0; l < L; ++l) {
      EXPECT_EQ(r.v.nvar(l), l + 2);
      EXPECT_EQ(r.v.nrec(l), 10 * (l + 1));
      ASSERT_EQ(r.v.names[l].size(), static_cast<size_t>(l + 3));
      // Slot 0 is the level's intercept as the builds write it, whatever the list holds.
      EXPECT_STRNE(r.v.names[l][0].c, makename("ICPT").c);
      EXPECT_STREQ(r.v.names[l][1].c, makename("A" + std::to_string(l)).c);
      EXPECT_STREQ(r.v.names[l][3 + l - 1].c, l == 0 ? makename("B").c : blankname.c);
    }
    // A name longer than its field is cut so that the field ends with a zero.
    EXPECT_EQ(r.v.paths[0], "level1.dat");
    EXPECT_EQ(r.v.paths[L - 1], std::string(kMdmPathLen - 1, 'p'));
    EXPECT_EQ(r.v.get(F::rawdatatype), -6);
    EXPECT_EQ(r.v.get(F::missingflag), 1);
    EXPECT_EQ(r.v.get(F::deletenow), 0);
    EXPECT_EQ(r.v.get(F::pathlen), kMdmPathLen);
    const bool multi = p == ProgramId::nokt || p == ProgramId::nokt2;
    EXPECT_EQ(r.v.has(F::ntime), multi);
    EXPECT_EQ(r.v.has(F::maxunitsize), !multi);
    if (multi) {
      EXPECT_EQ(r.v.occflags, v.occflags);
      EXPECT_EQ(r.v.occmeans, v.occmeans);
      ASSERT_EQ(r.v.occnames.size(), 3u);
      EXPECT_STREQ(r.v.occnames[2].c, makename("T3").c);
    }
    EXPECT_EQ(r.v.has(F::mdmtype), p == ProgramId::veq2 || p == ProgramId::veq3 || p == ProgramId::veq4);
    EXPECT_EQ(r.v.has(F::designflag), p == ProgramId::zuk3);
  }
}

TEST(MdmHeaderLayout, FixedPartsEndWhereTheFilesSay) {
  // The occasion tables begin behind eight and eleven int32; ZUK3's design flag, which its build
  // could rewrite in place, at byte 62.
  EXPECT_EQ(mdmfieldoffset(ProgramId::nokt, sample(ProgramId::nokt), F::occflags), 42u);
  EXPECT_EQ(mdmfieldoffset(ProgramId::nokt2, sample(ProgramId::nokt2), F::occflags), 50u);
  EXPECT_EQ(mdmfieldoffset(ProgramId::zuk3, sample(ProgramId::zuk3), F::designflag), 62u);
  // VEQ2 with its spatial table: nspatvar after spatialflag, then the spatial weight file's name.
  MdmHeaderValues v = sample(ProgramId::veq2);
  v.set(F::spatialflag, 1);
  v.set(F::nspatvar, 4);
  v.paths[2] = "weights.dat";
  EXPECT_EQ(mdmfieldoffset(ProgramId::veq2, v, F::rawdatatype), 46u);
  const ReadBack r = readback(ProgramId::veq2, bytesof(ProgramId::veq2, v));
  EXPECT_EQ(r.left, 0u);
  EXPECT_EQ(r.v.get(F::nspatvar), 4);
  EXPECT_EQ(r.v.paths[2], "weights.dat");
}

TEST(MdmHeaderLayout, VersionGatesOfOlderFiles) {
  const struct {
    ProgramId p;
    double version;
    F field;
    bool present;
  } cases[] = {
      {ProgramId::zuk3, 0.25, F::deletenow, false},
      {ProgramId::zuk3, 0.25, F::designflag, false},
      {ProgramId::zuk3, 0.35, F::deletenow, true},
      {ProgramId::zuk3, 0.35, F::designflag, false},
      {ProgramId::zuk3, 0.399, F::designflag, false},
      {ProgramId::zuk3, 0.4, F::designflag, true},
      // A float version is compared widened: 5.349f lies below 5.349, 6.295f above 6.295.
      {ProgramId::veq2, static_cast<double>(5.349f), F::mdmtype, false},
      {ProgramId::veq2, static_cast<double>(5.35f), F::mdmtype, true},
      {ProgramId::veq2, static_cast<double>(6.209f), F::spatialflag, true},
      {ProgramId::veq2, static_cast<double>(6.2f), F::spatialflag, false},
      {ProgramId::veq2, static_cast<double>(6.25f), F::path3, false},
      {ProgramId::veq2, static_cast<double>(6.29f), F::path3, true},
      {ProgramId::veq3, static_cast<double>(6.2f), F::mdmtype, false},
      {ProgramId::veq3, static_cast<double>(6.295f), F::mdmtype, true},
      {ProgramId::veq4, 0.29, F::mdmtype, false},
      {ProgramId::veq4, 0.2900001, F::mdmtype, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(programspec(c.p).name) + " " + std::to_string(c.version));
    MdmHeaderValues v = sample(c.p);
    v.version = c.version;
    v.set(F::spatialflag, 1);
    v.set(F::nspatvar, 2);
    const std::string b = bytesof(c.p, v);
    const ReadBack r = readback(c.p, b);
    ASSERT_EQ(r.code, 0);
    EXPECT_EQ(r.left, 0u);
    EXPECT_EQ(r.v.has(c.field), c.present);
    // A field the file lacks reads as 0; the one after it is where the writer put it.
    if (!c.present && c.field != F::path3) EXPECT_EQ(r.v.get(c.field), 0);
    EXPECT_EQ(r.v.get(F::rawdatatype), -6);
  }
}

TEST(MdmHeaderLayout, OldestVersionsAndVersionsThatAreNoNumber) {
  const double nan = std::nan("");
  const struct {
    ProgramId p;
    double version;
    bool old;
  } cases[] = {
      {ProgramId::zuk3, 0.2, true},       {ProgramId::zuk3, 0.248, false},
      {ProgramId::zuk3, nan, true},       {ProgramId::zuk2, static_cast<double>(0.13f), true},
      // The stored float is compared with the double: the float nearest 0.139 lies below it.
      {ProgramId::zuk2, static_cast<double>(0.139f), true},
      {ProgramId::zuk2, static_cast<double>(0.14f), false},
      {ProgramId::veq2, static_cast<double>(5.32f), true},
      {ProgramId::veq2, static_cast<double>(5.3295f), false},
      {ProgramId::veq3, static_cast<double>(5.3f), true},
      {ProgramId::veq3, static_cast<double>(5.309f), false},
      {ProgramId::nokt, static_cast<double>(1.397f), true},
      {ProgramId::nokt, static_cast<double>(1.398f), false},
      {ProgramId::nokt2, static_cast<double>(1.318f), true},
      {ProgramId::nokt2, static_cast<double>(1.319f), false},
      {ProgramId::veq4, -1.0, false},     {ProgramId::veqzuk, 0.0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(programspec(c.p).name) + " " + std::to_string(c.version));
    MdmHeaderValues v = sample(c.p);
    v.version = c.version;
    const std::string b = bytesof(c.p, v);
    FILE* fp = std::tmpfile();
    std::fwrite(b.data(), 1, b.size(), fp);
    MdmReader rd = MdmReader::whole(fp, "h.mdm");
    MdmHeaderReader h(rd, c.p, true);
    h.readthrough(F::version);
    EXPECT_EQ(h.tooold(), c.old);
    std::fclose(fp);
  }
  // The programs that read every version take one that is no number as damage.
  for (ProgramId p : {ProgramId::veq4, ProgramId::veqzuk}) {
    MdmHeaderValues v = sample(p);
    v.version = nan;
    EXPECT_EQ(readback(p, bytesof(p, v)).code, kExitEof);
  }
}

TEST(MdmHeaderLayout, MagicsOfTheFamilies) {
  const std::string nokt = bytesof(ProgramId::nokt, sample(ProgramId::nokt));
  std::string older = nokt;
  older.replace(0, 6, programspec(ProgramId::nokt).oldmagic);
  const ReadBack r = readback(ProgramId::nokt, older);
  EXPECT_TRUE(r.v.magicok);
  EXPECT_TRUE(r.v.oldmagic);
  EXPECT_EQ(r.left, 0u);
  // Another family's file, or one shorter than a magic: not this program's, nothing read on.
  for (const std::string& b : {nokt, nokt.substr(0, 4)}) {
    const ReadBack other = readback(ProgramId::nokt2, b);
    EXPECT_EQ(other.code, 0);
    EXPECT_FALSE(other.v.magicok);
    EXPECT_FALSE(other.v.has(F::version));
  }
}

TEST(MdmHeaderLayout, DamagedHeadersAreRefusedBeforeAnythingIsSized) {
  const std::string good = bytesof(ProgramId::zuk3, sample(ProgramId::zuk3));
  auto patched = [&](size_t at, int32_t v) {
    std::string b = good;
    unsigned char le[4];
    store_u32le(le, static_cast<uint32_t>(v));
    std::memcpy(&b[at], le, 4);
    return b;
  };
  const struct {
    const char* what;
    std::string bytes;
    bool refusenegative;
    int code;
  } cases[] = {
      {"ends inside the version", good.substr(0, 10), true, kExitEof},
      {"ends inside the raw-file names", good.substr(0, good.size() - 1), true, kExitEof},
      {"a negative variable count", patched(14, -1), true, kExitEof},
      {"a negative count the program checks itself, until it sizes a list", patched(14, -1), false, kExitEof},
      {"a negative unit count the program checks itself", patched(30, -1), false, 0},
      {"a variable count beyond the file", patched(26, 1 << 30), true, kExitEof},
      {"a path length beyond the file", patched(static_cast<size_t>(mdmfieldoffset(ProgramId::zuk3, sample(ProgramId::zuk3), F::pathlen)), 1 << 30), true, kExitEof},
  };
  for (const auto& c : cases) EXPECT_EQ(readback(ProgramId::zuk3, c.bytes, c.refusenegative).code, c.code) << c.what;
  EXPECT_EQ(readback(ProgramId::zuk3, patched(30, -1), false).v.nrec(0), -1);
}

TEST(MdmHeaderLayout, KnownVarianceFilesAndTheFixedLevelThreeField) {
  // A VEQ2 file of known variances ends with its name lists.
  MdmHeaderValues v = sample(ProgramId::veq2);
  v.set(F::rawdatatype, 1);
  const ReadBack r = readback(ProgramId::veq2, bytesof(ProgramId::veq2, v));
  EXPECT_EQ(r.left, 0u);
  EXPECT_FALSE(r.v.has(F::pathlen));
  EXPECT_EQ(mdmheaderbytes(ProgramId::veq2, v), mdmfieldoffset(ProgramId::veq2, v, F::pathlen));
  // NOKT2's level-3 name has its 260 bytes whatever pathlen says.
  MdmHeaderValues n = sample(ProgramId::nokt2);
  n.set(F::pathlen, 20);
  n.paths[2] = "groups.dat";
  const std::string b = bytesof(ProgramId::nokt2, n);
  EXPECT_EQ(b.size(), mdmfieldoffset(ProgramId::nokt2, n, F::path1) + 2 * 20 + kMdmPathLen);
  const ReadBack back = readback(ProgramId::nokt2, b);
  EXPECT_EQ(back.left, 0u);
  EXPECT_EQ(back.v.paths[2], "groups.dat");
}

}  // namespace
