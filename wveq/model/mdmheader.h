// The header of an MDM file of any of the eight families as the front end reads it: the family,
// the level slots with their names, counts and grand means, the header values and the unit
// tables of the top levels. The front end never writes MDM files.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "common/io/names.h"
#include "wveq/model/modeltype.h"

namespace wveq {

using veq::VarName13;

// Threshold pseudo-names written after the last level-1 name (THOLD2 .. THOLD21).
constexpr int kTholdNames = 20;

struct Rect {
  int left = 0, top = 0, right = 0, bottom = 0;
  bool contains(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
};

// What the labels window shows and records for one name slot.
struct LabelItem {
  int name = 0;  // the name slot in its level's list
  int role = 0;  // 0 not in the model, 1 in the model, 3 trial-count or exposure variable
  int level = 0;
  int thold = 0;
  int varpred = 0;
  int indicator = 0;
  int delmark = 0;
  int plausmark = 0;
  Rect rect;
};

struct LevelVarList {
  int nvar = 0;
  int nnames = 0;
  std::vector<VarName13> varnames;  // slot 0 the intercept; level 1 has 21 spare slots
  int nunits = 0;
  std::vector<double> grandmeans;
  std::vector<LabelItem> labelitems;
  int labscrollpos = 0;
  int labscrollmax = 0;
  // The name of slot i as text (trimmed after reading).
  std::string name(int i) const { return varnames[static_cast<size_t>(i)].c; }
};

// A unit table of a top level: IDs (8-byte numbers or 13-byte names) and units x nvar values.
struct UnitTable {
  int nunits = 0;
  int nvar = 0;
  std::vector<double> numids;
  std::vector<VarName13> charids;
  std::vector<VarName13> secondids;  // the second ID list of ZUK3 and VEQ4 (read, not used)
  std::vector<double> secondnumids;
  std::vector<double> values;
};

struct MdmHeader {
  float version = 0;
  int missingflag = 0;
  int deletenow = 0;
  int mdmtype = 0;
  int spatialflag = 0;
  int nspatvar = 0;
  int designflag = 0;
  int numericids = 0;
  int rawtype = 0;
  int maxunitsize = 0;  // ntime in NOKT and NOKT2
  int ntime = 0;
  std::vector<int16_t> indflags;
  std::vector<double> occtable;
  std::vector<VarName13> occnames;
  std::array<LevelVarList, kMaxLevels> levels;
  UnitTable table1, table2;
  int64_t datastart = 0;
  bool loaded = false;
};
extern MdmHeader mdm;

// Back to no file: the header tables and the family cleared.
void resetmdmheader();

// Reads the header of the MDM file at path (paths.mdmpath names the open file): 0 on success, 1
// after a message. Every read is checked and every count is checked against what the file still
// holds before a table is sized by it; a refused or damaged file leaves the header reset.
int readmdmheader(const std::string& path);

// The label items of every level slot after a header was read: level 1 nvar + 22 items, the other
// slots nvar + 1; the indicator flags of the multivariate families copied to level 1's items.
void makelabelitems();

// The messages of the reader.
inline constexpr const char* kMsgNotMdm = "Not a valid mdm file";
inline constexpr const char* kMsgRemakeSsm = "Sorry, you will have to remake this ssm file.\n";
inline constexpr const char* kMsgRemakeMdm = "Sorry, you will have to remake this mdm file.\n";
inline constexpr const char* kMsgVknown =
    "Unfortunately, I never got around to implementing this. You will have to run this in a DOS box.";
inline constexpr const char* kMsgNotType = "MDM file is not a recognized type";
inline constexpr const char* kMsgThold =
    "Variable names starting with THOLD are reserved. Rename your variables and remake the mdm file.";
// A file that ends early or holds impossible counts (the reader's own message).
std::string damagedmessage(const std::string& path);

}  // namespace wveq
