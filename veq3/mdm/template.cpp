#include "veq3/mdm/template.h"

#include <strings.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/run/fatal.h"
#include "common/io/names.h"
#include "common/io/outfiles.h"
#include "common/rawdata/asciiformat.h"
#include "common/rawdata/rawfile.h"
#include "common/rawdata/rawkinds.h"
#include "common/rawdata/rawreaders.h"
#include "common/rawdata/stattransfer.h"
#include "common/run/scratch.h"
#include "common/rawdata/templatelines.h"
#include "veq3/model/runstate.h"

namespace veq3 {

using namespace veq;

namespace {

const char* const kHeader = "#VEQ3 MDM CREATION TEMPLATE";
const char* const kTemplateOut = "creatmdm.mdmt";
constexpr size_t kTemplateLineMax = 16383;
constexpr size_t kFormatMax = 1023;
constexpr size_t kFileNameMax = 259;

[[noreturn]] void refuse(const std::string& msg) {
  std::printf("%s", msg.c_str());
  std::fflush(stdout);
  fatalexit(kExitMessage);
}

using veq::haskey;
using veq::lstrip;

char upperat(const std::string& s, size_t i) {
  return i < s.size() ? static_cast<char>(std::toupper(static_cast<unsigned char>(s[i]))) : '\0';
}

// The next line with its line end and trailing blanks removed; false at the end of the file.
// Lines of the template read so far (the one last read is named in a warning).
int templatelineno = 0;
bool nextline(FILE* fp, std::string& line) {
  if (!veq::nexttemplateline(fp, line, kTemplateLineMax)) return false;
  ++templatelineno;
  return true;
}

int levelof(char c) { return c == '1' ? 0 : c == '2' ? 1 : 2; }

// The level's name list: n + 1 slots, the intercept name in slot 0.
void allocnames(int level, int n) {
  static const char* const icpt[3] = {"INTRCPT1", "INTRCPT2", "INTRCPT3"};
  mdm.names[level].assign(static_cast<size_t>(n) + 1, blankname);
  mdm.names[level][0] = makename(icpt[level], 8);
}

int parsecount(const std::string& v) {
  const char* s = v.c_str();
  char* end = nullptr;
  long n = std::strtol(s, &end, 10);
  while (end && *end == ' ') ++end;
  if (end == s || (end && *end) || n < 0 || n > 1000000) refuse("Invalid number of variables: " + v + "\n");
  return static_cast<int>(n);
}

double parsecode(const std::string& v) {
  const char* s = v.c_str();
  char* end = nullptr;
  double d = std::strtod(s, &end);
  while (end && (*end == ' ' || *end == '\t')) ++end;
  if (end == s || (end && *end)) refuse("Incorrect specification of ASCII missing information!\n");
  return d;
}

// Index of a dictionary variable by name (any case), or -1.
int findvar(const RawFileState& rf, const std::string& name) {
  for (size_t i = 0; i < rf.vars.size(); ++i)
    if (!rf.vars[i].name.empty() && strcasecmp(rf.vars[i].name.c_str(), name.c_str()) == 0) return static_cast<int>(i);
  return -1;
}

bool isnumericvar(const RawFileState& rf, int k) {
  const RawVar& v = rf.vars[static_cast<size_t>(k)];
  if (createsettings.rawkind == kRawSystat) return v.name.find('$') == std::string::npos;
  return v.type == 1;
}

// The ID line of a variable block: its variable gets the selection code of the ID field.
void readidline(const std::string& line, const char* key, int level, int code, int field) {
  MdmCreateSettings& cs = createsettings;
  RawFileState& rf = cs.raw[level];
  if (!haskey(line, key)) refuse("ID specification must immediately follow *begin line!\n");
  const std::string name = lstrip(line.substr(std::strlen(key)));
  const int k = findvar(rf, name);
  if (k < 0) refuse("id variable not found!\n");
  const int numeric = isnumericvar(rf, k) ? 1 : 0;
  // The first ID of the level-1 block decides the kind of every ID of the build.
  if (level == 0 && field == 0) cs.numericids = numeric;
  else if (numeric != cs.numericids) refuse("ID's must be both be character or both numeric!\n");
  // One variable cannot be both IDs.
  if (rf.vars[static_cast<size_t>(k)].select != 0) refuse("ID specification must immediately follow *begin line!\n");
  rf.vars[static_cast<size_t>(k)].select = code;
  if (field == 0) rf.idindex = k;
  else rf.id2index = k;
}

void readvarblock(FILE* fp, int level, const bool (&fileseen)[3]) {
  MdmCreateSettings& cs = createsettings;
  RawFileState& rf = cs.raw[level];
  const std::string endline = "*END L" + std::to_string(level + 1) + "VARS";
  if (cs.rawkind <= 0 || !fileseen[level])
    refuse("Must specify raw data type and input file name before variable names!\n");
  const bool ascii = cs.rawkind == kRawAscii;
  std::string line;
  auto next = [&]() {
    if (!nextline(fp, line)) refuse("Did not find " + endline + "!\n");
  };
  if (ascii) {
    cs.numericids = 0;
  } else {
    next();
    readidline(line, "level3id:", level, kSelId, 0);
    if (level < 2) {
      next();
      readidline(line, "level2id:", level, -2, 1);
    }
  }
  std::vector<std::string> names;
  std::vector<std::string> keys;
  for (;;) {
    next();
    if (haskey(line, endline.c_str())) break;
    if (line.empty()) continue;
    if (line.size() > 12) refuse("Variable name " + line + " is too long!\n");
    // Two columns under one name could never be told apart in an analysis.
    VarName13 slot = makename(line, 8);
    const std::string key(slot.c, 12);
    for (const auto& k : keys)
      if (strcasecmp(k.c_str(), key.c_str()) == 0)
        refuse("Variable " + line + " is named more than once in the L" + std::to_string(level + 1) + "VARS block!\n");
    keys.push_back(key);
    if (ascii) {
      if (static_cast<int>(names.size()) >= rf.nvars)
        refuse("The L" + std::to_string(level + 1) + "VARS block names more variables than NUML" +
               std::to_string(level + 1) + "VAR: gives!\n");
      names.push_back(line);
      continue;
    }
    const int k = findvar(rf, line);
    if (k < 0) refuse("Variable " + line + " not found!\n");
    if (rf.vars[static_cast<size_t>(k)].select != 0)
      refuse("Variable " + line + " is named more than once in the L" + std::to_string(level + 1) + "VARS block!\n");
    rf.vars[static_cast<size_t>(k)].select = kSelKeep;
    if (cs.rawkind == kRawSystat) rf.sellist.push_back(k);
  }
  auto& list = mdm.names[level];
  if (list.empty()) allocnames(level, 0);
  list.resize(1);
  if (ascii) {
    for (const auto& n : names) list.push_back(makename(n, 8));
    // Names the block leaves out stay blank.
    list.resize(static_cast<size_t>(rf.nvars) + 1, blankname);
    return;
  }
  // The names follow the order in which the reader delivers the values: the order of choice
  // for SYSTAT, the dictionary order for every other kind.
  if (cs.rawkind == kRawSystat) {
    for (int k : rf.sellist) list.push_back(makename(rf.vars[static_cast<size_t>(k)].name, 8));
  } else {
    for (const auto& v : rf.vars)
      if (v.select == kSelKeep) list.push_back(makename(v.name, 8));
  }
}

}  // namespace

void openrawlevel(int level) {
  MdmCreateSettings& cs = createsettings;
  RawFileState& rf = cs.raw[level];
  rf.vars.clear();
  rf.idindex = -1;
  rf.id2index = -1;
  rf.sellist.clear();
  if (cs.rawkind == kRawAscii) {
    if (rf.fp) std::fclose(rf.fp);
    rf.fp = nullptr;
    rf.kindstate.reset();
    veq::checkrawpath(rf.fname);
    rf.fp = openfile(rf.fname, "r");
    return;
  }
  if (cs.rawkind == kRawOther) {
    std::string name, keyword;
    if (!stsplitname(rf.fname, name, keyword)) refuse("\nMust specify Stat/Transfer file type!\n");
    cs.stkeyword = keyword;
    rf.fname = name;
  }
  veq::checkrawpath(rf.fname);
  DictionaryReader rd = dictionaryreader(cs.rawkind);
  if (!rd) refuse("Invalid raw data type.\n");
  if (!rd(level)) fatalexit(kExitEmptyFile, rf.fname);
  rf.nvars = static_cast<int>(rf.vars.size());
  for (auto& v : rf.vars) v.select = 0;
  allocnames(level, rf.nvars);
}

void readmdmtemplate(const std::string& name) {
  registerrawreaders();
  // 1. Reset.
  resetrawreaders();
  resetcreatesettings();
  MdmCreateSettings& cs = createsettings;
  cs.rawkind = -1;
  for (auto& l : mdm.names) l.clear();
  cs.templatename = name;
  bool fileseen[3] = {false, false, false};
  bool missingbeforekind = false;

  // 2. Header; the template is closed however the reading ends.
  struct Closer {
    FILE* fp;
    ~Closer() {
      if (fp) std::fclose(fp);
    }
  } tf{openfile(name, "r")};
  FILE* fp = tf.fp;
  std::string line;
  templatelineno = 0;
  if (!nextline(fp, line) || !haskey(line, kHeader)) {
    std::printf("%s does not seem to be a %s mdm template file!\n", name.c_str(), "VEQ3");
    fatalexit(kExitMessage);
  }

  // 3. Keyword lines.
  while (nextline(fp, line)) {
    if (line.empty() || line[0] == ' ' || line[0] == '#') continue;
    if (haskey(line, "GROWTHMODEL:")) {
      const char c = upperat(line, 12);
      if (c == 'Y') cs.mdmtype = 1;
      else if (c == 'N') cs.mdmtype = 0;
    } else if (haskey(line, "MDMTYPE:")) {
      const int t = std::atoi(line.c_str() + 8);
      cs.mdmtype = (t >= 1 && t <= 3) ? t : 0;
    } else if (haskey(line, "L1MISSING:")) {
      const char c = upperat(line, 10);
      if (c == 'N') {
        cs.missingflag = 0;
      } else if (c == 'Y') {
        cs.missingflag = 1;
        // Codes given before the kind would be passed over unread and their lines taken for
        // keywords.
        if (cs.rawkind <= 0) missingbeforekind = true;
        if (cs.rawkind == kRawAscii) {
          if (cs.raw[0].nvars <= 0) refuse("Must specify raw data type and input file name before variable names!\n");
          const int n1 = cs.raw[0].nvars;
          if (upperat(line, 11) != '/') refuse("Incorrect specification of ASCII missing information!\n");
          const std::string word = line.substr(12);
          std::string codeline;
          if (haskey(word, "SAME")) {
            if (!nextline(fp, codeline)) refuse("Incorrect specification of ASCII missing information!\n");
            cs.l1misscodes.assign(static_cast<size_t>(n1), parsecode(lstrip(codeline)));
            cs.onemisscode = 1;
          } else if (haskey(word, "DIFFERENT")) {
            cs.l1misscodes.assign(static_cast<size_t>(n1), 0.0);
            for (int k = 0; k < n1; ++k) {
              if (!nextline(fp, codeline)) refuse("Incorrect specification of ASCII missing information!\n");
              cs.l1misscodes[static_cast<size_t>(k)] = parsecode(lstrip(codeline));
            }
            cs.onemisscode = 0;
          } else {
            refuse("Incorrect specification of ASCII missing information!\n");
          }
        }
      }
    } else if (haskey(line, "TIMEOFDELETION:")) {
      const char c = upperat(line, 15);
      if (c == 'N') cs.deletenow = 1;
      else if (c == 'A') cs.deletenow = 0;
    } else if (haskey(line, "RAWDATTYPE:")) {
      const std::string v = line.substr(11);
      int kind = 0;
      if (haskey(v, "ASCII", 5)) kind = kRawAscii;
      else if (haskey(v, "SYSTAT", 6)) kind = kRawSystat;
      else if (haskey(v, "SAS", 3)) kind = kRawSas;
      else if (haskey(v, "SPSS", 4)) kind = kRawSpss;
      else if (haskey(v, "STATA", 4)) kind = kRawStata;
      else if (haskey(v, "OTHER", 5)) kind = kRawOther;
      if (kind == 0) refuse("Invalid raw data type.\n");
      if (kind == kRawAscii && missingbeforekind)
        refuse("L1MISSING:Y must come after RAWDATTYPE: and NUML1VAR: in an ASCII template!\n");
      cs.rawkind = kind;
    } else if (haskey(line, "MDMNAME:")) {
      cs.mdmname = lstrip(line.substr(8));
      if (cs.mdmname.size() > kFileNameMax)
        refuse("The MDM file name is longer than " + std::to_string(kFileNameMax) + " characters!\n");
    } else if (haskey(line, "NUML1VAR:") || haskey(line, "NUML2VAR:") || haskey(line, "NUML3VAR:")) {
      const int level = levelof(line[4]);
      const int n = parsecount(lstrip(line.substr(9)));
      cs.raw[level].nvars = n;
      allocnames(level, n);
    } else if (haskey(line, "L1FORMAT:") || haskey(line, "L2FORMAT:") || haskey(line, "L3FORMAT:")) {
      if (cs.rawkind <= 0) refuse("Must specify raw data type before input file name!\n");
      const int level = levelof(line[1]);
      const std::string f = lstrip(line.substr(9));
      if (f.size() > kFormatMax)
        refuse("The level-" + std::to_string(level + 1) + " format is longer than " + std::to_string(kFormatMax) +
               " characters!\n");
      if (cs.rawkind == kRawAscii && !checkformat(f.c_str())) fatalexit(kExitMessage);
      cs.raw[level].format = f;
    } else if (haskey(line, "L1FNAME:") || haskey(line, "L2FNAME:") || haskey(line, "L3FNAME:")) {
      if (cs.rawkind <= 0) refuse("Must specify raw data type before input file name!\n");
      const int level = levelof(line[1]);
      cs.raw[level].fname = lstrip(line.substr(8));
      std::string shown = cs.raw[level].fname;
      if (cs.rawkind == kRawOther) {
        std::string nm, kw;
        if (stsplitname(shown, nm, kw)) shown = nm;
      }
      if (shown.size() > kFileNameMax)
        refuse("The level-" + std::to_string(level + 1) + " file name is longer than " +
               std::to_string(kFileNameMax) + " characters!\n");
      const int keep = cs.raw[level].nvars;
      openrawlevel(level);
      // An ASCII file's count comes from NUMLnVAR:, not from the file.
      if (cs.rawkind == kRawAscii) {
        cs.raw[level].nvars = keep;
        if (mdm.names[level].empty()) allocnames(level, keep);
      }
      fileseen[level] = true;
    } else if (haskey(line, "*BEGIN L1VARS") || haskey(line, "*BEGIN L2VARS") || haskey(line, "*BEGIN L3VARS")) {
      readvarblock(fp, levelof(line[8]), fileseen);
    } else {
      veq::unknowntemplateline(name, templatelineno, line);
    }
  }
  tf.fp = nullptr;
  std::fclose(fp);
  if (cs.rawkind == kRawAscii)
    for (int level = 0; level < 3; ++level)
      if (!cs.raw[level].format.empty()) veq::checkformatcount(cs.raw[level].format, level + 1, cs.raw[level].nvars);
  runfiles.mdmname = cs.mdmname;
  // 4. The template that repeats this build.
  writemdmtemplate(cs.stkeyword, cs.onemisscode);
}

void writemdmtemplate(const std::string& stkeyword, int samemissing) {
  const MdmCreateSettings& cs = createsettings;
  FILE* fp = openoutput(kTemplateOut, "w");
  const bool ascii = cs.rawkind == kRawAscii;
  std::fprintf(fp, "%s\n", kHeader);
  std::fprintf(fp, "mdmtype:%d\n", cs.mdmtype);
  const char* kind = "";
  switch (cs.rawkind) {
    case kRawAscii: kind = "ascii"; break;
    case kRawSystat: kind = "systat"; break;
    case kRawSas: kind = "sas"; break;
    case kRawSpss: kind = "spss"; break;
    case kRawStata: kind = "stata"; break;
    case kRawOther: kind = "other"; break;
    default: break;
  }
  std::fprintf(fp, "rawdattype:%s\n", kind);
  if (ascii) {
    for (int l = 0; l < 3; ++l) std::fprintf(fp, "l%dfname:%s\n", l + 1, cs.raw[l].fname.c_str());
    for (int l = 0; l < 3; ++l) std::fprintf(fp, "numl%dvar:%ld\n", l + 1, static_cast<long>(cs.raw[l].nvars));
    for (int l = 0; l < 3; ++l) std::fprintf(fp, "l%dformat:%s\n", l + 1, cs.raw[l].format.c_str());
  } else if (cs.rawkind == kRawOther) {
    for (int l = 0; l < 3; ++l) std::fprintf(fp, "l%dfname:%s /%s\n", l + 1, cs.raw[l].fname.c_str(), stkeyword.c_str());
  } else {
    for (int l = 0; l < 3; ++l) std::fprintf(fp, "l%dfname:%s\n", l + 1, cs.raw[l].fname.c_str());
  }
  std::fprintf(fp, "l1missing:%s", cs.missingflag ? "y" : "n");
  if (ascii && cs.missingflag) {
    if (samemissing) {
      std::fprintf(fp, "/SAME\n%lf\n", cs.l1misscodes.empty() ? 0.0 : cs.l1misscodes[0]);
    } else {
      std::fprintf(fp, "/DIFFERENT\n");
      for (int k = 0; k < cs.raw[0].nvars; ++k)
        std::fprintf(fp, "%lf\n", static_cast<size_t>(k) < cs.l1misscodes.size() ? cs.l1misscodes[static_cast<size_t>(k)] : 0.0);
    }
  } else {
    std::fprintf(fp, "\n");
  }
  std::fprintf(fp, "timeofdeletion:%s\n", cs.deletenow ? "now" : "analysis");
  std::fprintf(fp, "mdmname:%s\n", cs.mdmname.c_str());
  auto idname = [&](const RawFileState& rf, int index) {
    std::string id = index >= 0 && index < static_cast<int>(rf.vars.size()) ? rf.vars[static_cast<size_t>(index)].name : "";
    std::vector<char> buf(id.begin(), id.end());
    buf.push_back('\0');
    cutname(buf.data());
    return std::string(buf.data());
  };
  for (int l = 0; l < 3; ++l) {
    const RawFileState& rf = cs.raw[l];
    std::fprintf(fp, "*begin l%dvars\n", l + 1);
    if (!ascii) {
      std::fprintf(fp, "level3id:%s\n", idname(rf, rf.idindex).c_str());
      if (l < 2) std::fprintf(fp, "level2id:%s\n", idname(rf, rf.id2index).c_str());
    }
    if (ascii) {
      const auto& list = mdm.names[l];
      for (int k = 1; k <= rf.nvars; ++k) {
        VarName13 n = static_cast<size_t>(k) < list.size() ? list[static_cast<size_t>(k)] : blankname;
        n.c[12] = '\0';
        std::fprintf(fp, "%s\n", n.c);
      }
    } else if (cs.rawkind == kRawSystat) {
      for (int k : rf.sellist) std::fprintf(fp, "%s\n", rf.vars[static_cast<size_t>(k)].name.c_str());
    } else {
      for (const auto& v : rf.vars)
        if (v.select == kSelKeep) std::fprintf(fp, "%s\n", v.name.c_str());
    }
    std::fprintf(fp, "*end l%dvars\n", l + 1);
  }
  closeoutput(fp);
}

}  // namespace veq3
