// The header of a small four-level MDM file in memory, command files read from the test's own
// working folder, and the term tables as text for comparisons.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/io/names.h"
#include "common/report/output.h"
#include "common/run/fatal.h"
#include "veq4/cmdfile/readcmd.h"
#include "veq4/model/runstate.h"

namespace v4test {

// Level 1: Y X1 X2 X3; level 2: Z1 Z2; level 3: W1 W2; level 4: V1 V2.
inline void setheader(std::vector<std::string> l1 = {"Y", "X1", "X2", "X3"}, std::vector<std::string> l2 = {"Z1", "Z2"},
                      std::vector<std::string> l3 = {"W1", "W2"}, std::vector<std::string> l4 = {"V1", "V2"}) {
  veq4::resetrunstate();
  const std::vector<std::string>* lists[4] = {&l1, &l2, &l3, &l4};
  const char* icpt[4] = {"INTRCPT1", "INTRCPT2", "INTRCPT3", "INTRCPT4"};
  for (int l = 0; l < 4; ++l) {
    veq4::mdm.names[l].clear();
    veq4::mdm.names[l].push_back(veq::makename(icpt[l]));
    for (const std::string& n : *lists[l]) veq4::mdm.names[l].push_back(veq::makename(n));
    veq4::counts.n[l] = static_cast<int>(lists[l]->size());
  }
  veq4::counts.N[0] = 1000;
  veq4::counts.N[1] = 100;
  veq4::counts.N[2] = 20;
  veq4::counts.N[3] = 5;
  veq4::mdm.deletenow = 1;
}

inline std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void writetext(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

struct ReadResult {
  int code = -1;    // exit code, -1 when the reader returned
  std::string out;  // console output
};

// Reads text as the command file "cmd.veq"; the header set before stays.
inline ReadResult readcmd(const std::string& text, const std::string& path = "cmd.veq") {
  writetext(path, text);
  veq4::runfiles.cmdname = path;
  ReadResult r;
  testing::internal::CaptureStdout();
  try {
    veq4::readcmdfile();
  } catch (const veq::FatalExit& e) {
    r.code = e.code;
    if (!e.text.empty()) std::printf("[%s]", e.text.c_str());
  }
  r.out = testing::internal::GetCapturedStdout();
  return r;
}

// Every record in use of the four term tables, one line each, and the model arrays.
inline std::string dumpmodel() {
  std::ostringstream s;
  const char* names[4] = {"F", "L2", "L3", "L4"};
  const veq4::TermTable* tables[4] = {&veq4::terms.fixed, &veq4::terms.l2, &veq4::terms.l3, &veq4::terms.l4};
  for (int t = 0; t < 4; ++t)
    for (int i = 0; i < tables[t]->used(); ++i) {
      const veq4::TermRecord& r = tables[t]->rec[static_cast<size_t>(i)];
      s << names[t] << i << ": fixed=" << r.fixed << " nf=" << r.nfactors << " vars=" << r.vars[0] << r.vars[1] << r.vars[2]
        << r.vars[3] << " links=" << r.l2link << "," << r.l3link << "," << r.l4link << "," << r.interceptlink
        << " origin=" << r.origin << "\n";
    }
  s << "inmodel=";
  for (int v : veq4::model.inmodel) s << v << ",";
  for (int l = 0; l < 4; ++l) {
    s << " cent" << l + 1 << "=";
    for (int v : veq4::model.cent[l]) s << v << ",";
  }
  s << " outcome=" << veq4::model.outcome << " noint=" << veq4::model.nointercept << "\n";
  for (int f = 0; f < 4; ++f)
    for (int l = f; l < 4; ++l) {
      s << "res" << f + 1 << "." << l + 1 << "=";
      for (int v : veq4::model.resid.list(f, l)) s << v << ",";
      s << " ";
    }
  s << "\n";
  return s.str();
}

}  // namespace v4test
