#include "zuk2/mdm/template.h"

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

}  // namespace

void checkidwidths() {
  const MdmCreateSettings& cs = createsettings;
  if (cs.rawkind == kRawAscii || cs.rawkind == kRawSystat) return;
  for (int level = 0; level < 3; ++level) {
    const RawFileState& rf = cs.raw[level];
    for (int k : {rf.idindex, rf.id2index}) {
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
  bool missingbeforekind = false;
  bool iddecided = false;

  TemplateFile tf(name, kTemplateLineMax + 1);
  tf.expectheader(kHeader, "ZUK2");

  std::string line;
  size_t klen = 0;
  int level = -1;
  while (nextwholeline(tf, line, kTemplateLineMax)) {
    if (line.empty() || line[0] == ' ' || line[0] == '#') continue;
    if (haskey(line, "TIMEOFDELETION:")) {
      readcommonkeyword(line, cs);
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
        templaterefuse("The " + kLevels.tags[static_cast<size_t>(level)] + " format is longer than " +
                       std::to_string(kFormatMax) + " characters!\n");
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
        templaterefuse("The " + kLevels.tags[static_cast<size_t>(level)] + " file name is longer than " +
                       std::to_string(kFileNameMax) + " characters!\n");
      const int keep = cs.raw[level].nvars;
      openrawlevel(level);
      if (cs.rawkind == kRawOther) buildstate.stkeywords[level] = cs.stkeyword;
      // An ASCII file's count comes from its NUM...VAR: line, not from the file.
      if (cs.rawkind == kRawAscii) {
        cs.raw[level].nvars = keep;
        if (buildstate.names[level].empty()) allocnames(level, keep);
      }
      fileseen[level] = true;
    } else if ((level = templatelevel(line, kLevels, LevelKeyword::kBegin, nullptr)) >= 0) {
      readvarblock(tf, level, fileseen, iddecided);
    } else {
      tf.unknownline(line);
    }
  }
  tf.close();
  if (cs.rawkind == kRawAscii)
    for (int l = 0; l < 3; ++l)
      if (!cs.raw[l].format.empty()) checkformatcount(cs.raw[l].format, l + 1, cs.raw[l].nvars);
  checkidwidths();
  writemdmtemplate(cs.stkeyword, cs.onemisscode);
}

void writemdmtemplate(const std::string& stkeyword, int samecode) {
  const MdmCreateSettings& cs = createsettings;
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
