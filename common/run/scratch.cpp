/*
 * Keeps a fixed table of the scratch streams a run has open, so that they can be closed one by one
 * or all together, and moves raw records and packed symmetric matrices through streams. Failures
 * to open, write or read a matrix end the run here, so callers get no error value from them;
 * freadok is the exception and reports a short read to its caller.
 */
#include "common/run/scratch.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/io/binio.h"
#include "common/run/fatal.h"
#include "common/run/runinit.h"

namespace veq {

ScratchSlot ScratchTable[kMaxScratch];

FILE* openscratch() {
  int slot = -1;
  for (int i = 0; i < kMaxScratch; ++i) {
    if (!ScratchTable[i].inuse) {
      slot = i;
      break;
    }
  }
  if (slot < 0) {
    std::printf("Cannot open any more scratch files!\n");
    fatalexit(kExitMessage);
  }
  // The descriptor of mkstemp is used as it is, and the name is removed at once: a scratch file
  // is private to the run, so nothing is left in the temporary folder even after a kill.
  std::string path = tempfolder() + "/veqXXXXXX";
  std::vector<char> buf(path.begin(), path.end());
  buf.push_back('\0');
  int fd = mkstemp(buf.data());
  FILE* fp = nullptr;
  if (fd >= 0) {
    unlink(buf.data());
    // From here the stream owns the descriptor, and closing the stream frees the unlinked file's
    // space. If fdopen fails, the descriptor has to be closed by hand.
    fp = fdopen(fd, "w+b");
    if (!fp) close(fd);
  }
  if (!fp) {
    // The folder named, so that a TMPDIR that does not exist is seen as the reason.
    std::perror(tempfolder().c_str());
    fatalexit(kExitTempFile);
  }
  ScratchTable[slot].fp = fp;
  ScratchTable[slot].name.clear();
  ScratchTable[slot].inuse = 1;
  return fp;
}

void closescratch(FILE* fp) {
  if (!fp) return;
  std::fclose(fp);
  for (auto& s : ScratchTable) {
    if (s.inuse && s.fp == fp) {
      s.fp = nullptr;
      // Slots filled by openscratch have an empty name, because their file is already unlinked;
      // only a slot given a name has a file to remove.
      if (!s.name.empty()) std::remove(s.name.c_str());
      s.name.clear();
      s.inuse = 0;
    }
  }
}

void removescratch() {
  for (auto& s : ScratchTable) {
    if (!s.inuse) continue;
    if (s.fp) std::fclose(s.fp);
    s.fp = nullptr;
    s.inuse = 0;
    struct stat st;
    if (!s.name.empty() && stat(s.name.c_str(), &st) == 0) {
      std::remove(s.name.c_str());
    }
    s.name.clear();
  }
}

int scratchcount() {
  int n = 0;
  for (const auto& s : ScratchTable) n += s.inuse ? 1 : 0;
  return n;
}

FILE* openfile(const std::string& path, const char* mode) {
  FILE* fp = std::fopen(path.c_str(), mode);
  if (!fp) {
    std::fflush(stdout);
    std::perror("");
    std::printf("Unable to open %s for ", path.c_str());
    if (mode[0] == 'a' || mode[0] == 'w') std::printf("writing\n");
    else if (mode[0] == 'r') std::printf("reading\n");
    fatalexit(kExitMessage);
  }
  return fp;
}

int freadok(size_t len, void* buf, FILE* fp) {
  // fread returns 0 for a zero length, which would look like a failure, so this case is answered
  // first.
  if (len == 0) return 1;
  return std::fread(buf, len, 1, fp) == 1 ? 1 : 0;
}

void dwritemat(int n, const double* M, double* buf, FILE* fp, int ld) {
  // M is stored by columns, element (i,j) at i + j*ld. For n = 3 the record holds (0,0), (1,0),
  // (1,1), (2,0), (2,1), (2,2); with ld = 3, (2,1) comes from M[5] and goes to buf[4].
  size_t k = 0;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) buf[k++] = M[i + static_cast<size_t>(j) * ld];
  if (std::fwrite(buf, sizeof(double), k, fp) != k) fatalexit(kExitDiskFull);
}

int dreadmat(int n, double* buf, double* M, FILE* fp, int ld) {
  if (n == 0) return 0;
  size_t len = static_cast<size_t>(n) * (n + 1) / 2;
  if (std::fread(buf, sizeof(double), len, fp) != len) {
    std::printf("bad dreadmat");
    fatalexit(kExitEof);
  }
  size_t k = 0;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) {
      // Each value goes to (i,j) and its mirror (j,i): for n = 3 and ld = 3, buf[4] fills M[5] and
      // M[7]. On the diagonal both are the same element.
      M[i + static_cast<size_t>(j) * ld] = buf[k];
      M[j + static_cast<size_t>(i) * ld] = buf[k];
      ++k;
    }
  return n;
}

}  // namespace veq
