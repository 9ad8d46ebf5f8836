#include "common/mdm/crossbuild.h"

#include <cstdio>
#include <string>
#include <vector>

#include "common/io/names.h"
#include "common/io/outfiles.h"
#include "common/mdm/buildkit.h"
#include "common/mdm/mdmtemplate.h"
#include "common/rawdata/asciiformat.h"
#include "common/rawdata/pickers.h"
#include "common/rawdata/rawfile.h"
#include "common/rawdata/rawkinds.h"
#include "common/rawdata/rawreaders.h"
#include "common/rawdata/templatelines.h"
#include "common/report/output.h"
#include "common/base/strfmt.h"
#include "common/run/fatal.h"
#include "common/run/prompt.h"

namespace veq {

namespace {

constexpr size_t kTemplateLineMax = 16383;
constexpr size_t kFormatMax = 1023;
constexpr size_t kFileNameMax = 259;

int& idindexof(RawFileState& rf, size_t k) { return k == 0 ? rf.idindex : (k == 1 ? rf.id2index : rf.id3index); }
int idindexof(const RawFileState& rf, size_t k) { return k == 0 ? rf.idindex : (k == 1 ? rf.id2index : rf.id3index); }

void readvarblock(const CrossBuildForm& form, TemplateFile& tf, int level, const bool* fileseen, bool& iddecided) {
  MdmCreateSettings& cs = createsettings;
  RawFileState& rf = cs.raw[level];
  const std::string endline = templateendline(form.levels, level);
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
    const std::vector<const char*>& keys = form.idkeys[level];
    for (size_t f = 0; f < keys.size(); ++f) {
      next(line);
      idindexof(rf, f) = readtemplateid(line, keys[f], rf, -static_cast<int>(f + 1), !iddecided, true);
      iddecided = true;
    }
  }
  auto& list = form.names[level];
  if (list.empty()) form.allocnames(level, 0);
  readtemplatevars(next, endline, form.levels.tags[static_cast<size_t>(level)], rf, list);
}

// TIMEOFDELETION: missing level-1 data always go when the file is made; then the program's own.
bool ownkeyword(const CrossBuildForm& form, const std::string& line) {
  MdmCreateSettings& cs = createsettings;
  if (haskey(line, "TIMEOFDELETION:")) {
    const char c = upperat(lstrip(line.substr(15)), 0);
    if (c == 'N') cs.deletenow = 1;
    else if (c == 'A') templaterefuse(std::string(form.nodelete) + " cannot delete level-1 data at analysis time yet.\n");
    return true;
  }
  return form.ownkeyword ? form.ownkeyword(line) : false;
}

void say(const std::string& s) {
  std::fputs(s.c_str(), stdout);
  std::fflush(stdout);
}

// ASCII: the number of variables and the format statement of a file.
void askascii(const CrossBuildForm& form, int level) {
  RawFileState& rf = createsettings.raw[level];
  rf.nvars = static_cast<int>(asklong(
      strfmt("\nInput number of %s variables (not including the character ID): ", form.filewords[level]).c_str(), 1,
      1000));
  for (int tries = 0;; ++tries) {
    if (tries >= kMaxAnswers) fatalexit(form.noresponse);
    if (form.asciinotes[level]) say(form.asciinotes[level]);
    say(strfmt(" Input format of %s file: ", form.filewords[level]));
    const std::string f = consoleanswer();
    if (f.size() > kFormatMax) {
      say(strfmt(" The format is longer than %d characters.\n", static_cast<int>(kFormatMax)));
      continue;
    }
    if (!f.empty() && checkformat(f.c_str())) {
      rf.format = f;
      return;
    }
  }
}

void asciinames(const CrossBuildForm& form, int level) {
  const RawFileState& rf = createsettings.raw[level];
  auto& list = form.names[level];
  for (int v = 1; v <= rf.nvars; ++v) {
    for (int empty = 0;; ++empty) {
      if (empty > kMaxEmptyNames) fatalexit(form.noresponse);
      say(strfmt("Enter 8 character name for %s variable number %d: ", form.filewords[level], v));
      const std::string a = consoleanswer();
      if (a.empty()) {
        say(form.invalidname);
        continue;
      }
      list[static_cast<size_t>(v)] = makename(a.substr(0, 8), 8);
      break;
    }
  }
  say(htmlmode ? "<br>\n" : "\n");
}

}  // namespace

