// The set-up the unit tests of ZUK3 share: the header of a small MDM file read for real, command
// files read from the test's own working folder, term tables described one record a line.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/report/output.h"
#include "common/run/fatal.h"
#include "common/run/runinit.h"
#include "tests/support/testsupport.h"
#include "zuk3/cmdfile/readcmd.h"
#include "zuk3/driver/entry.h"
#include "zuk3/model/mdmheader.h"
#include "zuk3/model/runstate.h"
#include "zuk3/tests/zuk3mdm.h"

namespace z3unit {

// Reads the header of an MDM file of the given bytes (the file is removed again); the exit code,
// -1 when the reader returned; text, when given, gets the exit's message.
inline int loadbytes(const std::string& bytes, std::string* text = nullptr) {
  const std::string path = "z3unit.mdm";
  z3test::writefile(path, bytes);
  std::FILE* fp = std::fopen(path.c_str(), "rb");
  testing::internal::CaptureStdout();
  int code = -1;
  try {
    zuk3::readmdmheader(fp, path);
  } catch (const veq::FatalExit& e) {
    code = e.code;
    if (text) *text = e.text;
  }
  testing::internal::GetCapturedStdout();
  std::fclose(fp);
  std::remove(path.c_str());
  return code;
}
inline int loadheader(const z3test::MdmLayout& layout = {}) { return loadbytes(z3test::mdmbytes(layout)); }

inline std::string readfile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct Result {
  int code = -1;     // exit code, -1 when the reader returned
  std::string out;   // console output
  std::string text;  // the text of the fatalexit
};

// Reads text as the command file (after the header of the small MDM file).
inline Result readtext(const std::string& text) {
  const std::string path = "z3unit.cmd";
  z3test::writefile(path, text);
  zuk3::runfiles.cmdname = path;
  Result r;
  testing::internal::CaptureStdout();
  try {
    zuk3::readcmdfile();
  } catch (const veq::FatalExit& e) {
    r.code = e.code;
    r.text = e.text;
  }
  r.out = testing::internal::GetCapturedStdout();
  std::remove(path.c_str());
  return r;
}

// A record as "<levels>/<vars>" of its factors, then the fields that are set: "R" random (the
// random-term tables), "P" product, "o" owner, "r" "c" "k" the row, column and cluster links.
inline std::string describe(const zuk3::TermRecord& t, bool fixedtable) {
  std::string l, v;
  const int n = t.nfactors ? t.nfactors : (t.factorlevel[2] ? 3 : 2);
  for (int i = 0; i < n; ++i) {
    l += std::to_string(t.factorlevel[i]);
    v += (i ? "," : "") + std::to_string(t.factorvar[i]);
  }
  std::string s = std::to_string(t.nfactors) + " " + l + "/" + v;
  if (t.rowbycol) s += " P";
  if (fixedtable) {
    if (t.rowlink >= 0) s += " r" + std::to_string(t.rowlink);
    if (t.collink >= 0) s += " c" + std::to_string(t.collink);
    if (t.cluslink >= 0) s += " k" + std::to_string(t.cluslink);
  } else {
    if (!t.notrandom) s += " R";
    s += " o" + std::to_string(t.owner);
  }
  return s;
}

inline std::vector<std::string> table(const zuk3::TermRecord* t, bool fixedtable) {
  std::vector<std::string> out;
  for (int i = 0; i < zuk3::kTermSlots && t[i].inuse; ++i) out.push_back(describe(t[i], fixedtable));
  return out;
}

class Z3Test : public testing::Test {
 protected:
  void SetUp() override {
    zuk3::registerexit();
    veq::initrun();
    veq::outfile = nullptr;
    veq::outname.clear();
    veq::htmlmode = 0;
    zuk3::runfiles = zuk3::RunFiles{};
    zuk3::mdm = zuk3::MdmHeader{};
    ASSERT_EQ(loadheader(), -1);
  }
};

}  // namespace z3unit
