// Per-file state of the readers of statistics-package raw data (SYSTAT, SAS transport, SPSS,
// Stata and the Stat/Transfer layer). One RawReaderLevel per raw file of a build: index 0 the
// level-1 file, 1 the level-2 file, 2 the spatial-neighbour (or level-3) file, 3 the level-4 file. The readers see it through
// rawreaders.level[level]; rawkinds.h ties it to the build's RawFileState (stream, selection
// codes, numeric IDs) before every call.
#pragma once
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/base/constants.h"
#include "common/io/names.h"

namespace veq {

// Selection code of a statistics-package variable: not used, the unit ID, a kept MDM variable.
constexpr int kSelNone = 0;
constexpr int kSelId = -1;
constexpr int kSelKeep = 1;

// A record can carry several unit IDs (VEQ2 one, VEQ3 the level-3 and the level-2 ID): ID
// field k (0-based) is marked with selection code -(k + 1) and delivered into slot k of the
// reader's ID list, 13 bytes each (a numeric ID as a double in the first 8 bytes).
constexpr int kMaxIdFields = 3;
using IdSlots = char (*)[13];
// The ID field a selection code stands for among nids fields, or -1.
inline int idfieldof(int code, int nids) { return code < 0 && -code <= nids ? -code - 1 : -1; }

// SYSTAT header state: NV variables held as floats (T = 1) or doubles (T = 2), NN numeric
// and NS string ones; names in dictionary order; the ID index and the kept variables' indices.
struct SystatState {
  int nv = 0;
  int t = 0;
  int nn = 0;
  int ns = 0;
  std::vector<VarName13> names;
  std::vector<double> work;         // NV values of the current case
  std::vector<VarName13> strings;   // NV string slots of the current case
  int idindex = -1;
  int id2index = -1;                // position of the second ID field (-1 none)
  int id3index = -1;                // position of the third ID field (-1 none)
  std::vector<int> keep;            // indices of the kept variables, in the order chosen
};

// One NAMESTR record of a SAS transport file.
struct SasVarRecord {
  int16_t type = 0;      // 1 numeric, 2 character
  int16_t length = 0;    // bytes in the observation
  int16_t code = 0;      // selection code
  VarName13 name{};
  int32_t position = 0;  // byte offset within the observation
};

struct SasxState {
  int nvars = 0;
  std::vector<SasVarRecord> vars;
  long obslen = 0;
  std::vector<unsigned char> obsbuf;
  long datastart = 0;
};

// One variable record of an SPSS system file (one per 8-byte value slot).
struct SpssVarRecord {
  double missing[3] = {0.0, 0.0, 0.0};
  int nmissing = 0;
  int16_t kind = 0;    // 1 numeric, 2 string or continuation
  int16_t width = 0;   // 0 numeric, -1 continuation, else the string width (1 kept as 8)
  int16_t code = 0;    // selection code
  VarName13 name{};
};

// One step of an SPSS case: a value slot, or a long string's first slot with the slot that
// continues it, and what the build takes from it. Made once for the slots' selection codes.
struct SpssStep {
  uint8_t op = 0;       // what becomes of the slot (spss.cpp)
  uint8_t rule = 0;     // a kept number's user-missing rule: 0 none, 1 the record's
  uint8_t pair = 0;     // 1: the next slot's first four bytes end the text; 2: and its last
                        // four must be blank (a unit ID wider than 12)
  int8_t field = -1;    // the ID field a unit ID goes to
  int32_t slot = 0;     // the slot's index in vars
};

struct SpssState {
  int32_t casesize = 0;      // S: value slots per case
  int32_t compression = 0;
  int32_t weightindex = 0;
  int32_t ncases = 0;
  long nread = 0;            // cases read so far
  double bias = 100.0;
  unsigned char cmd[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  int cmdpos = 8;            // 8: the command block is used up
  std::vector<SpssVarRecord> vars;
  long datastart = 0;
  // The steps of a case and what they were made for: each slot's code, the number of ID
  // fields and whether IDs are numbers; made anew when one of them differs.
  std::vector<SpssStep> steps;
  std::vector<int16_t> stepcodes;
  int stepnids = -1;
  int stepnumeric = -1;
  bool stepsnumbers = false;  // every step takes a number (no string slot)
};

// Stata dictionary: 33-byte name slots whose first 13 bytes hold the normalised name.
struct StataState {
  int release = 0;
  int version = 0;           // 6, 7, 8, 10 or 11
  int nvar = 0;
  int32_t nobs = 0;
  long nread = 0;            // observations read so far
  std::vector<unsigned char> types;
  std::vector<std::array<char, 33>> names;
  std::vector<int> codes;
  long datastart = 0;
};

struct StEnvironment;  // an open environment of the Stat/Transfer layer (stattransfer.h)

// One variable of a file read through the Stat/Transfer layer.
struct StVarDesc {
  VarName13 name{};     // normalised with length 8
  int type = 0;         // 1 numeric, 2 string, 3 other
  int16_t width = 0;    // print width
  int code = 0;         // selection code
};

struct StState {
  StEnvironment* handle = nullptr;
  int nvars = 0;
  std::vector<StVarDesc> vars;
};

// The reader state of one raw file.
struct RawReaderLevel {
  FILE* fp = nullptr;
  bool ownsfp = true;    // false when the build's raw-file state holds the stream
  std::string filename;
  long nvars = 0;        // the file's number of variables (value slots for SPSS)
  SystatState systat;
  SasxState sas;
  SpssState spss;
  StataState stata;
  StState st;
};

struct RawReaderState {
  int numericids = 0;    // IDs are numbers (else 12-character text)
  int rawdatatype = 0;   // kind of the build's raw data (RawDataType without sign)
  // Numeric IDs of SAS transport files: 0 rounds them as floor(v + 0.2) and names an ID over
  // twelve digits as too long (VEQ2); 1 cuts them toward zero and refuses one over twelve
  // digits with "ID must be no more than 12 digits long" (VEQ3); 2 rounds them as 0 does and
  // refuses one over twelve digits with "ID mus be no more than 12 digits long" (ZUK3).
  int sasidtrunc = 0;
  // Messages of the ASCII reader: 0 "There should only be %d ID field specified!" and a blank
  // line before "Data do not match format at"; 1 "ID field(s)" and no blank line (ZUK3).
  int asciiwording = 0;
  RawReaderLevel level[4];
};
extern RawReaderState rawreaders;

// Closes every open raw file and Stat/Transfer environment and clears the state.
void resetrawreaders();

// A numeric unit ID travels in the 13-byte ID slot as a double in its first 8 bytes.
inline void storenumid(char* id, double v) { std::memcpy(id, &v, sizeof v); }
inline double loadnumid(const char* id) {
  double v;
  std::memcpy(&v, id, sizeof v);
  return v;
}

// floor(v + 0.2): a raw value as a whole-number ID (missing stays missingval).
inline double numidof(double v) {
  if (ismissing(v)) return missingval;
  const double x = v + 0.2;
  // floor without a call below 2^52, from where every double is whole (x is never -0 here: v +
  // 0.2 is +0 when it is zero at all).
  if (std::fabs(x) < 4503599627370496.0) {
    double t = static_cast<double>(static_cast<int64_t>(x));
    if (t > x) t -= 1.0;
    return t;
  }
  return std::floor(x);
}

// The places of a character ID's n bytes of text that hold it: up to the last place that is
// neither a blank nor a zero (a string value's padding).
size_t idtextlength(const char* text, size_t n);
// A character unit ID of more than 12 places cannot be held whole: cut to 12 it loses its end,
// and two units whose IDs differ only there would become one. The build ends (code 100) with
// "Your ID variable is longer than 12 characters.".
[[noreturn]] void refuselongid();

// The console line of a file that is not of the kind expected ("SPSS", "Stata", ...).
void notakindmessage(int level, const char* kind);

// Index of the named variable in the level's raw dictionary (by the build's raw-data kind), or -1.
int findrawvar(int level, const char* name);

}  // namespace veq
