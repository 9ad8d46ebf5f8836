// Result files that statistics packages read as they stand: the dictionary of an SPSS system
// file, the header and descriptors of a Stata file, the fixed-width group rule of SYSTAT command
// files and SAS programs, and unique column names. Each program keeps its own column lists and
// texts and writes its rows; these routines write the bytes that describe them.
#pragma once
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <limits>
#include <string>
#include <vector>

namespace veq {

// ---- SPSS system files (uncompressed, little-endian) ----

// Print/write formats packed as type * 65536 + width * 256 + decimals.
constexpr int32_t kSavF80 = 329728;   // F8.0
constexpr int32_t kSavA12 = 68608;    // A12
constexpr int32_t kSavF123 = 330755;  // F12.3

// One variable record (one 8-byte value slot).
struct SavVariable {
  std::string name;       // short name, at most 8 characters
  std::string longname;   // long name, "" when the variable has none
  int32_t type = 0;       // 0 numeric; 12 the first slot of a 12-character string; -1 its continuation
  int32_t format = kSavF123;
  bool declaremissing = true;  // declares a user-missing value (numeric variables)
  double missingvalue = std::numeric_limits<double>::quiet_NaN();  // that value; NaN: missingval
};

// A numeric variable with missingval declared and format F12.3.
SavVariable savnumeric(const std::string& name, const std::string& longname = "");

// The 176-byte header, the variable records, the long-names record (only when some variable has a
// long name) and the end of the dictionary. product and version fill the product text
// ("$FL2@(#) SPSS DATA FILE from %s version %.2lf", blank padded to 64); when is the run's clock.
// A short write ends the run with code 5.
void writesavdict(FILE* fp, const char* product, double version, int32_t ncases,
                  const std::vector<SavVariable>& vars, const std::tm& when);
// A string value blank padded (or cut) to width bytes.
void putsavtext(FILE* fp, const std::string& text, size_t width);
// Where writesavdict puts the print format of variable i (its write format follows, 4 bytes on).
long savformatat(const std::vector<SavVariable>& vars, size_t i);
// The F format of a numeric column of width places and no decimals (an ID), at most F40.0.
int32_t savwholeformat(int width);
// Makes the names a reader shows (the long name, else the short name) valid and unique: in a
// long name a character a name cannot hold becomes "_" and at most 64 bytes are kept; a name
// that repeats one an earlier variable shows (ignoring case) gets a digit at the end, in its
// long name or, when it has none, in its short name (within 8 characters, unlike every other
// short name).
void makesavnames(std::vector<SavVariable>& vars);

// ---- Stata files ----

constexpr unsigned char kDtaDouble = 255;  // release 113 type codes
constexpr unsigned char kDtaLong = 253;
// Stata's missing value of a double, 2^1023.
extern const double dtamissing;

struct DtaVariable {
  std::string name;
  unsigned char type = kDtaDouble;  // 1..244 a string of that length
  std::string format;               // display format, e.g. "%9.3g"
};

// Header and descriptors of a release-113 file (names of 33 bytes) or a release-108 file (names
// of 9 bytes), low byte first, with an empty data label, time stamp, value-label names and
// variable labels, and no expansion fields (release 108: letter type codes, a string of length
// n coded 0x7f + n). A short write ends the run with code 5.
void writedtadict(FILE* fp, int release, int32_t nobs, const std::vector<DtaVariable>& vars);
// A string value zero padded (or cut) to width bytes.
void putdtatext(FILE* fp, const std::string& text, size_t width);

// ---- SYSTAT command files and SAS programs: numbers seven to a line ----

// Number of lines a block of n values takes (ceil(n / 7)) and the count on line g (from 0).
int valuegroups(int n);
int groupcount(int n, int g);
// SYSTAT format groups of a block: "%2ld*#11" per line, separated by "/".
std::string systatgroups(int n);
// SAS format groups of a block: "#%d %2ld*<width> " per line, line numbers continuing from line
// (which is advanced).
std::string sasgroups(int n, int& line, const char* width);
// n values with fmt, a line end after every seventh and after the last; nothing when n is 0.
void putgroupedvalues(FILE* fp, int n, const double* v, const char* fmt);

// ---- Names ----

// The names with a digit (2, 3, ...) at the end of every name that repeats an earlier one
// (ignoring case and blanks), cut so that the result keeps at most maxlen characters.
std::vector<std::string> uniquenames(const std::vector<std::string>& names, size_t maxlen);

}  // namespace veq
