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
#include "common/mdm/mdmtemplate.h"
#include "veq3/model/runstate.h"

namespace veq3 {

using namespace veq;

namespace {

const char* const kHeader = "#VEQ3 MDM CREATION TEMPLATE";
constexpr size_t kTemplateLineMax = 16383;
constexpr size_t kFormatMax = 1023;
constexpr size_t kFileNameMax = 259;
// The raw files of a build as the keywords name them: one a level.
const TemplateLevels kLevels{{"L1", "L2", "L3"}};

// The level's name list: n + 1 slots, the intercept name in slot 0.
void allocnames(int level, int n) {
  static const char* const icpt[3] = {"INTRCPT1", "INTRCPT2", "INTRCPT3"};
  mdm.names[level].assign(static_cast<size_t>(n) + 1, blankname);
  mdm.names[level][0] = makename(icpt[level], 8);
}

void readvarblock(TemplateFile& tf, int level, const bool (&fileseen)[3]) {
  MdmCreateSettings& cs = createsettings;
  RawFileState& rf = cs.raw[level];
  const std::string endline = templateendline(kLevels, level);
  if (cs.rawkind <= 0 || !fileseen[level])
    templaterefuse("Must specify raw data type and input file name before variable names!\n");
  const bool ascii = cs.rawkind == kRawAscii;
  std::string line;
  auto next = [&]() {
    if (!tf.next(line)) templaterefuse("Did not find " + endline + "!\n");
  };
  if (ascii) {
    cs.numericids = 0;
  } else {
    // The first ID of the level-1 block decides the kind of every ID of the build.
    next();
    rf.idindex = readtemplateid(line, "level3id:", rf, kSelId, level == 0, true);
    if (level < 2) {
      next();
      rf.id2index = readtemplateid(line, "level2id:", rf, -2, false, true);
    }
  }
  auto& list = mdm.names[level];
  if (list.empty()) allocnames(level, 0);
  readtemplatevars([&](std::string& l) {
    if (!tf.next(l)) templaterefuse("Did not find " + endline + "!\n");
  }, endline, kLevels.tags[static_cast<size_t>(level)], rf, list);
}

}  // namespace

void openrawlevel(int level) {
  RawFileState& rf = createsettings.raw[level];
  rf.vars.clear();
  rf.idindex = -1;
  rf.id2index = -1;
  rf.sellist.clear();
  const RawOpen opened = openrawlevelfile(level, true);
  if (opened == RawOpen::kAscii) return;
  if (opened == RawOpen::kNoReader) templaterefuse("Invalid raw data type.\n");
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
  TemplateFile tf(name, kTemplateLineMax);
  tf.expectheader(kHeader, "VEQ3");

  // 3. Keyword lines.
  std::string line;
  size_t klen = 0;
  int level = -1;
  while (tf.next(line)) {
    if (line.empty() || line[0] == ' ' || line[0] == '#') continue;
    if (readcommonkeyword(line, cs)) {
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
      if (cs.mdmname.size() > kFileNameMax)
        templaterefuse("The MDM file name is longer than " + std::to_string(kFileNameMax) + " characters!\n");
    } else if ((level = templatelevel(line, kLevels, LevelKeyword::kCount, &klen)) >= 0) {
      const int n = parsecount(lstrip(line.substr(klen)));
      cs.raw[level].nvars = n;
      allocnames(level, n);
    } else if ((level = templatelevel(line, kLevels, LevelKeyword::kFormat, &klen)) >= 0) {
      if (cs.rawkind <= 0) templaterefuse("Must specify raw data type before input file name!\n");
      const std::string f = lstrip(line.substr(klen));
      if (f.size() > kFormatMax)
        templaterefuse("The level-" + std::to_string(level + 1) + " format is longer than " + std::to_string(kFormatMax) +
                       " characters!\n");
      if (cs.rawkind == kRawAscii && !checkformat(f.c_str())) fatalexit(kExitMessage);
      cs.raw[level].format = f;
    } else if ((level = templatelevel(line, kLevels, LevelKeyword::kFileName, &klen)) >= 0) {
      if (cs.rawkind <= 0) templaterefuse("Must specify raw data type before input file name!\n");
      cs.raw[level].fname = lstrip(line.substr(klen));
      std::string shown = cs.raw[level].fname;
      if (cs.rawkind == kRawOther) {
        std::string nm, kw;
        if (stsplitname(shown, nm, kw)) shown = nm;
      }
      if (shown.size() > kFileNameMax)
        templaterefuse("The level-" + std::to_string(level + 1) + " file name is longer than " +
                       std::to_string(kFileNameMax) + " characters!\n");
      const int keep = cs.raw[level].nvars;
      openrawlevel(level);
      // An ASCII file's count comes from NUMLnVAR:, not from the file.
      if (cs.rawkind == kRawAscii) {
        cs.raw[level].nvars = keep;
        if (mdm.names[level].empty()) allocnames(level, keep);
      }
      fileseen[level] = true;
    } else if ((level = templatelevel(line, kLevels, LevelKeyword::kBegin, nullptr)) >= 0) {
      readvarblock(tf, level, fileseen);
    } else {
      tf.unknownline(line);
    }
  }
  tf.close();
  if (cs.rawkind == kRawAscii)
    for (int l = 0; l < 3; ++l)
      if (!cs.raw[l].format.empty()) veq::checkformatcount(cs.raw[l].format, l + 1, cs.raw[l].nvars);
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
  writerawkind(fp, cs.rawkind);
  if (ascii) {
    for (int l = 0; l < 3; ++l) std::fprintf(fp, "l%dfname:%s\n", l + 1, cs.raw[l].fname.c_str());
    for (int l = 0; l < 3; ++l) std::fprintf(fp, "numl%dvar:%ld\n", l + 1, static_cast<long>(cs.raw[l].nvars));
    for (int l = 0; l < 3; ++l) std::fprintf(fp, "l%dformat:%s\n", l + 1, cs.raw[l].format.c_str());
  } else if (cs.rawkind == kRawOther) {
    for (int l = 0; l < 3; ++l) std::fprintf(fp, "l%dfname:%s /%s\n", l + 1, cs.raw[l].fname.c_str(), stkeyword.c_str());
  } else {
    for (int l = 0; l < 3; ++l) std::fprintf(fp, "l%dfname:%s\n", l + 1, cs.raw[l].fname.c_str());
  }
  writel1missing(fp, cs, samemissing, cs.raw[0].nvars);
  writedeletionandname(fp, cs);
  for (int l = 0; l < 3; ++l) {
    const RawFileState& rf = cs.raw[l];
    std::fprintf(fp, "*begin l%dvars\n", l + 1);
    if (!ascii) {
      writetemplateid(fp, "level3id:", rf, rf.idindex);
      if (l < 2) writetemplateid(fp, "level2id:", rf, rf.id2index);
    }
    writeblocknames(fp, cs, rf, mdm.names[l], 1, cs.rawkind == kRawSystat);
    std::fprintf(fp, "*end l%dvars\n", l + 1);
  }
  closeoutput(fp);
}

}  // namespace veq3
