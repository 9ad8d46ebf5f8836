/*
 * Reads a creation template into the shared createsettings and writes the same pieces back out.
 * readtemplatelines drives the reading: each line is matched to the program's keyword table,
 * offered to the program's hook, then stored here or passed on to open a raw file or read a
 * variable block. In a block the ID line comes first, so that its selection code is set before
 * readtemplatevars marks the other variables. Order matters elsewhere too: the raw kind must
 * precede file names and formats, and in an ASCII template both the kind and the count must
 * precede the missing-value codes. Errors go through templaterefuse, which does not return, so the
 * callers carry on without testing for failure.
 */
#include "common/mdm/mdmtemplate.h"

#include <strings.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "common/base/strfmt.h"
#include "common/rawdata/asciiformat.h"
#include "common/rawdata/rawreaders.h"
#include "common/rawdata/stattransfer.h"
#include "common/rawdata/templatelines.h"
#include "common/run/fatal.h"
#include "common/run/scratch.h"

namespace veq {

TemplateFile::TemplateFile(const std::string& name, size_t linemax)
    : fp_(openfile(name, "r")), name_(name), linemax_(linemax) {}

TemplateFile::~TemplateFile() { close(); }

// Clearing fp_ makes a second call harmless, so the destructor may follow an explicit close;
// next() then returns false.
void TemplateFile::close() {
  if (fp_) std::fclose(fp_);
  fp_ = nullptr;
}

bool TemplateFile::next(std::string& line) {
  if (!fp_ || !nexttemplateline(fp_, line, linemax_)) return false;
  // Counted only for a line that was delivered, so at the end of the file lineno_ still names the
  // last line.
  ++lineno_;
  return true;
}

void TemplateFile::expectheader(const char* header, const char* program) {
  std::string line;
  if (!next(line) || !haskey(line, header)) {
    std::printf("%s does not seem to be a %s mdm template file!\n", name_.c_str(), program);
    fatalexit(kExitMessage);
  }
}

void TemplateFile::unknownline(const std::string& line) const { unknowntemplateline(name_, lineno_, line); }

void templaterefuse(const std::string& msg) {
  // Printed through "%s" because msg can carry template text, where a '%' would otherwise be taken
  // as a conversion.
  std::printf("%s", msg.c_str());
  std::fflush(stdout);
  fatalexit(kExitMessage);
}

// The cast to unsigned char is needed because toupper is undefined for negative char values. An
// empty value gives '\0', which matches neither Y nor N.
char upperat(const std::string& s, size_t i) {
  return i < s.size() ? static_cast<char>(std::toupper(static_cast<unsigned char>(s[i]))) : '\0';
}

int parsecount(const std::string& v) {
  const char* s = v.c_str();
  char* end = nullptr;
  long n = std::strtol(s, &end, 10);
  while (end && *end == ' ') ++end;
  // end == s catches an empty or non-numeric value, and *end catches trailing text: "12 " gives
  // 12, "12a" is refused. A number too large for long comes back as LONG_MAX and fails the upper
  // limit, which also keeps the cast to int exact.
  if (end == s || (end && *end) || n < 0 || n > 1000000) templaterefuse("Invalid number of variables: " + v + "\n");
  return static_cast<int>(n);
}

double parsecode(const std::string& v) {
  const char* s = v.c_str();
  char* end = nullptr;
  double d = std::strtod(s, &end);
  while (end && (*end == ' ' || *end == '\t')) ++end;
  // "-9.5" followed by blanks passes, "-9x" stops at the x and is refused. An empty line converts
  // nothing and is refused too, so blank lines cannot stand between codes.
  if (end == s || (end && *end)) templaterefuse("Incorrect specification of ASCII missing information!\n");
  return d;
}

int parserawkind(const std::string& v) {
  const int kind = rawkindofword(v);
  if (kind < 0) templaterefuse("Invalid raw data type.\n");
  return kind;
}

bool readcommonkeyword(const TemplateKeyword& e, const std::string& line, MdmCreateSettings& cs) {
  const std::string v = templatekeyvalue(line, e);
  switch (e.key) {
    case TplKey::growthmodel: {
      const char c = upperat(v, 0);
      // Any other answer leaves mdmtype as it was, yet the line still counts as read. MDMTYPE:
      // sets the same field, so the later of the two lines wins.
      if (c == 'Y') cs.mdmtype = 1;
      else if (c == 'N') cs.mdmtype = 0;
      return true;
    }
    case TplKey::mdmtype: {
      const int t = std::atoi(v.c_str());
      // Anything outside 1..3 becomes 0: "2" gives 2, while "7" or a word gives 0.
      cs.mdmtype = (t >= 1 && t <= 3) ? t : 0;
      return true;
    }
    case TplKey::timeofdeletion: {
      const char c = upperat(v, 0);
      if (c == 'N') cs.deletenow = 1;
      else if (c == 'A') cs.deletenow = 0;
      return true;
    }
    default: return false;
  }
}

// Takes the code lines straight from tf, so on return the template stands behind the last code and
// the keyword loop never sees them.
void readl1missing(TemplateFile& tf, const std::string& line, bool countgiven, MdmCreateSettings& cs) {
  const std::string v = templatekeyvalue(line, *findanytemplatekey(TplKey::l1missing));
  const char c = upperat(v, 0);
  if (c == 'N') {
    cs.missingflag = 0;
    return;
  }
  if (c != 'Y') return;
  cs.missingflag = 1;
  // For the other kinds the flag alone is kept; no code lines are read.
  if (cs.rawkind != kRawAscii) return;
  if (!countgiven) templaterefuse("Must specify raw data type and input file name before variable names!\n");
  const int n1 = cs.raw[kRawLevel1].nvars;
  const char* const bad = "Incorrect specification of ASCII missing information!\n";
  // The value has the form Y/word. Finding '/' at place 1 also guarantees at least two characters,
  // so substr(2) stays in range.
  if (upperat(v, 1) != '/') templaterefuse(bad);
  const std::string word = v.substr(2);
  std::string codeline;
  if (haskey(word, kMissingSame)) {
    if (!tf.next(codeline)) templaterefuse(bad);
    // The single code is copied to all n1 variables, so l1misscodes has one entry per variable in
    // either form.
    cs.l1misscodes.assign(static_cast<size_t>(n1), parsecode(codeline));
    cs.onemisscode = 1;
  } else if (haskey(word, kMissingDifferent)) {
    cs.l1misscodes.assign(static_cast<size_t>(n1), 0.0);
    // Exactly n1 lines are taken, one per variable in order: with n1 = 3, three lines. A template
    // that ends sooner is refused.
    for (int k = 0; k < n1; ++k) {
      if (!tf.next(codeline)) templaterefuse(bad);
      cs.l1misscodes[static_cast<size_t>(k)] = parsecode(codeline);
    }
    cs.onemisscode = 0;
  } else {
    templaterefuse(bad);
  }
}

RawOpen openrawlevelfile(int level, bool resetstate) {
  MdmCreateSettings& cs = createsettings;
  RawFileState& rf = cs.raw[level];
  if (cs.rawkind == kRawAscii) {
    // A file named twice: the first stream is closed before the second name is tried.
    if (rf.fp) std::fclose(rf.fp);
    // Set to null at once, so that nothing in the steps below can meet the closed stream.
    rf.fp = nullptr;
    if (resetstate) rf.kindstate.reset();
    checkrawpath(rf.fname);
    rf.fp = openfile(rf.fname, "r");
    asciistreambuffer(rf.fp, level);
    return RawOpen::kAscii;
  }
  if (cs.rawkind == kRawOther) {
    std::string name, keyword;
    if (!stsplitname(rf.fname, name, keyword)) templaterefuse("\nMust specify Stat/Transfer file type!\n");
    cs.stkeyword = keyword;
    // From here on fname is the bare name and the type lives only in stkeyword, so opening the
    // level again needs fname set anew with its type.
    rf.fname = name;
  }
  checkrawpath(rf.fname);
  DictionaryReader rd = dictionaryreader(cs.rawkind);
  if (!rd) return RawOpen::kNoReader;
  if (!rd(level)) fatalexit(kExitEmptyFile, rf.fname);
  rf.nvars = static_cast<int>(rf.vars.size());
  // Code 0 means not chosen. The ID lines and the variable block rely on this start to detect a
  // variable chosen twice.
  for (auto& v : rf.vars) v.select = 0;
  return RawOpen::kDictionary;
}

int opentemplaterawlevel(int level) {
  RawFileState& rf = createsettings.raw[level];
  rf.vars.clear();
  // The indexes point into rf.vars, which was just cleared, so they must be dropped along with it
  // when a level is opened again.
  rf.idindex = rf.id2index = rf.id3index = -1;
  rf.sellist.clear();
  const RawOpen opened = openrawlevelfile(level, true);
  if (opened == RawOpen::kAscii) return -1;
  if (opened == RawOpen::kNoReader) templaterefuse("Invalid raw data type.\n");
  return rf.nvars;
}

// The first match in dictionary order wins.
int findrawvar(const RawFileState& rf, const std::string& name) {
  for (size_t i = 0; i < rf.vars.size(); ++i)
    if (!rf.vars[i].name.empty() && strcasecmp(rf.vars[i].name.c_str(), name.c_str()) == 0) return static_cast<int>(i);
  return -1;
}

bool rawvarnumeric(int kind, const RawVar& v) {
  if (kind == kRawSystat) return v.name.find('$') == std::string::npos;
  return v.type == 1;
}

int readtemplateid(const std::string& line, const TemplateKeyword& id, RawFileState& rf, int code, bool decides,
                   bool strict) {
  MdmCreateSettings& cs = createsettings;
  const char* const notfirst = "ID specification must immediately follow *begin line!\n";
  // Which block, and what stands where its ID line belongs.
  if (!haskey(line, id.word, static_cast<size_t>(id.n)))
    templaterefuse(std::string(notfirst) + "In the block of " + rf.fname + " the line after *begin must be " +
                   templatekeyword(id) + " and the ID variable's name, not \"" + line.substr(0, 80) + "\".\n");
  // The name is looked up in the dictionary, so the raw file must have been opened before its
  // block is read.
  const int k = findrawvar(rf, lstrip(templatekeyvalue(line, id)));
  if (k < 0) templaterefuse("id variable not found!\n");
  RawVar& v = rf.vars[static_cast<size_t>(k)];
  const int numeric = rawvarnumeric(cs.rawkind, v) ? 1 : 0;
  // The deciding ID has to be read before any strict one, because it sets the value the strict
  // ones are compared with.
  if (decides) cs.numericids = numeric;
  else if (strict && numeric != cs.numericids) templaterefuse("ID's must be both be character or both numeric!\n");
  // One variable cannot carry two IDs.
  if (strict && v.select != 0)
    templaterefuse(std::string(notfirst) + "In the block of " + rf.fname + " " + v.name + " is already an ID.\n");
  // A code other than 0 also makes readtemplatevars refuse this variable if the block names it
  // again as an ordinary one.
  v.select = code;
  return k;
}

void checkidwidths(int nfiles) {
  const MdmCreateSettings& cs = createsettings;
  if (cs.rawkind == kRawAscii || cs.rawkind == kRawSystat) return;
  for (int level = 0; level < nfiles; ++level) {
    const RawFileState& rf = cs.raw[level];
    for (int k : {rf.idindex, rf.id2index, rf.id3index}) {
      // An index of -1 means the level has no such ID, and it is passed over.
      if (k < 0 || k >= static_cast<int>(rf.vars.size())) continue;
      const RawVar& v = rf.vars[static_cast<size_t>(k)];
      if (rawvarnumeric(cs.rawkind, v)) continue;
      // With a dictionary width of 13, a Stata file of version 6 counts as 12 and passes, while
      // one of version 8 stays at 13 and is refused.
      int width = v.width;
      // A Stata string before format 8 is one wider in the dictionary than its characters.
      if (cs.rawkind == kRawStata && rawreaders.level[level].stata.version < 8) width -= 1;
      if (width > 12) templaterefuse("Your ID variable is longer than 12 characters.\n");
    }
  }
}

// Only the first 8 characters count, so INCOME_2001 and INCOME_2005 share one key. The 12 bytes
// before the closing zero are taken whole, padding included, which lets keys be compared directly
// with name slots.
std::string blocknamekey(const std::string& name) {
  const VarName13 s = makename(name, 8);
  return std::string(s.c, 12);
}

bool nametaken(const std::vector<VarName13>& names, int before, const std::string& answer) {
  const std::string key = blocknamekey(answer.substr(0, 8));
  // Starts at 1 because slot 0 is the intercept, and stops short of before so that the slot being
  // named is not compared with itself.
  for (int k = 1; k < before && static_cast<size_t>(k) < names.size(); ++k)
    if (std::string(names[static_cast<size_t>(k)].c, 12) == key) return true;
  return false;
}

std::string nametakenline(const std::string& answer) {
  return " Variable " + answer.substr(0, 8) + " is named already at this level. Try again.\n";
}

std::string refusednameline(const std::vector<VarName13>& names, int before, const std::string& answer) {
  if (markupname(answer)) return " " + markupnametext(answer) + ". Try again.\n";
  return nametaken(names, before, answer) ? nametakenline(answer) : std::string();
}

// Builds text that readl1missing can read back; the lower-case y is accepted there because upperat
// folds case. "%lf" writes six decimals, so a code of -9 becomes -9.000000.
std::string l1missingvalue(const MdmCreateSettings& cs, int onecode, int ncodes) {
  std::string v = cs.missingflag ? "y" : "n";
  if (cs.rawkind != kRawAscii || !cs.missingflag) return v;
  if (onecode) return v + "/" + kMissingSame + "\n" + strfmt("%lf", cs.l1misscodes.empty() ? 0.0 : cs.l1misscodes[0]);
  v += std::string("/") + kMissingDifferent;
  // ncodes should equal the level-1 count written to the template, since readl1missing takes
  // exactly that many lines back.
  for (int k = 0; k < ncodes; ++k)
    v += "\n" + strfmt("%lf", static_cast<size_t>(k) < cs.l1misscodes.size() ? cs.l1misscodes[static_cast<size_t>(k)] : 0.0);
  return v;
}

void writetemplateid(FILE* fp, const TemplateKeyword& id, const RawFileState& rf, int index) {
  std::string name;
  // An index out of range leaves the name empty, so the keyword is still written, with nothing
  // after it.
  if (index >= 0 && index < static_cast<int>(rf.vars.size())) name = rf.vars[static_cast<size_t>(index)].name;
  // cutname edits a character array in place, hence the zero-ended copy; the dictionary name stays
  // untouched.
  std::vector<char> buf(name.begin(), name.end());
  buf.push_back('\0');
  cutname(buf.data());
  writetemplateline(fp, id, buf.data());
}

void writeblocknames(FILE* fp, const MdmCreateSettings& cs, const RawFileState& rf, const std::vector<VarName13>& list,
                     size_t first, bool bysellist) {
  if (cs.rawkind == kRawAscii) {
    for (int k = 0; k < rf.nvars; ++k) {
      // With first = 1 and nvars = 3 this writes list[1] to list[3], passing over the intercept.
      // Slots beyond the list are written as blank names.
      const size_t at = static_cast<size_t>(k) + first;
      VarName13 n = at < list.size() ? list[at] : blankname;
      n.c[12] = '\0';
      std::fprintf(fp, "%s\n", n.c);
    }
  } else if (bysellist) {
    for (int k : rf.sellist) std::fprintf(fp, "%s\n", rf.vars[static_cast<size_t>(k)].name.c_str());
  } else {
    // Only code 1 is written, so an ID variable marked with another code stays out of the list.
    for (const auto& v : rf.vars)
      if (v.select == 1) std::fprintf(fp, "%s\n", v.name.c_str());
  }
}

bool nextwholeline(TemplateFile& tf, std::string& line, size_t linemax) {
  if (!tf.next(line)) return false;
  // With linemax 80 and the template opened at 81, a line of 200 characters arrives cut to 81 and
  // is refused here instead of passing as a shorter name.
  if (line.size() > linemax)
    templaterefuse("Line " + std::to_string(tf.lineno()) + " of " + tf.name() + " is longer than " +
                   std::to_string(linemax) + " characters!\n");
  return true;
}

// Works in two steps: the loop checks and marks the names up to the end line, then list is rebuilt
// behind its slot 0. ASCII names are collected in the order given, while package names only set
// selection codes and are picked up from the dictionary afterwards.
void readtemplatevars(const std::function<void(std::string&)>& next, std::span<const TemplateKeyword> table, int file,
                      RawFileState& rf, std::vector<VarName13>& list) {
  const MdmCreateSettings& cs = createsettings;
  const bool ascii = cs.rawkind == kRawAscii;
  const std::string endline = templatekey(table, TplKey::end, file).word;
  const std::string block = templateblockname(templatekey(table, TplKey::begin, file));
  std::string line;
  std::vector<std::string> names;
  std::vector<std::string> keys;
  const std::string twice = " is named more than once in the " + block + " block!\n";
  for (;;) {
    // The result is not tested, so next must itself end the run at the end of the file; otherwise
    // this loop would not stop.
    next(line);
    if (haskey(line, endline.c_str())) break;
    if (line.empty()) continue;
    if (line.size() > 12) templaterefuse("Variable name " + line + " is too long!\n");
    if (markupname(line)) templaterefuse(markupnametext(line) + "!\n");
    // Two columns under one name could never be told apart in an analysis.
    const std::string key = blocknamekey(line);
    for (const auto& k : keys)
      if (k == key) templaterefuse("Variable " + line + twice);
    keys.push_back(key);
    if (ascii) {
      // Tested before the name is added: with a count of 3, the fourth name is refused.
      if (static_cast<int>(names.size()) >= rf.nvars)
        templaterefuse("The " + block + " block names more variables than " +
                       templatekey(table, TplKey::count, file).word + " gives!\n");
      names.push_back(line);
      continue;
    }
    const int k = findrawvar(rf, line);
    if (k < 0) templaterefuse("Variable " + line + " not found!\n");
    // Catches what the key comparison cannot: a variable that an ID line has already marked.
    if (rf.vars[static_cast<size_t>(k)].select != 0) templaterefuse("Variable " + line + twice);
    rf.vars[static_cast<size_t>(k)].select = kSelKeep;
    if (cs.rawkind == kRawSystat) rf.sellist.push_back(k);
  }
  // Drops names left from an earlier reading but keeps the intercept.
  list.resize(1);
  if (ascii) {
    // With a count of 5 and three names, list ends with 6 slots: the intercept, three names and
    // two blanks.
    for (const auto& n : names) list.push_back(makename(n, 8));
    // Names the block leaves out stay blank.
    list.resize(static_cast<size_t>(rf.nvars) + 1, blankname);
    return;
  }
  if (cs.rawkind == kRawSystat) {
    for (int k : rf.sellist) list.push_back(makename(rf.vars[static_cast<size_t>(k)].name, 8));
  } else {
    for (const auto& v : rf.vars)
      if (v.select == kSelKeep) list.push_back(makename(v.name, 8));
  }
}

std::string misplacedmissing(std::span<const TemplateKeyword> table) {
  return std::string(templatekey(table, TplKey::l1missing).word) + "Y must come after " +
         templatekey(table, TplKey::rawdattype).word + " and " + templatekey(table, TplKey::count, 0).word +
         " in an ASCII template!\n";
}

namespace {

// The count, format or file name of a raw file.
void readfilekeyword(const TemplateKeyword& e, const std::string& value, const TemplateReadHooks& hooks,
                     bool* fileseen) {
  MdmCreateSettings& cs = createsettings;
  const int level = e.file;
  if (e.key == TplKey::count) {
    // The count goes to raw[level].nvars and to the program's name list together, so the two agree
    // in size.
    const int n = parsecount(lstrip(value));
    cs.raw[level].nvars = n;
    hooks.allocnames(level, n);
    return;
  }
  if (cs.rawkind <= 0) templaterefuse("Must specify raw data type before input file name!\n");
  if (e.key == TplKey::format) {
    const std::string f = lstrip(value);
    // A formatmax of 0 means no limit, but filenamemax has no such exception: left at 0, it
    // refuses every name that is not empty.
    if (hooks.formatmax > 0 && f.size() > hooks.formatmax)
      templaterefuse("The " + hooks.filelabel(level) + " format is longer than " + std::to_string(hooks.formatmax) +
                     " characters!\n");
    // Only an ASCII format is checked; for other kinds the text is stored as given.
    if (cs.rawkind == kRawAscii && !checkformat(f.c_str())) fatalexit(kExitMessage);
    cs.raw[level].format = f;
    return;
  }
  cs.raw[level].fname = lstrip(value);
  // The length limit applies to the name without its Stat/Transfer type, while fname keeps the
  // type for the opening step that splits it off.
  std::string shown = cs.raw[level].fname;
  if (cs.rawkind == kRawOther) {
    std::string nm, kw;
    if (stsplitname(shown, nm, kw)) shown = nm;
  }
  if (shown.size() > hooks.filenamemax)
    templaterefuse("The " + hooks.filelabel(level) + " file name is longer than " + std::to_string(hooks.filenamemax) +
                   " characters!\n");
  // Saved before the hook runs and put back for ASCII, so the template's count holds whatever the
  // opening does to nvars.
  const int keep = cs.raw[level].nvars;
  hooks.openrawlevel(level);
  // An ASCII file's count comes from its count line, not from the file.
  if (cs.rawkind == kRawAscii) {
    cs.raw[level].nvars = keep;
    // A list already made by the count line is left alone.
    if (hooks.namesempty(level)) hooks.allocnames(level, keep);
  }
  fileseen[level] = true;
}

}  // namespace

void readtemplatelines(TemplateFile& tf, std::span<const TemplateKeyword> table, const TemplateReadHooks& hooks,
                       bool* fileseen) {
  MdmCreateSettings& cs = createsettings;
  // Remembers a Y met before the kind was known. It matters only if the kind turns out to be
  // ASCII, since the other kinds have no codes to read.
  bool missingbeforekind = false;
  std::string line;
  // hooks.next must read from the same tf, because readl1missing takes its code lines from tf
  // directly and the warnings use its line number.
  while (hooks.next(line)) {
    if (line.empty() || line[0] == ' ' || line[0] == '#') continue;
    const TemplateKeyword* e = matchtemplatekey(line, table);
    if (!e) {
      tf.unknownline(line);
      continue;
    }
    // ownkeyword may be left unset; the other hooks are called without a test and must be supplied
    // for the keywords the table holds.
    if (hooks.ownkeyword && hooks.ownkeyword(*e, line)) continue;
    const std::string value = templatekeyvalue(line, *e);
    switch (e->key) {
      case TplKey::growthmodel:
      case TplKey::mdmtype:
      case TplKey::timeofdeletion: readcommonkeyword(*e, line, cs); break;
      case TplKey::l1missing:
        // Codes given before the kind would be passed over unread and their lines taken for
        // keywords.
        if (upperat(value, 0) == 'Y' && cs.rawkind <= 0) missingbeforekind = true;
        // A count of 0 is treated as not given, so an ASCII template with Y is then refused.
        readl1missing(tf, line, cs.raw[0].nvars > 0, cs);
        break;
      case TplKey::rawdattype: {
        const int kind = parserawkind(value);
        if (kind == kRawAscii && missingbeforekind)
          templaterefuse(misplacedmissing(table));
        cs.rawkind = kind;
        break;
      }
      case TplKey::mdmname:
        cs.mdmname = lstrip(value);
        if (cs.mdmname.size() > hooks.filenamemax)
          templaterefuse("The MDM file name is longer than " + std::to_string(hooks.filenamemax) + " characters!\n");
        break;
      case TplKey::count:
      case TplKey::format:
      case TplKey::fname: readfilekeyword(*e, value, hooks, fileseen); break;
      // The hook has to read through the block's end line; lines it left behind would be taken for
      // keywords here.
      case TplKey::begin: hooks.readvarblock(e->file); break;
      default: tf.unknownline(line); break;
    }
  }
}

}  // namespace veq
