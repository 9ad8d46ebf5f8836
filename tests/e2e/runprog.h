// Runs a built program as a user would: arguments, standard input, working folder, environment.
#pragma once
#include <string>
#include <vector>

namespace e2e {

struct ProgResult {
  int exitcode = -1;    // exit value, or 128+signal when killed
  std::string out;      // standard output and standard error, interleaved
};

struct ProgOptions {
  std::string input;                 // written to standard input, then closed
  std::string cwd;                   // working folder ("" = current)
  std::vector<std::string> env;      // extra NAME=VALUE entries
  double timeout = 60.0;             // seconds before the program is killed
};

// Path of a program in the build's bin folder.
std::string binpath(const std::string& name);
ProgResult runprog(const std::vector<std::string>& args, const ProgOptions& o = {});
// A fresh empty folder under the system temporary folder.
std::string makeworkdir();
std::string readfile(const std::string& path);
void writefile(const std::string& path, const std::string& text);

}  // namespace e2e
