#include "veq4/mdm/template.h"

#include <cstdio>
#include <string>
#include <vector>

#include "common/io/names.h"
#include "common/io/outfiles.h"
#include "common/mdm/buildkit.h"
#include "common/mdm/mdmtemplate.h"
#include "common/rawdata/asciiformat.h"
#include "common/rawdata/rawfile.h"
#include "common/rawdata/rawkinds.h"
#include "common/rawdata/rawreaders.h"
#include "common/rawdata/stattransfer.h"
#include "common/rawdata/templatelines.h"
#include "common/run/fatal.h"
#include "veq4/mdm/build.h"

namespace veq4 {

using namespace veq;

namespace {

const char* const kHeader = "#VEQ4 MDM CREATION TEMPLATE";
const TemplateLevels kLevels{{"L1", "L2", "L3", "L4"}};

// The ID lines that open a variable block, highest level first: the level-1 and level-2 blocks
// carry all three, the level-3 block the level-4 and level-3 IDs, the level-4 block its own.
// ID k goes to the records' ID slot k (selection code -(k + 1)).
const char* const kIdKeys[3] = {"level4id:", "level3id:", "level2id:"};
int idcount(int level) { return level <= kL2File ? 3 : (level == kL3File ? 2 : 1); }

int& idindexof(RawFileState& rf, int k) { return k == 0 ? rf.idindex : (k == 1 ? rf.id2index : rf.id3index); }
int idindexof(const RawFileState& rf, int k) { return k == 0 ? rf.idindex : (k == 1 ? rf.id2index : rf.id3index); }

void readvarblock(TemplateFile& tf, int level, const bool (&fileseen)[kBuildFiles]) {
  MdmCreateSettings& cs = createsettings;
  RawFileState& rf = cs.raw[level];
  const std::string endline = templateendline(kLevels, level);
  if (cs.rawkind <= 0 || !fileseen[level])
    templaterefuse("Must specify raw data type and input file name before variable names!\n");
  const bool ascii = cs.rawkind == kRawAscii;
  std::string line;
  auto next = [&]() {
    if (!nextwholeline(tf, line, kTemplateLineMax)) templaterefuse("Did not find " + endline + "!\n");
  };
  if (ascii) {
    // ASCII IDs are the A fields of the format: always character IDs.
    cs.numericids = 0;
  } else {
    for (int k = 0; k < idcount(level); ++k) {
      next();
      if (!haskey(line, kIdKeys[k])) templaterefuse(std::string("Looking for ") + kIdKeys[k] + ", but not found.\n");
      // The first ID of the level-1 block decides the kind of every ID of the build.
      idindexof(rf, k) = readtemplateid(line, kIdKeys[k], rf, -(k + 1), level == kL1File && k == 0, true);
    }
  }
  auto& list = buildstate.names[level];
  if (list.empty()) initnames(level, 0);
  readtemplatevars([&](std::string& l) {
    if (!nextwholeline(tf, l, kTemplateLineMax)) templaterefuse("Did not find " + endline + "!\n");
  }, endline, kLevels.tags[static_cast<size_t>(level)], rf, list);
}

void openrawlevel(int level) {
  const int n = opentemplaterawlevel(level);
  if (n >= 0) initnames(level, n);
}

}  // namespace

void readmdmtemplate(const std::string& name) {
  registerrawreaders();
  // 1. Defaults.
  resetrawreaders();
  resetcreatesettings();
  resetbuildstate();
  MdmCreateSettings& cs = createsettings;
  cs.rawkind = -1;
  cs.templatename = name;
  bool fileseen[kBuildFiles] = {false, false, false, false};

  // 2. The header; the template is closed however the reading ends. Lines one longer than the
  // limit are read so that an over-long line shows.
  TemplateFile tf(name, kTemplateLineMax + 1);
  tf.expectheader(kHeader, "VEQ4");

  // 3. Keyword lines.
  TemplateReadHooks hooks;
  hooks.next = [&](std::string& l) { return nextwholeline(tf, l, kTemplateLineMax); };
  hooks.commonkeyword = [&](const std::string& l) { return readcommonkeyword(l, createsettings); };
  hooks.allocnames = [](int lv, int n) { initnames(lv, n); };
  hooks.namesempty = [](int lv) { return buildstate.names[lv].empty(); };
  hooks.openrawlevel = [](int lv) { openrawlevel(lv); };
  hooks.readvarblock = [&](int lv) { readvarblock(tf, lv, fileseen); };
  hooks.filelabel = [](int lv) { return "level-" + std::to_string(lv + 1); };
  hooks.formatmax = 0;
  hooks.filenamemax = kFileNameMax;
  readtemplatelines(tf, kLevels, hooks, fileseen);
  tf.close();
  if (cs.rawkind == kRawAscii)
    for (int l = 0; l < kBuildFiles; ++l)
      if (!cs.raw[l].format.empty()) checkformatcount(cs.raw[l].format, l + 1, cs.raw[l].nvars);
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
    for (int l = 0; l < kBuildFiles; ++l) std::fprintf(fp, "l%dfname:%s\n", l + 1, cs.raw[l].fname.c_str());
    for (int l = 0; l < kBuildFiles; ++l) std::fprintf(fp, "numl%dvar:%ld\n", l + 1, static_cast<long>(cs.raw[l].nvars));
    for (int l = 0; l < kBuildFiles; ++l) std::fprintf(fp, "l%dformat:%s\n", l + 1, cs.raw[l].format.c_str());
  } else if (cs.rawkind == kRawOther) {
    for (int l = 0; l < kBuildFiles; ++l)
      std::fprintf(fp, "l%dfname:%s /%s\n", l + 1, cs.raw[l].fname.c_str(), stkeyword.c_str());
  } else {
    for (int l = 0; l < kBuildFiles; ++l) std::fprintf(fp, "l%dfname:%s\n", l + 1, cs.raw[l].fname.c_str());
  }
  writel1missing(fp, cs, samemissing, cs.raw[kL1File].nvars);
  writedeletionandname(fp, cs);
  for (int l = 0; l < kBuildFiles; ++l) {
    const RawFileState& rf = cs.raw[l];
    std::fprintf(fp, "*begin l%dvars\n", l + 1);
    if (!ascii)
      for (int k = 0; k < idcount(l); ++k) writetemplateid(fp, kIdKeys[k], rf, idindexof(rf, k));
    writeblocknames(fp, cs, rf, buildstate.names[l], 1, cs.rawkind == kRawSystat);
    std::fprintf(fp, "*end l%dvars\n", l + 1);
  }
  closeoutput(fp);
}

}  // namespace veq4
