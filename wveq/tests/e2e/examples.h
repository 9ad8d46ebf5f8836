// The bundled examples built by the console programs in the test's working folder: each MDM file
// once per test process, with the statistics file its build wrote.
#pragma once
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace wveqtest {

struct Example {
  const char* name;     // NAME.mdmt, NAME_*.dat, NAME.lis
  const char* program;  // the console program
  const char* cmdfile;
  const char* gen;      // the generator and its arguments, or null (raw files bundled)
  const char* sts;      // the statistics file of the build
  int type;             // ModelType
};

inline const std::vector<Example>& examples() {
  static const std::vector<Example> kExamples = {
      {"demo", "veq2", "demo.veq", "gendemo 160 25 2026 .", "VEQ2MDM.STS", 1},
      {"demo3", "veq3", "demo3.veq", "gendemo3 40 5 12 2026 .", "VEQ3MDM.STS", 2},
      {"pers", "nokt", "pers.nkt", nullptr, "NOKTMDM.STS", 3},
      {"occ", "nokt2", "occ.nkt", nullptr, "NOKT2MDM.STS", 4},
      {"cross", "zuk2", "cross.veq", nullptr, "ZUK2MDM.STS", 5},
      {"cross3", "zuk3", "cross3.veq", nullptr, "ZUK3MDM.STS", 6},
      {"demo4", "veq4", "demo4.veq", "gendemo4 30 6 5 12 2026 .", "VEQ4MDM.STS", 7},
      {"rowcol", "veqzuk", "rowcol.veq", nullptr, "VEQZUKMDM.STS", 8},
  };
  return kExamples;
}

// The example of that name.
inline const Example& example(const char* name) {
  for (const Example& e : examples())
    if (std::strcmp(e.name, name) == 0) return e;
  throw std::runtime_error(name);
}

inline int run(const std::string& cmd) { return std::system((cmd + " </dev/null >run.log 2>&1").c_str()); }

// One variable of a statistics file: its name, N and mean.
struct StsVar {
  std::string name;
  long n;
  double mean;
};
using StsLevels = std::vector<std::vector<StsVar>>;

inline StsLevels readsts(const std::string& path) {
  StsLevels out;
  std::ifstream f(path);
  std::string line;
  bool intable = false;
  while (std::getline(f, line)) {
    if (line.find("DESCRIPTIVE STATISTICS") != std::string::npos) {
      out.emplace_back();
      intable = false;
      continue;
    }
    if (line.find("VARIABLE NAME") != std::string::npos) {
      intable = true;
      continue;
    }
    std::istringstream is(line);
    StsVar v;
    if (intable && (is >> v.name >> v.n >> v.mean))
      out.back().push_back(v);
    else
      intable = false;
  }
  return out;
}

// Builds the example's MDM file (once per process); returns its statistics.
inline const StsLevels& buildexample(const Example& e) {
  static std::map<std::string, StsLevels> built;
  namespace fs = std::filesystem;
  auto it = built.find(e.name);
  // Built once per working folder (each test may run in a fresh one).
  if (it != built.end() && fs::exists(std::string(e.name) + ".mdm")) return it->second;
  const fs::path ex = VEQ_EXAMPLES;
  const std::string bin = VEQ_BIN_DIR;
  for (const auto& entry : fs::directory_iterator(ex)) {
    const std::string f = entry.path().filename().string();
    if (f.rfind(std::string(e.name) + "_", 0) == 0 || f == std::string(e.name) + ".mdmt" || f == e.cmdfile)
      fs::copy_file(entry.path(), f, fs::copy_options::overwrite_existing);
  }
  if (e.gen) run(bin + "/" + e.gen);
  run(bin + "/" + e.program + " -nowait -r " + e.name + ".mdmt");
  return built[e.name] = readsts(e.sts);
}

}  // namespace wveqtest
