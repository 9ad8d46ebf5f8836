#include "common/mdm/mdmtemplate.h"

#include <strings.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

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

void TemplateFile::close() {
  if (fp_) std::fclose(fp_);
  fp_ = nullptr;
}

bool TemplateFile::next(std::string& line) {
  if (!fp_ || !nexttemplateline(fp_, line, linemax_)) return false;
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
  std::printf("%s", msg.c_str());
  std::fflush(stdout);
  fatalexit(kExitMessage);
}

char upperat(const std::string& s, size_t i) {
  return i < s.size() ? static_cast<char>(std::toupper(static_cast<unsigned char>(s[i]))) : '\0';
}

int parsecount(const std::string& v) {
  const char* s = v.c_str();
  char* end = nullptr;
  long n = std::strtol(s, &end, 10);
  while (end && *end == ' ') ++end;
  if (end == s || (end && *end) || n < 0 || n > 1000000) templaterefuse("Invalid number of variables: " + v + "\n");
  return static_cast<int>(n);
}

double parsecode(const std::string& v) {
  const char* s = v.c_str();
  char* end = nullptr;
  double d = std::strtod(s, &end);
  while (end && (*end == ' ' || *end == '\t')) ++end;
  if (end == s || (end && *end)) templaterefuse("Incorrect specification of ASCII missing information!\n");
  return d;
}

namespace {

struct KindKeyword {
  int kind;
  const char* upper;  // as the template is matched
  size_t n;           // characters that must match (STAT is enough for Stata)
  const char* lower;  // as the template is written
};

constexpr KindKeyword kKindKeywords[] = {
    {kRawAscii, "ASCII", 5, "ascii"}, {kRawSystat, "SYSTAT", 6, "systat"}, {kRawSas, "SAS", 3, "sas"},
    {kRawSpss, "SPSS", 4, "spss"},    {kRawStata, "STATA", 4, "stata"},    {kRawOther, "OTHER", 5, "other"},
};

}  // namespace

int parserawkind(const std::string& v) {
  for (const auto& k : kKindKeywords)
    if (haskey(v, k.upper, k.n)) return k.kind;
  templaterefuse("Invalid raw data type.\n");
}

const char* rawkindkeyword(int kind) {
  for (const auto& k : kKindKeywords)
    if (k.kind == kind) return k.lower;
  return "";
}

bool readcommonkeyword(const std::string& line, MdmCreateSettings& cs) {
  if (haskey(line, "GROWTHMODEL:")) {
    const char c = upperat(line, 12);
    if (c == 'Y') cs.mdmtype = 1;
    else if (c == 'N') cs.mdmtype = 0;
  } else if (haskey(line, "MDMTYPE:")) {
    const int t = std::atoi(line.c_str() + 8);
    cs.mdmtype = (t >= 1 && t <= 3) ? t : 0;
  } else if (haskey(line, "TIMEOFDELETION:")) {
    const char c = upperat(line, 15);
    if (c == 'N') cs.deletenow = 1;
    else if (c == 'A') cs.deletenow = 0;
  } else {
    return false;
  }
  return true;
}

void readl1missing(TemplateFile& tf, const std::string& line, bool countgiven, MdmCreateSettings& cs) {
  const char c = upperat(line, 10);
  if (c == 'N') {
    cs.missingflag = 0;
    return;
  }
  if (c != 'Y') return;
  cs.missingflag = 1;
  if (cs.rawkind != kRawAscii) return;
  if (!countgiven) templaterefuse("Must specify raw data type and input file name before variable names!\n");
  const int n1 = cs.raw[kRawLevel1].nvars;
  const char* const bad = "Incorrect specification of ASCII missing information!\n";
  if (upperat(line, 11) != '/') templaterefuse(bad);
  const std::string word = line.substr(12);
  std::string codeline;
  if (haskey(word, "SAME")) {
    if (!tf.next(codeline)) templaterefuse(bad);
    cs.l1misscodes.assign(static_cast<size_t>(n1), parsecode(codeline));
    cs.onemisscode = 1;
  } else if (haskey(word, "DIFFERENT")) {
    cs.l1misscodes.assign(static_cast<size_t>(n1), 0.0);
    for (int k = 0; k < n1; ++k) {
      if (!tf.next(codeline)) templaterefuse(bad);
      cs.l1misscodes[static_cast<size_t>(k)] = parsecode(codeline);
    }
    cs.onemisscode = 0;
  } else {
    templaterefuse(bad);
  }
}

