#include "veq2/mdm/mdmtemplate.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/base/programs.h"
#include "common/run/fatal.h"
#include "common/io/outfiles.h"
#include "common/mdm/buildkit.h"
#include "common/io/names.h"
#include "common/rawdata/asciiformat.h"
#include "common/rawdata/rawfile.h"
#include "common/rawdata/stattransfer.h"
#include "common/run/scratch.h"
#include "common/rawdata/templatelines.h"
#include "common/rawdata/rawreaders.h"
#include "common/mdm/mdmtemplate.h"
#include "common/mdm/templatekeys.h"
#include "veq2/mdm/makemdm.h"
#include "veq2/model/modelspec.h"
#include "veq2/model/runstate.h"
#include "veq2/model/exitcodes.h"
#include "veq2/model/mdmstate.h"

namespace veq2 {

using namespace veq;

namespace {

const char* const kHeader = veq::programspec(veq::ProgramId::veq2).templateheader;
// Format statements are kept in buffers of this many bytes, the terminating zero included.
constexpr size_t kFormatMax = 1024;
// Lines of a template longer than this are cut.
constexpr size_t kTemplateLineMax = 16384;
// The template keywords: the raw files are level 1, level 2 and the spatial neighbours.
std::span<const TemplateKeyword> keys() { return templatekeys(ProgramId::veq2); }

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

// First name slot of a level's list: 1 behind the intercept, 0 for the spatial variables.
size_t firstslot(int level) { return level == kRawSpatial ? 0 : 1; }

// Opens the raw file of a level as its kind requires.
void openrawfile(int level) {
  MdmCreateSettings& cs = createsettings;
  RawFileState& rf = cs.raw[level];
  const RawOpen opened = openrawlevelfile(level, false);
  if (opened == RawOpen::kAscii) return;
  if (opened == RawOpen::kNoReader) {
    const char* kind = cs.rawkind == kRawSystat ? "SYSTAT"
                       : cs.rawkind == kRawSas  ? "SAS transport"
                       : cs.rawkind == kRawSpss ? "SPSS"
                       : cs.rawkind == kRawStata ? "Stata"
                                                 : "Stat/Transfer";
    notbuilt((std::string("Reading ") + kind + " files named in templates").c_str());
  }
  rf.idindex = -1;
  rf.sellist.clear();
  allocnames(level, rf.nvars);
}

void readvarblock(TemplateFile& tf, int level, bool (&fileseen)[3]) {
  MdmCreateSettings& cs = createsettings;
  RawFileState& rf = cs.raw[level];
  const std::string endmarker = templatekey(keys(), TplKey::end, level).word;
  const std::string blockname = templateblockname(templatekey(keys(), TplKey::begin, level));
  // A known-variance build reads its level-2 values from the one level-1 file.
  const bool filegiven = fileseen[level] || (cs.vknownmdm && level == kRawLevel2);
  if (cs.rawkind == 0 || !filegiven)
    templaterefuse("Must specify raw data type and input file name before variable names!\n");
  const bool ascii = cs.rawkind == kRawAscii;
  std::string line;
  std::vector<std::string> names;
  bool first = true;
  for (;;) {
    if (!tf.next(line)) templaterefuse("Did not find " + endmarker + "!\n");
    if (haskey(line, endmarker.c_str())) break;
    if (!ascii && first) {
      first = false;
      rf.idindex = readtemplateid(line, templatekey(keys(), TplKey::level2id), rf, kSelId, true, false);
      continue;
    }
    if (line.empty()) continue;
    if (line.size() > 12) templaterefuse("Variable name " + line + " is too long!\n");
    if (markupname(line)) templaterefuse(markupnametext(line) + "!\n");
    // Each chosen variable is looked up as its line is read.
    if (!ascii && findrawvar(rf, line) < 0) templaterefuse("Variable " + line + " not found!\n");
    names.push_back(line);
  }
  // A name given twice would make two columns indistinguishable in every later analysis.
  std::vector<std::string> norm;
  for (const auto& n : names) {
    const std::string key = blocknamekey(n);
    if (std::find(norm.begin(), norm.end(), key) != norm.end())
      templaterefuse("Variable " + lstrip(n) + " is named more than once in the " + blockname + " block!\n");
    norm.push_back(key);
  }
  auto& list = nameslist(level);
  const size_t off = firstslot(level);
  if (ascii) {
    cs.numericids = 0;
    if (static_cast<int>(names.size()) != rf.nvars)
      templaterefuse("The " + blockname + " block names " + std::to_string(names.size()) +
             " variables, but the file has " + std::to_string(rf.nvars) + " values per case!\n");
    list.resize(names.size() + off, blankname);
    for (size_t i = 0; i < names.size(); ++i) list[i + off] = makename(names[i], 8);
    return;
  }
  for (const auto& n : names) rf.vars[static_cast<size_t>(findrawvar(rf, n))].select = 1;
  // The chosen variables enter the MDM file in the order of the raw file, whatever the order
  // of the template's lines, so that names and columns stay together.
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
  bool blockseen[3] = {false, false, false};
  bool missingbeforekind = false;

  // 2. Header. The template is closed however the reading ends.
  TemplateFile tf(name, kTemplateLineMax);
  tf.expectheader(kHeader, veq::programspec(veq::ProgramId::veq2).name);

  // 3. Keyword lines.
  std::string line;
  while (tf.next(line)) {
    if (line.empty() || line[0] == ' ' || line[0] == '#') continue;
    const TemplateKeyword* e = matchtemplatekey(line, keys());
    if (!e) {
      tf.unknownline(line);
      continue;
    }
    const std::string value = templatekeyvalue(line, *e);
    const int level = e->file;
    switch (e->key) {
      case TplKey::vknown: {
        const char c = upperat(value, 0);
        if (c == 'Y') cs.vknownmdm = 1;
        else if (c == 'N') cs.vknownmdm = 0;
        break;
      }
      case TplKey::growthmodel:
      case TplKey::mdmtype:
      case TplKey::timeofdeletion: readcommonkeyword(*e, line, cs); break;
      case TplKey::l1missing:
        // Codes given before the kind would be passed over unread and their lines taken for
        // keywords.
        if (upperat(value, 0) == 'Y' && cs.rawkind <= 0) missingbeforekind = true;
        readl1missing(tf, line, cs.raw[kRawLevel1].nvars > 0 || !varnames.l1names.empty(), cs);
        break;
      case TplKey::rawdattype:
        // Only names, formats and file names lose leading blanks; the kind follows the colon.
        cs.rawkind = parserawkind(value);
        if (cs.rawkind == kRawAscii && missingbeforekind) templaterefuse(misplacedmissing(keys()));
        break;
      case TplKey::mdmname: cs.mdmname = lstrip(value); break;
      case TplKey::count: {
        const int n = parsecount(lstrip(value));
        cs.raw[level].nvars = n;
        allocnames(level, n);
        break;
      }
      case TplKey::format: {
        if (cs.rawkind == 0) templaterefuse("Must specify raw data type before input file name!\n");
        std::string f = lstrip(value);
        if (f.size() >= kFormatMax)
          templaterefuse("The format statement is longer than " + std::to_string(kFormatMax - 1) + " characters!\n");
        if (cs.rawkind == kRawAscii && !checkformat(f.c_str())) fatalexit(kExitMessage);
        cs.raw[level].format = f;
        break;
      }
      case TplKey::fname:
        if (cs.rawkind == 0) templaterefuse("Must specify raw data type before input file name!\n");
        cs.raw[level].fname = lstrip(value);
        if (level == kRawSpatial) cs.spatialflag = 1;
        openrawfile(level);
        fileseen[level] = true;
        break;
      case TplKey::begin:
        readvarblock(tf, level, fileseen);
        blockseen[level] = true;
        break;
      default: tf.unknownline(line); break;
    }
  }
  tf.close();
  // A template cut short before a block would build a file of blank names no analysis can use.
  if (cs.rawkind == kRawAscii)
    for (int l : {kRawLevel1, kRawLevel2})
      if (fileseen[l] && cs.raw[l].nvars > 0 && !blockseen[l])
        templaterefuse("No variable of " + cs.raw[l].fname + " has a name: the " +
                       templatekey(keys(), TplKey::begin, l).word + " block is missing or empty!\n");
  // A known-variance build reads its one file differently (its format also holds the level-2 values).
  if (cs.rawkind == kRawAscii && !cs.vknownmdm)
    for (int l : {kRawLevel1, kRawLevel2})
      if (!cs.raw[l].format.empty())
        veq::checkformatcount(cs.raw[l].format, "level-" + std::to_string(l + 1),
                              templatekey(keys(), TplKey::count, l).word, cs.raw[l].nvars);
  flags.vknownmdm = cs.vknownmdm;
  mdmflags.vknownmdm = cs.vknownmdm;
  runfiles.mdmname = cs.mdmname;

  // 6. The template that repeats this build.
  writemdmtemplate(cs.stkeyword, cs.onemisscode);
}

void writemdmtemplate(const std::string& stkeyword, int onecode) {
  const MdmCreateSettings& cs = createsettings;
  // Every name of the build is known now: nothing is written before they are checked.
  refusebuildfiles(kStsName);
  FILE* fp = openoutput(kTemplateOut, "w");
  const bool ascii = cs.rawkind == kRawAscii;
  std::fprintf(fp, "%s\n", kHeader);
  writetemplatekeys(fp, keys(), ascii, [&](const TemplateKeyword& e) -> std::optional<std::string> {
    const RawFileState* rf = e.file >= 0 ? &cs.raw[e.file] : nullptr;
    // A known-variance ASCII build has one raw file, which holds the level-2 values too.
    const bool onefile = ascii && cs.vknownmdm && e.file == kRawLevel2;
    if (e.file == kRawSpatial && !cs.spatialflag) return std::nullopt;
    switch (e.key) {
      case TplKey::vknown: return std::string(cs.vknownmdm ? "y" : "n");
      case TplKey::mdmtype: return std::to_string(cs.mdmtype);
      case TplKey::rawdattype: return rawkindword(cs.rawkind);
      case TplKey::fname:
        if (onefile) return std::nullopt;
        return cs.rawkind == kRawOther ? rf->fname + " /" + stkeyword : rf->fname;
      case TplKey::count: return std::to_string(static_cast<long>(rf->nvars));
      case TplKey::format:
        if (onefile) return std::nullopt;
        return rf->format;
      case TplKey::l1missing: return l1missingvalue(cs, onecode, static_cast<int>(cs.l1misscodes.size()));
      case TplKey::timeofdeletion: return std::string(cs.deletenow ? "now" : "analysis");
      case TplKey::mdmname: return cs.mdmname;
      default: return std::nullopt;
    }
  });
  const int nlevels = cs.spatialflag ? 3 : 2;
  for (int level = 0; level < nlevels; ++level) {
    const RawFileState& rf = cs.raw[level];
    writetemplateline(fp, templatekey(keys(), TplKey::begin, level), "");
    if (!ascii) writetemplateid(fp, templatekey(keys(), TplKey::level2id), rf, rf.idindex);
    writeblocknames(fp, cs, rf, nameslist(level), firstslot(level), false);
    writetemplateline(fp, templatekey(keys(), TplKey::end, level), "");
  }
  closeoutput(fp);
}

}  // namespace veq2
