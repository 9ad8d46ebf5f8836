/*
 * Opens data files of several kinds behind one handle and serves their cases one by one. Opening
 * parses the whole file into the handle's variables and rows, through ReadStat callbacks or the
 * delimited-text parser, and every later call only looks into that memory. For a level the order
 * is stopenfile, streaddict, setting the selection codes in the descriptors, then readstrecordn
 * until it returns 1. The descriptors and the handle's variables share one index, which ties a
 * code to its column.
 */
#include "common/rawdata/stattransfer.h"

#include <readstat.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "common/rawdata/rawfile.h"
#include "common/run/fatal.h"
#include "common/run/prompt.h"
#include "common/run/runinit.h"

namespace veq {

// Order matters: a look-up takes the first matching keyword and the picker numbers entries by
// position, starting at 1. Several entries may share a code, as stata and stata/se share 14. Being
// listed does not make a type readable; opening one with a code the parsers do not handle fails
// with -2.
const StFileType StFileTypeTable[kStFileTypes] = {
    {"sd7;sas7bdat", "sas-win", "SAS Data File- Versions 7/8/9", 38, 0x1101},
    {"ssd01", "sas1", "SAS V6 Data File- HP,IBM,SGI & SUN Unix", 20, 0x1002},
    {"xls", "excel", "Excel", 7, 0x1},
    {"sav", "spss", "SPSS Data File", 22, 0x0},
    {"wk*;wr*", "123", "1-2-3", 0, 0x1},
    {"mdb", "Access", "Access", 23, 0x1020},
    {"txt;csv", "delim", "ASCII File - Delimited", 18, 0x0},
    {"sts", "stfixed", "ASCII File - Fixed Format (S/T Schema)", 46, 0x800},
    {"fix", "fixed-all", "ASCII File - Fixed Format (All Schemas)", 47, 0x880},
    {"dbf", "xbase", "dBASE", 6, 0x1000},
    {"rec", "epi", "Epi Info", 32, 0x1000},
    {"dat", "gauss", "Gauss", 9, 0x0},
    {"dat", "gauss96", "Gauss - Unix", 9, 0x400},
    {"htm*", "html", "HTML Table", 31, 0x80},
    {"jmp", "jmp", "JMP", 35, 0x0},
    {"lpj", "jpj", "LIMDEP for Windows", 33, 0x0},
    {"mat", "matlab", "Matlab Matrix", 29, 0x0},
    {"schema;sch", "mineset", "Mineset", 34, 0x0},
    {"mtw", "minitab", "Minitab", 37, 0x20},
    {" ", "odbc", "ODBC Data Source", 24, 0x1220},
    {"dct;dict", "osiris", "OSIRIS", 36, 0x40},
    {"db", "paradox", "Paradox", 10, 0x1020},
    {"wq?;wb?", "quattro", "Quattro Pro", 11, 0x1},
    {" ", "splus", "S-Plus", 17, 0x0},
    {"sd2", "sas2", "SAS V6 Data File - Windows/OS2", 20, 0x1001},
    {"ssd04", "sas4", "SAS V6 Data File - Dec Unix", 20, 0x1004},
    {"sd7;sas7bdat", "sas-sun", "SAS(Sun) Data File- Versions 7/8/9", 38, 0x1102},
    {"sd7;sas7bdat", "sas-linux", "SAS(Alpha) Data File- Versions 7/8/9", 38, 0x1104},
    {"xpt;tpt", "sasx", "SAS Transport File", 12, 0x1000},
    {"sas", "sasp", "SAS Program & Data File", 40, 0x1980},
    {"sav", "spss-hl", "SPSS Data File - HP,IBM, & Sun Unix", 22, 0x400},
    {"por", "spssp", "SPSS Portable File", 13, 0x0},
    {"sps", "spsss", "SPSS 'Syntax' & Data File", 39, 0x900},
    {"dta", "stata", "Stata", 14, 0x1000},
    {"dta", "stata/se", "Stata/SE", 14, 0x1400},
    {"do", "statado", "Stata Program & Data File", 41, 0x880},
    {"sta", "statistica", "Statistica", 30, 0x0},
    {"sys", "systat", "Systat", 16, 0x0},
    {"fix", "fixed", "Fixed Format ASCII File", 19, 0x100},
    {"jnb", "sigmaplot", "SigmaPlot File", 21, 0x100},
    {"sta", "statistica", "Statistica", 30, 0x220},
    {"syb", "rSybase", "Sybase SQL Server", 25, 0x300},
    {"sql", "rMS-SQL", "Microsoft SQL Server", 28, 0x300},
    {"ora", "rOracle", "Oracle", 26, 0x300},
    {"ifx", "rInformix", "Informix", 27, 0x300},
    {"syb", "Sybase", "Sybase SQL Server", 45, 0x300},
    {"sql", "sqlserv", "Microsoft SQL Server", 43, 0x300},
    {"ora", "Oracle", "Oracle", 42, 0x300},
    {"db2", "DB2", "DB2", 44, 0x300},
    {nullptr, nullptr, nullptr, 0, 0},
    {nullptr, nullptr, nullptr, 0, 0},
};

int sttypecode(const char* keyword) {
  if (!keyword) return -1;
  // Stops before the two empty entries, whose null keywords strcasecmp cannot take.
  for (int i = 0; i < kStFilledTypes; ++i)
    if (strcasecmp(StFileTypeTable[i].keyword, keyword) == 0) return StFileTypeTable[i].code;
  return -1;
}

// For "/data/a.dta /stata/se" the slashes are tried from the left: "data/a.dta /stata/se" and
// "a.dta /stata/se" are no keywords, "stata/se" is, so the name is "/data/a.dta". True does not
// mean the keyword is known, since the last slash serves when none matches, nor that the name is
// non-empty: "/spss" gives an empty name.
bool stsplitname(const std::string& answer, std::string& name, std::string& keyword) {
  auto strip = [](std::string s) {
    size_t i = 0;
    while (i < s.size() && s[i] == ' ') ++i;
    s.erase(0, i);
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
  };
  size_t cut = answer.rfind('/');
  if (cut == std::string::npos) return false;
  for (size_t at = answer.find('/'); at != std::string::npos; at = answer.find('/', at + 1)) {
    // The whole remainder is compared, not the part up to the next slash; otherwise "stata/se"
    // would be found as "stata".
    if (sttypecode(strip(answer.substr(at + 1)).c_str()) >= 0) {
      cut = at;
      break;
    }
  }
  keyword = strip(answer.substr(cut + 1));
  if (keyword.empty()) return false;
  name = answer.substr(0, cut);
  while (!name.empty() && name.back() == ' ') name.pop_back();
  return true;
}

std::string stfilterlist() {
  std::string s;
  for (int i = 0; i < kStFilledTypes; ++i) {
    s += StFileTypeTable[i].description;
    // Appended as a character: the string literal "\0" would append nothing, as its length ends at
    // the NUL.
    s += '\0';
    s += "*.";
    s += StFileTypeTable[i].extensions;
    s += '\0';
  }
  s += '\0';
  return s;
}

namespace {

// Follows symbolic links; folders, devices and pipes do not count as existing files.
bool fileexists(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

// The code is set to -1 first, so every way out without a choice leaves it there, and path and
// keyword are written only on a choice. Each of the two questions allows kMaxAnswers answers, and
// using them up counts as a cancel.
int stfiledialog(std::string& keyword, int* code, std::string& path, const char* title) {
  *code = -1;
  std::printf("\n%s\n", title ? title : "");
  for (int i = 0; i < kStFilledTypes; ++i)
    std::printf(" %2d  %s (*.%s)\n", i + 1, StFileTypeTable[i].description, StFileTypeTable[i].extensions);
  std::string name;
  bool chosen = false;
  for (int tries = 0; tries < kMaxAnswers && !chosen; ++tries) {
    if (!askline("File name (enter to cancel):", name) || name.empty()) return 0;
    if (name.size() >= 260) {
      std::printf("%s is too long a name!\n", name.c_str());
    } else if (!fileexists(name)) {
      std::printf("%s does not exist!\n", name.c_str());
    } else {
      chosen = true;
    }
    std::fflush(stdout);
  }
  if (!chosen) return 0;
  std::string answer;
  for (int tries = 0; tries < kMaxAnswers; ++tries) {
    if (!askline("Type of file (number, enter to cancel):", answer) || answer.empty()) return 0;
    // Text that does not begin with a number gives 0 and is asked again; "4abc" is taken as 4.
    long k = std::strtol(answer.c_str(), nullptr, 10);
    if (k >= 1 && k <= kStFilledTypes) {
      path = name;
      keyword = StFileTypeTable[k - 1].keyword;
      *code = StFileTypeTable[k - 1].code;
      return 1;
    }
  }
  return 0;
}

// ---------------------------------------------------------------------------------------------
// The layer's environment: a file is read whole when it is opened; cases are then served from
// memory one after another.

struct StEnvironment {
  // One column as found in the file. Its position in vars is also its position in each row.
  struct Var {
    std::string name;
    int type = 1;  // 1 numeric, 2 string
    int16_t width = 8;
    // Delimited text: the first field that made the column text (its record, 1 the first after
    // the names, and its line in the file); 0 when the column is numeric or of another kind.
    long textrecord = 0;
    long textline = 0;
    std::string textvalue;
  };
  // One value: num is used when the column is numeric, text when it is a string.
  struct Cell {
    double num = 0.0;
    std::string text;
    bool missing = false;
  };
  bool open = false;
  std::vector<Var> vars;
  std::vector<std::vector<Cell>> rows;
  // Index of the case being served: -1 before the first, rows.size() once the end has been met.
  long current = -1;
  // Set by ST_InitReadOnly; until then ST_ReadRecord delivers no case.
  bool ready = false;
};

namespace {

// Passed through ReadStat to each callback. It borrows the environment, and bad records that a
// callback gave up.
struct ParseCtx {
  StEnvironment* env;
  long nrows = 0;
  bool bad = false;
};

int onmetadata(readstat_metadata_t* md, void* ctx) {
  auto* c = static_cast<ParseCtx*>(ctx);
  int n = readstat_get_row_count(md);
  // The declared count only saves reallocations, as rows grow while values arrive. Counts that are
  // unknown, negative or implausibly large are ignored, so a damaged header cannot ask for
  // enormous memory here.
  if (n > 0 && n < 100000000) c->env->rows.reserve(static_cast<size_t>(n));
  return READSTAT_HANDLER_OK;
}

int onvariable(int index, readstat_variable_t* v, const char*, void* ctx) {
  auto* c = static_cast<ParseCtx*>(ctx);
  // Variables must arrive in index order without gaps, because onvalue uses the index as the
  // position in vars.
  if (index != static_cast<int>(c->env->vars.size())) {
    c->bad = true;
    return READSTAT_HANDLER_ABORT;
  }
  StEnvironment::Var var;
  const char* nm = readstat_variable_get_name(v);
  var.name = nm ? nm : "";
  var.type = readstat_variable_get_type_class(v) == READSTAT_TYPE_CLASS_NUMERIC ? 1 : 2;
  // Numbers print as the file declares; text is measured on its values once all are read
  // (the kinds disagree on what their declared text widths count).
  long w = var.type == 1 ? readstat_variable_get_display_width(v) : 1;
  // No declared width means 8, and 32767 is the most an int16_t holds. The 1 given to text is a
  // placeholder that parsereadstat replaces.
  if (w <= 0) w = 8;
  if (w > 32767) w = 32767;
  var.width = static_cast<int16_t>(w);
  c->env->vars.push_back(var);
  return READSTAT_HANDLER_OK;
}

int onvalue(int obs, readstat_variable_t* v, readstat_value_t value, void* ctx) {
  auto* c = static_cast<ParseCtx*>(ctx);
  StEnvironment* e = c->env;
  int j = readstat_variable_get_index(v);
  // Checked before the row is created and indexed below. Rows are then added up to obs, each as
  // wide as the variables known so far, so a case whose number is skipped is left with default
  // cells.
  if (obs < 0 || j < 0 || j >= static_cast<int>(e->vars.size())) {
    c->bad = true;
    return READSTAT_HANDLER_ABORT;
  }
  while (static_cast<long>(e->rows.size()) <= obs) e->rows.emplace_back(e->vars.size());
  StEnvironment::Cell& cell = e->rows[static_cast<size_t>(obs)][static_cast<size_t>(j)];
  // Takes in the missing values the file defines for the variable as well as the system's own,
  // which is why the variable is passed too.
  cell.missing = readstat_value_is_missing(value, v) != 0;
  if (readstat_value_type_class(value) == READSTAT_TYPE_CLASS_STRING) {
    const char* s = readstat_string_value(value);
    cell.text = s ? s : "";
  } else {
    cell.num = readstat_double_value(value);
    if (std::isnan(cell.num)) cell.missing = true;
  }
  return READSTAT_HANDLER_OK;
}

// Runs ReadStat over the file with the three callbacks filling the environment. On failure it may
// leave variables and rows half filled, which ST_OpenInputFile clears.
bool parsereadstat(StEnvironment* e, int code, const char* path) {
  readstat_parser_t* p = readstat_parser_init();
  if (!p) return false;
  ParseCtx ctx{e};
  readstat_set_metadata_handler(p, onmetadata);
  readstat_set_variable_handler(p, onvariable);
  readstat_set_value_handler(p, onvalue);
  // Stands as the result for a code without a case below, so an unsupported type fails like an
  // unreadable file.
  readstat_error_t err = READSTAT_ERROR_PARSE;
  switch (code) {
    case kStSas7bdat: err = readstat_parse_sas7bdat(p, path, &ctx); break;
    case kStSasTransport: err = readstat_parse_xport(p, path, &ctx); break;
    case kStSpss: err = readstat_parse_sav(p, path, &ctx); break;
    case kStSpssPortable: err = readstat_parse_por(p, path, &ctx); break;
    case kStStata: err = readstat_parse_dta(p, path, &ctx); break;
    default: break;
  }
  readstat_parser_free(p);
  if (err != READSTAT_OK || ctx.bad) return false;
  // Makes every row as wide as the final variable list, which the width loop below and
  // ST_GetVarData index without checking.
  for (auto& row : e->rows)
    if (row.size() != e->vars.size()) row.resize(e->vars.size());
  for (size_t j = 0; j < e->vars.size(); ++j) {
    if (e->vars[j].type != 2) continue;
    // The width of text is its longest value in bytes, at least 1 even when all values are empty.
    size_t w = 1;
    for (const auto& row : e->rows) w = row[j].text.size() > w ? row[j].text.size() : w;
    e->vars[j].width = static_cast<int16_t>(w > 32767 ? 32767 : w);
  }
  return true;
}

// Splits one line of delimited text, honouring double quotes ("" inside quotes is a quote).
std::vector<std::string> splitline(const std::string& line, char sep) {
  std::vector<std::string> out;
  std::string cur;
  bool quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    char ch = line[i];
    if (quoted) {
      if (ch == '"') {
        if (i + 1 < line.size() && line[i + 1] == '"') {
          cur += '"';
          ++i;
        } else {
          quoted = false;
        }
      } else {
        cur += ch;
      }
    } else if (ch == '"') {
      quoted = true;
    } else if (ch == sep) {
      out.push_back(cur);
      cur.clear();
    } else {
      cur += ch;
    }
  }
  out.push_back(cur);
  return out;
}

std::string trimmed(const std::string& s) {
  size_t a = s.find_first_not_of(" \t");
  if (a == std::string::npos) return "";
  size_t b = s.find_last_not_of(" \t");
  return s.substr(a, b - a + 1);
}

// The entire trimmed text must be a number: "1e3" passes, while "12abc", "nan" and "1e999" do not.
// A failed call may still have changed v, so the result has to be tested before v is used.
bool asnumber(const std::string& s, double& v) {
  std::string t = trimmed(s);
  if (t.empty()) return false;
  char* end = nullptr;
  v = std::strtod(t.c_str(), &end);
  return end && *end == '\0' && std::isfinite(v);
}

// Comma- or tab-separated text: a header line of names, then one case a line. A column is
// numeric when every non-empty field is a number; an empty numeric field is missing.
bool parsedelimited(StEnvironment* e, const char* path) {
  // Binary mode leaves line ends as they are; the CR of a CR LF pair is removed below.
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::string line;
  std::vector<std::string> lines;
  // Lines are split before quotes are looked at, so a quoted field cannot run over a line end.
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  while (!lines.empty() && trimmed(lines.back()).empty()) lines.pop_back();
  if (lines.empty()) return false;
  // Decided by the header alone: one tab there makes the whole file tab-separated, and commas are
  // then ordinary text.
  char sep = lines[0].find('\t') != std::string::npos ? '\t' : ',';
  std::vector<std::string> head = splitline(lines[0], sep);
  const size_t nv = head.size();
  std::vector<std::vector<std::string>> fields;
  std::vector<long> lineof;
  for (size_t r = 1; r < lines.size(); ++r) {
    // Blank lines are no cases. A line holding only tabs counts as blank too, while one holding
    // only commas is a case with empty fields.
    if (trimmed(lines[r]).empty()) continue;
    std::vector<std::string> f = splitline(lines[r], sep);
    // Short lines are filled up with empty fields and surplus fields are dropped, so each case has
    // nv of them.
    f.resize(nv);
    fields.push_back(std::move(f));
    lineof.push_back(static_cast<long>(r) + 1);
  }
  for (size_t j = 0; j < nv; ++j) {
    StEnvironment::Var var;
    var.name = trimmed(head[j]);
    bool numeric = true;
    size_t width = 1;
    for (size_t r = 0; r < fields.size(); ++r) {
      double v;
      std::string t = trimmed(fields[r][j]);
      // Only the first offending field is remembered. A column whose fields are all empty stays
      // numeric, with every value missing.
      if (!t.empty() && !asnumber(t, v) && numeric) {
        numeric = false;
        var.textrecord = static_cast<long>(r) + 1;
        var.textline = lineof[r];
        var.textvalue = t.substr(0, 40);
      }
      // Goes on after the column has turned out to be text, since the width needs every field.
      if (t.size() > width) width = t.size();
    }
    var.type = numeric ? 1 : 2;
    var.width = static_cast<int16_t>(width > 32767 ? 32767 : width);
    e->vars.push_back(var);
  }
  // A second pass is needed because one late field can make a column text, and the cells depend on
  // the type of the whole column.
  for (const auto& f : fields) {
    std::vector<StEnvironment::Cell> row(nv);
    for (size_t j = 0; j < nv; ++j) {
      std::string t = trimmed(f[j]);
      if (e->vars[j].type == 1) {
        if (!asnumber(t, row[j].num)) row[j].missing = true;
      } else {
        row[j].text = t;
      }
    }
    e->rows.push_back(std::move(row));
  }
  return true;
}

}  // namespace

StEnvironment* ST_OpenEnvironment() { return new StEnvironment(); }

// Frees the rows as well, so every name or value pointer obtained through the handle ends here.
void ST_CloseEnvironment(StEnvironment* h) { delete h; }

// A handle serves one file at a time and returns -3 until ST_CloseFiles is called. After a failed
// open it stays closed and can be used for another attempt.
int ST_OpenInputFile(StEnvironment* h, int code, const char* path) {
  if (!h || !path) return -2;
  if (h->open) return -3;
  // Only a regular file is read: a device or pipe (/dev/urandom) would never end.
  struct stat st;
  if (::stat(path, &st) != 0) return -1;
  if (!S_ISREG(st.st_mode)) return -2;
  h->vars.clear();
  h->rows.clear();
  bool ok = false;
  if (code == kStDelimited)
    ok = parsedelimited(h, path);
  else
    ok = parsereadstat(h, code, path);
  // A parser may fail midway; what it had stored must not be taken for a dictionary.
  if (!ok) {
    h->vars.clear();
    h->rows.clear();
    return -2;
  }
  h->open = true;
  h->current = -1;
  // A new file needs its own ST_InitReadOnly before cases can be read.
  h->ready = false;
  return 0;
}

// Returns 0 both for a handle without an open file and for a file without variables.
int ST_ReadDict(StEnvironment* h) { return h && h->open ? static_cast<int>(h->vars.size()) : 0; }

// Every column is in memory already, so there is nothing to select; the call only checks that a
// file is open.
int ST_SelectAllVars(StEnvironment* h) { return h && h->open ? 0 : -1; }

// Puts the position before the first case; calling it again starts the same file over without
// parsing it anew.
int ST_InitReadOnly(StEnvironment* h) {
  if (!h || !h->open) return -1;
  h->current = -1;
  h->ready = true;
  return 0;
}

int ST_GetVarType(StEnvironment* h, int i) {
  if (!h || i < 0 || i >= static_cast<int>(h->vars.size())) return 0;
  return h->vars[static_cast<size_t>(i)].type;
}

// The pointer belongs to the handle and holds until the file is closed; a bad index gives an empty
// string, not null.
const char* ST_GetVarName(StEnvironment* h, int i) {
  if (!h || i < 0 || i >= static_cast<int>(h->vars.size())) return "";
  return h->vars[static_cast<size_t>(i)].name.c_str();
}

int16_t ST_GetVarPrintWidth(StEnvironment* h, int i) {
  if (!h || i < 0 || i >= static_cast<int>(h->vars.size())) return 0;
  return h->vars[static_cast<size_t>(i)].width;
}

int ST_ReadRecord(StEnvironment* h) {
  if (!h || !h->open || !h->ready) return 1;
  if (h->current + 1 >= static_cast<long>(h->rows.size())) {
    // Parking the position behind the last row makes ST_GetVarData answer -1 instead of repeating
    // the last case, and further calls keep returning 1.
    h->current = static_cast<long>(h->rows.size());
    return 1;
  }
  ++h->current;
  return 0;
}

int ST_GetVarData(StEnvironment* h, int i, const void** value, int* length) {
  if (!h || !h->open || h->current < 0 || h->current >= static_cast<long>(h->rows.size()) || i < 0 ||
      i >= static_cast<int>(h->vars.size())) {
    *value = nullptr;
    *length = 0;
    return -1;
  }
  // The pointer handed out refers to the stored cell itself, so it stays valid after the next
  // ST_ReadRecord, until the file is closed.
  const StEnvironment::Cell& c = h->rows[static_cast<size_t>(h->current)][static_cast<size_t>(i)];
  if (h->vars[static_cast<size_t>(i)].type == 1) {
    *value = &c.num;
    *length = 8;
  } else {
    *value = c.text.c_str();
    *length = static_cast<int>(c.text.size());
  }
  return c.missing ? 1 : 0;
}

// Drops the data but keeps the handle, which can open another file; ST_CloseEnvironment is what
// frees it.
int ST_CloseFiles(StEnvironment* h) {
  if (!h) return -1;
  h->open = false;
  h->ready = false;
  h->vars.clear();
  h->rows.clear();
  h->current = -1;
  return 0;
}

// ---------------------------------------------------------------------------------------------

int stopenfile(int level, const char* path, int code) {
  StState& st = rawreaders.level[level].st;
  // The handle is made once per level and reused, so a second open without ST_CloseFiles in
  // between gives -3. The level's filename is replaced whether or not the open succeeds.
  if (!st.handle) st.handle = ST_OpenEnvironment();
  rawreaders.level[level].filename = path ? path : "";
  return ST_OpenInputFile(st.handle, code, path);
}

int streaddict(int level) {
  RawReaderLevel& lv = rawreaders.level[level];
  StState& st = lv.st;
  int n = ST_ReadDict(st.handle);
  ST_SelectAllVars(st.handle);
  ST_InitReadOnly(st.handle);
  // All descriptors are built anew, so codes chosen for an earlier file are lost.
  st.vars.assign(static_cast<size_t>(n > 0 ? n : 0), StVarDesc{});
  for (int i = 0; i < n; ++i) {
    StVarDesc& d = st.vars[static_cast<size_t>(i)];
    int t = ST_GetVarType(st.handle, i);
    d.type = t == 1 ? 1 : (t == 2 ? 2 : 3);
    const char* nm = ST_GetVarName(st.handle, i);
    // Measured on the full name, before it is copied into the fixed-size descriptor.
    if (std::strlen(nm) > 12) {
      std::printf("Variable names limited to 12 characters!\n");
      std::fflush(stdout);
      fatalexit(kExitMessage);
    }
    d.name = rawname(nm);
    normname(8, d.name.c);
    d.width = ST_GetVarPrintWidth(st.handle, i);
    // Nothing is delivered by default: codes must be set between this call and the first
    // readstrecordn.
    d.code = kSelNone;
  }
  st.nvars = n;
  lv.nvars = n;
  return n;
}

namespace {

// Ends the run when column i of a delimited file is text.
void refusetextcolumn(const StState& st, int i, int level) {
  const StEnvironment::Var& v = st.handle->vars[static_cast<size_t>(i)];
  // Only delimited text records where a column became text. String columns of other kinds return
  // here, and readstrecordn then gives missingval for them.
  if (v.textrecord <= 0) return;
  std::printf("\n%s, record %ld (line %ld), column %s: \"%s\" is not a number (a missing value is an empty "
              "field)\n",
              createsettings.raw[level].fname.c_str(), v.textrecord, v.textline, v.name.c_str(), v.textvalue.c_str());
  std::fflush(stdout);
  fatalexit(kExitMessage);
}

}  // namespace

int readstrecord(char* id, double* data, int level) {
  // The one ID is passed as an array of one slot, so id must have room for 13 bytes.
  return readstrecordn(1, reinterpret_cast<IdSlots>(id), data, level);
}

// Moves to the next case and sorts its columns by code: positive codes are packed into data in
// file order, ID codes go to their slots, the rest is passed over. At the end of the data it
// returns 1 with data and ids untouched.
int readstrecordn(int nids, IdSlots ids, double* data, int level) {
  StState& st = rawreaders.level[level].st;
  if (ST_ReadRecord(st.handle) != 0) return 1;
  int ndata = 0;
  for (int i = 0; i < static_cast<int>(st.vars.size()); ++i) {
    const StVarDesc& d = st.vars[static_cast<size_t>(i)];
    if (d.code == kSelNone) continue;
    const void* value = nullptr;
    int length = 0;
    int missing = ST_GetVarData(st.handle, i, &value, &length);
    const bool numeric = d.type == 1;
    const int f = idfieldof(d.code, nids);
    if (d.code > 0) {
      // A chosen column of delimited text that holds text (say NA for a missing value) would
      // make every one of its values missing.
      if (!numeric) refusetextcolumn(st, i, level);
      // A string variable has no number to give.
      data[ndata++] = (missing != 0 || !numeric) ? missingval : *static_cast<const double*>(value);
    } else if (f < 0) {
      continue;
    } else if (rawreaders.numericids) {
      char* id = ids[f];
      // Only a numeric column can give a numeric ID; text or a missing value gives missingval
      // without the pointer being read.
      double v = (missing != 0 || !numeric) ? missingval : numidof(*static_cast<const double*>(value));
      if (v > maxnumid) {
        std::printf("ID must be no more than 12 digits long\n");
        std::fflush(stdout);
        fatalexit(kExitMessage);
      }
      storenumid(id, v);
    } else {
      // Starts from the blank name, so a numeric column chosen as a character ID leaves a blank
      // one.
      VarName13 slot = blankname;
      // A result of -1 comes with a null value and must not be read. Text flagged as missing (1)
      // is still used as the ID.
      if (!numeric && missing >= 0 && value) {
        const char* s = static_cast<const char*>(value);
        size_t n = std::strlen(s);
        if (idtextlength(s, n) > 12) refuselongid();
        std::memcpy(slot.c, s, n < 12 ? n : 12);
      }
      normname(12, slot.c);
      // Copies the full 13 bytes, so nothing of the previous case's ID remains in the slot.
      std::memcpy(ids[f], slot.c, 13);
    }
  }
  return 0;
}

}  // namespace veq
