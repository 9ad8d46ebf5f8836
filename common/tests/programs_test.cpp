// The table of the programs: the rules its readers rely on (a row per id in id order, files
// told apart by their first bytes, levels and model equations that fit together).
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "common/base/programs.h"

namespace {

using veq::ProgramFamily;
using veq::ProgramId;
using veq::ProgramSpec;

TEST(Programs, RowsFollowTheIdsSoATypeCodeIsItsProgram) {
  int n = 0;
  for (const ProgramSpec& p : veq::programspecs()) {
    ++n;
    EXPECT_EQ(static_cast<int>(p.id), n) << p.name;
    EXPECT_EQ(&veq::programspec(p.id), &p) << p.name;
  }
  EXPECT_EQ(n, veq::kPrograms);
}

TEST(Programs, MdmFilesAreToldApartByTheirMagic) {
  for (const ProgramSpec& p : veq::programspecs()) {
    ASSERT_EQ(std::strlen(p.magic), 6u) << p.name;
    EXPECT_EQ(veq::programbymagic(p.magic), &p) << p.name;
    if (p.oldmagic) EXPECT_EQ(veq::programbymagic(p.oldmagic), &p) << p.name;
  }
  // Other files' first bytes are no MDM file of any program.
  for (const char* other : {"SSXXXX", "GRVEQ2", "#VEQ2 ", "ssveq2"}) EXPECT_EQ(veq::programbymagic(other), nullptr) << other;
}

// A name spelled twice would send one family's files to another program.
TEST(Programs, EveryFileNameAndTagBelongsToOneProgram) {
  std::set<std::string> magics, tags, stats, headers, names, executables;
  for (const ProgramSpec& p : veq::programspecs()) {
    EXPECT_TRUE(magics.insert(p.magic).second) << p.name;
    if (p.oldmagic) EXPECT_TRUE(magics.insert(p.oldmagic).second) << p.name;
    if (p.graphtag) {
      EXPECT_EQ(std::strlen(p.graphtag), 6u) << p.name;
      EXPECT_TRUE(tags.insert(std::string(p.graphtag, 6)).second) << p.name;
    }
    EXPECT_TRUE(stats.insert(p.statsfile).second) << p.name;
    EXPECT_TRUE(headers.insert(p.templateheader).second) << p.name;
    EXPECT_TRUE(names.insert(p.name).second) << p.name;
    EXPECT_TRUE(executables.insert(p.executable).second) << p.name;
  }
  // The programs that read a template compare its first line over the header's length: no
  // header may begin another.
  for (const ProgramSpec& a : veq::programspecs())
    for (const ProgramSpec& b : veq::programspecs())
      if (&a != &b) EXPECT_NE(std::strncmp(a.templateheader, b.templateheader, std::strlen(a.templateheader)), 0) << a.name << " " << b.name;
}

TEST(Programs, LevelsAndModelEquationsFitTogether) {
  for (const ProgramSpec& p : veq::programspecs()) {
    ASSERT_GE(p.levels, 2) << p.name;
    ASSERT_LE(p.levels, 4) << p.name;
    int shared = 0;
    EXPECT_EQ(p.equationof[0], 1) << p.name;
    for (int s = 0; s < 4; ++s) {
      EXPECT_EQ(p.levelnames[s] != nullptr, s < p.levels) << p.name << " slot " << s;
      EXPECT_EQ(p.equationof[s] != 0, s < p.levels) << p.name << " slot " << s;
      if (s == 0 || s >= p.levels) continue;
      const int step = p.equationof[s] - p.equationof[s - 1];
      EXPECT_TRUE(step == 0 || step == 1) << p.name << " slot " << s;
      shared += step == 0 ? 1 : 0;
    }
    // Only a cross-classification puts two levels (its rows and columns) into one equation.
    EXPECT_EQ(shared, p.family == ProgramFamily::crossed ? 1 : 0) << p.name;
    EXPECT_EQ(veq::equations(p), p.levels - shared) << p.name;
  }
}

}  // namespace
