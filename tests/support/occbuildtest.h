// Helpers of the repeated-measures programs' build tests: a fresh working folder holding copies
// of the program's fixture raw files, a template build that reports its exit code, and console
// input from a text. Each program's tests name their program through a small record P:
//   P::name                  the program's fixture folder under tests/data ("nokt")
//   P::resetbuildstate()     clears the program's build state
//   P::buildfromtemplate(t)  reads template t and builds from it
#pragma once
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/rawdata/rawfile.h"
#include "tests/support/testsupport.h"
#include "common/rawdata/rawreaders.h"
#include "common/run/fatal.h"
#include "common/run/runinit.h"

namespace occtest {

inline void writefile(const std::string& name, const std::string& text) {
  std::ofstream(name, std::ios::binary) << text;
}

inline std::string readfile(const std::string& name) {
  std::ifstream f(name, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// The program's fixture folder, with its closing slash.
template <class P>
std::string datafolder() {
  return std::string(VEQ_TEST_DATA) + "/" + P::name + "/";
}

// A fresh folder under $TMPDIR as the working folder for the life of the object.
template <class P>
struct TempCwd {
  std::string dir, old;
  TempCwd() {
    char buf[4096];
    old = getcwd(buf, sizeof buf) ? buf : ".";
    dir = veqtest::freshtestfolder(std::string(P::name) + "b");
    if (chdir(dir.c_str()) != 0) std::abort();
    veq::initrun();
    veq::resetcreatesettings();
    veq::resetrawreaders();
    P::resetbuildstate();
  }
  ~TempCwd() {
    veq::resetrawreaders();
    veq::resetcreatesettings();
    if (chdir(old.c_str()) != 0) std::abort();
    std::filesystem::remove_all(dir);
  }
  void copy(const std::vector<std::string>& names) const {
    for (const auto& n : names) writefile(n, readfile(datafolder<P>() + n));
  }
};

// Standard input read from text for the life of the object.
template <class P>
struct ConsoleInput {
  explicit ConsoleInput(const std::string& text) {
    const std::string path =
        std::filesystem::current_path() / (std::string(P::name) + "in_" + std::to_string(::getpid()));
    std::ofstream(path) << text;
    if (!std::freopen(path.c_str(), "r", stdin)) std::abort();
    std::filesystem::remove(path);
  }
  ~ConsoleInput() {
    if (!std::freopen("/dev/null", "r", stdin)) std::abort();
  }
};

// Reads the template and builds, console output captured into out; the exit code of the run
// (-1: the build returned normally).
template <class P>
int buildfrom(const std::string& templatename, std::string* out = nullptr) {
  testing::internal::CaptureStdout();
  int code = -1;
  try {
    P::buildfromtemplate(templatename);
  } catch (const veq::FatalExit& e) {
    std::printf("%s\n", e.text.c_str());
    veq::resetrawreaders();
    veq::resetcreatesettings();
    code = e.code;
  }
  const std::string o = testing::internal::GetCapturedStdout();
  if (out) *out = o;
  return code;
}

}  // namespace occtest
