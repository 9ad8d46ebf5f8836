// The keywords of the MDM creation templates (.mdmt). Each program's table spells its keywords
// once, in the order its writers put them, and says what each one is: a setting of the build, a
// raw file's name, count or format, the first or last line of a variable block, or an ID line
// that opens a block. The console programs' template readers and writers and the front end's
// Make-MDM all take their words from these tables; messages name a keyword through them.
#pragma once
#include <cstdio>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "common/base/programs.h"

namespace veq {

// The keywords.
enum class TplKey : unsigned char {
  none,
  vknown,          // VKNOWN: Y or N: the level-1 variances are known
  growthmodel,     // GROWTHMODEL: Y or N, the older form of MDMTYPE: 1 or 0
  mdmtype,         // MDMTYPE: 0-3
  rawdattype,      // RAWDATTYPE: the kind of the raw files
  fname,           // a raw file's name (Stat/Transfer: " /type" after it)
  count,           // an ASCII file's number of variables
  format,          // an ASCII file's format statement
  l1missing,       // L1MISSING: N, or Y (ASCII: /SAME or /DIFFERENT and the code lines)
  timeofdeletion,  // TIMEOFDELETION: NOW or ANALYSIS
  forcefull,       // FORCEFULL: Y
  mdmname,         // MDMNAME: the MDM file
  begin,           // a raw file's variable block
  end,             // its last line
  beginindic,      // the block of the occasions' indicator variables
  endindic,        // its last line
  level2id,        // the ID lines that open the block of a statistics-package file
  level3id,
  level4id,
  rowid,
  colid,
  clusid,
};

// The raw files as the keywords name them.
enum class TplFile : unsigned char { none, l1, l2, l3, l4, row, col, clus, spatcorr };

// What follows a keyword.
enum class TplValue : unsigned char {
  none,     // nothing: a block's last line
  yesno,    // a word read by its first letter
  whole,    // a whole number
  kind,     // a raw kind word (rawkindwords)
  text,     // the rest of the line (names, formats, times)
  missing,  // N, or Y with its codes
  block,    // the lines up to the block's last line
  name,     // a variable's name
};

// When a writer writes the keyword's line.
enum class TplWhen : unsigned char {
  never,    // read only
  always,   // every written template (a variable block: every file of the build)
  ascii,    // only for ASCII raw files
  package,  // only for the raw files of a statistics package (the ID lines)
  isset,    // only when the build has it (a spatial file, FORCEFULL:)
};

// One keyword of a program's table. word is the keyword as read and as messages name it; a
// writer writes it in lower case. A line holds the keyword when it begins with the first n
// characters of word in any case; its value follows them.
struct TemplateKeyword {
  const char* word;
  int n;
  TplKey key;
  int file;      // a raw file's keyword: the program's file (0 the level-1 file); else -1
  TplFile role;  // which file the word names
  TplValue value;
  TplWhen write;
};

// The keywords of program p in the order its writers put them. No word of a table begins
// another, so the order of reading does not matter.
std::span<const TemplateKeyword> templatekeys(ProgramId p);
// The entry of key (of file, for a raw file's keyword) in table; nullptr for none.
const TemplateKeyword* findtemplatekey(std::span<const TemplateKeyword> table, TplKey key, int file = -1);
// The same where a missing entry is a fault of the build: the run aborts.
const TemplateKeyword& templatekey(std::span<const TemplateKeyword> table, TplKey key, int file = -1);
// The entry of table that line begins with; nullptr for none.
const TemplateKeyword* matchtemplatekey(const std::string& line, std::span<const TemplateKeyword> table);
// The entry that line begins with in any program's table (the front end reads the keywords of
// every family), and the entry of key and role in any table; nullptr for none.
const TemplateKeyword* matchanytemplatekey(const std::string& line);
const TemplateKeyword* findanytemplatekey(TplKey key, TplFile role = TplFile::none);

// The rest of a line that holds entry e: its value.
std::string templatekeyvalue(const std::string& line, const TemplateKeyword& e);
// The word of e as written, in lower case.
std::string templatekeyword(const TemplateKeyword& e);
// "<word in lower case><value>", the line a writer writes.
std::string templatekeyline(const TemplateKeyword& e, const std::string& value);
// The line of e with value ended by eol; a value of several lines (missing-value codes) has
// each of its lines ended so.
void writetemplateline(FILE* fp, const TemplateKeyword& e, const std::string& value, const char* eol = "\n");
// The name of a variable block as messages name it ("L1VARS"), and the word of its file
// ("L1"), from the block's first line.
std::string templateblockname(const TemplateKeyword& begin);
std::string templatefileword(const TemplateKeyword& begin);

// The keyword lines of a template in the table's order up to its first variable block: each
// keyword that is written always or when the build has it, the ASCII ones only for ASCII files,
// with the value that value gives it (none: the line is left out).
using TemplateValueOf = std::function<std::optional<std::string>(const TemplateKeyword&)>;
void writetemplatekeys(FILE* fp, std::span<const TemplateKeyword> table, bool ascii, const TemplateValueOf& value,
                       const char* eol = "\n");

// The words of the raw kinds after RAWDATTYPE: as read (STAT is enough for Stata) and, in
// lower case, written.
struct RawKindWord {
  int kind;
  const char* word;
  int n;
};
std::span<const RawKindWord> rawkindwords();
// The kind a value begins with (any case), -1 for none.
int rawkindofword(const std::string& value);
// The word of a kind as written ("" for none).
std::string rawkindword(int kind);

// The words after L1MISSING:Y/: one code for every level-1 variable, or one each.
inline constexpr const char* kMissingSame = "SAME";
inline constexpr const char* kMissingDifferent = "DIFFERENT";

}  // namespace veq
