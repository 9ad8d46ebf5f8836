// Every test process works in a folder of its own, so that tests running at the same time never
// share the files a run writes into its working folder (newcmd.veq, VEQ2MDM.STS, gamvc.dat, ...).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

class FreshWorkingFolder : public testing::Environment {
 public:
  void SetUp() override {
    old_ = std::filesystem::current_path();
    const char* t = std::getenv("TMPDIR");
    std::string tmpl = std::string(t && *t ? t : "/tmp") + "/veqtestXXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) && chdir(buf.data()) == 0) dir_ = buf.data();
  }
  void TearDown() override {
    if (dir_.empty()) return;
    std::error_code ec;
    std::filesystem::current_path(old_, ec);
    std::filesystem::remove_all(dir_, ec);
  }

 private:
  std::filesystem::path old_;
  std::string dir_;
};

[[maybe_unused]] testing::Environment* const kFreshFolder =
    testing::AddGlobalTestEnvironment(new FreshWorkingFolder);

}  // namespace
