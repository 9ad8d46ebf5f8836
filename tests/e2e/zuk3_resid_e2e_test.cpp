// ZUK3's SPSS and Stata residual files (the goldens of its unit tests, in every file and ID kind)
// as a user's tools list them: PSPP shows the dictionary and the cases without an error, and the
// ReadStat command-line tool lists every Stata file.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "runprog.h"

namespace {

std::string tool(const char* name) {
  for (const char* dir : {"/usr/bin", "/usr/local/bin"}) {
    std::string p = std::string(dir) + "/" + name;
    if (access(p.c_str(), X_OK) == 0) return p;
  }
  return "";
}

TEST(Zuk3ResidE2e, PsppAndReadstatListEverySpssAndStataFile) {
  const std::string pspp = tool("pspp"), readstat = tool("readstat");
  if (pspp.empty() || readstat.empty()) GTEST_SKIP() << "pspp or readstat not installed (scripts/install-deps.sh)";
  std::vector<std::string> savs, dtas;
  for (const auto& e : std::filesystem::directory_iterator(std::string(VEQ_TEST_DATA) + "/zuk3/golden/resid")) {
    if (e.path().extension() == ".sav") savs.push_back(e.path().string());
    if (e.path().extension() == ".dta") dtas.push_back(e.path().string());
  }
  // Four files (level 1, rows, columns, clusters) with numeric and with text IDs.
  ASSERT_EQ(savs.size(), 8u);
  ASSERT_EQ(dtas.size(), 8u);
  e2e::WorkDir w;
  e2e::ProgOptions o;
  o.cwd = w.dir;
  for (const std::string& f : savs) {
    e2e::writefile(w.path("list.sps"), "GET FILE=\"" + f + "\".\nDISPLAY DICTIONARY.\nLIST.\n");
    e2e::ProgResult r = e2e::runprog({pspp, "-O", "format=txt", w.path("list.sps")}, o);
    EXPECT_EQ(r.exitcode, 0) << f << "\n" << r.out.substr(0, 2000);
    EXPECT_EQ(r.out.find("error"), std::string::npos) << f << "\n" << r.out.substr(0, 2000);
    // PSPP shows the names of a file without long names in lower case.
    if (f.find("resfil1") != std::string::npos) {
      EXPECT_NE(r.out.find("sigma"), std::string::npos) << f;
    }
  }
  for (const std::string& f : dtas) {
    e2e::ProgResult r = e2e::runprog({readstat, f, "-"}, o);
    EXPECT_EQ(r.exitcode, 0) << f << "\n" << r.out.substr(0, 2000);
    EXPECT_NE(r.out.find("ID\""), std::string::npos) << f << "\n" << r.out.substr(0, 2000);
  }
}

}  // namespace
