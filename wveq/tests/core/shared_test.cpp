// The shared routines: file filters, name search and normalisation, missing rows, axis formats,
// files written whole.
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <cstring>
#include <fstream>

#include "fixtures.h"
#include "wveq/model/mdmheader.h"
#include "wveq/model/paths.h"
#include "wveq/model/runsettings.h"
#include "wveq/model/shared.h"

using namespace wveq;
using wveqtest::slurp;

namespace {

using Shared = wveqtest::Doc;

// Checks the shared routines against literal results, mostly by looping over a table of cases
// inside one test. Several tests set the global paths, mdm or runsettings first, because the
// routines read or update them, and reported messages are read back from msgs. The name search and
// trimming tests build their tables with names(). The last test writes real files and changes a
// process-wide limit and signal action, which it must put back for whatever runs next.
std::vector<VarName13> names(std::initializer_list<const char*> list) {
  std::vector<VarName13> out;
  for (const char* n : list) {
    VarName13 s{};
    // At most 12 bytes go into a zeroed record, so even a full-width name such as "  ABC   DEF "
    // stays terminated.
    std::strncpy(s.c, n, 12);
    out.push_back(s);
  }
  return out;
}

TEST_F(Shared, FilterSplitsAtItsLastCharacter) {
  EXPECT_EQ(filterparts(303), (std::vector<std::string>{"ASCII Raw Data(*.dat)", "*.dat", "All Files", "*.*"}));
  EXPECT_EQ(filterparts(300), (std::vector<std::string>{"SSM/MDM files(*.ssm;*.mdm)", "*.ssm;*.mdm", "All Files", "*.*"}));
  EXPECT_TRUE(filterparts(999).empty());
  EXPECT_EQ(filedialogtitle(301, true, false), "Save As Command File");
  EXPECT_EQ(filedialogtitle(301, true, true), "Save Command File");
  EXPECT_EQ(filedialogtitle(300, false, false), "Open MDM File");
  EXPECT_EQ(filedialogtitle(2003, false, false), "Open Data File");
  EXPECT_EQ(defaultextension(302), "mdmt");
  EXPECT_EQ(defaultextension(2000), "");
}

TEST_F(Shared, ChosenFileSetsCurrentFolderAndPathOfItsKind) {
  paths.curdir = "/home/u";
  EXPECT_EQ(takechosenfile(301, 0, "/a/b.veq"), 1);
  EXPECT_EQ(paths.curdir, "/a");
  EXPECT_EQ(paths.workdir, "/a");
  EXPECT_EQ(paths.cmdpath, "/a/b.veq");
  EXPECT_EQ(takechosenfile(2003, 2, "/a/l3.dta"), 0);
  EXPECT_EQ(paths.rawpaths[2], "/a/l3.dta");
  // The slash and 258 letters make 259 characters, which is already too long.
  EXPECT_EQ(takechosenfile(300, 0, "/" + std::string(258, 'x')), -1);
  EXPECT_EQ(msgs, (std::vector<std::string>{"File name too long"}));
}

TEST_F(Shared, FindvarComparesEightCharactersIgnoringCase) {
  const auto table = names({"INTRCPT1", "MATHACH", "SES", "LONGNAME1"});
  struct Case {
    const char* name;
    // The highest index searched, not a count: SES at index 2 is missed with last 1, while last 0
    // still finds INTRCPT1.
    int last;
    int want;
  } cases[] = {
      {"ses", 3, 2},         {"mathach", 3, 1},   {"LONGNAME99", 3, 3},  // 10 characters: the first 8 decide
      {"SES", 1, -1},        {"INTRCPT1", 0, 0},  {"nothere", 3, -1},
  };
  for (const auto& c : cases) EXPECT_EQ(findvar(c.last, table, c.name), c.want) << c.name;
}

TEST_F(Shared, FindvarSearchesThresholdNamesOfOrdinalModels) {
  auto& l1 = mdm.levels[0];
  l1.nvar = 2;
  l1.varnames = names({"INTRCPT1", "Y", "X", "THOLD2", "THOLD3", "THOLD4"});
  runsettings.ncat = 4;
  EXPECT_EQ(findvar(2, l1.varnames, "THOLD3"), -1);
  runsettings.nonlinsub = 1;  // ordinal: ncat - 1 = 3 threshold names
  EXPECT_EQ(findvar(2, l1.varnames, "THOLD4"), 5);
  runsettings.nonlinsub = 2;  // five-category outcome: ncat - 2
  // Two threshold names follow last, at indexes 3 and 4, so THOLD3 is found and THOLD4 at index 5
  // is out of reach.
  EXPECT_EQ(findvar(2, l1.varnames, "THOLD3"), 4);
  EXPECT_EQ(findvar(2, l1.varnames, "THOLD4"), -1);
  // Another table of the same names never searches past last.
  const auto other = l1.varnames;
  EXPECT_EQ(findvar(2, other, "THOLD3"), -1);
}

TEST_F(Shared, FixnameRightJustifiesUpperCaseInEightPlaces) {
  struct Case {
    const char in[13];
    const char* out;
  } cases[] = {
      {{'a', 'b', 'c', 0}, "     ABC    "},
      {{'m', 'a', 't', 'h', 'a', 'c', 'h', 'x', 'y', 'z', 0}, "MATHACHX    "},
      {{0}, "            "},
      {{'s', 0, 'x', 0}, "     S X    "},
  };
  for (const auto& c : cases) {
    char buf[13];
    // All 13 bytes are copied because a string copy would stop at the zero inside the last case,
    // where S, a blank and X are expected.
    std::memcpy(buf, c.in, 13);
    fixname(buf);
    EXPECT_STREQ(buf, c.out);
  }
}

TEST_F(Shared, TrimnamesCutsAtTheFirstBlank) {
  auto t = names({"  ABC   DEF ", "     SES    ", "X"});
  trimnames(1, t);
  EXPECT_STREQ(t[0].c, "ABC");
  EXPECT_STREQ(t[1].c, "SES");
  trimnames(-1, t);
  EXPECT_STREQ(t[2].c, "X");
}

TEST_F(Shared, DropmissingrowsRemovesRowsMissingInFlaggedColumns) {
  struct Case {
    std::vector<double> data;
    std::vector<int> flags;
    std::vector<double> want;
  } cases[] = {
      {{1, 2, 3, kMissing, 5, 6}, {1, 1}, {1, 2, 5, 6}},
      {{1, 2, 3, kMissing, 5, 6}, {1, 0}, {1, 2, 3, kMissing, 5, 6}},
      {{kMissing, 1, kMissing, 2, 3, 4}, {1, 0}, {3, 4}},
      {{-1e35, 1, 2, 3, 4, 5}, {1, 1}, {-1e35, 1, 2, 3, 4, 5}},  // compared exactly
  };
  for (auto& c : cases) {
    int rows = 3;
    // The data lies row by row and shrinks together with rows: the first case loses {3, kMissing}
    // and goes from 3 rows to 2. The third loses two rows in succession.
    dropmissingrows(c.data, 2, rows, c.flags);
    EXPECT_EQ(c.data, c.want);
    EXPECT_EQ(rows, static_cast<int>(c.want.size() / 2));
  }
}

TEST_F(Shared, AxisformatByMagnitudeOfBothEnds) {
  struct Case {
    double a, b;
    int want;
  } cases[] = {
      {0.05, 0.5, 3}, {0.005, 0.5, 3}, {5000, 50, 2}, {5000, -2000, 0}, {-150, 200, 1},
      {150, 2000, 1}, {0.05, 1.5, 2},  {0.5, 0.5, 2}, {0, 0, 3},
  };
  // The sign is ignored and both ends count: 0.05 gives 3 beside 0.5 but 2 beside 1.5.
  for (const auto& c : cases) EXPECT_EQ(axisformat(c.a, c.b), c.want) << c.a << " " << c.b;
}

// A command file or template that cannot be written whole (a full disk, here a file size limit)
// leaves the previous file of that name as it was, and says so; a device stays a device.
TEST_F(Shared, FilesWrittenWholeOrNotAtAll) {
  {
    std::ofstream("model.veq", std::ios::binary) << "previous\r\n";
  }
  struct rlimit old {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  // Writing past the limit raises SIGXFSZ, which ends the process by default; with the signal
  // ignored, the write fails with an error instead.
  const auto oldxfsz = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  // Only the soft limit drops, since an unprivileged process could not raise a lowered hard limit
  // again.
  small.rlim_cur = 4096;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  FILE* fp = openwhole("model.veq");
  ASSERT_NE(fp, nullptr);
  const std::string big(100000, 'x');
  std::fwrite(big.data(), 1, big.size(), fp);
  const bool closed = closewhole(fp);
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldxfsz);
  EXPECT_FALSE(closed);
  EXPECT_EQ(slurp("model.veq"), "previous\r\n");

  fp = openwhole("model.veq");
  ASSERT_NE(fp, nullptr);
  std::fputs("new\r\n", fp);
  EXPECT_TRUE(closewhole(fp));
  EXPECT_EQ(slurp("model.veq"), "new\r\n");

  struct Case {
    const char* path;
    bool written;
  };
  for (const Case& c : {Case{"/dev/full", false}, Case{"/dev/null", true}, Case{"no such folder/model.veq", false},
                        Case{".", false}}) {
    fp = openwhole(c.path);
    // The comma discards the fputs result: /dev/full can accept the line into the buffer and fail
    // only when it is flushed, so closewhole has to report it. A null fp counts as not written.
    const bool ok = fp && (std::fputs("line\r\n", fp), closewhole(fp));
    EXPECT_EQ(ok, c.written) << c.path;
  }
  struct stat st {};
  ASSERT_EQ(stat("/dev/full", &st), 0);
  // Replacing the target by a rename would have left a regular file here.
  EXPECT_TRUE(S_ISCHR(st.st_mode));
}

}  // namespace
