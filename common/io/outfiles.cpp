#include "common/io/outfiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <vector>

#include "common/base/fatal.h"

namespace veq {

namespace {

struct OpenOutput {
  FILE* fp;
  std::string target;
  std::string temp;  // empty: the target itself is open (a device or pipe)
};

std::vector<OpenOutput>& table() {
  static std::vector<OpenOutput> t;
  return t;
}

std::string folderof(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Copies the current content of target (when it exists) into fd, for the append modes.
bool copyexisting(const std::string& target, int fd) {
  int in = ::open(target.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return errno == ENOENT;
  char buf[1 << 16];
  bool ok = true;
  for (;;) {
    ssize_t n = ::read(in, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    for (ssize_t off = 0; off < n;) {
      ssize_t w = ::write(fd, buf + off, static_cast<size_t>(n - off));
      if (w < 0) {
        if (errno == EINTR) continue;
        ok = false;
        break;
      }
      off += w;
    }
    if (!ok) break;
  }
  ::close(in);
  return ok;
}

// A temporary is named ".veqtmp_<pid>_<host>_XXXXXX": the process that writes it and a mark of
// the machine it runs on, so that a later run can tell a killed writer's leftover from a live
// writer's file.
constexpr char kTempPrefix[] = ".veqtmp_";

// Eight hex digits of this machine's name (FNV-1a).
std::string hostmark() {
  char host[256] = {0};
  if (::gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
  uint32_t h = 2166136261u;
  for (const char* c = host; *c; ++c) h = (h ^ static_cast<unsigned char>(*c)) * 16777619u;
  char mark[9];
  std::snprintf(mark, sizeof mark, "%08x", h);
  return mark;
}

std::string tempprefix() { return kTempPrefix + std::to_string(static_cast<long>(::getpid())) + "_" + hostmark() + "_"; }

// The writer of a temporary of this machine named name, or 0 when name is none of ours.
long tempwriter(const std::string& name, const std::string& mark) {
  const size_t p = sizeof kTempPrefix - 1;
  if (name.compare(0, p, kTempPrefix) != 0) return 0;
  size_t i = p;
  long pid = 0;
  while (i < name.size() && i - p < 10 && name[i] >= '0' && name[i] <= '9') pid = pid * 10 + (name[i++] - '0');
  if (i == p || pid <= 0 || name.size() != i + 1 + mark.size() + 1 + 6) return 0;
  if (name[i] != '_' || name.compare(i + 1, mark.size(), mark) != 0 || name[i + 1 + mark.size()] != '_') return 0;
  return pid;
}

// Removes, once per folder and run, the temporaries that killed runs of this machine left there:
// those whose writer no longer exists. A live writer's file, of this machine or another, stays.
void sweepstale(const std::string& folder) {
  static std::set<std::string> swept;
  if (!swept.insert(folder).second) return;
  DIR* d = ::opendir(folder.c_str());
  if (!d) return;
  const std::string mark = hostmark();
  const long self = static_cast<long>(::getpid());
  while (const dirent* e = ::readdir(d)) {
    const long pid = tempwriter(e->d_name, mark);
    if (pid == 0 || pid == self) continue;
    if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
    // A writer holds a lock on its temporary for as long as it writes it: one whose pid this run
    // cannot see (another PID namespace: a container, a sandbox) is alive all the same.
    const int fd = ::openat(::dirfd(d), e->d_name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) continue;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) ::unlinkat(::dirfd(d), e->d_name, 0);
    ::close(fd);
  }
  ::closedir(d);
}

// The refusal of openfile for a file that cannot be written, on the console and in the listing
// when one is open.
[[noreturn]] void cannotcreate(const std::string& path) {
  std::fflush(stdout);
  std::perror("");
  const std::string line = "Unable to open " + path + " for writing";
  if (reasonline) reasonline(line);
  else std::printf("%s\n", line.c_str());
  fatalexit(kExitMessage);
}

}  // namespace

namespace {

// openoutput; when quiet, only a regular file, and nullptr instead of ending the run when it
// cannot be created.
FILE* openoutputas(const std::string& path, const char* mode, bool quiet) {
  auto refuse = [&]() -> FILE* {
    if (quiet) return nullptr;
    cannotcreate(path);
  };
  if (path.empty()) {
    if (quiet) return nullptr;
    refusenameless(path);
  }
  // A device or a pipe (/dev/null, /dev/stdout, a FIFO) is written as it is: a temporary file
  // renamed over it would replace the device itself.
  struct stat target;
  if (::stat(path.c_str(), &target) == 0 && !S_ISREG(target.st_mode)) {
    if (quiet) return nullptr;
    FILE* fp = std::fopen(path.c_str(), mode);
    if (!fp) return refuse();
    table().push_back({fp, path, {}});
    return fp;
  }
  // A name longer than the folder allows would fail only at the rename, once the run's work is
  // done, and read as a full disk: refused before anything is written.
  const long namemax = ::pathconf(folderof(path).c_str(), _PC_NAME_MAX);
  if (namemax > 0 && path.size() - (path.find_last_of('/') + 1) > static_cast<size_t>(namemax)) {
    errno = ENAMETOOLONG;
    return refuse();
  }
  sweepstale(folderof(path));
  std::string pattern = folderof(path) + "/" + tempprefix() + "XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return refuse();
  ::flock(fd, LOCK_EX | LOCK_NB);  // held until the temporary is closed (sweepstale)
  std::string temp(name.data());
  // Keep the permissions a plain fopen would give (mkstemp makes the file 0600).
  mode_t mask = ::umask(0);
  ::umask(mask);
  struct stat st;
  mode_t perm = (::stat(path.c_str(), &st) == 0) ? (st.st_mode & 07777) : (0666 & ~mask);
  ::fchmod(fd, perm);
  bool append = mode[0] == 'a';
  if (append && !copyexisting(path, fd)) {
    ::close(fd);
    ::unlink(temp.c_str());
    return refuse();
  }
  std::string m = append ? (std::strchr(mode, '+') ? "a+" : "a") : (std::strchr(mode, '+') ? "w+" : "w");
  if (std::strchr(mode, 'b')) m += 'b';
  FILE* fp = ::fdopen(fd, m.c_str());
  if (!fp) {
    ::close(fd);
    ::unlink(temp.c_str());
    return refuse();
  }
  table().push_back({fp, path, temp});
  return fp;
}

}  // namespace

FILE* openoutput(const std::string& path, const char* mode) { return openoutputas(path, mode, false); }

FILE* tryopenoutput(const std::string& path, const char* mode) { return openoutputas(path, mode, true); }

void closeoutput(FILE* fp) {
  auto& t = table();
  for (size_t i = 0; i < t.size(); ++i) {
    if (t[i].fp != fp) continue;
    OpenOutput o = t[i];
    t.erase(t.begin() + static_cast<long>(i));
    bool ok = std::fflush(fp) == 0 && !std::ferror(fp);
    ok = (::fsync(::fileno(fp)) == 0 || errno == EINVAL) && ok;
    // A copy of the descriptor keeps the temporary's lock until it is renamed (sweepstale).
    const int hold = o.temp.empty() ? -1 : ::dup(::fileno(fp));
    ok = (std::fclose(fp) == 0) && ok;
    if (o.temp.empty()) {
      if (!ok) fatalexit(kExitDiskFull);
      return;
    }
    const bool renamed = ok && std::rename(o.temp.c_str(), o.target.c_str()) == 0;
    if (!renamed) ::unlink(o.temp.c_str());
    if (hold >= 0) ::close(hold);
    if (renamed) return;
    fatalexit(kExitDiskFull);
  }
  // Not an output of ours: close it with the same check.
  if (std::fclose(fp) != 0) fatalexit(kExitDiskFull);
}

std::string outputtarget(FILE* fp) {
  for (const OpenOutput& o : table())
    if (o.fp == fp) return o.target;
  return {};
}

void discardoutputs() {
  auto& t = table();
  for (const OpenOutput& o : t) {
    std::fclose(o.fp);
    if (!o.temp.empty()) ::unlink(o.temp.c_str());
  }
  t.clear();
}

void discardoutput(FILE* fp) {
  auto& t = table();
  for (size_t i = 0; i < t.size(); ++i) {
    if (t[i].fp != fp) continue;
    const OpenOutput o = t[i];
    t.erase(t.begin() + static_cast<long>(i));
    std::fclose(o.fp);
    if (!o.temp.empty()) ::unlink(o.temp.c_str());
    return;
  }
}

void unlinkoutputtemps() {
  for (const OpenOutput& o : table())
    if (!o.temp.empty()) ::unlink(o.temp.c_str());
}

namespace {

// The absolute path of p with its folder resolved (the folder's real path and p's last name);
// a folder that does not exist either is normalised by its text alone.
std::string normalpath(const std::string& p) {
  size_t slash = p.find_last_of('/');
  std::string base = slash == std::string::npos ? p : p.substr(slash + 1);
  if (char* d = ::realpath(folderof(p).c_str(), nullptr)) {
    std::string r(d);
    std::free(d);
    return (r == "/" ? r : r + "/") + base;
  }
  std::error_code ec;
  return std::filesystem::absolute(p, ec).lexically_normal().string();
}

}  // namespace

bool samefile(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  const bool ea = ::stat(a.c_str(), &sa) == 0, eb = ::stat(b.c_str(), &sb) == 0;
  if (ea && eb) return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino && S_ISREG(sa.st_mode);
  if (ea || eb) return false;
  return normalpath(a) == normalpath(b);
}

void refusesamefile(const std::string& output, const std::string& input) {
  if (output.empty() || input.empty() || !samefile(output, input)) return;
  std::printf("The output file %s is the same file as the input file %s. Unable to continue\n", output.c_str(),
              input.c_str());
  fatalexit(kExitMessage);
}

void refuseoutputclash(const std::vector<std::string>& outputs) {
  for (size_t i = 0; i < outputs.size(); ++i)
    for (size_t j = i + 1; j < outputs.size(); ++j) {
      if (outputs[i].empty() || outputs[j].empty() || !samefile(outputs[i], outputs[j])) continue;
      std::printf("The output files %s and %s are the same file. Unable to continue\n", outputs[i].c_str(),
                  outputs[j].c_str());
      fatalexit(kExitMessage);
    }
}

int openoutputcount() { return static_cast<int>(table().size()); }

void refusenameless(const std::string& output) {
  if (!output.empty()) return;
  std::printf("Unable to open a file with no name for writing\n");
  fatalexit(kExitMessage);
}

void refuserunfiles(const RunFileNames& files) {
  for (const std::string& o : files.outputs)
    for (const std::string& in : files.inputs)
      if (o != files.rerun || in != files.rerunof) refusesamefile(o, in);
  refuseoutputclash(files.outputs);
  for (const std::string& o : files.outputs) {
    if (o.empty()) continue;
    struct stat st;
    const std::string folder = folderof(o);
    if (::stat(folder.c_str(), &st) != 0) cannotcreate(o);
    if (!S_ISDIR(st.st_mode)) {
      errno = ENOTDIR;
      cannotcreate(o);
    }
  }
}

RunFileNames analysisfiles(const std::string& mdmname, const std::string& cmdname,
                           std::span<const std::string> rawnames, const std::string& listing,
                           const std::string& newcmd) {
  RunFileNames f;
  f.inputs = {mdmname, cmdname};
  f.inputs.insert(f.inputs.end(), rawnames.begin(), rawnames.end());
  f.outputs = {newcmd, listing};
  f.rerun = newcmd;
  f.rerunof = cmdname;
  return f;
}

}  // namespace veq
