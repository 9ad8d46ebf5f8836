/*
 * Reads SAS transport files and can have a missing one made by a SAS job. For one level, sasxhead
 * checks the eight opening cards, sasxnamestr then reads the variable records and works out the
 * observation's length, and readsasrecordn afterwards takes one observation per call, turning IBM
 * numbers into IEEE doubles. The calls must come in that order, since each reads on from where the
 * stream stands and uses what the one before stored in the level's state. Separately, sasconvert
 * looks for a data set beside the wanted transport file and, if the user agrees, runs SAS to
 * convert it.
 */
#include "common/rawdata/sasxport.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "common/run/fatal.h"
#include "common/run/prompt.h"
#include "common/run/runinit.h"

namespace veq {

// Length of one variable record, set by sasxhead and used by sasxnamestr. All levels share it, so
// a file's variable records must be read before another file's header is.
int namestrlen = 140;

namespace {

// A short read counts as failure. A length of zero succeeds without touching the stream, which the
// padding step in sasxnamestr relies on.
bool readn(FILE* fp, void* p, size_t n) { return n == 0 || std::fread(p, 1, n, fp) == n; }

// A header card as compared: cut at a line end (a copy made in text mode), trailing blanks
// before the cut dropped.
std::string cardtext(const char* card) {
  // The result can be shorter than 80 characters, so callers check its size before taking columns
  // from it.
  std::string s(card, 80);
  size_t nl = s.find('\n');
  if (nl != std::string::npos) {
    s.resize(nl);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\r')) s.pop_back();
  }
  return s;
}

bool readcard(FILE* fp, std::string& text) {
  char card[80];
  if (!readn(fp, card, 80)) return false;
  text = cardtext(card);
  return true;
}

// The cast to 16 bits brings back the sign: the bytes FF FE give -2, not 65534.
int be16(const unsigned char* p) { return static_cast<int16_t>((p[0] << 8) | p[1]); }
// The bytes are widened to unsigned first, because shifting a byte of 0x80 or more by 24 places
// would overflow a signed int.
int32_t be32(const unsigned char* p) {
  return static_cast<int32_t>((static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
                              (static_cast<uint32_t>(p[2]) << 8) | p[3]);
}

bool fileexists(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0;
}

}  // namespace

// Returns 0 when there are variables to read and 1 when the count is below one; a file with wrong
// or missing cards ends the build.
int sasxhead(int level) {
  RawReaderLevel& lv = rawreaders.level[level];
  FILE* fp = lv.fp;
  lv.sas.datastart = 0;
  std::rewind(fp);
  std::string c1, c2, c3, c4, c5, c6, c7, c8;
  static const char kLib[] = "HEADER RECORD*******LIBRARY HEADER RECORD";
  if (!readcard(fp, c1) || c1.compare(0, 41, kLib) != 0) {
    notakindmessage(level, "SAS transport");
    fatalexit(kExitEmptyFile, lv.filename);
  }
  if (!readcard(fp, c2) || !readcard(fp, c3) || !readcard(fp, c4)) {
    notakindmessage(level, "SAS transport");
    fatalexit(kExitEmptyFile, lv.filename);
  }
  // Columns 76 to 78 of the fourth card give the length of a variable record. The size test comes
  // first because substr throws when its start lies beyond the end.
  std::string ns = c4.size() >= 78 ? c4.substr(75, 3) : std::string();
  if (ns == "136") {
    namestrlen = 136;
  } else if (ns == "140") {
    namestrlen = 140;
  } else {
    notakindmessage(level, "SAS transport");
    fatalexit(kExitMessage);
  }
  if (!readcard(fp, c5) || !readcard(fp, c6) || !readcard(fp, c7) || !readcard(fp, c8)) {
    notakindmessage(level, "SAS transport");
    fatalexit(kExitEmptyFile, lv.filename);
  }
  // Columns 55 to 58 of the eighth card hold the number of variables: "0012" gives 12. A card that
  // is too short or holds no digits there gives 0, and so the result 1.
  std::string digits = c8.size() >= 58 ? c8.substr(54, 4) : std::string();
  int n = std::atoi(digits.c_str());
  lv.sas.nvars = n;
  lv.nvars = n;
  return n < 1 ? 1 : 0;
}

// Returns 1 on success and 0 on failure. The stream must stand just behind the eighth header card.
int sasxnamestr(int level, FILE* fp, int count, std::vector<SasVarRecord>& records) {
  RawReaderLevel& lv = rawreaders.level[level];
  records.clear();
  if (count < 1) return 0;
  std::vector<unsigned char> rec(static_cast<size_t>(namestrlen));
  long obslen = 0;
  for (int i = 0; i < count; ++i) {
    if (!readn(fp, rec.data(), rec.size())) return 0;
    SasVarRecord r;
    // Within a record the type is at byte 0, the length at 4, the 8-character name at 8 and the
    // position at 84.
    r.type = static_cast<int16_t>(be16(&rec[0]));
    r.length = static_cast<int16_t>(be16(&rec[4]));
    r.code = kSelNone;
    std::memset(r.name.c, 0, sizeof r.name.c);
    std::memcpy(r.name.c, &rec[8], 8);
    normname(8, r.name.c);
    r.position = be32(&rec[84]);
    // A value must lie within an observation of sane size: lengths 1..200 for text, 2..8 for
    // numbers, at a position that is not negative.
    if (r.length < 1 || r.position < 0 || (r.type == 1 && (r.length < 2 || r.length > 8))) {
      notakindmessage(level, "SAS transport");
      return 0;
    }
    obslen += r.length;
    records.push_back(r);
  }
  // This needs a second pass, because the observation's length is known only once all lengths are
  // added up. Lengths 8 and 4 make 12 bytes: a 4-byte value may start at 8 but not at 9. The test
  // keeps readsasrecordn inside its buffer.
  for (const auto& r : records) {
    if (static_cast<long>(r.position) + r.length > obslen) {
      notakindmessage(level, "SAS transport");
      return 0;
    }
  }
  long used = static_cast<long>(count) * namestrlen;
  // The variable records are filled up to a whole card. Three of 140 bytes take 420, 20 past a
  // card's end, so 60 are skipped; four take 560, exactly 7 cards, and the outer remainder turns
  // 80 into 0.
  long skip = (80 - used % 80) % 80;
  char pad[80];
  std::string obs;
  if (!readn(fp, pad, static_cast<size_t>(skip)) || !readcard(fp, obs) ||
      obs.compare(0, 23, "HEADER RECORD*******OBS") != 0) {
    notakindmessage(level, "SAS transport");
    return 0;
  }
  lv.sas.datastart = std::ftell(fp);
  lv.sas.obslen = obslen;
  lv.sas.obsbuf.assign(static_cast<size_t>(obslen), 0);
  return 1;
}

// IBM value (-1)^s x 0.f x 16^(e-64) as an IEEE double: the fraction is shifted right by 3, 2,
// 1 or 0 places by the position of its leading 1 and the exponent rebased accordingly.
void ibmtoieee(const unsigned char* src, double* dst, int len) {
  if (len < 1) len = 1;
  if (len > 8) len = 8;
  bool restzero = true;
  for (int i = 1; i < len; ++i) restzero = restzero && src[i] == 0;
  // A first byte that is not zero followed only by zeros is how SAS writes a missing value. This
  // must be tested before the zero fraction below, which would otherwise turn it into 0.
  if (src[0] != 0 && restzero) {
    *dst = missingval;
    return;
  }
  unsigned char temp[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  // Numbers stored in fewer than 8 bytes lack their last fraction bytes, so they are filled up
  // with zeros on the right.
  std::memcpy(temp, src, static_cast<size_t>(len));
  uint32_t xport1 = (static_cast<uint32_t>(temp[0]) << 24) | (static_cast<uint32_t>(temp[1]) << 16) |
                    (static_cast<uint32_t>(temp[2]) << 8) | temp[3];
  uint32_t xport2 = (static_cast<uint32_t>(temp[4]) << 24) | (static_cast<uint32_t>(temp[5]) << 16) |
                    (static_cast<uint32_t>(temp[6]) << 8) | temp[7];
  uint32_t ieee1 = xport1 & 0x00ffffffu;
  uint32_t ieee2 = xport2;
  if (ieee1 == 0 && ieee2 == 0) {
    *dst = 0.0;
    return;
  }
  // An IBM fraction starts with a hexadecimal digit, so its leading 1 can be in any of four
  // places. The shift brings it to bit 20, where the implied 1 of an IEEE number belongs.
  int shift = 0;
  if (xport1 & 0x00800000u)
    shift = 3;
  else if (xport1 & 0x00400000u)
    shift = 2;
  else if (xport1 & 0x00200000u)
    shift = 1;
  if (shift) {
    ieee2 >>= shift;
    // The bits shifted out of the upper half move into the top of the lower half. With a shift of
    // 3 all three low bits land in bits 29 to 31; with smaller shifts the surplus ones fall off
    // the top.
    ieee2 |= (xport1 & 0x00000007u) << (29 + (3 - shift));
    ieee1 >>= shift;
  }
  // Clears the leading 1, which IEEE does not store, so that the exponent can take its place.
  ieee1 &= 0xffefffffu;
  // For 100 the first bytes are 42 64: the shift is 2 and the exponent (66 - 65) * 4 + 2 + 1023 =
  // 1029, that is 2^6, and 1.5625 * 64 = 100.
  int32_t exponent = ((static_cast<int32_t>((temp[0] & 0x7f)) - 65) << 2) + shift + 1023;
  ieee1 |= (static_cast<uint32_t>(exponent) << 20) | (xport1 & 0x80000000u);
  uint64_t bits = (static_cast<uint64_t>(ieee1) << 32) | ieee2;
  std::memcpy(dst, &bits, 8);
}

int readsasrecord(int level, char* id, double* data) {
  return readsasrecordn(level, 1, reinterpret_cast<IdSlots>(id), data);
}

int readsasrecordn(int level, int nids, IdSlots ids, double* data) {
  RawReaderLevel& lv = rawreaders.level[level];
  SasxState& sx = lv.sas;
  // Without an observation length, as before sasxnamestr has succeeded, the level counts as being
  // at its end.
  if (sx.obslen <= 0) return 1;
  if (static_cast<long>(sx.obsbuf.size()) != sx.obslen) sx.obsbuf.assign(static_cast<size_t>(sx.obslen), 0);
  unsigned char* obs = sx.obsbuf.data();
  if (!readn(lv.fp, obs, static_cast<size_t>(sx.obslen))) return 1;
  // The last card is filled up with blanks, which can look like further observations. With 50
  // observations of 20 bytes, 1000 in all, 40 blanks follow and would read as two more.
  bool allblank = true;
  for (long i = 0; i < sx.obslen; ++i) allblank = allblank && obs[i] == ' ';
  if (allblank) return 1;
  int ndata = 0;
  for (const auto& r : sx.vars) {
    if (r.code == kSelNone) continue;
    const unsigned char* p = obs + r.position;
    const int f = idfieldof(r.code, nids);
    if (r.code > 0) {
      // A kept character variable has no number to give and is delivered as missing. Values go
      // into data in the order of the variable records, so it needs room for every kept one.
      double v = missingval;
      if (r.type == 1) ibmtoieee(p, &v, r.length);
      data[ndata++] = v;
    } else if (f < 0) {
      continue;
    } else if (rawreaders.numericids) {
      double v = missingval;
      if (r.type == 1) ibmtoieee(p, &v, r.length);
      // The two ways differ just below a whole number: 7.9 is cut to 7 here, while numidof makes
      // it floor(8.1) = 8.
      if (rawreaders.sasidtrunc == 1) {
        if (!ismissing(v)) v = std::trunc(v);
        if (v > maxnumid) {
          std::printf("ID must be no more than 12 digits long\n");
          std::fflush(stdout);
          fatalexit(kExitMessage);
        }
      } else {
        v = numidof(v);
        if (v > maxnumid) {
          std::printf(rawreaders.sasidtrunc == 2 ? "ID mus be no more than 12 digits long\n"
                                                 : "Your ID variable is longer than 12 characters.\n");
          std::fflush(stdout);
          fatalexit(kExitMessage);
        }
      }
      storenumid(ids[f], v);
    } else {
      char* id = ids[f];
      const char* text = reinterpret_cast<const char*>(p);
      // Trailing blanks and zero bytes do not count, so a 20-byte variable with 9 characters in it
      // passes.
      if (idtextlength(text, static_cast<size_t>(r.length > 0 ? r.length : 0)) > 12) refuselongid();
      // The slot is blanked first because a shorter text leaves the places after it untouched.
      std::memcpy(id, blankname.c, 13);
      std::memcpy(id, text, static_cast<size_t>(r.length < 12 ? r.length : 12));
      normname(12, id);
    }
  }
  return 0;
}

std::string sasjobtext(const std::string& xptname, const std::string& dataset) {
  std::string s = "libname tranfile sasv5xpt './" + xptname + "';\nlibname fileout \".\";\n";
  s += "proc copy in=fileout out=tranfile;\nselect " + dataset + ";\nrun;\n";
  return s;
}

// The characters are taken as unsigned, since isalnum is undefined for the negative values a plain
// char can have.
bool sassafename(const std::string& name) {
  // SAS expands % and & as macro calls even inside quotes, and a quote or semicolon ends a
  // statement: only plain path characters are let through.
  for (unsigned char c : name)
    if (!std::isalnum(c) && c != '_' && c != '.' && c != '-' && c != '/') return false;
  return true;
}

bool onpath(const char* prog) {
  const char* path = std::getenv("PATH");
  if (!path || !*path) return false;
  std::string all(path);
  size_t start = 0;
  // The end itself is still a valid start, so that a PATH ending in ":" gives its last, empty
  // entry, which stands for the current directory.
  while (start <= all.size()) {
    size_t end = all.find(':', start);
    if (end == std::string::npos) end = all.size();
    std::string dir = all.substr(start, end - start);
    if (dir.empty()) dir = ".";
    std::string full = dir + "/" + prog;
    struct stat st;
    // Only a regular file that may be executed counts, so a directory of that name is passed over.
    if (::stat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(full.c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

int sasconvert(const char* path) {
  std::string xpt(path ? path : "");
  // From "school.ssp" come the data set file "school.ssd" and the data set name "school". A path
  // without ".ssp" has no such counterpart and gives 0.
  size_t pos = xpt.find(".ssp");
  if (pos == std::string::npos) return 0;
  std::string ssd = xpt;
  ssd.replace(pos, 4, ".ssd");
  if (!fileexists(ssd)) return 0;
  std::string dataset = ssd.substr(0, pos);
  // The names go into the text of a SAS program: a quote, semicolon or line end could end a
  // statement early and run statements of their own, and % or & call macros.
  if (!sassafename(xpt) || !sassafename(dataset)) {
    std::printf("The name %s cannot be used in a SAS job: it holds a quote, a semicolon or a line end.\n",
                xpt.c_str());
    std::fflush(stdout);
    return 0;
  }
  if (!onpath("sas")) {
    std::printf("I don't see %s, but I do see %s.\n", xpt.c_str(), ssd.c_str());
    std::printf("SAS is not available here to convert it. Please give a SAS transport file, or read\n"
                "the data set as anything Stat/Transfer reads.\n");
    std::fflush(stdout);
    return 0;
  }
  std::printf("I don't see %s, but I do see %s.\n", xpt.c_str(), ssd.c_str());
  std::fflush(stdout);
  if (!askyesno("Would you like me to convert it to a transport file?")) return 0;
  std::printf("Give me a moment to run the SAS job...\n");
  std::fflush(stdout);
  char job[] = "xyzzyXXXXXX.sas";
  // The 4 is the length of ".sas", which stays in place while the X's are replaced, so job
  // afterwards holds the real file name.
  int fd = mkstemps(job, 4);
  if (fd < 0) return 0;
  std::string text = sasjobtext(xpt, dataset);
  // SAS is started only if the whole program was written; a part of it could stop in the middle of
  // a statement.
  bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  if (written) {
    pid_t pid = fork();
    if (pid == 0) {
      signal(SIGPIPE, SIG_DFL);  // the run ignores it; the SAS job gets the usual default
      char* argv[] = {const_cast<char*>("sas"), job, nullptr};
      execvp("sas", argv);
      // Reached only if execvp fails. _exit leaves the child without flushing the output buffers
      // it shares in copy with the parent, which would print their text twice.
      _exit(127);
    }
    if (pid > 0) {
      int status = 0;
      // A signal can interrupt the wait, so it is repeated until the job has really ended.
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }
  }
  std::remove(job);
  // The job's exit status is not consulted: whether the transport file now exists decides the
  // result. Without it the function returns 0 and any log stays behind.
  if (fileexists(xpt)) {
    std::printf("Please keep %s around if you want to do a non-linear run.\n", xpt.c_str());
    std::fflush(stdout);
    std::string log(job);
    log.replace(log.size() - 4, 4, ".log");
    std::remove(log.c_str());
    return 1;
  }
  return 0;
}

}  // namespace veq
