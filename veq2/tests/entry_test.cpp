#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/run/fatal.h"
#include "common/report/output.h"
#include "veq2/driver/entry.h"
#include "veq2/model/exitcodes.h"
#include "veq2/model/modelspec.h"
#include "veq2/model/runstate.h"

namespace {

void parse(std::vector<std::string> args) {
  args.insert(args.begin(), "veq2");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  veq2::resetrunstate();
  veq::pausesecs = 3;
  veq::waitcount = 0;
  veq2::parseoptions(static_cast<int>(args.size()), argv.data());
}

TEST(Veq2Options, ImputationRunNumbers) {
  parse({"-m", "i0"});
  EXPECT_EQ(veq2::mi.mirun, 1);
  EXPECT_EQ(veq2::mi.mifirst, 1);
  parse({"-mi3", "-e"});
  EXPECT_EQ(veq2::mi.miindex, 3);
  EXPECT_EQ(veq2::mi.milast, 1);
  EXPECT_EQ(veq2::micount(), 3);
  parse({"-e", "-mi3"});  // the run's own number, whichever option comes first
  EXPECT_EQ(veq2::micount(), 3);
  parse({"-m", "x5"});  // another letter than i is ignored
  EXPECT_EQ(veq2::mi.mirun, 0);
  parse({"-M", "I3"});  // the option letter may be upper case, the run marker i may not
  EXPECT_EQ(veq2::mi.mirun, 0);
}

TEST(Veq2Options, PauseInMemoryAndFiles) {
  parse({"-nowait", "-w"});
  EXPECT_EQ(veq::pausesecs, 3);
  parse({"-w", "-nowait"});
  EXPECT_EQ(veq::pausesecs, 0);
  EXPECT_EQ(veq::waitcount, 1);
  parse({"-i", "foo"});
  EXPECT_EQ(veq2::runfiles.inmemory, 1);
  parse({"-I", "0"});
  EXPECT_EQ(veq2::runfiles.inmemory, 0);
  parse({"a.mdm", "b.veq", "c"});
  EXPECT_EQ(veq2::runfiles.mdmname, "a.mdm");
  EXPECT_EQ(veq2::runfiles.cmdname, "b.veq");
  EXPECT_EQ(veq2::runfiles.cmdecho, "b.veq");
}

TEST(Veq2Options, RefusedCommandLines) {
  const std::vector<std::vector<std::string>> cases = {{"-x"}, {"-e"}, {"-mi128"}, {"-r"}};
  for (const auto& c : cases) {
    testing::internal::CaptureStdout();
    try {
      parse(c);
      ADD_FAILURE() << c[0];
    } catch (const veq::FatalExit& e) {
      EXPECT_EQ(e.code, 100) << c[0];
    }
    testing::internal::GetCapturedStdout();
  }
}

std::string slurp(const std::string& path) {
  std::string s;
  FILE* fp = std::fopen(path.c_str(), "rb");
  int ch;
  while (fp && (ch = std::fgetc(fp)) != EOF) s.push_back(static_cast<char>(ch));
  if (fp) std::fclose(fp);
  return s;
}

// Runs the exit sequence for code with the listing in HTML mode holding "results" and a stale
// tail beyond the write position; returns what the listing holds afterwards.
std::string failedlisting(int code, int pql) {
  std::string path = testing::TempDir() + "/listing" + std::to_string(getpid()) + ".html";
  veq2::resetmodelspec();
  veq2::flags.pqlmodel = pql;
  veq::exithooks.table = veq2::kExitTable;
  veq::exithooks.finishlisting = veq2::finishlisting;
  veq::exithooks.finishstate = veq2::finishstate;
  veq::outname = path;
  veq::htmlmode = 1;
  veq::outfile = std::fopen(path.c_str(), "w+b");
  std::fputs("results STALE", veq::outfile);
  std::fseek(veq::outfile, 8, SEEK_SET);
  veq::waitcount = -1;  // no exit pause in tests
  testing::internal::CaptureStdout();
  int rc = veq::finishrun(code, "Tau");
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(rc, code);
  veq::htmlmode = 0;
  std::string s = slurp(path);
  std::remove(path.c_str());
  return s;
}

TEST(Veq2Exit, PqlListingIsCutAndClosed) {
  EXPECT_EQ(failedlisting(12, 1), "results <br>\nMatrix Tau is not invertible. Unable to continue<br>\n</body></html>");
}

TEST(Veq2Exit, LinearListingIsLeftOpen) {
  std::string s = failedlisting(11, 0);
  EXPECT_EQ(s.find("</body></html>"), std::string::npos);
  EXPECT_NE(s.find("effect predictors.<br>\n"), std::string::npos);
}

// A failed imputation run clears its success byte and removes what it appended.
TEST(Veq2Exit, ImputationStateOfAFailedRun) {
  std::string path = testing::TempDir() + "/mixyzzy" + std::to_string(getpid()) + ".dat";
  FILE* sf = std::fopen(path.c_str(), "w+b");
  unsigned char head[132] = {1};
  head[4 + 2] = 1;  // run 2 had succeeded before
  std::fwrite(head, 1, 132, sf);
  veq2::resetrunstate();
  veq2::mi.mirun = 1;
  veq2::mi.miindex = 2;
  veq2::runfiles.statefile = sf;
  veq2::runfiles.statelen = 132;
  std::fputs("appended by this run", sf);
  veq2::finishstate(3);
  EXPECT_EQ(veq2::runfiles.statefile, nullptr);
  std::string s = slurp(path);
  ASSERT_EQ(s.size(), 132u);
  EXPECT_EQ(s[4 + 2], 0);
  // A successful run sets its byte and keeps what it appended.
  sf = std::fopen(path.c_str(), "r+b");
  std::fseek(sf, 0, SEEK_END);
  std::fputs("kept", sf);
  veq2::runfiles.statefile = sf;
  veq2::mi.miindex = 5;
  veq2::finishstate(0);
  s = slurp(path);
  EXPECT_EQ(s.size(), 136u);
  EXPECT_EQ(s[4 + 5], 1);
  veq2::resetrunstate();
  std::remove(path.c_str());
}

}  // namespace