int templatelevel(const std::string& line, const TemplateLevels& levels, LevelKeyword form, size_t* keylen) {
  for (size_t l = 0; l < levels.tags.size(); ++l) {
    const std::string& t = levels.tags[l];
    std::string key;
    switch (form) {
      case LevelKeyword::kCount: key = "NUM" + t + "VAR:"; break;
      case LevelKeyword::kFormat: key = t + "FORMAT:"; break;
      case LevelKeyword::kFileName: key = t + "FNAME:"; break;
      case LevelKeyword::kBegin: key = "*BEGIN " + t + "VARS"; break;
    }
    if (haskey(line, key.c_str())) {
      if (keylen) *keylen = key.size();
      return static_cast<int>(l);
    }
  }
  return -1;
}

std::string templateendline(const TemplateLevels& levels, int level) {
  return "*END " + levels.tags[static_cast<size_t>(level)] + "VARS";
}

RawOpen openrawlevelfile(int level, bool resetstate) {
  MdmCreateSettings& cs = createsettings;
  RawFileState& rf = cs.raw[level];
  if (cs.rawkind == kRawAscii) {
    // A file named twice: the first stream is closed before the second name is tried.
    if (rf.fp) std::fclose(rf.fp);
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
    rf.fname = name;
  }
  checkrawpath(rf.fname);
  DictionaryReader rd = dictionaryreader(cs.rawkind);
  if (!rd) return RawOpen::kNoReader;
  if (!rd(level)) fatalexit(kExitEmptyFile, rf.fname);
  rf.nvars = static_cast<int>(rf.vars.size());
  for (auto& v : rf.vars) v.select = 0;
  return RawOpen::kDictionary;
}

int opentemplaterawlevel(int level) {
  RawFileState& rf = createsettings.raw[level];
  rf.vars.clear();
  rf.idindex = rf.id2index = rf.id3index = -1;
  rf.sellist.clear();
  const RawOpen opened = openrawlevelfile(level, true);
  if (opened == RawOpen::kAscii) return -1;
  if (opened == RawOpen::kNoReader) templaterefuse("Invalid raw data type.\n");
  return rf.nvars;
}

int findrawvar(const RawFileState& rf, const std::string& name) {
  for (size_t i = 0; i < rf.vars.size(); ++i)
    if (!rf.vars[i].name.empty() && strcasecmp(rf.vars[i].name.c_str(), name.c_str()) == 0) return static_cast<int>(i);
  return -1;
}

bool rawvarnumeric(int kind, const RawVar& v) {
  if (kind == kRawSystat) return v.name.find('$') == std::string::npos;
  return v.type == 1;
}

int readtemplateid(const std::string& line, const char* key, RawFileState& rf, int code, bool decides, bool strict) {
  MdmCreateSettings& cs = createsettings;
  const char* const notfirst = "ID specification must immediately follow *begin line!\n";
  // Which block, and what stands where its ID line belongs.
  if (!haskey(line, key))
    templaterefuse(std::string(notfirst) + "In the block of " + rf.fname + " the line after *begin must be " + key +
                   " and the ID variable's name, not \"" + line.substr(0, 80) + "\".\n");
  const int k = findrawvar(rf, lstrip(line.substr(std::strlen(key))));
  if (k < 0) templaterefuse("id variable not found!\n");
  RawVar& v = rf.vars[static_cast<size_t>(k)];
  const int numeric = rawvarnumeric(cs.rawkind, v) ? 1 : 0;
  if (decides) cs.numericids = numeric;
  else if (strict && numeric != cs.numericids) templaterefuse("ID's must be both be character or both numeric!\n");
  // One variable cannot carry two IDs.
  if (strict && v.select != 0)
    templaterefuse(std::string(notfirst) + "In the block of " + rf.fname + " " + v.name + " is already an ID.\n");
  v.select = code;
  return k;
}

