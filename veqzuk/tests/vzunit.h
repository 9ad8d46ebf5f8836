// The set-up the unit tests of VEQZUK share: the header of a small MDM file read for real, command
// files read from the test's own working folder, term tables described one record a line.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/report/output.h"
#include "common/run/fatal.h"
#include "common/run/runinit.h"
#include "tests/support/testsupport.h"
#include "veqzuk/cmdfile/readcmd.h"
#include "veqzuk/driver/entry.h"
#include "veqzuk/model/mdmheader.h"
#include "veqzuk/model/runstate.h"
#include "veqzuk/tests/vzmdm.h"

namespace vzunit {

struct Result {
  int code = -1;     // exit code, -1 when the call returned
  std::string out;   // console output
  std::string text;  // the text of the fatalexit
};

// Runs f with the console captured.
template <class F>
Result capture(F f) {
  Result r;
  testing::internal::CaptureStdout();
  try {
    f();
  } catch (const veq::FatalExit& e) {
    r.code = e.code;
    r.text = e.text;
  }
  r.out = testing::internal::GetCapturedStdout();
  return r;
}

// Reads the header of an MDM file of the given bytes (the file is removed again).
inline Result loadbytes(const std::string& bytes) {
  const std::string path = "vzunit.mdm";
  vztest::writefile(path, bytes);
  std::FILE* fp = std::fopen(path.c_str(), "rb");
  Result r = capture([&] { veqzuk::readmdmheader(fp, path); });
  std::fclose(fp);
  std::remove(path.c_str());
  return r;
}
inline Result loadheader(const vztest::MdmLayout& layout = {}) { return loadbytes(vztest::mdmbytes(layout)); }

// Reads text as the command file (after the header of the small MDM file).
inline Result readtext(const std::string& text) {
  const std::string path = "vzunit.veq";
  vztest::writefile(path, text);
  veqzuk::runfiles.cmdname = path;
  Result r = capture([] { veqzuk::readcmdfile(); });
  std::remove(path.c_str());
  return r;
}

// A record as "<sources>/<variables>", then "P" for a product, "F" for a record without a random
// effect (random-effect tables), and the links that are set (fixed table: "l" level 2, "r" row,
// "c" column).
inline std::string describe(const veqzuk::TermRecord& t, bool fixedtable) {
  std::string s = std::to_string(t.nfactors) + " ";
  for (int i = 0; i < t.nfactors; ++i) s += std::to_string(t.source[i]);
  s += "/";
  for (int i = 0; i < t.nfactors; ++i) s += (i ? "," : "") + std::to_string(t.varindex[i]);
  if (t.product) s += " P";
  if (fixedtable) {
    if (t.l2link >= 0) s += " l" + std::to_string(t.l2link);
    if (t.rowlink >= 0) s += " r" + std::to_string(t.rowlink);
    if (t.collink >= 0) s += " c" + std::to_string(t.collink);
  } else if (t.fixed) {
    s += " F";
  }
  return s;
}

inline std::vector<std::string> table(const veqzuk::TermRecord* t, int slots, bool fixedtable) {
  std::vector<std::string> out;
  for (int i = 0; i < slots && t[i].inuse; ++i) out.push_back(describe(t[i], fixedtable));
  return out;
}

// The four tables of the model read last.
struct Tables {
  std::vector<std::string> fixed, level2, row, col;
  bool operator==(const Tables&) const = default;
};
inline Tables tables() {
  using namespace veqzuk;
  return {table(FixedTermTable, kFixedSlots, true), table(Level2TermTable, kTermSlots, false),
          table(RowTermTable, kTermSlots, false), table(ColTermTable, kTermSlots, false)};
}

class VzTest : public testing::Test {
 protected:
  void SetUp() override {
    veqzuk::registerexit();
    veq::initrun();
    veq::outfile = nullptr;
    veq::outname.clear();
    veq::htmlmode = 0;
    veqzuk::runfiles = veqzuk::RunFiles{};
    veqzuk::mdm = veqzuk::MdmHeader{};
    veqzuk::counts = veqzuk::LevelCounts{};
    ASSERT_EQ(loadheader().code, -1);
  }
};

}  // namespace vzunit

namespace vzunit {

// The bytes of a file ("" when it cannot be read).
inline std::string readfile_or_empty(const std::string& path) {
  std::FILE* fp = std::fopen(path.c_str(), "rb");
  if (!fp) return {};
  std::string s;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, fp)) > 0) s.append(buf, n);
  std::fclose(fp);
  return s;
}

}  // namespace vzunit
