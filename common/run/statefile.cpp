/*
 * Maintains the file that carries an imputation series from one run to the next: a four-byte
 * count, 128 flag bytes that mark the recorded runs, then the result blocks. endstaterun sets or
 * clears the flag of a run as it ends, and the two refuse functions read the flags to stop a
 * series that repeats a run number or cannot be averaged.
 */
#include "common/run/statefile.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "common/run/fatal.h"

namespace veq {

namespace {
void putint32(unsigned char* p, int32_t v) {
  const uint32_t u = static_cast<uint32_t>(v);
  // Lowest byte first whatever the machine's own order: 258 is stored as 2, 1, 0, 0.
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(u >> (8 * i));
}
}  // namespace

void writestatehead(FILE* sf, const unsigned char flags[128]) {
  unsigned char head[kStateHeadLength];
  putint32(head, 1);
  std::memcpy(head + 4, flags, 128);
  if (std::fwrite(head, 1, sizeof head, sf) != sizeof head || std::fflush(sf) != 0) fatalexit(kExitDiskFull);
}

int32_t readstatecount(FILE* sf, const char* name) {
  unsigned char b[4];
  std::fseek(sf, 0, SEEK_SET);
  if (std::fread(b, 1, 4, sf) != 4) fatalexit(kExitEof, name);
  // The bytes are widened to unsigned before shifting, since a shift by 24 could overflow a signed
  // int.
  return static_cast<int32_t>(static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
                              static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24);
}

long writestatecount(FILE* sf, int32_t count) {
  unsigned char b[4];
  putint32(b, count);
  std::fseek(sf, 0, SEEK_SET);
  if (std::fwrite(b, 1, 4, sf) != 4 || std::fflush(sf) != 0) fatalexit(kExitDiskFull);
  // Leaves the stream at the end of the file, so the offset returned is the file's length and the
  // next write appends.
  std::fseek(sf, 0, SEEK_END);
  return std::ftell(sf);
}

bool endstaterun(FILE* sf, int run, int code, long statelength, const unsigned char fallback[128]) {
  const long pos = std::ftell(sf);
  unsigned char flags[128];
  std::fseek(sf, 4, SEEK_SET);
  if (std::fread(flags, 1, 128, sf) != 128) std::memcpy(flags, fallback, 128);
  if (run >= 0 && run < 128) flags[run] = code == kExitOk ? 1 : 0;
  // The stream needs a seek between reading and writing, and the flags must go back to the place
  // they came from.
  std::fseek(sf, 4, SEEK_SET);
  bool ok = std::fwrite(flags, 1, 128, sf) == 128 && std::fflush(sf) == 0;
  if (code != kExitOk) {
    // A failed run leaves no bytes after the results of the runs before it.
    if (ftruncate(fileno(sf), statelength) != 0) ok = false;
  } else {
    std::fseek(sf, pos, SEEK_SET);
  }
  // The stream is closed on success and failure alike, so the caller must not use sf afterwards.
  // An error that shows up only at closing also makes the result false.
  if (std::fclose(sf) != 0) ok = false;
  return ok;
}

namespace {
bool readflags(FILE* sf, unsigned char flags[128]) {
  std::fseek(sf, 4, SEEK_SET);
  return std::fread(flags, 1, 128, sf) == 128;
}
}  // namespace

void refuserecordedrun(FILE* sf, int run) {
  unsigned char flags[128];
  // An unset flag, unreadable flags or a number outside the table returns quietly with sf still
  // open.
  if (run < 0 || run >= 128 || !readflags(sf, flags) || !flags[run]) return;
  std::fclose(sf);
  std::printf("Run %d of this imputation series is already in %s: a series takes each run number once\n", run,
              kImputationStateName);
  fatalexit(kExitMessage);
}

void refusemixedruns(FILE* sf, int run, long statelength, const std::function<long(FILE*, long)>& blocksize) {
  unsigned char flags[128];
  bool fit = readflags(sf, flags);
  // The averaging reads the runs numbered 0 to the head's count less one: a run recorded with
  // another number would be averaged in the place of one of them.
  const int32_t count = readstatecount(sf, kImputationStateName);
  for (int k = 0; fit && k < 128; ++k) {
    // With a count of 5, a flag set for run 7 is refused, as is a current run numbered 7; an unset
    // flag below 5 passes this test.
    if ((!flags[k] && k != run) || k < count) continue;
    std::fclose(sf);
    std::remove(kImputationStateName);
    std::printf("The runs of this imputation series are numbered 0 to %d, but run %d is recorded too: they cannot be "
                "averaged\n", count - 1, k);
    fatalexit(kExitMessage);
  }
  // Steps from block to block, one for each recorded run except the current one, and must land
  // exactly on statelength: three blocks of 1000 bytes need a statelength of the head plus 3000. A
  // size that is not positive or reaches past statelength stops the walk.
  long pos = kStateHeadLength;
  for (int k = 0; fit && k < 128; ++k) {
    if (!flags[k] || k == run) continue;
    const long n = pos < statelength ? blocksize(sf, pos) : -1;
    if (n <= 0 || n > statelength - pos) fit = false;
    else pos += n;
  }
  if (fit && pos == statelength) return;
  std::fclose(sf);
  std::remove(kImputationStateName);
  std::printf("The runs of this imputation series fit different models: they cannot be averaged\n");
  fatalexit(kExitMessage);
}

}  // namespace veq
