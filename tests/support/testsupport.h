// Small helpers shared by the unit tests of every program.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "common/run/fatal.h"

namespace veqtest {

// A fresh folder of the test's own under $TMPDIR (else /tmp), its name starting with prefix. The
// test stops when none can be made: its fixture removes the folder at its end, so the folder must
// be one nobody else has.
inline std::string freshtestfolder(const std::string& prefix) {
  const char* t = std::getenv("TMPDIR");
  std::string tmpl = std::string(t && *t ? t : "/tmp") + "/" + prefix + "XXXXXX";
  if (!mkdtemp(tmpl.data())) {
    std::perror(tmpl.c_str());
    std::abort();
  }
  return tmpl;
}

// A small reproducible generator for the tests' random cases (xorshift64: the same sequence on
// every machine); the state must not be zero.
struct XorShift {
  uint64_t state;
  uint64_t operator()() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  }
};

// Exit code of the fatalexit that f ends with, or -1 when f returns.
inline int fatalcode(const std::function<void()>& f) {
  try {
    f();
  } catch (const veq::FatalExit& e) {
    return e.code;
  }
  return -1;
}

// Runs f with the console captured into out; the exit code of the fatalexit f ends with, or -1
// when f returns.
inline int capturedcode(const std::function<void()>& f, std::string& out) {
  std::fflush(stdout);
  testing::internal::CaptureStdout();
  const int code = fatalcode(f);
  std::fflush(stdout);
  out = testing::internal::GetCapturedStdout();
  return code;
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

// The log-likelihoods of the console lines "The value of the log-likelihood function at
// iteration %d = %lE" in out, in their order.
inline std::vector<double> consolelogliks(const std::string& out) {
  const std::string key = "The value of the log-likelihood function at iteration ";
  std::vector<double> L;
  for (size_t p = out.find(key); p != std::string::npos; p = out.find(key, p + 1)) {
    const size_t eq = out.find(" = ", p);
    if (eq != std::string::npos) L.push_back(std::strtod(out.c_str() + eq + 3, nullptr));
  }
  return L;
}

// The console of a fit that ran iterations iterations shows one log-likelihood per iteration,
// none below the one before it (to the printed digits).
inline void expectrisinglikelihood(const std::string& console, int iterations) {
  const std::vector<double> L = consolelogliks(console);
  ASSERT_EQ(L.size(), static_cast<size_t>(iterations));
  for (size_t t = 1; t < L.size(); ++t) EXPECT_GE(L[t], L[t - 1]) << "iteration " << t + 1;
}

}  // namespace veqtest
