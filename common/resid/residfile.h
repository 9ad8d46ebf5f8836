// Residual files of any number of levels in the five kinds: free format (comma-separated text
// with a header line), SYSTAT command file with its data, SAS program with its data, SPSS system
// file and Stata file. A program describes a file as blocks of named columns with roles and hands
// over one record per unit; the layout of every kind is written here.
#pragma once
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

namespace veq {

// The kinds of residual file (the raw-data type codes of the packages).
inline constexpr int kResidFree = 2;
inline constexpr int kResidSystat = 3;
inline constexpr int kResidSas = 5;
inline constexpr int kResidSpss = 6;
inline constexpr int kResidStata = 8;

// true for the kinds written in binary (SPSS, Stata).
bool residbinary(int kind);

// What a column holds: the ID of a unit at some level, the count of records of the unit, or a value.
enum class ResidRole { Id, Count, Value };

struct ResidColumn {
  std::string name;       // as the kind writes it
  std::string longname;   // SPSS long name ("" none)
  ResidRole role = ResidRole::Value;
  bool spssmissing = true;  // the SPSS dictionary declares a user-missing value
  double spssmissingvalue = std::numeric_limits<double>::quiet_NaN();  // that value; NaN: missingval
};

// A block of columns written together. Block 0 of a file is its head: the ID columns, the count
// column (if any) and the values that share the ID line of the SYSTAT and SAS data; every later
// block starts a new line there, seven values a line.
struct ResidBlock {
  std::vector<ResidColumn> cols;
  const char* textfmt = "%11.5lf";  // one value of a SYSTAT or SAS data line
  // The INPUT list of a SYSTAT command file / SAS program (later blocks only).
  const char* systatname = "%s,";   // one name
  const char* sasname = "%s ";
  bool sevens = true;               // names seven a line, else all on one line
  bool nameswhenempty = false;      // an empty block still ends its line of names
  bool formatwhenempty = false;     // an empty block still writes its format item
  bool slashed = false;             // SYSTAT format: "n*#11/" per line of values, else the "/"-joined groups
  const char* saswidth = "11.5";
};

// The head of the SYSTAT and SAS texts, which each program words for its own files: the INPUT
// names of block 0 (after "INPUT (", with the line end), the format items of block 0 (after "),("
// or ") ("), and the lines that recode -99 to missing.
struct ResidTextHead {
  std::string systatinput, systatformat, systatrecode;
  bool systatmore = false;  // after the head format: "/," when a later block has columns, then a line end
  std::string sasinput, sasformat, sasrecode;
  std::string sasdataset;  // the SAS data set ("" : resfil<level>)
  std::string systatsave;  // the SYSTAT file SAVE names ("" : RESFIL<level>)
};

struct ResidLayout {
  int kind = kResidFree;
  int level = 1;              // the file's level: "RESFIL<level>" in SYSTAT, "resfil<level>" in SAS
  bool numericids = true;
  const char* product = "";   // the SPSS product text's program name
  int statarelease = 113;
  std::vector<ResidBlock> blocks;
  ResidTextHead text;
  // Free format: the first line names the columns.
  bool freeheader = true;
  // Free format written as the SYSTAT and SAS data are (fixed-width lines), with no header.
  bool freeastext = false;
  // A numeric ID in free format (a comma follows) and the count on the ID line of the SYSTAT and
  // SAS data (and of free format written as text).
  const char* freeidfmt = "%lf";
  const char* countfmt = "%5ld";
  // SPSS and Stata: the case count of the head is made the number of records written when the
  // file is closed (the count given to openresidfile is what the caller expects).
  bool countwritten = false;
};

// How a value is written when the program marks it missing.
inline constexpr unsigned kResidNaText = 1;   // -99 in free format, SYSTAT and SAS data
inline constexpr unsigned kResidDot = 2;      // "." in free format
inline constexpr unsigned kResidNaSpss = 4;   // missingval in SPSS
inline constexpr unsigned kResidNaStata = 8;  // 2^1023 in Stata

struct ResidCell {
  double v = 0.0;
  unsigned na = 0;
};
// A value that is written as missing in every kind when it is missingval.
ResidCell residvalue(double v);
// The same, shown as "." in free format.
ResidCell residstat(double v);

struct ResidRecord {
  std::vector<double> numids;        // numeric IDs, one per ID column
  std::vector<std::string> charids;  // text IDs (at most 12 characters) when the IDs are text
  long count = -1;                   // the count column's value (when the layout has one)
  std::vector<std::vector<ResidCell>> blocks;  // the values of every block (block 0: after IDs and count)
};

// One open residual file.
struct ResidFile {
  FILE* fp = nullptr;
  ResidLayout layout;
  long declared = 0;             // the case count written in the head
  mutable long written = 0;      // records written so far
  // SPSS with numeric IDs: where the dictionary holds the print format of each ID column, and
  // the most places a value of it has taken so far.
  std::vector<long> idformatat;
  mutable std::vector<int> idwidth;
};

// Opens name (temporary name, renamed into place when closed) and writes the description of the
// kind: the header line, the SYSTAT commands, the SAS program, the SPSS dictionary or the Stata
// header (nrecords cases).
ResidFile openresidfile(const std::string& name, const ResidLayout& layout, long nrecords);
void writeresidrecord(const ResidFile& f, const ResidRecord& r);
// Ends the SYSTAT data ("~") or SAS data (";") and closes the file; with countwritten an SPSS or
// Stata head that announced another number of records is corrected first.
void closeresidfile(ResidFile& f);

// The names of every column, block after block.
std::vector<std::string> residnames(const ResidLayout& layout);
// The header line of a free-format file: the names joined by commas.
std::string residheaderline(const ResidLayout& layout);
// A name or text ID as one field of a free-format line: as it stands, or, when it holds a comma
// or a double quote, in double quotes with every double quote inside doubled.
std::string residfreefield(const std::string& s);

// Later columns whose names repeat an earlier one get a digit at the end (the packages refuse
// such files), within 8 characters (64 in free format); the console names each change.
void uniqueresidcolumns(std::vector<ResidBlock>& blocks, int kind, const std::string& file);

// A name as the packages read it: without its leading blanks, cut at its first blank.
std::string residcut(const std::string& s);

// Names with fmt each, seven a line (a line end after every seventh but the last), no line end
// after the last.
std::string residnamelines(const std::vector<std::string>& names, const char* fmt);

}  // namespace veq
