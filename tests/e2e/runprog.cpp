/*
 * Starts a program as a child process with its standard streams on pipes, gathers its output until
 * end of file or a timeout, and reduces its wait status to one number. runveq2 goes through the
 * same path with a fixed clock setting and a WorkDir as working folder.
 */
#include "runprog.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace e2e {

std::string binpath(const std::string& name) { return std::string(VEQ_BIN_DIR) + "/" + name; }

std::string makeworkdir() {
  const char* t = std::getenv("TMPDIR");
  std::string tmpl = std::string(t && *t ? t : "/tmp") + "/veqe2eXXXXXX";
  // mkdtemp overwrites the X's in place, so it needs a writable, null-terminated copy.
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
  return buf.data();
}

WorkDir::WorkDir() : dir(makeworkdir()) {}

WorkDir::~WorkDir() {
  // With an error code, a failed removal does not throw out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

ProgResult runveq2(const WorkDir& w, const std::string& args) {
  std::vector<std::string> argv{binpath("veq2"), "-nowait"};
  // Splits on whitespace alone, without quoting: "-r t.mdmt" adds two arguments.
  std::istringstream in(args);
  for (std::string a; in >> a;) argv.push_back(a);
  ProgOptions o;
  o.cwd = w.dir;
  o.env = {"VEQ_NOW=2026-01-02T03:04:05"};
  o.timeout = 120;
  return runprog(argv, o);
}

std::string readfile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void writefile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

ProgResult runprog(const std::vector<std::string>& args, const ProgOptions& o) {
  int inpipe[2], outpipe[2];
  if (pipe(inpipe) != 0 || pipe(outpipe) != 0) throw std::runtime_error("pipe failed");
  pid_t pid = fork();
  if (pid == 0) {
    dup2(inpipe[0], 0);
    dup2(outpipe[1], 1);
    dup2(outpipe[1], 2);
    close(inpipe[0]);
    // Left open here, this write end would keep the child's own standard input from reaching end
    // of file.
    close(inpipe[1]);
    close(outpipe[0]);
    close(outpipe[1]);
    if (!o.cwd.empty() && chdir(o.cwd.c_str()) != 0) _exit(127);
    // putenv keeps the pointer itself; the strings in o.env outlive its use, up to execv.
    for (const auto& e : o.env) putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(inpipe[0]);
  // The parent's copy would otherwise keep read from ever returning 0.
  close(outpipe[1]);
  signal(SIGPIPE, SIG_IGN);
  if (!o.input.empty()) {
    ssize_t w = write(inpipe[1], o.input.data(), o.input.size());
    (void)w;
  }
  close(inpipe[1]);
  ProgResult r;
  auto start = std::chrono::steady_clock::now();
  char buf[4096];
  for (;;) {
    pollfd p{outpipe[0], POLLIN, 0};
    // Waking every 100 ms lets the timeout be checked while the program prints nothing.
    int rc = poll(&p, 1, 100);
    if (rc > 0) {
      ssize_t n = read(outpipe[0], buf, sizeof buf);
      if (n <= 0) break;
      r.out.append(buf, static_cast<size_t>(n));
    }
    double el = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (el > o.timeout) {
      kill(pid, SIGKILL);
      break;
    }
  }
  close(outpipe[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // A run ended by the timeout's SIGKILL gives 128 + 9 = 137.
  r.exitcode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

}  // namespace e2e
