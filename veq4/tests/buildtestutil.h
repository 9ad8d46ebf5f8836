// Helpers of the four-level build tests: a fresh working folder holding copies of the fixture's
// raw files, a run of the template road that reports the exit code, and an independent reader of
// the MDM layout (header, higher-level tables, count table, unit blocks).
#pragma once
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/rawdata/rawfile.h"
#include "tests/support/testsupport.h"
#include "common/rawdata/rawreaders.h"
#include "common/run/fatal.h"
#include "common/run/runinit.h"
#include "veq4/mdm/build.h"
#include "veq4/mdm/template.h"

namespace veq4test {

const std::string kData = std::string(VEQ_TEST_DATA) + "/veq4/";

inline void writefile(const std::string& name, const std::string& text) {
  std::ofstream(name, std::ios::binary) << text;
}

inline std::string readfile(const std::string& name) {
  std::ifstream f(name, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// A fresh folder under $TMPDIR as the working folder for the life of the object.
struct TempCwd {
  std::string dir, old;
  TempCwd() {
    char buf[4096];
    old = getcwd(buf, sizeof buf) ? buf : ".";
    dir = veqtest::freshtestfolder("veq4b");
    if (chdir(dir.c_str()) != 0) std::abort();
    veq::initrun();
    veq::resetcreatesettings();
    veq::resetrawreaders();
    veq4::resetbuildstate();
    veq4::buildrequest = {};
  }
  ~TempCwd() {
    veq::resetrawreaders();
    veq::resetcreatesettings();
    if (chdir(old.c_str()) != 0) std::abort();
    std::string cmd = "rm -rf '" + dir + "'";
    if (std::system(cmd.c_str()) != 0) std::perror("rm");
  }
  // Copies fixture files into the folder.
  void copy(const std::vector<std::string>& names) const {
    for (const auto& n : names) writefile(n, readfile(kData + n));
  }
};

// Reads the template and builds; the exit code of the run (-1: the build returned normally).
inline int buildfrom(const std::string& templatename) {
  try {
    veq4::readmdmtemplate(templatename);
    veq4::makemdm();
  } catch (const veq::FatalExit& e) {
    // The text the exit message is filled with, where a test can see it.
    std::printf("%s\n", e.text.c_str());
    veq::resetrawreaders();
    veq::resetcreatesettings();
    return e.code;
  }
  return -1;
}

// The MDM file as its layout reads, by plain reads of the file (not the program's writer).
struct Mdm {
  double version = 0;
  int32_t n[4] = {}, N[4] = {};
  int32_t missingflag = 0, deletenow = 0, mdmtype = 0, rawtype = 0, maxunit = 0;
  std::vector<std::string> names[4];
  std::string rawnames[4];
  std::vector<double> means;
  std::vector<std::string> l3parent, l3own, l4ids;
  std::vector<double> l3vals, l4vals;
  std::vector<int32_t> count4, count3;
  struct Unit {
    int32_t nrec;
    std::vector<double> means, rows, l2vals;
    std::string l2id, l3id;
  };
  std::vector<Unit> units;
  size_t rawnamesat = 0, rawtypeat = 0;  // byte offsets of the fields that name the inputs
  bool ok = false;
};

inline Mdm readmdm(const std::string& name) {
  Mdm m;
  const std::string b = readfile(name);
  size_t p = 0;
  bool bad = false;
  auto take = [&](void* out, size_t n) {
    if (p + n > b.size()) {
      bad = true;
      std::memset(out, 0, n);
      return;
    }
    std::memcpy(out, b.data() + p, n);
    p += n;
  };
  auto i32 = [&]() {
    int32_t v;
    take(&v, 4);
    return v;
  };
  auto f64 = [&]() {
    double v;
    take(&v, 8);
    return v;
  };
  auto str = [&](size_t n) {
    std::string s(n, '\0');
    take(s.data(), n);
    return s.substr(0, s.find('\0'));
  };
  if (b.compare(0, 6, "SSVEQ4") != 0) return m;
  p = 6;
  m.version = f64();
  for (auto& v : m.n) v = i32();
  for (auto& v : m.N) v = i32();
  m.missingflag = i32();
  m.deletenow = i32();
  m.mdmtype = i32();
  m.rawtypeat = p;
  m.rawtype = i32();
  m.maxunit = i32();
  for (int l = 0; l < 4; ++l)
    for (int k = 0; k <= m.n[l]; ++k) m.names[l].push_back(str(13));
  m.rawnamesat = p;
  const int32_t L = i32();
  for (auto& r : m.rawnames) r = str(static_cast<size_t>(L));
  const bool numeric = m.rawtype < 0;
  auto id = [&]() {
    if (numeric) return std::to_string(f64());
    return str(13);
  };
  for (int l = 0; l < 4; ++l)
    for (int k = 0; k < m.n[l]; ++k) m.means.push_back(f64());
  for (int k = 0; k < m.N[2]; ++k) m.l3parent.push_back(id());
  for (int k = 0; k < m.N[2]; ++k) m.l3own.push_back(id());
  for (int k = 0; k < m.N[2] * m.n[2]; ++k) m.l3vals.push_back(f64());
  for (int k = 0; k < m.N[3]; ++k) m.l4ids.push_back(id());
  for (int k = 0; k < m.N[3] * m.n[3]; ++k) m.l4vals.push_back(f64());
  for (int k = 0; k < m.N[3]; ++k) m.count4.push_back(i32());
  for (int k = 0; k < m.N[2]; ++k) m.count3.push_back(i32());
  while (p < b.size() && !bad) {
    Mdm::Unit u;
    u.nrec = i32();
    for (int k = 0; k < m.n[0]; ++k) u.means.push_back(f64());
    for (int k = 0; k < u.nrec * m.n[0]; ++k) u.rows.push_back(f64());
    u.l2id = id();
    u.l3id = id();
    for (int k = 0; k < m.n[1]; ++k) u.l2vals.push_back(f64());
    m.units.push_back(u);
  }
  m.ok = !bad && p == b.size();
  return m;
}

}  // namespace veq4test
