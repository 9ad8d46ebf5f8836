// Damaged MDM files of the six programs of many levels and cross-classifications: huge, negative
// or impossible counts, unit sizes and raw-data kinds in the header, values that are not numbers
// where the header holds means, and files cut short. Each ends the run with a message and the
// damaged-file code (or the program's own explanation), before any count sizes a buffer (no abort,
// no runaway memory, no nan in a report).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "runprog.h"

namespace {

// The small MDM files and command files the fuzz targets start from.
std::string seed(const std::string& target, const std::string& file) {
  return e2e::readfile(std::string(VEQ_TEST_DATA) + "/../../fuzz/seeds/" + target + "/" + file);
}

struct Damage {
  const char* prog;
  const char* mdm;   // seed of <prog>_mdm_fuzz
  const char* cmd;   // seed of <prog>_cmdfile_fuzz
  long at;           // byte offset of the int32 written, or -1 to cut the file to `value` bytes
  int64_t value;
  const char* what;
  int code = 4;      // the damaged-file code, or 100 where the program explains the fault itself
};

constexpr int64_t kHuge = 0x7fffffff;

const Damage kCases[] = {
    {"veq4", "four.mdm", "four.veq", 62, kHuge, "largest unit size 2^31-1"},
    {"veq4", "four.mdm", "four.veq", 62, 0x40000000, "largest unit size 2^30"},
    {"veq4", "four.mdm", "four.veq", 58, INT32_MIN, "raw-data kind -2^31"},
    {"veq4", "four.mdm", "four.veq", 30, kHuge, "level-1 records"},
    {"veq4", "four.mdm", "four.veq", 14, kHuge, "level-1 variables"},
    {"veq4", "four.mdm", "four.veq", 34, -1, "negative level-2 units"},
    {"veq4", "four.mdm", "four.veq", -1, 300, "cut in the name lists"},
    {"zuk2", "cross.mdm", "cross.veq", 22, kHuge, "level-1 records 2^31-1"},
    {"zuk2", "cross.mdm", "cross.veq", 22, 0x40000000, "level-1 records 2^30"},
    {"zuk2", "cross.mdm", "cross.veq", 46, kHuge, "largest row unit"},
    {"zuk2", "cross.mdm", "cross.veq", 42, INT32_MIN, "raw-data kind -2^31"},
    {"zuk2", "cross.mdm", "cross.veq", 26, kHuge, "row units"},
    {"zuk2", "cross.mdm", "cross.veq", -1, 2000, "cut in the row table"},
    {"zuk3", "cross3.mdm", "cross3.veq", 30, kHuge, "level-1 records"},
    {"zuk3", "cross3.mdm", "cross3.veq", 58, kHuge, "largest row unit"},
    {"zuk3", "cross3.mdm", "cross3.veq", 54, INT32_MIN, "raw-data kind -2^31"},
    {"zuk3", "cross3.mdm", "cross3.veq", 42, kHuge, "clusters"},
    {"veqzuk", "rowcol.mdm", "rowcol.veq", 30, kHuge, "level-1 records"},
    {"veqzuk", "rowcol.mdm", "rowcol.veq", 58, kHuge, "largest unit"},
    {"veqzuk", "rowcol.mdm", "rowcol.veq", 54, INT32_MIN, "raw-data kind -2^31"},
    {"veqzuk", "rowcol.mdm", "rowcol.veq", -1, 5000, "cut in the unit blocks"},
    {"nokt", "pers.mdm", "pers.nkt", 62, -1, "an occasion mean that is not a number"},
    {"nokt", "pers.mdm", "pers.nkt", 34, INT32_MIN, "raw-data kind -2^31"},
    // More records than the person blocks hold: the blocks are found not to add up.
    {"nokt", "pers.mdm", "pers.nkt", 18, kHuge, "level-1 records", 100},
    {"nokt2", "occ.mdm", "occ.nkt", 70, -1, "an occasion mean that is not a number"},
    {"nokt2", "occ.mdm", "occ.nkt", 42, INT32_MIN, "raw-data kind -2^31"},
    {"nokt2", "occ.mdm", "occ.nkt", 26, kHuge, "persons"},
};

TEST(MdmDamage, EveryProgramRefusesADamagedHeader) {
  for (const Damage& c : kCases) {
    SCOPED_TRACE(std::string(c.prog) + ": " + c.what);
    e2e::WorkDir w;
    std::string b = seed(std::string(c.prog) + "_mdm_fuzz", c.mdm);
    ASSERT_GT(b.size(), 100u);
    if (c.at < 0) {
      b.resize(static_cast<size_t>(c.value));
    } else {
      const uint32_t u = static_cast<uint32_t>(static_cast<int32_t>(c.value));
      for (int k = 0; k < 4; ++k) b[static_cast<size_t>(c.at) + k] = static_cast<char>((u >> (8 * k)) & 0xff);
    }
    e2e::writefile(w.path("x.mdm"), b);
    e2e::writefile(w.path("x.cmd"), seed(std::string(c.prog) + "_cmdfile_fuzz", c.cmd));
    e2e::ProgOptions o;
    o.cwd = w.dir;
    o.timeout = 30;
    // Under a 2 GB address-space limit: a count that sizes a buffer unchecked ends in an abort,
    // not in a machine out of memory.
    const e2e::ProgResult r =
        e2e::runprog({"/bin/sh", "-c", "ulimit -v 2000000; exec \"$0\" -nowait x.mdm x.cmd", e2e::binpath(c.prog)}, o);
    EXPECT_EQ(r.exitcode, c.code) << r.out;
    if (c.code == 4) EXPECT_NE(r.out.find("Unexpected end of file on read"), std::string::npos) << r.out;
    else EXPECT_NE(r.out.find("x.mdm"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("nan"), std::string::npos) << r.out;
  }
}

// A header count changed by a little, so that what the file holds still covers it: the unit blocks
// hold another number of records (or units) than the header gives, and the run ends as on any
// damaged file, before a wrong count reaches the likelihood or the listing.
struct CountDamage {
  const char* prog;  // the MDM file and command file of the program's build seeds
  long at;           // byte offset of the header's int32 count
  int delta;
  const char* what;
};

const CountDamage kCountCases[] = {
    {"veq2", 18, -1, "one level-1 record fewer"},
    {"veq3", 22, -1, "one level-1 record fewer"},
    {"veq3", 22, +1, "one level-1 record more"},
    {"veq3", 26, -1, "one level-2 unit fewer"},
    {"veq3", 26, +1, "one level-2 unit more"},
    {"veq4", 30, -1, "one level-1 record fewer"},
    {"veq4", 30, -5, "five level-1 records fewer"},
    {"zuk2", 22, -1, "one level-1 record fewer"},
    {"zuk2", 22, +1, "one level-1 record more"},
    {"zuk3", 30, -1, "one level-1 record fewer"},
    {"veqzuk", 30, -1, "one level-1 record fewer"},
};

TEST(MdmDamage, EveryProgramRefusesCountsItsUnitBlocksDoNotHold) {
  for (const CountDamage& c : kCountCases) {
    SCOPED_TRACE(std::string(c.prog) + ": " + c.what);
    e2e::WorkDir w;
    const std::string good = seed("wveq_cmdfile_mdm", std::string(c.prog) + ".mdm");
    ASSERT_GT(good.size(), static_cast<size_t>(c.at) + 4);
    e2e::writefile(w.path("x.cmd"), seed("wveq_cmdfile_fuzz", std::string(c.prog) + ".veq"));
    e2e::ProgOptions o;
    o.cwd = w.dir;
    o.timeout = 60;
    e2e::writefile(w.path("x.mdm"), good);
    ASSERT_EQ(e2e::runprog({e2e::binpath(c.prog), "-nowait", "x.mdm", "x.cmd"}, o).exitcode, 0);
    std::string b = good;
    uint32_t u = 0;
    for (int k = 0; k < 4; ++k) u |= static_cast<uint32_t>(static_cast<unsigned char>(b[static_cast<size_t>(c.at) + k])) << (8 * k);
    u = static_cast<uint32_t>(static_cast<int32_t>(u) + c.delta);
    for (int k = 0; k < 4; ++k) b[static_cast<size_t>(c.at) + k] = static_cast<char>((u >> (8 * k)) & 0xff);
    e2e::writefile(w.path("x.mdm"), b);
    const e2e::ProgResult r = e2e::runprog({e2e::binpath(c.prog), "-nowait", "x.mdm", "x.cmd"}, o);
    EXPECT_EQ(r.exitcode, 4) << r.out;
    EXPECT_NE(r.out.find("Unexpected end of file on read"), std::string::npos) << r.out;
  }
}

}  // namespace
