// The Stat/Transfer layer: the file-type table, the type look-up, the console file picker, the
// case reader, and the library operations the MDM build calls, implemented on ReadStat for
// SAS data sets and transport files, SPSS (.sav, .zsav, .por), Stata (.dta) and comma- or
// tab-separated text with a header line. Other types of the table cannot be opened.
#pragma once
#include <cstdint>
#include <string>

#include "common/rawdata/rawreaders.h"

namespace veq {

// One type of file the layer offers: extensions (";"-separated), keyword, description, the
// library's type code and a flags word kept for the front end.
struct StFileType {
  const char* extensions;
  const char* keyword;
  const char* description;
  int code;
  unsigned flags;
};

constexpr int kStFileTypes = 51;   // entries, the last two empty
constexpr int kStFilledTypes = 49;
extern const StFileType StFileTypeTable[kStFileTypes];

// Type codes the layer reads.
constexpr int kStSas7bdat = 38;
constexpr int kStSasTransport = 12;
constexpr int kStSpss = 22;
constexpr int kStSpssPortable = 13;
constexpr int kStStata = 14;
constexpr int kStDelimited = 18;

// The code of the first filled entry whose keyword equals keyword ignoring case, or -1.
int sttypecode(const char* keyword);
// Splits a file answer "name /keyword": the keyword follows the first "/" after which a known
// keyword stands (folder names hold "/" as well; "stata/se" holds one), else the last "/"; the
// name loses its trailing blanks. False when there is no "/" or nothing after it.
bool stsplitname(const std::string& answer, std::string& name, std::string& keyword);
// The filter list of the picker: per filled entry its description, a NUL, "*." and its
// extension list, a NUL; an extra NUL at the end.
std::string stfilterlist();
// Console file picker: asks for a file and its type; on a choice returns 1 with the path, the
// type's keyword and code; on cancel (an empty answer or end of input) returns 0, code -1.
int stfiledialog(std::string& keyword, int* code, std::string& path, const char* title);
// Reads one case of the level's file through the layer; 0, or 1 at the end of the data.
int readstrecord(char* id, double* data, int level);
// The same with nids ID fields: the variable of selection code -(k + 1) goes to ids[k].
int readstrecordn(int nids, IdSlots ids, double* data, int level);

// Opens the layer for the level when needed and the file of the given type; the result of
// ST_OpenInputFile (-3 already open, -2 cannot be opened for reading, -1 does not exist).
int stopenfile(int level, const char* path, int code);
// Reads the dictionary of the level's open file into its descriptors, selects every variable
// and prepares reading; a name over 12 characters ends the run (code 100).
int streaddict(int level);

// The library operations.
StEnvironment* ST_OpenEnvironment();
void ST_CloseEnvironment(StEnvironment* h);
int ST_OpenInputFile(StEnvironment* h, int code, const char* path);
int ST_ReadDict(StEnvironment* h);
int ST_SelectAllVars(StEnvironment* h);
int ST_InitReadOnly(StEnvironment* h);
int ST_GetVarType(StEnvironment* h, int i);
const char* ST_GetVarName(StEnvironment* h, int i);
int16_t ST_GetVarPrintWidth(StEnvironment* h, int i);
int ST_ReadRecord(StEnvironment* h);
// Points value at the current case's double (numeric variable) or NUL-terminated text (string
// variable) and sets length; 1 when the value is missing, 0 when not, -1 for a bad index.
int ST_GetVarData(StEnvironment* h, int i, const void** value, int* length);
int ST_CloseFiles(StEnvironment* h);

}  // namespace veq
