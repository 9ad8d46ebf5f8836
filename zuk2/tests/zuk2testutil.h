// Helpers of ZUK2's unit tests: console input from a text, the fixture folder, reading files.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace zuk2test {

inline const std::string kData = std::string(VEQ_TEST_DATA) + "/zuk2/";

// Console input for one test from a file that is removed again at once.
struct ConsoleInput {
  explicit ConsoleInput(const std::string& text) {
    const std::string path = std::filesystem::current_path() / ("zuk2in_" + std::to_string(::getpid()));
    std::ofstream(path) << text;
    if (!std::freopen(path.c_str(), "r", stdin)) ADD_FAILURE();
    std::filesystem::remove(path);
  }
  ~ConsoleInput() {
    if (!std::freopen("/dev/null", "r", stdin)) ADD_FAILURE();
  }
};

inline std::string readall(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void writeall(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

}  // namespace zuk2test
