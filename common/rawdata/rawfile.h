// The raw files of an MDM build and the settings the build runs on, filled by the creation
// template or the raw-data dialogue and read by the record readers of every raw-data kind.
#pragma once
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace veq {

// RawDataType codes, as stored in the MDM header (negated there when unit IDs are numeric).
enum RawDataType : int {
  kRawVknown = 1,
  kRawAscii = 2,
  kRawSystat = 3,
  kRawSas = 5,
  kRawSpss = 6,
  kRawStata = 8,
  kRawOther = 9,
};

// Raw-file levels: the level-1 file, the level-2 file and the spatial-neighbour file.
constexpr int kRawLevel1 = 0;
constexpr int kRawLevel2 = 1;
constexpr int kRawSpatial = 2;

// One variable of a statistics-package file's dictionary, in file order.
struct RawVar {
  std::string name;  // as the dictionary gives it
  int type = 1;      // 1 numeric, otherwise character
  int width = 0;     // print width (Stat/Transfer)
  int select = 0;    // 1 chosen for the MDM file, -1 the unit ID, 0 not used
};

struct RawFileState {
  FILE* fp = nullptr;
  std::string fname;
  int nvars = 0;               // ASCII: values per case; other kinds: variables in the file
  std::string format;          // ASCII format statement
  std::vector<RawVar> vars;    // dictionary of a statistics-package file
  int idindex = -1;            // index of the ID variable in vars (-1 none)
  int id2index = -1;           // index of the second ID variable (VEQ3's level-2 ID; -1 none)
  int id3index = -1;           // index of the third ID variable (VEQ4's level-2 ID; -1 none)
  std::vector<int> sellist;    // SYSTAT: indices of the chosen variables, in selection order
  std::shared_ptr<void> kindstate;  // the kind's own reader state (header, buffers, handle)
  long casesread = 0;
};

struct MdmCreateSettings {
  RawFileState raw[4];         // level-1, level-2, spatial-neighbour (or level-3) file; level-4 file
  int rawkind = 0;             // RawDataType without sign; 0 not yet given
  int numericids = 0;
  int missingflag = 0;
  int deletenow = 1;
  int mdmtype = 0;
  int spatialflag = 0;
  int vknownmdm = 0;
  int n2 = 0;                  // level-2 variables of the open MDM file (the command-file writer reads it)
  std::vector<double> l1misscodes;  // ASCII: one missing-value code per level-1 variable
  int onemisscode = 0;         // one code serves every level-1 variable
  std::string mdmname;
  std::string templatename;    // empty in a dialogue build
  std::string stkeyword;       // Stat/Transfer file-type keyword
  int l2deleted = 0;           // level-2 cases dropped for missing data
  int spatdeleted = 0;         // spatial cases dropped for missing data
};

extern MdmCreateSettings createsettings;

// Closes any raw file still open and resets the settings to their start-up values.
void resetcreatesettings();

// A record reader of one raw-data kind. level: kRawLevel1, kRawLevel2 or kRawSpatial. It stores
// the case's values (the level's chosen variables, in order) and its ID: character IDs in the
// 13-byte slot idtext, numeric IDs in *idvalue. Returns 0 after a case, 10 for a case that could
// not be read, any other non-zero value at the end of the data.
using RecordReader = int (*)(double* values, int level, char* idtext, double* idvalue);

// The reader of a kind (nullptr when this build has none); the ASCII reader is set at start-up.
RecordReader& recordreader(int kind);

// A record reader with several ID fields: the values as above; ID field k (selection code
// -(k + 1), or the k-th A field of an ASCII format) into the 13-byte slot ids[k] as text, or
// as a double in its first 8 bytes when IDs are numeric. Returns as RecordReader does.
using RecordReaderN = int (*)(double* values, int level, int nids, char (*ids)[13]);
RecordReaderN& recordreadern(int kind);

// Opens the level's file (createsettings.raw[level].fname) of a statistics-package kind and reads
// its dictionary into raw[level].vars (selection codes 0); false when the header cannot be read.
using DictionaryReader = bool (*)(int level);
DictionaryReader& dictionaryreader(int kind);

}  // namespace veq
