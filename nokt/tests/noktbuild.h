// Helpers of NOKT's build tests: the shared build-test helpers bound to NOKT, and a reader of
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
#include "nokt/mdm/build.h"
#include "nokt/mdm/template.h"
#include "tests/support/layoutreader.h"
#include "tests/support/occbuildtest.h"

namespace nokttest {

// The program the shared build-test helpers run.
struct Program {
  static constexpr const char* name = "nokt";
  static void resetbuildstate() { nokt::resetbuildstate(); }
  // makemdm is given no template name, so readmdmtemplate has to come first and leave behind what
  // the build works from.
  static void buildfromtemplate(const std::string& name) {
    nokt::readmdmtemplate(name);
    nokt::makemdm(true);
  }
};

const std::string kData = occtest::datafolder<Program>();
using occtest::readfile;
using occtest::writefile;
using TempCwd = occtest::TempCwd<Program>;
using ConsoleInput = occtest::ConsoleInput<Program>;

inline int buildfrom(const std::string& templatename, std::string* out = nullptr) {
  return occtest::buildfrom<Program>(templatename, out);
}

// A NOKT MDM file as its layout reads.
struct Mdm {
  // Set by the last statement of readmdm alone. An early return leaves it false, with the fields
  // read up to that point filled in.
  bool ok = false;
  std::string magic;
  float version = 0;
  int32_t n1 = 0, n2 = 0, N1 = 0, N2 = 0, missingflag = -1, deletenow = -1, rawtype = 0, T = 0;
  std::vector<int16_t> flags;
  std::vector<double> occmeans;  // T rows of n1 + 1
  std::vector<std::string> l1names, l2names, occnames;
  int32_t pathlen = 0;
  std::string paths[2];
  std::vector<double> l1means, l2means;
  std::vector<std::string> ids;  // character IDs, or numeric ones as "%.0f"
  std::vector<double> l2data;
  // One level-2 unit: nj records, n1 means, nj rows of T indicators, then nj rows of n1 values.
  struct Block {
    int32_t nj = 0;
    std::vector<double> means, ind, recs;
  };
  std::vector<Block> blocks;
  // Byte offsets in the file of the raw type and of the path length, noted just before those
  // fields are read.
  size_t rawtypeat = 0, pathsat = 0;
};

inline Mdm readmdm(const std::string& name) {
  Mdm m;
  const std::string b = readfile(name);
  occtest::LayoutReader in(b);
  size_t& p = in.p;
  // 42 bytes is the fixed part: 6 of magic, 4 of version and eight 4-byte integers.
  if (b.size() < 42) return m;
  m.magic = b.substr(0, 6);
  p = 6;
  in.take(&m.version, 4);
  m.n1 = in.i32();
  m.n2 = in.i32();
  m.N1 = in.i32();
  m.N2 = in.i32();
  m.missingflag = in.i32();
  m.deletenow = in.i32();
  m.rawtypeat = p;
  m.rawtype = in.i32();
  m.T = in.i32();
  // The counts drive the loops below, so nonsense values stop the reading here. With n1 and T at
  // most 10000, T * (n1 + 1) still fits an int.
  if (m.n1 < 0 || m.n2 < 0 || m.T < 0 || m.N2 < 0 || m.n1 > 10000 || m.T > 10000) return m;
  // Slot 0 belongs to the intercept, so flags, means per occasion and level-1 names come in n1 + 1
  // entries, while l1means and the records have n1.
  for (int k = 0; k <= m.n1; ++k) {
    int16_t f;
    in.take(&f, 2);
    m.flags.push_back(f);
  }
  for (int k = 0; k < m.T * (m.n1 + 1); ++k) m.occmeans.push_back(in.f64());
  for (int k = 0; k <= m.n1; ++k) m.l1names.push_back(in.str(13));
  for (int k = 0; k <= m.n2; ++k) m.l2names.push_back(in.str(13));
  for (int k = 0; k < m.T; ++k) m.occnames.push_back(in.str(13));
  m.pathsat = p;
  m.pathlen = in.i32();
  // The two paths are read as slots of 260 bytes; with another length, whatever follows would be
  // read from the wrong place.
  if (m.pathlen != 260) return m;
  for (auto& s : m.paths) s = in.str(260);
  for (int k = 0; k < m.n1; ++k) m.l1means.push_back(in.f64());
  for (int k = 0; k < m.n2; ++k) m.l2means.push_back(in.f64());
  // The sign of the raw type tells the ID format: negative means 8-byte numbers, otherwise 13-byte
  // names.
  const bool numeric = m.rawtype < 0;
  for (int k = 0; k < m.N2; ++k) {
    if (numeric) {
      char s[32];
      std::snprintf(s, sizeof s, "%.0f", in.f64());
      m.ids.push_back(s);
    } else {
      m.ids.push_back(in.str(13));
    }
  }
  for (int k = 0; k < m.N2 * m.n2; ++k) m.l2data.push_back(in.f64());
  while (p < b.size() && !in.bad) {
    Mdm::Block u;
    u.nj = in.i32();
    // A unit has from 1 to T records. A count outside that range means the reading has lost its
    // place, and ok stays false.
    if (u.nj < 1 || u.nj > m.T) return m;
    for (int k = 0; k < m.n1; ++k) u.means.push_back(in.f64());
    for (int k = 0; k < u.nj * m.T; ++k) u.ind.push_back(in.f64());
    for (int k = 0; k < u.nj * m.n1; ++k) u.recs.push_back(in.f64());
    m.blocks.push_back(u);
  }
  // Leftover bytes, a failed read or a number of blocks other than N2 makes the file not ok.
  m.ok = !in.bad && p == b.size() && static_cast<int>(m.blocks.size()) == m.N2;
  return m;
}

}  // namespace nokttest