void checkidwidths(int nfiles) {
  const MdmCreateSettings& cs = createsettings;
  if (cs.rawkind == kRawAscii || cs.rawkind == kRawSystat) return;
  for (int level = 0; level < nfiles; ++level) {
    const RawFileState& rf = cs.raw[level];
    for (int k : {rf.idindex, rf.id2index, rf.id3index}) {
      if (k < 0 || k >= static_cast<int>(rf.vars.size())) continue;
      const RawVar& v = rf.vars[static_cast<size_t>(k)];
      if (rawvarnumeric(cs.rawkind, v)) continue;
      int width = v.width;
      // A Stata string before format 8 is one wider in the dictionary than its characters.
      if (cs.rawkind == kRawStata && rawreaders.level[level].stata.version < 8) width -= 1;
      if (width > 12) templaterefuse("Your ID variable is longer than 12 characters.\n");
    }
  }
}

std::string blocknamekey(const std::string& name) {
  const VarName13 s = makename(name, 8);
  return std::string(s.c, 12);
}

void writerawkind(FILE* fp, int kind) { std::fprintf(fp, "rawdattype:%s\n", rawkindkeyword(kind)); }

void writel1missing(FILE* fp, const MdmCreateSettings& cs, int onecode, int ncodes) {
  std::fprintf(fp, "l1missing:%s", cs.missingflag ? "y" : "n");
  if (cs.rawkind == kRawAscii && cs.missingflag) {
    if (onecode) {
      std::fprintf(fp, "/SAME\n%lf\n", cs.l1misscodes.empty() ? 0.0 : cs.l1misscodes[0]);
    } else {
      std::fprintf(fp, "/DIFFERENT\n");
      for (int k = 0; k < ncodes; ++k)
        std::fprintf(fp, "%lf\n",
                     static_cast<size_t>(k) < cs.l1misscodes.size() ? cs.l1misscodes[static_cast<size_t>(k)] : 0.0);
    }
  } else {
    std::fprintf(fp, "\n");
  }
}

void writedeletionandname(FILE* fp, const MdmCreateSettings& cs) {
  std::fprintf(fp, "timeofdeletion:%s\n", cs.deletenow ? "now" : "analysis");
  std::fprintf(fp, "mdmname:%s\n", cs.mdmname.c_str());
}

void writetemplateid(FILE* fp, const char* key, const RawFileState& rf, int index) {
  std::string id;
  if (index >= 0 && index < static_cast<int>(rf.vars.size())) id = rf.vars[static_cast<size_t>(index)].name;
  std::vector<char> buf(id.begin(), id.end());
  buf.push_back('\0');
  cutname(buf.data());
  std::fprintf(fp, "%s%s\n", key, buf.data());
}

void writeblocknames(FILE* fp, const MdmCreateSettings& cs, const RawFileState& rf, const std::vector<VarName13>& list,
                     size_t first, bool bysellist) {
  if (cs.rawkind == kRawAscii) {
    for (int k = 0; k < rf.nvars; ++k) {
      const size_t at = static_cast<size_t>(k) + first;
      VarName13 n = at < list.size() ? list[at] : blankname;
      n.c[12] = '\0';
      std::fprintf(fp, "%s\n", n.c);
    }
  } else if (bysellist) {
    for (int k : rf.sellist) std::fprintf(fp, "%s\n", rf.vars[static_cast<size_t>(k)].name.c_str());
  } else {
    for (const auto& v : rf.vars)
      if (v.select == 1) std::fprintf(fp, "%s\n", v.name.c_str());
  }
}

bool nextwholeline(TemplateFile& tf, std::string& line, size_t linemax) {
  if (!tf.next(line)) return false;
  if (line.size() > linemax)
    templaterefuse("Line " + std::to_string(tf.lineno()) + " of " + tf.name() + " is longer than " +
                   std::to_string(linemax) + " characters!\n");
  return true;
}

