// Console input for one test from a file that is removed again at once, and whole files read
// and written as bytes.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace veqtest {

inline std::string readall(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void writeall(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// The bytes written to the temporary file fp, which is closed.
inline std::string tmpfilebytes(std::FILE* fp) {
  std::fflush(fp);
  std::string bytes;
  std::rewind(fp);
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, fp)) > 0) bytes.append(buf, n);
  std::fclose(fp);
  return bytes;
}

// Standard input read from text for the life of the object (then the empty input of /dev/null).
struct ConsoleInput {
  explicit ConsoleInput(const std::string& text) {
    const std::string path = std::filesystem::current_path() / ("consolein_" + std::to_string(::getpid()));
    std::ofstream(path) << text;
    if (!std::freopen(path.c_str(), "r", stdin)) ADD_FAILURE();
    std::filesystem::remove(path);
  }
  ~ConsoleInput() {
    if (!std::freopen("/dev/null", "r", stdin)) ADD_FAILURE();
  }
  ConsoleInput(const ConsoleInput&) = delete;
  ConsoleInput& operator=(const ConsoleInput&) = delete;
};

}  // namespace veqtest
