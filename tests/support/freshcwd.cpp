// Every test works in a folder of its own, so that tests running at the same time never share
// the files a run writes into its working folder (newcmd.veq, VEQ2MDM.STS, gamvc.dat, ...), and a
// test binary run as one process gives every test the empty folder that ctest, which runs each
// test in a process of its own, gives it: no test sees the files an earlier one left.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

class FreshWorkingFolder : public testing::EmptyTestEventListener {
 public:
  void OnTestStart(const testing::TestInfo&) override {
    std::error_code ec;
    old_ = std::filesystem::current_path(ec);
    const char* t = std::getenv("TMPDIR");
    std::string tmpl = std::string(t && *t ? t : "/tmp") + "/veqtestXXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) && chdir(buf.data()) == 0) dir_ = buf.data();
  }
  void OnTestEnd(const testing::TestInfo&) override {
    if (dir_.empty()) return;
    std::error_code ec;
    std::filesystem::current_path(old_, ec);
    std::filesystem::remove_all(dir_, ec);
    dir_.clear();
  }

 private:
  std::filesystem::path old_;
  std::string dir_;
};

[[maybe_unused]] const bool kFreshFolder = [] {
  testing::UnitTest::GetInstance()->listeners().Append(new FreshWorkingFolder);
  return true;
}();

}  // namespace
