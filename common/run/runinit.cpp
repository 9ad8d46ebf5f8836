/*
 * Supplies the time of a run and looks after its temporary files. A file name held in one of the
 * shared slots means that the file was made, and an empty slot means that it was not; usetempname
 * and removetempnames both rely on this.
 */
#include "common/run/runinit.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "common/run/fatal.h"

namespace veq {

std::tm runtime{};
std::string pvcmdname;
std::string workname1;
std::string workname2;

namespace {
// Set during static initialisation; a steady clock is unaffected when the system time is changed.
const auto processstart = std::chrono::steady_clock::now();
}

double processseconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - processstart).count();
}

std::tm localnow() {
  std::tm t{};
  if (const char* fixed = std::getenv("VEQ_NOW")) {
    int y, mo, d, h, mi, s;
    // All six fields must be read, else the real clock is used. Going through timegm and gmtime_r
    // keeps the time zone out and carries excess days over: 2024-02-30 becomes 1 March 2024.
    if (std::sscanf(fixed, "%d-%d-%dT%d:%d:%d", &y, &mo, &d, &h, &mi, &s) == 6) {
      t.tm_year = y - 1900;
      t.tm_mon = mo - 1;
      t.tm_mday = d;
      t.tm_hour = h;
      t.tm_min = mi;
      t.tm_sec = s;
      t.tm_isdst = -1;
      std::time_t tt = timegm(&t);  // normalises and fills the weekday
      gmtime_r(&tt, &t);
      return t;
    }
  }
  std::time_t now = std::time(nullptr);
  localtime_r(&now, &t);
  return t;
}

std::string tempfolder() {
  const char* dir = std::getenv("TMPDIR");
  return dir && *dir ? dir : "/tmp";
}

std::string maketempname() {
  std::string path = tempfolder() + "/veqXXXXXX";
  // mkstemp writes the final name over the X characters, so it needs a writable, terminated copy.
  std::vector<char> buf(path.begin(), path.end());
  buf.push_back('\0');
  int fd = mkstemp(buf.data());
  if (fd < 0) return {};
  close(fd);
  return std::string(buf.data());
}

void initrun() {
  runtime = localnow();
  removetempnames();
}

const std::string& usetempname(std::string& slot) {
  if (slot.empty()) {
    slot = maketempname();
    if (slot.empty()) {
      std::perror(tempfolder().c_str());
      fatalexit(kExitTempFile);
    }
  }
  return slot;
}

void removetempnames() {
  for (std::string* n : {&workname1, &workname2, &pvcmdname}) {
    if (!n->empty()) std::remove(n->c_str());
    n->clear();
  }
}

}  // namespace veq
