// The build specification of a new MDM file (MdmBuildSpec) that the two Make-MDM dialogs edit,
// the variable dictionary of each level slot's raw file (RawFileDict), and the dialog fields as
// values (MdmForm): the template writer reads the fields from the form, the reader fills it.
#pragma once
#include <array>
#include <string>
#include <vector>

#include "common/io/names.h"
#include "wveq/model/modeltype.h"

namespace wveq {

using veq::VarName13;

// RawDataType codes of a build.
enum BuildRawKind : int {
  kKindNone = -1,
  kKindAscii = 2,
  kKindSystat = 3,
  kKindSas = 5,
  kKindSpss = 6,
  kKindStata = 8,
  kKindOther = 9,
};

// Variable types of a dictionary.
enum RawVarType : int { kVarNumeric = 1, kVarCharacter = 2, kVarOther = 3 };

// Selection marks: into the MDM, not used, and the file's first, second, third unit ID.
constexpr int kMarkMdm = 1;
constexpr int kMarkNone = 0;
constexpr int kMarkId1 = -1;
constexpr int kMarkId2 = -2;
constexpr int kMarkId3 = -3;

struct RawFileDict {
  int rawnvars = 0;
  std::vector<VarName13> varnames;  // rawnvars slots plus the spare ones (21 for slot 1, else 1)
  std::vector<int> vartypes;        // 1 numeric, 2 character, 3 other
  std::vector<int> varwidths;       // print width or string width; 0 where none is given
  std::vector<int> namelengths;     // the name's length as the file gave it; 0 where not known
  std::vector<int> marks;
  std::string name(int i) const { return varnames[static_cast<size_t>(i)].c; }
};

struct MdmBuildSpec {
  int rawtype = kKindNone;
  int mdmtype = 0;  // structure of the data (hierarchical families), notation only
  std::array<std::string, kMaxLevels> levelformats;
  std::array<RawFileDict, kMaxLevels> dict;
  int l1missing = 0;
  int deletenow = 1;
  int missingdiffer = 0;
  std::vector<double> missingcodes;
  int nmissingcodes = 0;
  std::vector<int> indicatormarks;  // NOKT and NOKT2: per level-1 variable, 1 an occasion indicator
  int ntime = 0;                    // indicators counted by the labels and choice dialogs
  int spatialfile = 0;              // VEQ2: slot 3 holds the spatial dependence file
  std::string sttype;               // Stat/Transfer keyword of kind 9 and its code
  int sttypeid = -1;
  // The MDM name as the template last read wrote it (before it was taken in its folder): written
  // back as it was while it names the same file.
  std::string readmdmname;
  // That name as the dialog shows it, taken in the front end's folder.
  std::string readmdmshown;
};
extern MdmBuildSpec buildspec;

// Back to the start-up state (the level name lists of the MDM header are not touched).
void resetbuildspec();

// Replaces the slot's name table by rawnvars slots plus the spare ones, blank, and copies the
// count to the level's variable list; with witharrays also the four int arrays, zeroed.
void allocrawvars(bool witharrays, int slot);

// The dialog's fields as values. Counts are read as a dialog reads a signed number: text that
// is no number gives 0.
struct MdmForm {
  std::string templatename;                         // 176 (read-only)
  std::string mdmname;                              // 158
  std::array<std::string, kMaxLevels> files;        // 168, 173, 381, 271
  std::array<int, kMaxLevels> nvars{};              // 169, 174, 382, 272 (ASCII)
  std::array<std::string, kMaxLevels> formats;      // 170, 175, 383, 273 (ASCII)
  int structure = 0;                                // radio 225 + structure (hierarchical)
  // The statistics-package dialog's missing-data choice: "Yes" (261) or not, and the deletion
  // buttons "making mdm" (180) / "running analyses" (181), each checked or not.
  bool missingyes = false;
  bool delmaking = false;
  bool delanalysis = false;
  bool spatial = false;  // "Include spatial dependence matrix" (VEQ2)
};

// The statistics file a build of the type writes ("VEQ2MDM.STS", ...).
const char* statsfilename(int type);
// The program name in the template messages ("VEQ2.EXE", ...).
std::string templateprogram(int type);
// The header line of the type's template.
const char* templateheader(int type);

}  // namespace wveq
