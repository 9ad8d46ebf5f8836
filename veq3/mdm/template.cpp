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
#include "common/mdm/buildkit.h"
#include "common/rawdata/asciiformat.h"
#include "common/rawdata/rawfile.h"
#include "common/rawdata/rawkinds.h"
#include "common/rawdata/rawreaders.h"
#include "common/rawdata/stattransfer.h"
#include "common/run/scratch.h"
#include "common/rawdata/templatelines.h"
#include "common/mdm/mdmtemplate.h"
#include "veq3/mdm/build.h"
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
  const int n = opentemplaterawlevel(level);
  if (n >= 0) allocnames(level, n);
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

  // 2. Header; the template is closed however the reading ends.
  TemplateFile tf(name, kTemplateLineMax);
  tf.expectheader(kHeader, "VEQ3");

  // 3. Keyword lines.
  TemplateReadHooks hooks;
  hooks.next = [&](std::string& l) { return tf.next(l); };
  hooks.commonkeyword = [&](const std::string& l) { return readcommonkeyword(l, createsettings); };
  hooks.allocnames = [](int lv, int n) { allocnames(lv, n); };
  hooks.namesempty = [](int lv) { return mdm.names[lv].empty(); };
  hooks.openrawlevel = [](int lv) { openrawlevel(lv); };
  hooks.readvarblock = [&](int lv) { readvarblock(tf, lv, fileseen); };
  hooks.filelabel = [](int lv) { return "level-" + std::to_string(lv + 1); };
  hooks.formatmax = kFormatMax;
  hooks.filenamemax = kFileNameMax;
  readtemplatelines(tf, kLevels, hooks, fileseen);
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
  // Every name of the build is known now: nothing is written before they are checked.
  refusebuildfiles(kStsName);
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
