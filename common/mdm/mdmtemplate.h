// The creation-template (.mdmt) core that every program's template reader and writer is made
// of: the open template with its line count, the keywords all programs share (kind, missing-value
// codes, deletion time, MDM type), the keywords of a raw file (its count, format, name and
// variable block) for any number of raw files, the ID lines of a variable block, and the pieces
// of "creatmdm.mdmt". The words are each program's table (templatekeys.h).
#pragma once
#include <cstdio>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "common/io/names.h"
#include "common/mdm/templatekeys.h"
#include "common/rawdata/rawfile.h"

namespace veq {

// A template open for reading: closed however the reading ends; lines are cut at linemax
// characters and counted, so that a warning can name the line last read.
class TemplateFile {
 public:
  TemplateFile(const std::string& name, size_t linemax);
  ~TemplateFile();
  TemplateFile(const TemplateFile&) = delete;
  TemplateFile& operator=(const TemplateFile&) = delete;
  // The next line without its line end and trailing blanks; false at the end of the file.
  bool next(std::string& line);
  // Checks the first line: a template whose first line is not header ends the run (code 100)
  // with "name does not seem to be a program mdm template file!".
  void expectheader(const char* header, const char* program);
  // A line of no known keyword: the console names it (line number and text).
  void unknownline(const std::string& line) const;
  void close();
  const std::string& name() const { return name_; }
  // The number of the line last read (1 the header).
  int lineno() const { return lineno_; }

