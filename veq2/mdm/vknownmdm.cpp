// The MDM file of known level-1 variances: its console dialogue and its build. One ASCII case per
// level-2 unit: the ID, n1 statistics, the n1(n1+1)/2 elements of the lower triangle of their
// error covariance matrix (row by row) and n2 level-2 values; one MDM record per case.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "common/io/binio.h"
#include "common/run/fatal.h"
#include "common/run/interrupt.h"
#include "common/io/names.h"
#include "common/io/outfiles.h"
#include "common/mdm/mdmtemplate.h"
#include "common/run/prompt.h"
#include "common/rawdata/asciiformat.h"
#include "common/rawdata/pickers.h"
#include "common/rawdata/rawfile.h"
#include "common/run/runinit.h"
#include "common/run/scratch.h"
#include "veq2/model/exitcodes.h"
#include "veq2/model/modelspec.h"
#include "veq2/model/runstate.h"
#include "veq2/mdm/vknownmdm.h"
#include "veq2/mdm/mdmfile.h"
#include "veq2/model/mdmstate.h"
#include "veq2/mdm/mdmtemplate.h"

namespace veq2 {

using namespace veq;

namespace {

// Format statements are kept in buffers of this many bytes, the terminating zero included.
constexpr size_t kFormatMax = 1024;

bool blankline(const std::string& s) { return s.find_first_not_of(" \t") == std::string::npos; }

VarName13 intercept(const char* s) {
  VarName13 n = blankname;
  std::memcpy(n.c, s, std::strlen(s));
  return n;
}

// Names of the statistics (level 1) or of the level-2 values, into slots 1..count.
void asknames(int level, int count, std::vector<VarName13>& list) {
  for (int k = 1; k <= count; ++k) {
    std::string a;
    for (int empties = 0;;) {
      std::printf(" Enter 8 character name for level-%d variable number %d: ", level, k);
      a = consoleanswer();
      const std::string refused = blankline(a) ? " Invalid response. Try again.\n" : refusednameline(list, k, a);
      if (refused.empty()) break;
      std::printf("%s", refused.c_str());
      if (++empties > kMaxEmptyNames) fatalexit(kExitNoResponse);
    }
    list[static_cast<size_t>(k)] = makename(a.substr(0, 8), 8);
  }
}

// Values per case: the statistics, their packed covariance matrix, the level-2 values.
long caselength(int n1, int n2) { return n1 + static_cast<long>(n1) * (n1 + 1) / 2 + n2; }

// The scratch file of a build, removed however the build ends.
struct ScratchGuard {
  FILE* fp = nullptr;
  ~ScratchGuard() {
    if (fp) closescratch(fp);
  }
};

}  // namespace

void vknowndialog() {
  resetcreatesettings();
  MdmCreateSettings& cs = createsettings;
  cs.vknownmdm = 1;
  flags.vknownmdm = 1;
  mdmflags.vknownmdm = 1;
  cs.missingflag = 0;
  cs.deletenow = 0;
  // 1. Kind and counts.
  cs.rawkind = kRawAscii;
  const int n1 = static_cast<int>(asklong("How many level-1 statistics are there?", 0, 1000));
  const int n2 = static_cast<int>(asklong("How many level-2 predictors are there?", 0, 1000));
  cs.raw[kRawLevel1].nvars = n1;
  cs.raw[kRawLevel2].nvars = n2;
  // 2-3. Name lists with the intercepts in slot 0.
  varnames.l1names.assign(static_cast<size_t>(n1) + 1, blankname);
  varnames.l2names.assign(static_cast<size_t>(n2) + 1, blankname);
  varnames.l1names[0] = intercept("INTRCPT1");
  varnames.l2names[0] = intercept("INTRCPT2");
  asknames(1, n1, varnames.l1names);
  std::printf("\n");
  asknames(2, n2, varnames.l2names);
  // 4. The format of the one raw file.
  for (int tries = 0;; ++tries) {
    if (tries >= kMaxAnswers) fatalexit(kExitNoResponse);
    std::printf(" Input format of raw data file (the first field must be the character ID)\n");
    std::printf(" format: ");
    const std::string f = consoleanswer();
    if (f.size() >= kFormatMax) {
      std::printf("The format statement is longer than %d characters!\n", static_cast<int>(kFormatMax - 1));
      continue;
    }
    if (checkformat(f.c_str())) {
      cs.raw[kRawLevel1].format = f;
      break;
    }
  }
  // 5. The raw file.
  std::string name;
  for (int tries = 0;; ++tries) {
    if (tries >= kMaxAnswers) fatalexit(kExitNoResponse);
    if (!askline(" What file contains the data?", name)) name.clear();
    if (rawfileexists(name)) break;
  }
  FILE* fp = std::fopen(name.c_str(), "r");
  if (!fp) {
    std::perror("");
    std::printf("Unable to open %s for ", name.c_str());
    std::printf("reading\n");
    fatalexit(kExitMessage);
  }
  cs.raw[kRawLevel1].fname = name;
  cs.raw[kRawLevel1].fp = fp;
  // 6. The MDM file's name.
  for (int tries = 0;; ++tries) {
    if (tries >= kMaxAnswers) fatalexit(kExitNoResponse);
    std::printf("\nEnter name of MDM file: ");
    const std::string a = consoleanswer();
    if (!a.empty()) {
      cs.mdmname = a;
      break;
    }
  }
  runfiles.mdmname = cs.mdmname;
  // The template that repeats this build.
  writemdmtemplate(cs.stkeyword, cs.onemisscode);
}

void makevknownmdm() {
  MdmCreateSettings& cs = createsettings;
  // A case is a fixed list of values, which only the format statement of an ASCII file gives.
  if (cs.rawkind != kRawAscii) {
    std::printf("Files with known level-1 variances must be ASCII files.\n");
    fatalexit(kExitMessage);
  }
  RawFileState& rf = cs.raw[kRawLevel1];
  const int n1 = rf.nvars;
  const int n2 = cs.raw[kRawLevel2].nvars;
  const long ncase = caselength(n1, n2);
  counts.n1 = n1;
  counts.n2 = n2;
  if (static_cast<int>(varnames.l1names.size()) < n1 + 1) varnames.l1names.resize(static_cast<size_t>(n1) + 1, blankname);
  if (static_cast<int>(varnames.l2names.size()) < n2 + 1) varnames.l2names.resize(static_cast<size_t>(n2) + 1, blankname);

  // 1-2. Every case into the scratch file: the 13-byte ID, then the case's values.
  ScratchGuard scratch{openscratch()};
  std::vector<double> buffer(static_cast<size_t>(ncase) + 1, 0.0);
  std::vector<unsigned char> rec(13 + 8 * static_cast<size_t>(ncase));
  rf.nvars = static_cast<int>(ncase);  // the reader takes the whole case
  long J = 0;
  for (;;) {
    checkinterrupt();
    char id[13];
    std::memcpy(id, blankname.c, 13);
    const int r = readasciirecord(buffer.data(), kRawLevel1, id);
    id[12] = '\0';
    bool partial = false;
    if (r != 0) {
      // The end of the data, unless the case had begun: then its lines stop early.
      partial = std::memcmp(id, blankname.c, 12) != 0;
      for (long k = 0; k < ncase && !partial; ++k) partial = !ismissing(buffer[static_cast<size_t>(k)]);
      if (!partial) break;
    } else {
      for (long k = 0; k < ncase && !partial; ++k) partial = ismissing(buffer[static_cast<size_t>(k)]);
    }
    if (partial) {
      // A damaged case would silently shorten the file of units: the build stops instead.
      char shown[13];
      std::memcpy(shown, id, 13);
      cutname(shown);
      std::printf("Error in reading case %ld (ID %s) of %s: the case is incomplete\n", J + 1, shown, rf.fname.c_str());
      fatalexit(kExitMessage);
    }
    std::memcpy(rec.data(), id, 13);
    for (long k = 0; k < ncase; ++k) {
      uint64_t u;
      std::memcpy(&u, &buffer[static_cast<size_t>(k)], 8);
      store_u64le(rec.data() + 13 + 8 * k, u);
    }
    if (std::fwrite(rec.data(), 1, rec.size(), scratch.fp) != rec.size()) fatalexit(kExitDiskFull);
    ++J;
  }
  // 3. The raw file is done.
  rf.nvars = n1;
  if (rf.fp) std::fclose(rf.fp);
  rf.fp = nullptr;
  if (std::fflush(scratch.fp) != 0 || std::fseek(scratch.fp, 0, SEEK_SET) != 0) fatalexit(kExitTempFile);

  // 4. The header of the known-variance layout.
  counts.N = 0;
  counts.J = J;
  counts.nwork = 0;
  counts.jwork = J;
  mdmflags.missingflag = cs.missingflag;
  mdmflags.deletenow = cs.deletenow;
  mdmflags.mdmtype = cs.mdmtype;
  mdmflags.spatialflag = 0;
  mdmflags.nspatvar = 0;
  mdmflags.numericids = 0;
  mdmflags.rawkind = kRawVknown;
  mdmflags.vknownmdm = 1;
  mdmflags.maxunitsize = 1;
  FILE* mdm = runfiles.mdmfile;
  if (!mdm) fatalexit(kExitNoFile, cs.mdmname);
  writemdmheader(mdm);

  // 5. The records in the order read.
  std::vector<char> chunk(1 << 16);
  size_t got;
  while ((got = std::fread(chunk.data(), 1, chunk.size(), scratch.fp)) > 0) {
    checkinterrupt();
    if (std::fwrite(chunk.data(), 1, got, mdm) != got) fatalexit(kExitDiskFull);
  }
  if (std::ferror(scratch.fp)) fatalexit(kExitEof);
  // 6.
  closescratch(scratch.fp);
  scratch.fp = nullptr;
  // A read cut short by a signal looks like the end of the data: an interrupted build ends here.
  checkinterrupt();
  runfiles.mdmfile = nullptr;
  // The checked close renames a whole-file output into place (and closes any other stream once).
  closeoutput(mdm);
}

}  // namespace veq2
