#include "veqzuk/mdm/template.h"

#include <cstdio>
#include <string>
#include <vector>

#include "common/io/names.h"
#include "common/io/outfiles.h"
#include "common/mdm/mdmtemplate.h"
#include "common/rawdata/asciiformat.h"
#include "common/rawdata/rawfile.h"
#include "common/rawdata/rawkinds.h"
#include "common/rawdata/rawreaders.h"
#include "common/rawdata/templatelines.h"
#include "common/run/fatal.h"
#include "veqzuk/mdm/build.h"

namespace veqzuk {

using namespace veq;

namespace {

const char* const kHeader = "#VEQZUK MDM CREATION TEMPLATE";
constexpr size_t kTemplateLineMax = 16383;
constexpr size_t kFormatMax = 1023;
constexpr size_t kFileNameMax = 259;
// The raw files as the keywords name them: L1FNAME:, L2FNAME:, ROWFNAME:, COLFNAME: and kin.
const TemplateLevels kLevels{{"L1", "L2", "ROW", "COL"}};
const char* const kWritten[kBuildFiles] = {"l1", "l2", "row", "col"};
const char* const kFileWords[kBuildFiles] = {"level-1", "level-2", "row", "column"};

// The ID lines that open each block, in the order the file's ID slots take them.
const std::vector<const char*> kIdKeys[kBuildFiles] = {
    {"level2id:"}, {"level2id:", "rowid:", "colid:"}, {"rowid:"}, {"colid:"}};

int& idindexof(RawFileState& rf, size_t k) { return k == 0 ? rf.idindex : (k == 1 ? rf.id2index : rf.id3index); }
int idindexof(const RawFileState& rf, size_t k) { return k == 0 ? rf.idindex : (k == 1 ? rf.id2index : rf.id3index); }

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
    // The first ID read decides the kind of every ID of the build; an ID of the other kind
    // would be read as what it is not, so it is refused.
    for (size_t f = 0; f < kIdKeys[level].size(); ++f) {
      next(line);
      idindexof(rf, f) = readtemplateid(line, kIdKeys[level][f], rf, -static_cast<int>(f + 1), !iddecided, true);
      iddecided = true;
    }
  }
  auto& list = buildstate.names[level];
  if (list.empty()) allocnames(level, 0);
  readtemplatevars(next, endline, kLevels.tags[static_cast<size_t>(level)], rf, list);
}

void openrawlevel(int level) {
  const int n = opentemplaterawlevel(level);
  if (n >= 0) allocnames(level, n);
}

// TIMEOFDELETION: in VEQZUK's words: missing level-1 data always go when the file is made.
bool ownkeyword(const std::string& line) {
  MdmCreateSettings& cs = createsettings;
  if (haskey(line, "TIMEOFDELETION:")) {
    const char c = upperat(lstrip(line.substr(15)), 0);
    if (c == 'N') cs.deletenow = 1;
    else if (c == 'A') templaterefuse("VEQ-ZUK cannot delete level-1 data at analysis time yet.\n");
    return true;
  }
  return false;
}

}  // namespace

void readmdmtemplate(const std::string& name) {
  if (name.empty()) return;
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
  bool fileseen[kBuildFiles] = {false, false, false, false};
  bool iddecided = false;

  // 2. The header; the template is closed however the reading ends. Lines one longer than the
  // limit are read so that an over-long line shows.
  TemplateFile tf(name, kTemplateLineMax + 1);
  tf.expectheader(kHeader, "VEQZUK");

  // 3. Keyword lines.
  TemplateReadHooks hooks;
  hooks.next = [&](std::string& l) { return nextwholeline(tf, l, kTemplateLineMax); };
  hooks.commonkeyword = ownkeyword;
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
    for (int l = 0; l < kBuildFiles; ++l)
      if (!cs.raw[l].format.empty())
        checkformatcount(cs.raw[l].format, kFileWords[l], kLevels.tags[static_cast<size_t>(l)], cs.raw[l].nvars);
  checkidwidths(kBuildFiles);
  // 4. The template that repeats this build.
  writemdmtemplate(cs.stkeyword, cs.onemisscode);
}

void writemdmtemplate(const std::string& stkeyword, int samecode) {
  const MdmCreateSettings& cs = createsettings;
  FILE* fp = openoutput(kTemplateOut, "w");
  const bool ascii = cs.rawkind == kRawAscii;
  std::fprintf(fp, "%s\n", kHeader);
  writerawkind(fp, cs.rawkind);
  if (ascii) {
    for (int l = 0; l < kBuildFiles; ++l) std::fprintf(fp, "%sfname:%s\n", kWritten[l], cs.raw[l].fname.c_str());
    for (int l = 0; l < kBuildFiles; ++l) std::fprintf(fp, "num%svar:%ld\n", kWritten[l], static_cast<long>(cs.raw[l].nvars));
    for (int l = 0; l < kBuildFiles; ++l) std::fprintf(fp, "%sformat:%s\n", kWritten[l], cs.raw[l].format.c_str());
  } else if (cs.rawkind == kRawOther) {
    for (int l = 0; l < kBuildFiles; ++l)
      std::fprintf(fp, "%sfname:%s /%s\n", kWritten[l], cs.raw[l].fname.c_str(),
                   buildstate.stkeywords[l].empty() ? stkeyword.c_str() : buildstate.stkeywords[l].c_str());
  } else {
    for (int l = 0; l < kBuildFiles; ++l) std::fprintf(fp, "%sfname:%s\n", kWritten[l], cs.raw[l].fname.c_str());
  }
  writel1missing(fp, cs, samecode, cs.raw[kL1File].nvars);
  std::fprintf(fp, "timeofdeletion:now\n");
  std::fprintf(fp, "mdmname:%s\n", cs.mdmname.c_str());
  for (int l = 0; l < kBuildFiles; ++l) {
    const RawFileState& rf = cs.raw[l];
    std::fprintf(fp, "*begin %svars\n", kWritten[l]);
    if (!ascii)
      for (size_t f = 0; f < kIdKeys[l].size(); ++f) writetemplateid(fp, kIdKeys[l][f], rf, idindexof(rf, f));
    writeblocknames(fp, cs, rf, buildstate.names[l], 1, cs.rawkind == kRawSystat);
    std::fprintf(fp, "*end %svars\n", kWritten[l]);
  }
  closeoutput(fp);
}

}  // namespace veqzuk