 private:
  FILE* fp_ = nullptr;
  std::string name_;
  size_t linemax_;
  int lineno_ = 0;
};

// Prints msg and ends the run with code 100: every refusal of a template.
[[noreturn]] void templaterefuse(const std::string& msg);

// The character at i of s upper-cased, '\0' past its end (the answer of a Y/N keyword).
char upperat(const std::string& s, size_t i);

// A variable count (NUMLnVAR:): a whole number 0..1000000 with nothing after it but blanks;
// otherwise "Invalid number of variables: v".
int parsecount(const std::string& v);
// A missing-value code line: a number with nothing after it but blanks or tabs; otherwise
// "Incorrect specification of ASCII missing information!".
double parsecode(const std::string& v);

// The RawDataType that follows the RAWDATTYPE: keyword (rawkindwords, any case); anything else
// is refused with "Invalid raw data type.".
int parserawkind(const std::string& v);

// The keywords every template may have in the same form: GROWTHMODEL:, MDMTYPE:,
// TIMEOFDELETION:. True when e is one of them (and cs holds the value of line).
bool readcommonkeyword(const TemplateKeyword& e, const std::string& line, MdmCreateSettings& cs);

// L1MISSING: followed by N or Y. With Y in an ASCII build the codes follow: "/SAME" and one
// code line for all n1 level-1 variables, or "/DIFFERENT" and one code line per variable.
// countgiven tells that the level-1 count is known; an ASCII build without it is refused.
void readl1missing(TemplateFile& tf, const std::string& line, bool countgiven, MdmCreateSettings& cs);
// The refusal of L1MISSING:Y before the kind of an ASCII template: its codes would have been
// passed over unread.
std::string misplacedmissing(std::span<const TemplateKeyword> table);

// How openrawlevelfile left a level's raw file.
enum class RawOpen { kAscii, kDictionary, kNoReader };
// Opens the raw file of a level (createsettings.raw[level].fname) as the build's kind requires.
// ASCII: the file itself, a stream still open from an earlier name closed first (resetstate:
// the reader's state of that stream goes too). Stat/Transfer: the name before " /type", the
// type into stkeyword (a name without one is refused). The other kinds read the dictionary,
// every selection code 0, nvars its size; a header that cannot be read ends the run (code 1);
// kNoReader when this build reads no such files (nothing is opened).
RawOpen openrawlevelfile(int level, bool resetstate);
// The raw file of a level opened for a template's block: its variables, ID slots and selections
// cleared, then openrawlevelfile (resetstate); no reader for the build's kind refuses the
// template ("Invalid raw data type."). The dictionary's size for the level's name list, or -1
// for an ASCII file (its names come from its variable block).
int opentemplaterawlevel(int level);

// Index of a dictionary variable by name (any case), or -1; the nameless continuation slots
// of SPSS long strings never match.
int findrawvar(const RawFileState& rf, const std::string& name);
// Whether a dictionary variable is numeric (SYSTAT: a name without '$').
bool rawvarnumeric(int kind, const RawVar& v);

// The ID line of a variable block (the keyword id and a name, e.g. level3id:SCHOOL): its
// variable gets the selection code; returns its index. decides: this ID decides whether the build's IDs are
// numeric (createsettings.numericids); otherwise (strict) it must agree with them. strict also
// refuses a variable already chosen in the block.
int readtemplateid(const std::string& line, const TemplateKeyword& id, RawFileState& rf, int code, bool decides,
                   bool strict);

// Every character ID variable of the raw files of levels 0..nfiles-1 is at most 12 characters
// wide; a wider one would be cut and two IDs could merge, so it ends the run (code 100).
void checkidwidths(int nfiles);

// The key under which two names of a block count as the same: the name as the MDM file keeps it.
std::string blocknamekey(const std::string& name);

// The build dialogue's name question: whether answer (cut to 8 characters) names one of
// names[1..before) already, as a template's block would refuse it; and the line that says so
// before the question is asked again.
bool nametaken(const std::vector<VarName13>& names, int before, const std::string& answer);
std::string nametakenline(const std::string& answer);
// The line with which the name question refuses answer, a name for slot before of names, before
// it asks again: the name is taken already, or it holds '<', '>' or '&' (markupname); empty
// when the name can be used.
std::string refusednameline(const std::vector<VarName13>& names, int before, const std::string& answer);

// The next line of a template opened with a limit of linemax + 1: a line longer than linemax ends
// the run ("Line n of f is longer than linemax characters!"), since a cut line would name another
// file or variable. False at the end of the file.
bool nextwholeline(TemplateFile& tf, std::string& line, size_t linemax);

// The variable lines of the variable block of raw file `file` of table, up to its end line
// (next() reads the next line and ends the run when the file ends first): the names of an
// ASCII file (no more than the file's count; the rest stay blank), or the
// variables of a package file chosen by name. Names too long, named twice or not in the file end
// the run. list keeps its slot 0 (the intercept); the 8-character names follow in the order the
// reader delivers the values: the order of choice for SYSTAT, the dictionary order otherwise.
void readtemplatevars(const std::function<void(std::string&)>& next, std::span<const TemplateKeyword> table, int file,
                      RawFileState& rf, std::vector<VarName13>& list);

// What a program's template reader supplies to the keyword loop below.
struct TemplateReadHooks {
  std::function<bool(std::string&)> next;              // the next line; false at the end
  std::function<bool(const TemplateKeyword&, const std::string&)> ownkeyword;  // the program's own reading of a keyword (true: read)
  std::function<void(int, int)> allocnames;            // the level's name list for n variables
  std::function<bool(int)> namesempty;                 // whether the level's name list is unmade
  std::function<void(int)> openrawlevel;               // opens the level's raw file, reads its dictionary
  std::function<void(int)> readvarblock;               // the level's variable block
  std::function<std::string(int)> filelabel;           // the level in messages ("level-2", "ROW")
  size_t formatmax = 0;                                // longest format statement (0: any)
  size_t filenamemax = 0;                              // longest file name
};

// The keyword lines of a creation template after its header, up to the end of the file, each
// read as the entry of table it holds says (the program's own first, through hooks.ownkeyword):
// the keywords every template may have, L1MISSING:, RAWDATTYPE:, MDMNAME:, and per raw file its
// count, format, file name and variable block. A line of no keyword of table, or of one out of
// its place (a block's end, an ID line), is named on the console and passed over.
// fileseen[file] is set once the file has been named.
void readtemplatelines(TemplateFile& tf, std::span<const TemplateKeyword> table, const TemplateReadHooks& hooks,
                       bool* fileseen);

// "creatmdm.mdmt", the template every build writes so that it can be repeated.
constexpr const char* kTemplateOut = "creatmdm.mdmt";

// The value of L1MISSING: (y or n); for an ASCII build with missing data "/SAME" and the first
// code, or "/DIFFERENT" and ncodes codes (0 past the codes held), a line each.
std::string l1missingvalue(const MdmCreateSettings& cs, int onecode, int ncodes);
// "<id keyword><id name>" of an ID variable (index into rf.vars, -1 none): the name without
// leading blanks, cut at its first blank.
void writetemplateid(FILE* fp, const TemplateKeyword& id, const RawFileState& rf, int index);
// The chosen variable names of a block, one a line: ASCII the n names of list from slot first;
// other kinds the chosen dictionary names (bysellist: in the order of sellist, as SYSTAT
// delivers them; otherwise dictionary order).
void writeblocknames(FILE* fp, const MdmCreateSettings& cs, const RawFileState& rf, const std::vector<VarName13>& list,
                     size_t first, bool bysellist);

}  // namespace veq
