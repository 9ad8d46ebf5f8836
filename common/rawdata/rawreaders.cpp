#include "common/rawdata/rawreaders.h"

#include <strings.h>

#include <cstring>

#include "common/rawdata/stattransfer.h"
#include "common/run/fatal.h"
#include "common/run/runinit.h"

namespace veq {

RawReaderState rawreaders;

void resetrawreaders() {
  for (auto& lv : rawreaders.level) {
    if (lv.fp && lv.ownsfp) std::fclose(lv.fp);
    if (lv.st.handle) ST_CloseEnvironment(lv.st.handle);
    lv = RawReaderLevel{};
  }
  rawreaders.numericids = 0;
  rawreaders.rawdatatype = 0;
  rawreaders.sasidtrunc = 0;
  rawreaders.asciiwording = 0;
}

void notakindmessage(int level, const char* kind) {
  std::printf("The level-%d file does not seem to be a %s file!\n", level + 1, kind);
  std::fflush(stdout);
}

size_t idtextlength(const char* text, size_t n) {
  while (n > 0 && (text[n - 1] == ' ' || text[n - 1] == '\0')) --n;
  return n;
}

void refuselongid() {
  std::printf("Your ID variable is longer than 12 characters.\n");
  std::fflush(stdout);
  fatalexit(kExitMessage);
}

namespace {

// Whole 12-character slots compared ignoring case.
bool samename(const VarName13& a, const VarName13& b) { return strncasecmp(a.c, b.c, 12) == 0; }

std::string withoutblanks(const VarName13& n) {
  std::string s;
  for (int i = 0; i < 12 && n.c[i]; ++i)
    if (n.c[i] != ' ') s += n.c[i];
  return s;
}

}  // namespace

int findrawvar(int level, const char* name) {
  if (level < 0 || level > 2 || name == nullptr) return -1;
  const RawReaderLevel& lv = rawreaders.level[level];
  VarName13 key = rawname(name);
  normname(8, key.c);
  switch (rawreaders.rawdatatype) {
    case 3: {  // SYSTAT: string names keep their "$" in a 9-place name
      if (std::strchr(name, '$')) {
        key = rawname(name);
        normname(9, key.c);
      }
      // Files put the "$" of a string name in column 9 (CID     $), so a name as the user
      // writes it (CID$) is also compared without its blanks.
      const std::string bare = withoutblanks(key);
      for (size_t i = 0; i < lv.systat.names.size(); ++i)
        if (samename(key, lv.systat.names[i]) || strcasecmp(bare.c_str(), withoutblanks(lv.systat.names[i]).c_str()) == 0)
          return static_cast<int>(i);
      return -1;
    }
    case 5:
      for (size_t i = 0; i < lv.sas.vars.size(); ++i)
        if (samename(key, lv.sas.vars[i].name)) return static_cast<int>(i);
      return -1;
    case 6:
      // Continuation slots of long strings are not names but keep their place, so the
      // index is the value-slot index.
      for (size_t i = 0; i < lv.spss.vars.size(); ++i)
        if (lv.spss.vars[i].width != -1 && samename(key, lv.spss.vars[i].name)) return static_cast<int>(i);
      return -1;
    case 7:
    case 9:
      for (size_t i = 0; i < lv.st.vars.size(); ++i)
        if (samename(key, lv.st.vars[i].name)) return static_cast<int>(i);
      return -1;
    case 8:
      for (size_t i = 0; i < lv.stata.names.size(); ++i) {
        VarName13 n{};
        std::memcpy(n.c, lv.stata.names[i].data(), 13);
        n.c[12] = '\0';
        if (samename(key, n)) return static_cast<int>(i);
      }
      return -1;
    default:
      return -1;
  }
}

}  // namespace veq