void readcrosstemplate(const std::string& name, const CrossBuildForm& form) {
  if (name.empty()) return;
  registerrawreaders();
  // 1. Start.
  resetrawreaders();
  resetcreatesettings();
  form.resetstate();
  MdmCreateSettings& cs = createsettings;
  cs.rawkind = -1;
  cs.missingflag = 0;
  cs.deletenow = 1;
  cs.templatename = name;
  bool fileseen[kCrossFiles] = {false, false, false, false};
  bool iddecided = false;

  // 2. The header; the template is closed however the reading ends. Lines one longer than the
  // limit are read so that an over-long line shows.
  TemplateFile tf(name, kTemplateLineMax + 1);
  tf.expectheader(form.header, form.program);

  // 3. Keyword lines.
  TemplateReadHooks hooks;
  hooks.next = [&](std::string& l) { return nextwholeline(tf, l, kTemplateLineMax); };
  hooks.commonkeyword = [&form](const std::string& line) { return ownkeyword(form, line); };
  hooks.allocnames = [&form](int lv, int n) { form.allocnames(lv, n); };
  hooks.namesempty = [&form](int lv) { return form.names[lv].empty(); };
  hooks.openrawlevel = [&form](int lv) {
    const int n = opentemplaterawlevel(lv);
    if (n >= 0) form.allocnames(lv, n);
    if (createsettings.rawkind == kRawOther) form.stkeywords[lv] = createsettings.stkeyword;
  };
  hooks.readvarblock = [&](int lv) { readvarblock(form, tf, lv, fileseen, iddecided); };
  hooks.filelabel = [&form](int lv) { return form.levels.tags[static_cast<size_t>(lv)]; };
  hooks.formatmax = kFormatMax;
  hooks.filenamemax = kFileNameMax;
  readtemplatelines(tf, form.levels, hooks, fileseen);
  tf.close();
  if (cs.rawkind == kRawAscii)
    for (int l = 0; l < kCrossFiles; ++l) {
      if (cs.raw[l].format.empty()) continue;
      if (form.formatcountbyword)
        checkformatcount(cs.raw[l].format, form.filewords[l], form.levels.tags[static_cast<size_t>(l)], cs.raw[l].nvars);
      else
        checkformatcount(cs.raw[l].format, l + 1, cs.raw[l].nvars);
    }
  checkidwidths(kCrossFiles);
  // 4. The template that repeats this build.
  writecrosstemplate(cs.stkeyword, cs.onemisscode, form);
}

void writecrosstemplate(const std::string& stkeyword, int samecode, const CrossBuildForm& form) {
  const MdmCreateSettings& cs = createsettings;
  // Every name of the build is known now: nothing is written before they are checked.
  refusebuildfiles(form.stsname);
  FILE* fp = openoutput(kTemplateOut, "w");
  const bool ascii = cs.rawkind == kRawAscii;
  const char* const* written = form.written;
  std::fprintf(fp, "%s\n", form.header);
  writerawkind(fp, cs.rawkind);
  if (ascii) {
    for (int l = 0; l < kCrossFiles; ++l) std::fprintf(fp, "%sfname:%s\n", written[l], cs.raw[l].fname.c_str());
    for (int l = 0; l < kCrossFiles; ++l) std::fprintf(fp, "num%svar:%ld\n", written[l], static_cast<long>(cs.raw[l].nvars));
    for (int l = 0; l < kCrossFiles; ++l) std::fprintf(fp, "%sformat:%s\n", written[l], cs.raw[l].format.c_str());
  } else if (cs.rawkind == kRawOther) {
    for (int l = 0; l < kCrossFiles; ++l)
      std::fprintf(fp, "%sfname:%s /%s\n", written[l], cs.raw[l].fname.c_str(),
                   form.stkeywords[l].empty() ? stkeyword.c_str() : form.stkeywords[l].c_str());
  } else {
    for (int l = 0; l < kCrossFiles; ++l) std::fprintf(fp, "%sfname:%s\n", written[l], cs.raw[l].fname.c_str());
  }
  writel1missing(fp, cs, samecode, cs.raw[0].nvars);
  std::fprintf(fp, "timeofdeletion:%s\n", cs.deletenow ? "now" : "analysis");
  if (form.ownlines) form.ownlines(fp);
  std::fprintf(fp, "mdmname:%s\n", cs.mdmname.c_str());
  for (int l = 0; l < kCrossFiles; ++l) {
    const RawFileState& rf = cs.raw[l];
    std::fprintf(fp, "*begin %svars\n", written[l]);
    if (!ascii)
      for (size_t f = 0; f < form.idkeys[l].size(); ++f) writetemplateid(fp, form.idkeys[l][f], rf, idindexof(rf, f));
    writeblocknames(fp, cs, rf, form.names[l], 1, cs.rawkind == kRawSystat);
    std::fprintf(fp, "*end %svars\n", written[l]);
  }
  closeoutput(fp);
}

