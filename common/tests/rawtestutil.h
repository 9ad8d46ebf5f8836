// Helpers of the raw-data reader tests: fixture paths, opening a file as a level's raw file,
// little byte writers for hand-made files, and capture of a refusal's console text and code.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "common/run/fatal.h"
#include "common/rawdata/rawreaders.h"
#include "common/run/runinit.h"

namespace rawtest {

inline std::string fixture(const std::string& name) { return std::string(VEQ_TEST_DATA) + "/common/rawdata/" + name; }

// Opens path for binary reading as the raw file of level (0, 1 or 2).
inline void openlevel(int level, const std::string& path) {
  veq::RawReaderLevel& lv = veq::rawreaders.level[level];
  if (lv.fp) std::fclose(lv.fp);
  lv.fp = std::fopen(path.c_str(), "rb");
  ASSERT_NE(lv.fp, nullptr) << path;
  lv.filename = path;
}

// A file in the temporary directory holding bytes; removed by the destructor.
struct TempFile {
  std::string path;
  explicit TempFile(const std::vector<unsigned char>& bytes, const std::string& suffix = "") {
    std::string tmpl = testing::TempDir() + "veqrawXXXXXX";
    int fd = mkstemp(tmpl.data());
    path = tmpl + suffix;
    if (!suffix.empty()) std::rename(tmpl.c_str(), path.c_str());
    FILE* fp = std::fopen(path.c_str(), "wb");
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), fp);
    std::fclose(fp);
    close(fd);
  }
  ~TempFile() { std::remove(path.c_str()); }
};

inline std::vector<unsigned char> readall(const std::string& path) {
  std::vector<unsigned char> b;
  FILE* fp = std::fopen(path.c_str(), "rb");
  if (!fp) return b;
  int c;
  while ((c = std::fgetc(fp)) != EOF) b.push_back(static_cast<unsigned char>(c));
  std::fclose(fp);
  return b;
}

// Little-endian byte writers.
struct Bytes {
  std::vector<unsigned char> b;
  Bytes& u8(int v) { b.push_back(static_cast<unsigned char>(v)); return *this; }
  Bytes& i16(int v) { u8(v & 0xff); u8((v >> 8) & 0xff); return *this; }
  Bytes& i32(int32_t v) { uint32_t u = static_cast<uint32_t>(v); for (int i = 0; i < 4; ++i) u8((u >> (8 * i)) & 0xff); return *this; }
  Bytes& f32(float v) { uint32_t u; std::memcpy(&u, &v, 4); for (int i = 0; i < 4; ++i) u8((u >> (8 * i)) & 0xff); return *this; }
  Bytes& f64(double v) { uint64_t u; std::memcpy(&u, &v, 8); for (int i = 0; i < 8; ++i) u8(static_cast<int>((u >> (8 * i)) & 0xff)); return *this; }
  Bytes& str(const std::string& s, size_t width, char pad = ' ') {
    for (size_t i = 0; i < width; ++i) u8(i < s.size() ? s[i] : pad);
    return *this;
  }
  Bytes& zeros(size_t n) { for (size_t i = 0; i < n; ++i) u8(0); return *this; }
};

// The outcome of a call that may end the run: its console text and the exit code (-1: none).
struct Outcome {
  std::string out;
  int code = -1;
  std::string text;
};

inline Outcome run(const std::function<void()>& f) {
  Outcome o;
  testing::internal::CaptureStdout();
  try {
    f();
  } catch (const veq::FatalExit& e) {
    o.code = e.code;
    o.text = e.text;
  }
  std::fflush(stdout);
  o.out = testing::internal::GetCapturedStdout();
  return o;
}

// A character ID as a string of its 12 places.
inline std::string idtext(const char* id) { return std::string(id, strnlen(id, 12)); }

// The ID slot after normname(12) of s.
inline std::string normid(const std::string& s) {
  std::string r(12 - s.size(), ' ');
  for (char c : s) r += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return r;
}

// The name slot after normname(8) of s, with its four trailing blanks.
inline std::string normvar(const std::string& s) {
  std::string r(8 - s.size(), ' ');
  for (char c : s) r += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return r + "    ";
}

struct RawTest : testing::Test {
  void SetUp() override { veq::resetrawreaders(); }
  void TearDown() override { veq::resetrawreaders(); }
};

}  // namespace rawtest
