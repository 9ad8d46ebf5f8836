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

// A fresh folder that is removed with its contents when the test is over.
struct WorkDir {
  std::string dir;
  WorkDir();
  ~WorkDir();
  WorkDir(const WorkDir&) = delete;
  WorkDir& operator=(const WorkDir&) = delete;
  std::string path(const std::string& name) const { return dir + "/" + name; }
};

// veq2 -nowait with the given arguments (separated by blanks), run in the folder with the clock
// fixed (VEQ_NOW) and an empty standard input; the console output is in the result.
ProgResult runveq2(const WorkDir& w, const std::string& args);
std::string readfile(const std::string& path);
void writefile(const std::string& path, const std::string& text);

}  // namespace e2e
