/*
 * Checks the run's scratch files, its named temporary files, and its allocation and opening
 * helpers. Scratch files occupy slots in the shared ScratchTable, so every test that opens one
 * frees it before ending, and later tests can count on slot 0 being the first used. Fatal paths
 * surface as a thrown FatalExit, whose code is compared along with the captured standard output.
 * Tests that redirect TMPDIR to a folder of their own put the old setting back at the end.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/run/fatal.h"
#include "common/run/runinit.h"
#include "common/run/scratch.h"

namespace {

bool exists(const std::string& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0;
}

TEST(Scratch, FiftyAtOnceThenReuse) {
  std::vector<FILE*> open;
  for (int i = 0; i < veq::kMaxScratch; ++i) open.push_back(veq::openscratch());
  EXPECT_EQ(veq::scratchcount(), 50);
  testing::internal::CaptureStdout();
  try {
    veq::openscratch();
    FAIL() << "the 51st scratch file must end the run";
  } catch (const veq::FatalExit& e) {
    EXPECT_EQ(e.code, 100);
  }
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Cannot open any more scratch files!\n");
  // Copied before the close, so the check below does not depend on what the slot holds afterwards.
  std::string name7 = veq::ScratchTable[7].name;
  veq::closescratch(open[7]);
  EXPECT_FALSE(exists(name7));
  FILE* again = veq::openscratch();
  // Slot 7 is the only free one among the 50, so the new stream has to land there.
  EXPECT_EQ(veq::ScratchTable[7].fp, again);
  std::vector<std::string> names;
  for (const auto& s : veq::ScratchTable) names.push_back(s.name);
  veq::removescratch();
  EXPECT_EQ(veq::scratchcount(), 0);
  for (const auto& n : names) EXPECT_FALSE(exists(n)) << n;
}

TEST(Scratch, RemoveAfterSomeoneElseDeletedTheFile) {
  FILE* fp = veq::openscratch();
  std::string name = veq::ScratchTable[0].name;
  (void)fp;
  std::remove(name.c_str());
  veq::removescratch();
  EXPECT_EQ(veq::scratchcount(), 0);
}

TEST(Scratch, PackedMatrixRecordOrderAndRoundTrip) {
  // 3x3 symmetric, column-major with leading dimension 4.
  const int ld = 4;
  // The leading dimension 4 exceeds the order 3, so each column ends in a padding element that
  // must stay out of the record.
  double m[ld * 3] = {};
  auto at = [&](int i, int j) -> double& { return m[i + j * ld]; };
  double v = 1.0;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j <= i; ++j) {
      at(i, j) = v / 3.0;
      at(j, i) = v / 3.0;
      v += 1.0;
    }
  FILE* fp = veq::openscratch();
  double buf[6];
  // The record is the lower triangle row by row, 3 * 4 / 2 = 6 doubles: element (2, 1), stored at
  // m[2 + 1 * 4] = m[6], becomes raw[4].
  veq::dwritemat(3, m, buf, fp, ld);
  // C requires a repositioning between writing and reading on one stream; this one also returns to
  // the start of the record.
  std::rewind(fp);
  double raw[6];
  ASSERT_EQ(std::fread(raw, sizeof(double), 6, fp), 6u);
  const double want[6] = {at(0, 0), at(1, 0), at(1, 1), at(2, 0), at(2, 1), at(2, 2)};
  for (int k = 0; k < 6; ++k) EXPECT_EQ(raw[k], want[k]);
  std::rewind(fp);
  double back[ld * 3] = {};
  EXPECT_EQ(veq::dreadmat(3, buf, back, fp, ld), 3);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_EQ(back[i + j * ld], at(i, j));
  // A short read ends the run instead of going on with stale numbers.
  testing::internal::CaptureStdout();
  try {
    // The file holds a single record and the previous call consumed it, so this read finds no
    // data.
    veq::dreadmat(3, buf, back, fp, ld);
    FAIL();
  } catch (const veq::FatalExit& e) {
    EXPECT_EQ(e.code, 4);
  }
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "bad dreadmat");
  // Order 0 needs no data, so it succeeds even at the end of the file.
  EXPECT_EQ(veq::dreadmat(0, buf, back, fp, ld), 0);
  veq::closescratch(fp);
}

// A scratch file is private to the run: it has no name in the temporary folder once open, so
// nothing is left there whatever ends the run, and it still reads back what was written.
TEST(Scratch, PrivateFilesHaveNoNameInTheTemporaryFolder) {
  std::string dir = testing::TempDir() + "/veqscratch" + std::to_string(getpid());
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  const char* old = std::getenv("TMPDIR");
  // Copied because setenv may invalidate the pointer getenv returned; later old only tells whether
  // the variable was set.
  std::string saved = old ? old : "";
  setenv("TMPDIR", dir.c_str(), 1);
  FILE* fp = veq::openscratch();
  EXPECT_EQ(veq::ScratchTable[0].fp, fp);
  EXPECT_TRUE(veq::ScratchTable[0].name.empty());
  // rmdir succeeds only on an empty folder, so this proves that the still open stream has no entry
  // there.
  EXPECT_EQ(rmdir(dir.c_str()), 0) << "the folder holds the scratch file";
  double M[4] = {1.0, 2.0, 2.0, 5.0}, buf[3], back[4];
  veq::dwritemat(2, M, buf, fp, 2);
  std::rewind(fp);
  EXPECT_EQ(veq::dreadmat(2, buf, back, fp, 2), 2);
  EXPECT_EQ(back[1], 2.0);
  veq::removescratch();
  if (old) setenv("TMPDIR", saved.c_str(), 1);
  else unsetenv("TMPDIR");
}

// The named temporary files of a run exist only once the run uses them: a run killed outright
// leaves none it never needed.
TEST(Scratch, TemporaryNamesAreMadeOnFirstUse) {
  std::string dir = testing::TempDir() + "/veqnames" + std::to_string(getpid());
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  const char* old = std::getenv("TMPDIR");
  std::string saved = old ? old : "";
  setenv("TMPDIR", dir.c_str(), 1);
  veq::initrun();
  EXPECT_TRUE(veq::workname1.empty() && veq::workname2.empty() && veq::pvcmdname.empty());
  EXPECT_EQ(rmdir(dir.c_str()), 0) << "initrun made a file";
  // The emptiness check above removed the folder, and usetempname needs it back.
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  const std::string name = veq::usetempname(veq::workname1);
  // rfind from position 0 can match only at the start, which makes this a prefix test.
  EXPECT_EQ(name.rfind(dir + "/", 0), 0u) << name;
  EXPECT_EQ(access(name.c_str(), F_OK), 0);
  // A second request returns the name already made instead of making another file.
  EXPECT_EQ(veq::usetempname(veq::workname1), name);
  EXPECT_TRUE(veq::workname2.empty());
  veq::removetempnames();
  EXPECT_NE(access(name.c_str(), F_OK), 0);
  EXPECT_EQ(rmdir(dir.c_str()), 0);
  if (old) setenv("TMPDIR", saved.c_str(), 1);
  else unsetenv("TMPDIR");
}

TEST(Scratch, AllocationAndOpening) {
  EXPECT_EQ(veq::xmalloc(0), nullptr);
  void* p = veq::xmalloc(16);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(static_cast<unsigned char*>(p)[15], 0);
  std::free(p);
  try {
    veq::xcalloc(SIZE_MAX / 2, 4);  // overflowing size counts as out of memory
    FAIL();
  } catch (const veq::FatalExit& e) {
    EXPECT_EQ(e.code, 3);
  }
  testing::internal::CaptureStdout();
  try {
    veq::openfile("/nonexistent/dir/x.dat", "rb");
    FAIL();
  } catch (const veq::FatalExit& e) {
    EXPECT_EQ(e.code, 100);
  }
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Unable to open /nonexistent/dir/x.dat for reading\n"), std::string::npos) << out;
}

}  // namespace
