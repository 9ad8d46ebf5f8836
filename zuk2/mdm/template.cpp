#include "zuk2/mdm/template.h"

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
#include "zuk2/mdm/build.h"

namespace zuk2 {

using namespace veq;

namespace {

const char* const kHeader = "#ZUK2 MDM CREATION TEMPLATE";
constexpr size_t kTemplateLineMax = 16383;
constexpr size_t kFormatMax = 1023;
constexpr size_t kFileNameMax = 259;
// The raw files as the keywords name them: L1FNAME:, ROWFNAME:, COLFNAME: and their kin.
const TemplateLevels kLevels{{"L1", "ROW", "COL"}};
const char* const kWritten[3] = {"l1", "row", "col"};
const char* const kBlockWords[3] = {"l1vars", "rowvars", "colvars"};

// The ID lines of each block: key, selection code (the field the reader delivers it in).
struct IdLine {
  const char* key;
  int code;
};
const std::vector<IdLine> kIdLines[3] = {{{"rowid:", kSelId}, {"colid:", -2}}, {{"rowid:", kSelId}}, {{"colid:", kSelId}}};

void readvarblock(TemplateFile& tf, int level, const bool (&fileseen)[3], bool& iddecided) {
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
    cs.numericids = 0;
  } else {
    // The first ID read decides the kind of every ID of the build; the others must agree.
    for (size_t f = 0; f < kIdLines[level].size(); ++f) {
      next();
      const int k = readtemplateid(line, kIdLines[level][f].key, rf, kIdLines[level][f].code, !iddecided, true);
      iddecided = true;
      if (f == 0) rf.idindex = k;
      else rf.id2index = k;
    }
  }
  auto& list = buildstate.names[level];
  if (list.empty()) allocnames(level, 0);
  readtemplatevars([&](std::string& l) {
    if (!nextwholeline(tf, l, kTemplateLineMax)) templaterefuse("Did not find " + endline + "!\n");
  }, endline, kLevels.tags[static_cast<size_t>(level)], rf, list);
}

void openrawlevel(int level) {
  const int n = opentemplaterawlevel(level);
  if (n >= 0) allocnames(level, n);
}

}  // namespace

void readmdmtemplate(const std::string& name) {
  if (name.empty()) return;
  registerrawreaders();
  // 1. Start.
  resetrawreaders();
  resetcreatesettings();
  MdmCreateSettings& cs = createsettings;
  cs.rawkind = -1;
  cs.deletenow = 1;
  for (auto& l : buildstate.names) l.clear();
  for (auto& k : buildstate.stkeywords) k.clear();
  cs.templatename = name;
  bool fileseen[3] = {false, false, false};
  bool iddecided = false;

  TemplateFile tf(name, kTemplateLineMax + 1);
  tf.expectheader(kHeader, "ZUK2");

  TemplateReadHooks hooks;
  hooks.next = [&](std::string& l) { return nextwholeline(tf, l, kTemplateLineMax); };
  hooks.commonkeyword = [&](const std::string& l) { return haskey(l, "TIMEOFDELETION:") && (readcommonkeyword(l, createsettings), true); };
  hooks.allocnames = [](int lv, int n) { allocnames(lv, n); };
  hooks.namesempty = [](int lv) { return buildstate.names[lv].empty(); };
  hooks.openrawlevel = [](int lv) {
    openrawlevel(lv);
    if (createsettings.rawkind == kRawOther) buildstate.stkeywords[lv] = createsettings.stkeyword;
  };
  hooks.readvarblock = [&](int lv) { readvarblock(tf, lv, fileseen, iddecided); };
  hooks.filelabel = [](int lv) { return kLevels.tags[static_cast<size_t>(lv)]; };
  hooks.formatmax = kFormatMax;
  hooks.filenamemax = kFileNameMax;
  readtemplatelines(tf, kLevels, hooks, fileseen);
  tf.close();
  if (cs.rawkind == kRawAscii)
    for (int l = 0; l < 3; ++l)
      if (!cs.raw[l].format.empty()) checkformatcount(cs.raw[l].format, l + 1, cs.raw[l].nvars);
  checkidwidths(3);
  writemdmtemplate(cs.stkeyword, cs.onemisscode);
}

void writemdmtemplate(const std::string& stkeyword, int samecode) {
  const MdmCreateSettings& cs = createsettings;
  // Every name of the build is known now: nothing is written before they are checked.
  refusebuildfiles(kStsName);
  FILE* fp = openoutput(kTemplateOut, "w");
  const bool ascii = cs.rawkind == kRawAscii;
  std::fprintf(fp, "%s\n", kHeader);
  writerawkind(fp, cs.rawkind);
  if (ascii) {
    for (int l = 0; l < 3; ++l) std::fprintf(fp, "%sfname:%s\n", kWritten[l], cs.raw[l].fname.c_str());
    for (int l = 0; l < 3; ++l) std::fprintf(fp, "num%svar:%ld\n", kWritten[l], static_cast<long>(cs.raw[l].nvars));
    for (int l = 0; l < 3; ++l) std::fprintf(fp, "%sformat:%s\n", kWritten[l], cs.raw[l].format.c_str());
  } else if (cs.rawkind == kRawOther) {
    for (int l = 0; l < 3; ++l)
      std::fprintf(fp, "%sfname:%s /%s\n", kWritten[l], cs.raw[l].fname.c_str(),
                   buildstate.stkeywords[l].empty() ? stkeyword.c_str() : buildstate.stkeywords[l].c_str());
  } else {
    for (int l = 0; l < 3; ++l) std::fprintf(fp, "%sfname:%s\n", kWritten[l], cs.raw[l].fname.c_str());
  }
  writel1missing(fp, cs, samecode, cs.raw[0].nvars);
  writedeletionandname(fp, cs);
  for (int l = 0; l < 3; ++l) {
    const RawFileState& rf = cs.raw[l];
    std::fprintf(fp, "*begin %s\n", kBlockWords[l]);
    if (!ascii) {
      writetemplateid(fp, kIdLines[l][0].key, rf, rf.idindex);
      if (l == 0) writetemplateid(fp, kIdLines[l][1].key, rf, rf.id2index);
    }
    writeblocknames(fp, cs, rf, buildstate.names[l], 1, cs.rawkind == kRawSystat);
    std::fprintf(fp, "*end %s\n", kBlockWords[l]);
  }
  closeoutput(fp);
}

}  // namespace zuk2
