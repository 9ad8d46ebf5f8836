// The window tests run offscreen, in a working folder of their own that also holds every setting
// Qt or the front end writes, with the fonts pinned.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <QApplication>
#include <filesystem>
#include <string>
#include <vector>

#include "wveq/app/appsetup.h"

int main(int argc, char** argv) {
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  testing::InitGoogleTest(&argc, argv);
  const char* t = std::getenv("TMPDIR");
  std::string tmpl = std::string(t && *t ? t : "/tmp") + "/wveqguiXXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  const std::filesystem::path old = std::filesystem::current_path();
  const bool made = mkdtemp(buf.data()) && chdir(buf.data()) == 0;
  if (made) {
    setenv("XDG_CONFIG_HOME", buf.data(), 1);
    setenv("XDG_RUNTIME_DIR", buf.data(), 1);
  }
  int rc;
  {
    QApplication app(argc, argv);
    wveq::pinfonts(app);
    rc = RUN_ALL_TESTS();
  }
  if (made) {
    std::error_code ec;
    std::filesystem::current_path(old, ec);
    std::filesystem::remove_all(buf.data(), ec);
  }
  return rc;
}