void crossrawdialog(const CrossBuildForm& form) {
  registerrawreaders();
  resetrawreaders();
  resetcreatesettings();
  form.resetstate();
  MdmCreateSettings& cs = createsettings;
  // 1. The kind.
  cs.rawkind = askrawkind(asklong);
  const bool ascii = cs.rawkind == kRawAscii;
  // 2. The four files.
  for (int level = 0; level < kCrossFiles; ++level) {
    if (ascii) askascii(form, level);
    if (cs.rawkind == kRawOther) {
      if (form.stlabelled)
        askstattransferfile(level, form.filewords[level], consoleanswer, form.noresponse, kFileNameMax);
      else
        askstattransferfile(level, consoleanswer, form.noresponse, kFileNameMax);
      form.stkeywords[level] = cs.stkeyword;
    } else {
      askrawfilename(level, form.filewords[level], consoleanswer, form.noresponse, kFileNameMax);
    }
  }
  // 3.-4. Open the files and read their headers; the name lists.
  opendialoguefiles(kCrossFiles);
  for (int level = 0; level < kCrossFiles; ++level) form.allocnames(level, ascii ? cs.raw[level].nvars : 0);
  // 5. The IDs and variables.
  if (ascii) {
    cs.numericids = 0;
    for (int level = 0; level < kCrossFiles; ++level) asciinames(form, level);
  } else {
    // The level-1 file's first ID decides whether IDs are numeric; every other ID must agree.
    const bool systat = cs.rawkind == kRawSystat;
    for (int level = 0; level < kCrossFiles; ++level) {
      const std::vector<int> order = pickvariables(level, form.picklabels[level], form.idquestions(level, systat),
                                                   level == 0, form.noresponse, form.refuseempty);
      auto& list = form.names[level];
      list.resize(1);
      for (int k : order) list.push_back(makename(cs.raw[level].vars[static_cast<size_t>(k)].name, 8));
    }
    checkidwidths(kCrossFiles);
  }
  // 6. Missing data; they are always deleted now.
  cs.missingflag = 0;
  cs.deletenow = 1;
  cs.onemisscode = 0;
  cs.l1misscodes.assign(static_cast<size_t>(ascii ? cs.raw[0].nvars : 0), 0.0);
  if (askyesno("Are there missing data in the level-1 file?")) {
    cs.missingflag = 1;
    if (ascii) {
      if (askyesno("Is the missing value the same for all variables?")) {
        cs.onemisscode = 1;
        const double c = askdouble("Enter the number that represents missing data", -1000000000.0, 1000000000.0);
        for (auto& m : cs.l1misscodes) m = c;
      } else {
        for (size_t v = 0; v < cs.l1misscodes.size(); ++v) {
          VarName13 nm = form.names[0][v + 1];
          nm.c[12] = '\0';
          cs.l1misscodes[v] =
              askdouble(strfmt("Enter the value for missing data for %8.8s", nm.c).c_str(), -1000000000.0, 1000000000.0);
        }
      }
    }
  }
  // 7. The MDM file.
  cs.mdmname.clear();
  for (int tries = 0;; ++tries) {
    if (tries >= kMaxAnswers) fatalexit(form.noresponse);
    say("\nEnter name of MDM file: ");
    const std::string a = consoleanswer();
    if (!a.empty() && a.size() <= kFileNameMax) {
      cs.mdmname = a;
      break;
    }
  }
  // 8. The template that repeats this build.
  writecrosstemplate(cs.stkeyword, cs.onemisscode, form);
}

void crossbuildcounts(const char* const* none, const char* stsname, int* n, int nfiles) {
  MdmCreateSettings& cs = createsettings;
  for (int l = 0; l < nfiles; ++l) n[l] = chosenvars(l);
  for (int l = 1; l < nfiles; ++l)
    if (n[l] == 0) {
      std::printf("You must select at least one %s variable!\n", none[l]);
      fatalexit(kExitMessage);
    }
  if (cs.mdmname.empty()) {
    std::printf("No MDM file name was given!\n");
    fatalexit(kExitMessage);
  }
  // An output that is one of the inputs would be destroyed before it is read.
  refusebuildfiles(stsname);
}

void sizecrossnames(const CrossBuildForm& form, const int* n) {
  for (int l = 0; l < kCrossFiles; ++l) {
    if (form.names[l].empty()) form.allocnames(l, n[l]);
    form.names[l].resize(static_cast<size_t>(n[l]) + 1, blankname);
  }
}

}  // namespace veq
