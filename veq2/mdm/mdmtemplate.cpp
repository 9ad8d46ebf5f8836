#include "veq2/mdm/mdmtemplate.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/run/fatal.h"
#include "common/io/outfiles.h"
#include "common/io/names.h"
#include "common/rawdata/asciiformat.h"
#include "common/rawdata/rawfile.h"
#include "common/rawdata/stattransfer.h"
#include "common/run/scratch.h"
#include "common/rawdata/templatelines.h"
#include "veq2/model/modelspec.h"
#include "veq2/model/runstate.h"
#include "veq2/model/exitcodes.h"
#include "veq2/model/mdmstate.h"

namespace veq2 {

using namespace veq;

namespace {

const char* const kHeader = "#VEQ2 MDM CREATION TEMPLATE";
const char* const kTemplateOut = "creatmdm.mdmt";
// Format statements are kept in buffers of this many bytes, the terminating zero included.
constexpr size_t kFormatMax = 1024;
// Lines of a template longer than this are cut.
constexpr size_t kTemplateLineMax = 16384;

[[noreturn]] void refuse(const std::string& msg) {
  std::printf("%s", msg.c_str());
  fatalexit(kExitMessage);
}

using veq::haskey;
using veq::lstrip;

std::string upper(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The next line of the template with its line end and trailing blanks cut; false at the end.
// Lines of the template read so far (the one last read is named in a warning).
int templatelineno = 0;
bool nextline(FILE* fp, std::string& line) {
  if (!veq::nexttemplateline(fp, line, kTemplateLineMax)) return false;
  ++templatelineno;
  return true;
}

int levelof(char c) { return c == '1' ? kRawLevel1 : c == '2' ? kRawLevel2 : kRawSpatial; }

// The name lists of a level: n+1 slots with the intercept in slot 0 (levels 1 and 2), or n
// slots for the spatial variables.
void allocnames(int level, int n) {
  VarName13 icpt = blankname;
  if (level == kRawLevel1) {
    std::memcpy(icpt.c, "INTRCPT1", 8);
    varnames.l1names.assign(static_cast<size_t>(n) + 1, blankname);
    varnames.l1names[0] = icpt;
  } else if (level == kRawLevel2) {
    std::memcpy(icpt.c, "INTRCPT2", 8);
    varnames.l2names.assign(static_cast<size_t>(n) + 1, blankname);
    varnames.l2names[0] = icpt;
  } else {
    varnames.spatnames.assign(static_cast<size_t>(n), blankname);
  }
}

std::vector<VarName13>& nameslist(int level) {
  return level == kRawLevel1 ? varnames.l1names : level == kRawLevel2 ? varnames.l2names : varnames.spatnames;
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

// Opens the raw file of a level as its kind requires.
void openrawfile(int level) {
  MdmCreateSettings& cs = createsettings;
  RawFileState& rf = cs.raw[level];
  if (cs.rawkind == kRawAscii) {
    // A file named twice: the first stream is closed before the second name is tried.
    if (rf.fp) std::fclose(rf.fp);
    rf.fp = nullptr;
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
  if (!rd) {
    const char* kind = cs.rawkind == kRawSystat ? "SYSTAT"
                       : cs.rawkind == kRawSas  ? "SAS transport"
                       : cs.rawkind == kRawSpss ? "SPSS"
                       : cs.rawkind == kRawStata ? "Stata"
                                                 : "Stat/Transfer";
    notbuilt((std::string("Reading ") + kind + " files named in templates").c_str());
  }
  if (!rd(level)) fatalexit(kExitEmptyFile, rf.fname);
  rf.nvars = static_cast<int>(rf.vars.size());
  for (auto& v : rf.vars) v.select = 0;
  rf.idindex = -1;
  rf.sellist.clear();
  allocnames(level, rf.nvars);
}

// Index of a dictionary variable by name (any case), or -1.
int findrawvar(const RawFileState& rf, const std::string& name) {
  for (size_t i = 0; i < rf.vars.size(); ++i)
    if (strcasecmp(rf.vars[i].name.c_str(), name.c_str()) == 0) return static_cast<int>(i);
  return -1;
}

void readvarblock(FILE* fp, int level, bool (&fileseen)[3]) {
  MdmCreateSettings& cs = createsettings;
  RawFileState& rf = cs.raw[level];
  const char* endmarker = level == kRawLevel1 ? "*END L1VARS" : level == kRawLevel2 ? "*END L2VARS" : "*END SPATCORRVARS";
  const char* blockname = level == kRawLevel1 ? "L1VARS" : level == kRawLevel2 ? "L2VARS" : "SPATCORRVARS";
  // A known-variance build reads its level-2 values from the one level-1 file.
  const bool filegiven = fileseen[level] || (cs.vknownmdm && level == kRawLevel2);
  if (cs.rawkind == 0 || !filegiven)
    refuse("Must specify raw data type and input file name before variable names!\n");
  const bool ascii = cs.rawkind == kRawAscii;
  std::string line;
  std::vector<std::string> names;
  bool first = true;
  for (;;) {
    if (!nextline(fp, line)) refuse(std::string("Did not find ") + endmarker + "!\n");
    if (haskey(line, endmarker)) break;
    if (!ascii && first) {
      first = false;
      if (!haskey(line, "level2id:")) refuse("ID specification must immediately follow *begin line!\n");
      std::string idname = lstrip(line.substr(9));
      int k = findrawvar(rf, idname);
      if (k < 0) refuse("id variable not found!\n");
      rf.idindex = k;
      rf.vars[static_cast<size_t>(k)].select = -1;
      const RawVar& v = rf.vars[static_cast<size_t>(k)];
      if (cs.rawkind == kRawSystat) cs.numericids = v.name.find('$') == std::string::npos ? 1 : 0;
      else cs.numericids = v.type == 1 ? 1 : 0;
      continue;
    }
    if (line.empty()) continue;
    if (line.size() > 12) refuse("Variable name " + line + " is too long!\n");
    // Each chosen variable is looked up as its line is read.
    if (!ascii && findrawvar(rf, line) < 0) refuse("Variable " + line + " not found!\n");
    names.push_back(line);
  }
  // A name given twice would make two columns indistinguishable in every later analysis.
  std::vector<std::string> norm;
  for (const auto& n : names) {
    VarName13 s = makename(n, 8);
    std::string key = upper(std::string(s.c, 12));
    if (std::find(norm.begin(), norm.end(), key) != norm.end())
      refuse("Variable " + lstrip(n) + " is named more than once in the " + blockname + " block!\n");
    norm.push_back(key);
  }
  if (ascii) {
    cs.numericids = 0;
    if (static_cast<int>(names.size()) != rf.nvars)
      refuse("The " + std::string(blockname) + " block names " + std::to_string(names.size()) +
             " variables, but the file has " + std::to_string(rf.nvars) + " values per case!\n");
    auto& list = nameslist(level);
    const size_t off = level == kRawSpatial ? 0 : 1;
    list.resize(names.size() + off, blankname);
    for (size_t i = 0; i < names.size(); ++i) list[i + off] = makename(names[i], 8);
    return;
  }
  for (const auto& n : names) rf.vars[static_cast<size_t>(findrawvar(rf, n))].select = 1;
  // The chosen variables enter the MDM file in the order of the raw file, whatever the order
  // of the template's lines, so that names and columns stay together.
  auto& list = nameslist(level);
  const size_t off = level == kRawSpatial ? 0 : 1;
  list.assign(off, list.empty() ? blankname : list[0]);
  rf.sellist.clear();
  for (size_t i = 0; i < rf.vars.size(); ++i) {
    if (rf.vars[i].select != 1) continue;
    rf.sellist.push_back(static_cast<int>(i));
    list.push_back(makename(rf.vars[i].name, 8));
  }
}

}  // namespace

void readmdmtemplate(const std::string& name) {
  // 1. Reset.
  resetcreatesettings();
  MdmCreateSettings& cs = createsettings;
  flags.vknownmdm = 0;
  cs.templatename = name;
  bool fileseen[3] = {false, false, false};

  // 2. Header. The template is closed however the reading ends.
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
    std::printf("%s does not seem to be a %s mdm template file!\n", name.c_str(), "VEQ2");
    fatalexit(kExitMessage);
  }

  // 3. Keyword lines.
  while (nextline(fp, line)) {
    if (line.empty() || line[0] == ' ' || line[0] == '#') continue;
    if (haskey(line, "VKNOWN:")) {
      char c = static_cast<char>(std::toupper(static_cast<unsigned char>(line.size() > 7 ? line[7] : ' ')));
      if (c == 'Y') cs.vknownmdm = 1;
      else if (c == 'N') cs.vknownmdm = 0;
    } else if (haskey(line, "GROWTHMODEL:")) {
      char c = static_cast<char>(std::toupper(static_cast<unsigned char>(line.size() > 12 ? line[12] : ' ')));
      if (c == 'Y') cs.mdmtype = 1;
      else if (c == 'N') cs.mdmtype = 0;
    } else if (haskey(line, "MDMTYPE:")) {
      int t = std::atoi(line.c_str() + 8);
      cs.mdmtype = (t >= 1 && t <= 3) ? t : 0;
    } else if (haskey(line, "L1MISSING:")) {
      std::string v = upper(line.substr(10));
      if (!v.empty() && v[0] == 'N') {
        cs.missingflag = 0;
      } else if (!v.empty() && v[0] == 'Y') {
        cs.missingflag = 1;
        if (cs.rawkind == kRawAscii) {
          if (cs.raw[kRawLevel1].nvars <= 0 && varnames.l1names.empty())
            refuse("Must specify raw data type and input file name before variable names!\n");
          const int n1 = cs.raw[kRawLevel1].nvars;
          if (v.size() < 2 || v[1] != '/') refuse("Incorrect specification of ASCII missing information!\n");
          std::string word = v.substr(2);
          std::string codeline;
          if (word.compare(0, 4, "SAME") == 0) {
            if (!nextline(fp, codeline)) refuse("Incorrect specification of ASCII missing information!\n");
            cs.l1misscodes.assign(static_cast<size_t>(n1), parsecode(codeline));
            cs.onemisscode = 1;
          } else if (word.compare(0, 9, "DIFFERENT") == 0) {
            cs.l1misscodes.assign(static_cast<size_t>(n1), 0.0);
            for (int k = 0; k < n1; ++k) {
              if (!nextline(fp, codeline)) refuse("Incorrect specification of ASCII missing information!\n");
              cs.l1misscodes[static_cast<size_t>(k)] = parsecode(codeline);
            }
            cs.onemisscode = 0;
          } else {
            refuse("Incorrect specification of ASCII missing information!\n");
          }
        }
      }
    } else if (haskey(line, "TIMEOFDELETION:")) {
      char c = static_cast<char>(std::toupper(static_cast<unsigned char>(line.size() > 15 ? line[15] : ' ')));
      if (c == 'N') cs.deletenow = 1;
      else if (c == 'A') cs.deletenow = 0;
    } else if (haskey(line, "RAWDATTYPE:")) {
      // Only names, formats and file names lose leading blanks; the kind follows the colon.
      std::string v = line.substr(11);
      int kind = 0;
      if (haskey(v, "ASCII")) kind = kRawAscii;
      if (haskey(v, "SYSTAT")) kind = kRawSystat;
      if (haskey(v, "SAS")) kind = kRawSas;
      if (haskey(v, "SPSS")) kind = kRawSpss;
      if (haskey(v, "STATA", 4)) kind = kRawStata;
      if (haskey(v, "OTHER")) kind = kRawOther;
      if (kind == 0) refuse("Invalid raw data type.\n");
      cs.rawkind = kind;
    } else if (haskey(line, "MDMNAME:")) {
      cs.mdmname = lstrip(line.substr(8));
    } else if (haskey(line, "NUML1VAR:") || haskey(line, "NUML2VAR:") || haskey(line, "NUMSPATCORRVAR:")) {
      const int level = levelof(line[4]);
      const size_t klen = level == kRawSpatial ? 15 : 9;
      const int n = parsecount(lstrip(line.substr(klen)));
      cs.raw[level].nvars = n;
      allocnames(level, n);
    } else if (haskey(line, "L1FORMAT:") || haskey(line, "L2FORMAT:") || haskey(line, "SPATCORRFORMAT:")) {
      if (cs.rawkind == 0) refuse("Must specify raw data type before input file name!\n");
      const int level = levelof(line[1]);
      const size_t klen = level == kRawSpatial ? 15 : 9;
      std::string f = lstrip(line.substr(klen));
      if (f.size() >= kFormatMax) refuse("The format statement is longer than " + std::to_string(kFormatMax - 1) + " characters!\n");
      if (cs.rawkind == kRawAscii && !checkformat(f.c_str())) fatalexit(kExitMessage);
      cs.raw[level].format = f;
    } else if (haskey(line, "L1FNAME:") || haskey(line, "L2FNAME:") || haskey(line, "SPATCORRFNAME:")) {
      if (cs.rawkind == 0) refuse("Must specify raw data type before input file name!\n");
      const int level = levelof(line[1]);
      const size_t klen = level == kRawSpatial ? 14 : 8;
      cs.raw[level].fname = lstrip(line.substr(klen));
      if (level == kRawSpatial) cs.spatialflag = 1;
      openrawfile(level);
      fileseen[level] = true;
    } else if (haskey(line, "*BEGIN L1VARS", 13) || haskey(line, "*BEGIN L2VARS", 13) ||
               haskey(line, "*BEGIN SPATCORRVARS", 19)) {
      readvarblock(fp, levelof(line.size() > 8 ? line[8] : 'S'), fileseen);
    } else {
      veq::unknowntemplateline(name, templatelineno, line);
    }
  }
  tf.fp = nullptr;
  std::fclose(fp);
  // A known-variance build reads its one file differently (its format also holds the level-2 values).
  if (cs.rawkind == kRawAscii && !cs.vknownmdm)
    for (int level : {kRawLevel1, kRawLevel2})
      if (!cs.raw[level].format.empty()) veq::checkformatcount(cs.raw[level].format, level + 1, cs.raw[level].nvars);
  flags.vknownmdm = cs.vknownmdm;
  mdmflags.vknownmdm = cs.vknownmdm;
  runfiles.mdmname = cs.mdmname;

  // 6. The template that repeats this build.
  writemdmtemplate(cs.stkeyword, cs.onemisscode);
}

void writemdmtemplate(const std::string& stkeyword, int onecode) {
  const MdmCreateSettings& cs = createsettings;
  FILE* fp = openoutput(kTemplateOut, "w");
  const bool ascii = cs.rawkind == kRawAscii;
  std::fprintf(fp, "%s\n", kHeader);
  std::fprintf(fp, "vknown:%s\n", cs.vknownmdm ? "y" : "n");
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
  const auto& r1 = cs.raw[kRawLevel1];
  const auto& r2 = cs.raw[kRawLevel2];
  const auto& rs = cs.raw[kRawSpatial];
  if (ascii) {
    // A known-variance build has one raw file, which holds the level-2 values too.
    std::fprintf(fp, "l1fname:%s\n", r1.fname.c_str());
    if (!cs.vknownmdm) std::fprintf(fp, "l2fname:%s\n", r2.fname.c_str());
    std::fprintf(fp, "numl1var:%ld\n", static_cast<long>(r1.nvars));
    std::fprintf(fp, "numl2var:%ld\n", static_cast<long>(r2.nvars));
    std::fprintf(fp, "l1format:%s\n", r1.format.c_str());
    if (!cs.vknownmdm) std::fprintf(fp, "l2format:%s\n", r2.format.c_str());
    if (cs.spatialflag) {
      std::fprintf(fp, "spatcorrfname:%s\n", rs.fname.c_str());
      std::fprintf(fp, "numspatcorrvar:%ld\n", static_cast<long>(rs.nvars));
      std::fprintf(fp, "spatcorrformat:%s\n", rs.format.c_str());
    }
  } else if (cs.rawkind == kRawOther) {
    std::fprintf(fp, "l1fname:%s /%s\n", r1.fname.c_str(), stkeyword.c_str());
    std::fprintf(fp, "l2fname:%s /%s\n", r2.fname.c_str(), stkeyword.c_str());
    if (cs.spatialflag) std::fprintf(fp, "spatcorrfname:%s /%s\n", rs.fname.c_str(), stkeyword.c_str());
  } else {
    std::fprintf(fp, "l1fname:%s\n", r1.fname.c_str());
    std::fprintf(fp, "l2fname:%s\n", r2.fname.c_str());
    if (cs.spatialflag) std::fprintf(fp, "spatcorrfname:%s\n", rs.fname.c_str());
  }
  std::fprintf(fp, "l1missing:%s", cs.missingflag ? "y" : "n");
  if (ascii && cs.missingflag) {
    if (onecode) {
      std::fprintf(fp, "/SAME\n");
      std::fprintf(fp, "%lf\n", cs.l1misscodes.empty() ? 0.0 : cs.l1misscodes[0]);
    } else {
      std::fprintf(fp, "/DIFFERENT\n");
      for (double c : cs.l1misscodes) std::fprintf(fp, "%lf\n", c);
    }
  } else {
    std::fprintf(fp, "\n");
  }
  std::fprintf(fp, "timeofdeletion:%s\n", cs.deletenow ? "now" : "analysis");
  std::fprintf(fp, "mdmname:%s\n", cs.mdmname.c_str());
  const int nlevels = cs.spatialflag ? 3 : 2;
  for (int level = 0; level < nlevels; ++level) {
    const RawFileState& rf = cs.raw[level];
    if (level == kRawSpatial) std::fprintf(fp, "*begin spatcorrvars\n");
    else std::fprintf(fp, "*begin l%dvars\n", level + 1);
    if (!ascii) {
      std::string id;
      if (rf.idindex >= 0 && rf.idindex < static_cast<int>(rf.vars.size())) id = rf.vars[static_cast<size_t>(rf.idindex)].name;
      std::vector<char> buf(id.begin(), id.end());
      buf.push_back('\0');
      cutname(buf.data());
      std::fprintf(fp, "level2id:%s\n", buf.data());
    }
    if (ascii) {
      const auto& list = nameslist(level);
      const size_t off = level == kRawSpatial ? 0 : 1;
      for (int k = 0; k < rf.nvars; ++k) {
        const size_t at = static_cast<size_t>(k) + off;
        VarName13 n = at < list.size() ? list[at] : blankname;
        n.c[12] = '\0';
        std::fprintf(fp, "%s\n", n.c);
      }
    } else {
      for (const auto& v : rf.vars)
        if (v.select == 1) std::fprintf(fp, "%s\n", v.name.c_str());
    }
    if (level == kRawSpatial) std::fprintf(fp, "*end spatcorrvars\n");
    else std::fprintf(fp, "*end l%dvars\n", level + 1);
  }
  closeoutput(fp);
}

}  // namespace veq2
