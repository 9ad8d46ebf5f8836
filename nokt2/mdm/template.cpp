#include "nokt2/mdm/template.h"

#include <cstdio>
#include <string>
#include <vector>

#include "common/io/names.h"
#include "common/io/outfiles.h"
#include "common/mdm/mdmtemplate.h"
#include "common/mdm/occasions.h"
#include "common/rawdata/rawfile.h"
#include "common/rawdata/rawkinds.h"
#include "common/rawdata/rawreaders.h"
#include "common/rawdata/templatelines.h"
#include "common/run/fatal.h"
#include "nokt2/mdm/build.h"

namespace nokt2 {

using namespace veq;

namespace {

const char* const kHeader = "#NOKT2 MDM CREATION TEMPLATE";
constexpr size_t kTemplateLineMax = 2047;
constexpr size_t kFormatMax = 1023;
constexpr size_t kFileNameMax = 259;
// The raw files as the keywords name them: L1FNAME:, L3FNAME:, NUML2VAR:, *BEGIN L3VARS and kin.
const TemplateLevels kLevels{{"L1", "L2", "L3"}};
// The selection code of a file's person ID (its group ID has kSelId).
constexpr int kSelPersonId = -2;

void readvarblock(TemplateFile& tf, int level, const bool (&fileseen)[kBuildFiles], bool& iddecided) {
  MdmCreateSettings& cs = createsettings;
  RawFileState& rf = cs.raw[level];
  const std::string endline = templateendline(kLevels, level);
  if (cs.rawkind <= 0 || !fileseen[level])
    templaterefuse("Must specify raw data type and input file name before variable names!\n");
  std::string line;
  auto next = [&](std::string& l) {
    if (!nextwholeline(tf, l, kTemplateLineMax)) templaterefuse("Did not find " + endline + "!\n");
  };
  if (cs.rawkind == kRawAscii) {
    // ASCII IDs are the A fields of the format: always character IDs.
    cs.numericids = 0;
  } else {
    // The first ID read decides whether the build's IDs are numeric; an ID of the other kind
    // would never meet its persons, so it is refused.
    next(line);
    rf.idindex = readtemplateid(line, "level3id:", rf, kSelId, !iddecided, true);
    iddecided = true;
    if (level != kL3File) {
      next(line);
      rf.id2index = readtemplateid(line, "level2id:", rf, kSelPersonId, false, true);
    }
  }
  auto& list = buildstate.names[level];
  if (list.empty()) allocnames(level, 0);
  readtemplatevars(next, endline, kLevels.tags[static_cast<size_t>(level)], rf, list);
}

}  // namespace

void readmdmtemplate(const std::string& name) {
  registerrawreaders();
  // 1. Start.
  resetrawreaders();
  resetcreatesettings();
  resetbuildstate();
  MdmCreateSettings& cs = createsettings;
  cs.rawkind = -1;
  cs.missingflag = 0;
  cs.deletenow = 1;
  cs.templatename = name;
  bool fileseen[kBuildFiles] = {false, false, false};
  bool iddecided = false;
  bool indicseen = false;
  std::vector<VarName13> indicnames;

  // 2. The header; the template is closed however the reading ends. Lines one longer than the
  // limit are read so that an over-long line shows.
  TemplateFile tf(name, kTemplateLineMax + 1);
  tf.expectheader(kHeader, "NOKT2");

  // 3.-8. Keyword lines.
  auto nextline = [&](std::string& l) {
    if (!nextwholeline(tf, l, kTemplateLineMax)) templaterefuse("Did not find *END INDICVARS!\n");
  };
  TemplateReadHooks hooks;
  hooks.next = [&](std::string& l) { return nextwholeline(tf, l, kTemplateLineMax); };
  hooks.commonkeyword = [&](const std::string& line) {
    if (haskey(line, "*BEGIN INDICVARS")) {
      if (cs.rawkind <= 0 || !fileseen[kL1File])
        templaterefuse("Must specify raw data type and input file name before variable names!\n");
      indicnames = readindicblock(nextline, cs.raw[kL1File].nvars);
      indicseen = true;
      return true;
    }
    // NOKT2's files hold no missing level-1 values and keep no deletion time: the keywords other
    // programs read here mean nothing to it.
    if (haskey(line, "L1MISSING:") || haskey(line, "TIMEOFDELETION:") || haskey(line, "MDMTYPE:") ||
        haskey(line, "GROWTHMODEL:")) {
      tf.unknownline(line);
      return true;
    }
    return false;
  };
  hooks.allocnames = [](int lv, int n) { allocnames(lv, n); };
  hooks.namesempty = [](int lv) { return buildstate.names[lv].empty(); };
  hooks.openrawlevel = [](int lv) {
    const int n = opentemplaterawlevel(lv);
    if (n >= 0) allocnames(lv, n);
  };
  hooks.readvarblock = [&](int lv) { readvarblock(tf, lv, fileseen, iddecided); };
  hooks.filelabel = [](int lv) { return kLevels.tags[static_cast<size_t>(lv)]; };
  hooks.formatmax = kFormatMax;
  hooks.filenamemax = kFileNameMax;
  readtemplatelines(tf, kLevels, hooks, fileseen);
  tf.close();
  if (cs.rawkind == kRawAscii)
    for (int l = 0; l < kBuildFiles; ++l)
      if (!cs.raw[l].format.empty()) checkformatcount(cs.raw[l].format, l + 1, cs.raw[l].nvars);
  checkidwidths(kBuildFiles);
  // The indicator variables are found among the level-1 names once all blocks are read.
  if (buildstate.names[kL1File].empty()) allocnames(kL1File, 0);
  buildstate.occasions = occasionsbyname(buildstate.names[kL1File], indicnames);
  buildstate.occasionsgiven = indicseen;
  // 9. The template that repeats this build.
  writemdmtemplate(cs.stkeyword);
}

void writemdmtemplate(const std::string& stkeyword) {
  const MdmCreateSettings& cs = createsettings;
  // The raw files and the template read are inputs of the build: never written over.
  for (int l = 0; l < kBuildFiles; ++l) refusesamefile(kTemplateOut, cs.raw[l].fname);
  FILE* fp = openoutput(kTemplateOut, "w");
  const bool ascii = cs.rawkind == kRawAscii;
  std::fprintf(fp, "%s\n", kHeader);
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
  std::fprintf(fp, "mdmname:%s\n", cs.mdmname.c_str());
  for (int l = 0; l < kBuildFiles; ++l) {
    const RawFileState& rf = cs.raw[l];
    std::fprintf(fp, "*begin l%dvars\n", l + 1);
    if (!ascii) {
      writetemplateid(fp, "level3id:", rf, rf.idindex);
      if (l != kL3File) writetemplateid(fp, "level2id:", rf, rf.id2index);
    }
    writeblocknames(fp, cs, rf, buildstate.names[l], 1, cs.rawkind == kRawSystat);
    std::fprintf(fp, "*end l%dvars\n", l + 1);
  }
  writeindicblock(fp, buildstate.occasions.names);
  closeoutput(fp);
}

}  // namespace nokt2