void readtemplatevars(const std::function<void(std::string&)>& next, const std::string& endline,
                      const std::string& tag, RawFileState& rf, std::vector<VarName13>& list) {
  const MdmCreateSettings& cs = createsettings;
  const bool ascii = cs.rawkind == kRawAscii;
  std::string line;
  std::vector<std::string> names;
  std::vector<std::string> keys;
  const std::string twice = " is named more than once in the " + tag + "VARS block!\n";
  for (;;) {
    next(line);
    if (haskey(line, endline.c_str())) break;
    if (line.empty()) continue;
    if (line.size() > 12) templaterefuse("Variable name " + line + " is too long!\n");
    // Two columns under one name could never be told apart in an analysis.
    const std::string key = blocknamekey(line);
    for (const auto& k : keys)
      if (k == key) templaterefuse("Variable " + line + twice);
    keys.push_back(key);
    if (ascii) {
      if (static_cast<int>(names.size()) >= rf.nvars)
        templaterefuse("The " + tag + "VARS block names more variables than NUM" + tag + "VAR: gives!\n");
      names.push_back(line);
      continue;
    }
    const int k = findrawvar(rf, line);
    if (k < 0) templaterefuse("Variable " + line + " not found!\n");
    if (rf.vars[static_cast<size_t>(k)].select != 0) templaterefuse("Variable " + line + twice);
    rf.vars[static_cast<size_t>(k)].select = kSelKeep;
    if (cs.rawkind == kRawSystat) rf.sellist.push_back(k);
  }
  list.resize(1);
  if (ascii) {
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

void readtemplatelines(TemplateFile& tf, const TemplateLevels& levels, const TemplateReadHooks& hooks, bool* fileseen) {
  MdmCreateSettings& cs = createsettings;
  bool missingbeforekind = false;
  std::string line;
  size_t klen = 0;
  int level = -1;
  while (hooks.next(line)) {
    if (line.empty() || line[0] == ' ' || line[0] == '#') continue;
    if (hooks.commonkeyword(line)) {
    } else if (haskey(line, "L1MISSING:")) {
      // Codes given before the kind would be passed over unread and their lines taken for
      // keywords.
      if (upperat(line, 10) == 'Y' && cs.rawkind <= 0) missingbeforekind = true;
      readl1missing(tf, line, cs.raw[0].nvars > 0, cs);
    } else if (haskey(line, "RAWDATTYPE:")) {
      const int kind = parserawkind(line.substr(11));
      if (kind == kRawAscii && missingbeforekind)
        templaterefuse("L1MISSING:Y must come after RAWDATTYPE: and NUML1VAR: in an ASCII template!\n");
      cs.rawkind = kind;
    } else if (haskey(line, "MDMNAME:")) {
      cs.mdmname = lstrip(line.substr(8));
      if (cs.mdmname.size() > hooks.filenamemax)
        templaterefuse("The MDM file name is longer than " + std::to_string(hooks.filenamemax) + " characters!\n");
    } else if ((level = templatelevel(line, levels, LevelKeyword::kCount, &klen)) >= 0) {
      const int n = parsecount(lstrip(line.substr(klen)));
      cs.raw[level].nvars = n;
      hooks.allocnames(level, n);
    } else if ((level = templatelevel(line, levels, LevelKeyword::kFormat, &klen)) >= 0) {
      if (cs.rawkind <= 0) templaterefuse("Must specify raw data type before input file name!\n");
      const std::string f = lstrip(line.substr(klen));
      if (hooks.formatmax > 0 && f.size() > hooks.formatmax)
        templaterefuse("The " + hooks.filelabel(level) + " format is longer than " + std::to_string(hooks.formatmax) +
                       " characters!\n");
      if (cs.rawkind == kRawAscii && !checkformat(f.c_str())) fatalexit(kExitMessage);
      cs.raw[level].format = f;
    } else if ((level = templatelevel(line, levels, LevelKeyword::kFileName, &klen)) >= 0) {
      if (cs.rawkind <= 0) templaterefuse("Must specify raw data type before input file name!\n");
      cs.raw[level].fname = lstrip(line.substr(klen));
      std::string shown = cs.raw[level].fname;
      if (cs.rawkind == kRawOther) {
        std::string nm, kw;
        if (stsplitname(shown, nm, kw)) shown = nm;
      }
      if (shown.size() > hooks.filenamemax)
        templaterefuse("The " + hooks.filelabel(level) + " file name is longer than " +
                       std::to_string(hooks.filenamemax) + " characters!\n");
      const int keep = cs.raw[level].nvars;
      hooks.openrawlevel(level);
      // An ASCII file's count comes from its count line, not from the file.
      if (cs.rawkind == kRawAscii) {
        cs.raw[level].nvars = keep;
        if (hooks.namesempty(level)) hooks.allocnames(level, keep);
      }
      fileseen[level] = true;
    } else if ((level = templatelevel(line, levels, LevelKeyword::kBegin, nullptr)) >= 0) {
      hooks.readvarblock(level);
    } else {
      tf.unknownline(line);
    }
  }
}

}  // namespace veq
