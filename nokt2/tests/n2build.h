// Helpers of NOKT2's build tests: a fresh working folder holding copies of the fixture's raw
// files, a template build that reports its exit code, console input from a text, and a reader of
// the MDM layout written from the layout itself (not from the program's writer).
#pragma once
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/rawdata/rawfile.h"
#include "common/rawdata/rawreaders.h"
#include "common/run/fatal.h"
#include "common/run/runinit.h"
#include "nokt2/mdm/build.h"
#include "nokt2/mdm/template.h"

namespace nokt2test {

const std::string kData = std::string(VEQ_TEST_DATA) + "/nokt2/";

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
    const char* t = std::getenv("TMPDIR");
    std::string tmpl = std::string(t && *t ? t : "/tmp") + "/nokt2bXXXXXX";
    dir = mkdtemp(tmpl.data()) ? tmpl : "/tmp";
    if (chdir(dir.c_str()) != 0) std::abort();
    veq::initrun();
    veq::resetcreatesettings();
    veq::resetrawreaders();
    nokt2::resetbuildstate();
  }
  ~TempCwd() {
    veq::resetrawreaders();
    veq::resetcreatesettings();
    if (chdir(old.c_str()) != 0) std::abort();
    std::filesystem::remove_all(dir);
  }
  void copy(const std::vector<std::string>& names) const {
    for (const auto& n : names) writefile(n, readfile(kData + n));
  }
};

// Standard input read from text for the life of the object.
struct ConsoleInput {
  explicit ConsoleInput(const std::string& text) {
    const std::string path = std::filesystem::current_path() / ("nokt2in_" + std::to_string(::getpid()));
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
inline int buildfrom(const std::string& templatename, std::string* out = nullptr) {
  testing::internal::CaptureStdout();
  int code = -1;
  try {
    nokt2::readmdmtemplate(templatename);
    nokt2::makemdm(true);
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

// A NOKT2 MDM file as its layout reads.
struct Mdm {
  bool ok = false;
  std::string magic;
  float version = 0;
  int32_t n1 = 0, n2 = 0, n3 = 0, N1 = 0, N2 = 0, N3 = 0, missingflag = -1, deletenow = -1, rawtype = 0, T = 0;
  std::vector<int16_t> flags;
  std::vector<double> occmeans;  // T rows of n1 + 1
  std::vector<std::string> l1names, l2names, l3names, occnames;
  int32_t pathlen = 0;
  std::string paths[3];
  std::vector<double> l1means, l2means, l3means;
  std::vector<std::string> gids;  // character IDs, or numeric ones as "%.0f"
  std::vector<double> l3data;
  struct Block {
    int32_t nj = 0;
    std::vector<double> means, ind, recs, l2;
    std::string gid, pid;
  };
  std::vector<Block> blocks;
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
  auto i32 = [&] {
    int32_t v;
    take(&v, 4);
    return v;
  };
  auto f64 = [&] {
    double v;
    take(&v, 8);
    return v;
  };
  auto str = [&](size_t n) {
    std::string s(n, '\0');
    take(s.data(), n);
    return s.substr(0, s.find('\0'));
  };
  if (b.size() < 50) return m;
  m.magic = b.substr(0, 6);
  p = 6;
  take(&m.version, 4);
  m.n1 = i32();
  m.n2 = i32();
  m.n3 = i32();
  m.N1 = i32();
  m.N2 = i32();
  m.N3 = i32();
  m.missingflag = i32();
  m.deletenow = i32();
  m.rawtype = i32();
  m.T = i32();
  if (m.n1 < 0 || m.n2 < 0 || m.n3 < 0 || m.T < 0 || m.N2 < 0 || m.N3 < 0 || m.n1 > 10000 || m.T > 10000) return m;
  for (int k = 0; k <= m.n1; ++k) {
    int16_t f;
    take(&f, 2);
    m.flags.push_back(f);
  }
  for (int k = 0; k < m.T * (m.n1 + 1); ++k) m.occmeans.push_back(f64());
  for (int k = 0; k <= m.n1; ++k) m.l1names.push_back(str(13));
  for (int k = 0; k <= m.n2; ++k) m.l2names.push_back(str(13));
  for (int k = 0; k <= m.n3; ++k) m.l3names.push_back(str(13));
  for (int k = 0; k < m.T; ++k) m.occnames.push_back(str(13));
  m.pathlen = i32();
  if (m.pathlen != 260) return m;
  for (auto& s : m.paths) s = str(260);
  for (int k = 0; k < m.n1; ++k) m.l1means.push_back(f64());
  for (int k = 0; k < m.n2; ++k) m.l2means.push_back(f64());
  for (int k = 0; k < m.n3; ++k) m.l3means.push_back(f64());
  const bool numeric = m.rawtype < 0;
  auto id = [&] {
    if (!numeric) return str(13);
    char s[32];
    std::snprintf(s, sizeof s, "%.0f", f64());
    return std::string(s);
  };
  for (int k = 0; k < m.N3; ++k) m.gids.push_back(id());
  for (int k = 0; k < m.N3 * m.n3; ++k) m.l3data.push_back(f64());
  while (p < b.size() && !bad) {
    Mdm::Block u;
    u.nj = i32();
    if (u.nj < 1 || u.nj > m.T) return m;
    for (int k = 0; k < m.n1; ++k) u.means.push_back(f64());
    for (int k = 0; k < u.nj * m.T; ++k) u.ind.push_back(f64());
    for (int k = 0; k < u.nj * m.n1; ++k) u.recs.push_back(f64());
    u.gid = id();
    u.pid = id();
    for (int k = 0; k < m.n2; ++k) u.l2.push_back(f64());
    m.blocks.push_back(u);
  }
  m.ok = !bad && p == b.size() && static_cast<int>(m.blocks.size()) == m.N2;
  return m;
}

}  // namespace nokt2test
