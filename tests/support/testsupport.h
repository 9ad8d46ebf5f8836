// Small helpers shared by the unit tests of every program.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "common/run/fatal.h"

namespace veqtest {

// Exit code of the fatalexit that f ends with, or -1 when f returns.
inline int fatalcode(const std::function<void()>& f) {
  try {
    f();
  } catch (const veq::FatalExit& e) {
    return e.code;
  }
  return -1;
}

// Compares text with the golden file VEQ_TEST_DATA/relpath; with VEQ_UPDATE_GOLDEN=1 set the file
// is rewritten instead (after a deliberate change of format; check the diff by eye).
inline void comparegolden(const std::string& text, const std::string& relpath) {
  const std::string path = std::string(VEQ_TEST_DATA) + "/" + relpath;
  if (std::getenv("VEQ_UPDATE_GOLDEN")) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
    return;
  }
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in) << path;
  std::stringstream want;
  want << in.rdbuf();
  EXPECT_EQ(text, want.str()) << "golden file " << path;
}

}  // namespace veqtest
