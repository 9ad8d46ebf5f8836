// Helpers of the MDM build tests: a temporary working folder and small text files.
#pragma once
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "common/rawdata/rawfile.h"
#include "tests/support/testsupport.h"
#include "veq2/model/modelspec.h"
#include "veq2/model/runstate.h"
#include "veq2/model/mdmstate.h"

namespace veq2test {

// Makes a fresh folder under $TMPDIR the working folder for the life of the object.
struct TempCwd {
  std::string dir, old;
  TempCwd() {
    char buf[4096];
    old = getcwd(buf, sizeof buf) ? buf : ".";
    dir = veqtest::freshtestfolder("veqmdm");
    if (chdir(dir.c_str()) != 0) std::abort();
    veq::resetcreatesettings();
    veq2::resetmdmstate();
    veq2::resetmodelspec();
    veq2::resetrunstate();
  }
  ~TempCwd() {
    veq::resetcreatesettings();
    if (chdir(old.c_str()) != 0) std::abort();
    std::string cmd = "rm -rf '" + dir + "'";
    if (std::system(cmd.c_str()) != 0) std::perror("rm");
  }
};

inline void writefile(const std::string& name, const std::string& text) {
  std::ofstream(name, std::ios::binary) << text;
}

inline std::string readfile(const std::string& name) {
  std::ifstream f(name, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

}  // namespace veq2test
