/*
 * Collects the settings of a build with several raw files, either from a creation template or from
 * questions on the console, as a CrossBuildForm describes them. Both ways reset the shared
 * createsettings and the form's own state, fill in files, IDs, variable names and missing-data
 * rules, and end in writecrosstemplate, which writes a template repeating the build. The name
 * lists in form.names keep slot 0 for the intercept, so variable v stands in slot v. After the
 * settings are complete, crossbuildcounts checks them and gives the counts that sizecrossnames
 * fits the lists to.
 */
#include "common/mdm/crossbuild.h"

#include <cctype>
#include <cstdio>
#include <cstring>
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
constexpr size_t kFileNameMax = 259;

// Maps the place of an ID in its file's block to the field that holds its dictionary index. Any k
// above 1 lands on id3index, so a form can give a file three IDs at most.
int& idindexof(RawFileState& rf, size_t k) { return k == 0 ? rf.idindex : (k == 1 ? rf.id2index : rf.id3index); }
int idindexof(const RawFileState& rf, size_t k) { return k == 0 ? rf.idindex : (k == 1 ? rf.id2index : rf.id3index); }

// The next template line of a block; the end of the file before endline is refused.
void nextblockline(const CrossBuildForm& form, TemplateFile& tf, std::string& l, const std::string& endline) {
  // With cutlines the line comes as tf.next gives it; otherwise nextwholeline gets the limit to
  // check against.
  const bool got = form.cutlines ? tf.next(l) : nextwholeline(tf, l, kTemplateLineMax);
  if (!got) templaterefuse("Did not find " + endline + "!\n");
}

// Reads one file's variable block: first the IDs in the order of form.idkeys, then the variables
// up to the end keyword. The raw kind and this file's name must have come earlier in the template.
// iddecided is shared by all blocks of one template, so it carries over from one call to the next.
void readvarblock(const CrossBuildForm& form, TemplateFile& tf, int level, const bool* fileseen, bool& iddecided) {
  MdmCreateSettings& cs = createsettings;
  RawFileState& rf = cs.raw[level];
  const std::span<const TemplateKeyword> table = templatekeys(form.id);
  const std::string endline = templatekey(table, TplKey::end, level).word;
  if (cs.rawkind <= 0 || !fileseen[level])
    templaterefuse("Must specify raw data type and input file name before variable names!\n");
  std::string line;
  auto next = [&](std::string& l) { nextblockline(form, tf, l, endline); };
  if (cs.rawkind == kRawAscii) {
    // ASCII IDs are the A fields of the format: always character IDs.
    cs.numericids = 0;
  } else {
    // One ID decides the kind of every ID of the build (the first read, or the level-1 block's
    // first); an ID of the other kind would be read as what it is not, so it is refused.
    const std::vector<TplKey>& keys = form.idkeys[level];
    for (size_t f = 0; f < keys.size(); ++f) {
      const TemplateKeyword& id = templatekey(table, keys[f]);
      next(line);
      if (form.idkeyrefused && !haskey(line, id.word, static_cast<size_t>(id.n)))
        templaterefuse("Looking for " + templatekeyword(id) + ", but not found.\n");
      // With l1decides only the first ID of the level-1 block settles the kind, wherever that
      // block stands. Without it the first ID read does: if the level-2 block comes first, its
      // first ID decides and the level-1 IDs must agree.
      const bool decides = form.l1decides ? (level == 0 && f == 0) : !iddecided;
      // The first, second and third ID pass -1, -2 and -3, which keeps them apart from each other
      // and from the code 1 of a chosen variable.
      idindexof(rf, f) = readtemplateid(line, id, rf, -static_cast<int>(f + 1), decides, true);
      iddecided = true;
    }
  }
  auto& list = form.names[level];
  // A list already sized when the raw file was opened is kept; allocating again is only for a
  // level that has none.
  if (list.empty()) form.allocnames(level, 0);
  readtemplatevars(next, table, level, rf, list);
}

// An ASCII file with values but not one name: its variable block is missing (a template cut short)
// or empty, and the MDM file would hold blank names no analysis can use.
void refuseunnamedfiles(const CrossBuildForm& form, const bool* fileseen) {
  // One name that is not blank is enough for a file to pass: with five variables and only the
  // third named, the build goes on. Slot 0 is passed over because the intercept's name says
  // nothing about the block.
  for (int l = 0; l < form.nfiles; ++l) {
    if (!fileseen[l] || createsettings.raw[l].nvars <= 0) continue;
    bool named = false;
    for (size_t k = 1; k < form.names[l].size(); ++k)
      named = named || std::memcmp(form.names[l][k].c, blankname.c, 12) != 0;
    if (!named)
      templaterefuse("No variable of " + createsettings.raw[l].fname + " has a name: the " +
                     templatekey(templatekeys(form.id), TplKey::begin, l).word + " block is missing or empty!\n");
  }
}

// TIMEOFDELETION: refused at analysis time, or the program's own keywords; the others as every
// template reads them.
bool ownkeyword(const CrossBuildForm& form, const TemplateKeyword& e, const std::string& line) {
  // An empty nodelete text turns this rule off, and the keyword then goes to the form's own
  // handler or back to the caller.
  if (*form.nodelete && e.key == TplKey::timeofdeletion) {
    // Only the first letter after the blanks counts, in either case. A value starting with neither
    // N nor A is still taken as handled and leaves deletenow as it was.
    const char c = upperat(lstrip(templatekeyvalue(line, e)), 0);
    if (c == 'N') createsettings.deletenow = 1;
    else if (c == 'A') templaterefuse(std::string(form.nodelete) + " cannot delete level-1 data at analysis time yet.\n");
    return true;
  }
  return form.ownkeyword ? form.ownkeyword(e, line) : false;
}

// The flush puts a prompt without a line end on the screen before the program waits for the
// answer.
void say(const std::string& s) {
  std::fputs(s.c_str(), stdout);
  std::fflush(stdout);
}

// ASCII: the number of variables and the format statement of a file.
void askascii(const CrossBuildForm& form, int level) {
  RawFileState& rf = createsettings.raw[level];
  rf.nvars = static_cast<int>(form.askwhole(
      strfmt("\nInput number of %s variables (not including the character ID): ", form.filewords[level]).c_str(), 1,
      1000));
  // Every pass counts, an over-long format as well as a refused one, so input that has run dry
  // ends the run instead of looping forever.
  for (int tries = 0;; ++tries) {
    if (tries >= kMaxAnswers) fatalexit(form.noresponse);
    if (form.asciinotes[level]) say(form.asciinotes[level]);
    say(strfmt(" Input format of %s file: ", form.filewords[level]));
    const std::string f = form.answer();
    if (form.formatmax > 0 && f.size() > form.formatmax) {
      say(strfmt(" The format is longer than %d characters.\n", static_cast<int>(form.formatmax)));
      continue;
    }
    // Unless emptyformatchecked is set, an empty answer never reaches checkformat and the question
    // is simply put again.
    if ((form.emptyformatchecked || !f.empty()) && checkformat(f.c_str())) {
      rf.format = f;
      return;
    }
  }
}

// Needs the level's list already sized to nvars + 1 slots, since names are stored by slot and not
// appended.
void asciinames(const CrossBuildForm& form, int level) {
  const RawFileState& rf = createsettings.raw[level];
  auto& list = form.names[level];
  const char* word = form.namewords[level] ? form.namewords[level] : form.filewords[level];
  say(form.beforenames);
  for (int v = 1; v <= rf.nvars; ++v) {
    // The count starts afresh for each variable and rises for refused names as well as empty ones.
    // Because the test is "greater than", kMaxEmptyNames + 1 bad answers are heard before the run
    // ends.
    for (int empty = 0;; ++empty) {
      if (empty > kMaxEmptyNames) fatalexit(form.noresponse);
      say(strfmt("Enter 8 character name for %s variable number %d: ", word, v));
      const std::string a = form.answer();
      if (a.empty()) {
        say(form.invalidname);
        continue;
      }
      // Two columns under one name could never be told apart in an analysis.
      if (const std::string refused = refusednameline(list, v, a); !refused.empty()) {
        say(refused);
        continue;
      }
      // Longer answers are cut to their first 8 characters here, after the check above has seen
      // the whole answer.
      list[static_cast<size_t>(v)] = makename(a.substr(0, 8), 8);
      break;
    }
  }
  if (form.afternames == NamesClose::kLineBreak) say(htmlmode ? "<br>\n" : "\n");
  else if (form.afternames == NamesClose::kNewline) say("\n");
}

}  // namespace

// nfiles may not exceed kCrossFiles, the length of the word table. The form keeps pointers to
// string literals, which stay valid for the whole run.
void namefilesbylevel(CrossBuildForm& form, int nfiles) {
  static const char* const words[kCrossFiles] = {"level-1", "level-2", "level-3", "level-4"};
  form.nfiles = nfiles;
  for (int l = 0; l < nfiles; ++l) {
    form.filelabels[l] = words[l];
    form.filewords[l] = words[l];
  }
}

// Only the first letter is looked at, in either case, so "N" and "now" both set deletenow to 1;
// any other answer repeats the question. The cast to unsigned char is needed because toupper is
// undefined for negative character values.
void askdeletiontime(int noresponse) {
  for (int tries = 0;; ++tries) {
    if (tries >= kMaxAnswers) fatalexit(noresponse);
    say("Do you want to delete the missing data now, or at analysis time?\n (Enter \"now\" or \"analysis\")\n");
    const std::string a = consoleanswer();
    const char c = a.empty() ? '\0' : static_cast<char>(std::toupper(static_cast<unsigned char>(a[0])));
    if (c == 'N') {
      createsettings.deletenow = 1;
      return;
    }
    if (c == 'A') {
      createsettings.deletenow = 0;
      return;
    }
  }
}

// Sets the missing-data settings for the level-1 file, whose variable count must be known before
// the call. The defaults are stored first, so a "no" to the first question leaves no missing data
// declared and deletion set to now.
void askl1missing(const std::vector<VarName13>& l1names, const MissingQuestions& q) {
  MdmCreateSettings& cs = createsettings;
  const bool ascii = cs.rawkind == kRawAscii;
  const double bound = q.bound;
  cs.missingflag = 0;
  cs.deletenow = 1;
  cs.onemisscode = 0;
  // One code for each ASCII variable; other kinds get an empty list, as their files are not asked
  // for codes.
  cs.l1misscodes.assign(static_cast<size_t>(ascii ? cs.raw[0].nvars : 0), 0.0);
  if (!q.askyn("Are there missing data in the level-1 file?")) return;
  cs.missingflag = 1;
  if (ascii) {
    if (q.askyn("Is the missing value the same for all variables?")) {
      cs.onemisscode = 1;
      const double c = q.askvalue("Enter the number that represents missing data", -bound, bound);
      // The common code is copied to every variable, so later steps can compare each value with
      // its own variable's code whichever way the question was answered.
      for (auto& m : cs.l1misscodes) m = c;
    } else {
      for (size_t v = 0; v < cs.l1misscodes.size(); ++v) {
        // Codes count from 0 but names from slot 1: code 0 is asked under the name in slot 1. The
        // name is copied so that it can be terminated without touching the list.
        VarName13 nm = l1names[v + 1];
        nm.c[12] = '\0';
        cs.l1misscodes[v] = q.askvalue(strfmt("Enter the value for missing data for %8.8s", nm.c).c_str(), -bound, bound);
      }
    }
  }
  if (q.askdeletion) askdeletiontime(q.noresponse);
}

// An empty name does nothing. The name must not be a reference into createsettings, because the
// settings are reset before it is stored.
void readcrosstemplate(const std::string& name, const CrossBuildForm& form) {
  if (name.empty()) return;
  registerrawreaders();
  // 1. Start.
  resetrawreaders();
  resetcreatesettings();
  form.resetstate();
  MdmCreateSettings& cs = createsettings;
  // No raw kind stated yet; a variable block met while this is still negative is refused.
  cs.rawkind = -1;
  cs.missingflag = 0;
  cs.deletenow = 1;
  cs.templatename = name;
  bool fileseen[kCrossFiles] = {false, false, false, false};
  bool iddecided = false;

  // 2. The header; the template is closed however the reading ends. Unless lines are cut at the
  // limit, lines one longer than the limit are read so that an over-long line shows.
  TemplateFile tf(name, form.cutlines ? kTemplateLineMax : kTemplateLineMax + 1);
  tf.expectheader(form.header, form.program);

  // 3. Keyword lines.
  TemplateReadHooks hooks;
  hooks.next = [&](std::string& l) { return form.cutlines ? tf.next(l) : nextwholeline(tf, l, kTemplateLineMax); };
  hooks.ownkeyword = [&form](const TemplateKeyword& e, const std::string& line) { return ownkeyword(form, e, line); };
  hooks.allocnames = [&form](int lv, int n) { form.allocnames(lv, n); };
  hooks.namesempty = [&form](int lv) { return form.names[lv].empty(); };
  hooks.openrawlevel = [&form](int lv) {
    const int n = opentemplaterawlevel(lv);
    // A negative result gives no count to size the list by, so the list is left for the variable
    // block to allocate.
    if (n >= 0) form.allocnames(lv, n);
    // createsettings has room for a single keyword, so each file's keyword is saved before the
    // next file is opened.
    if (form.stkeywords && createsettings.rawkind == kRawOther) form.stkeywords[lv] = createsettings.stkeyword;
  };
  hooks.readvarblock = [&](int lv) { readvarblock(form, tf, lv, fileseen, iddecided); };
  const std::span<const TemplateKeyword> table = templatekeys(form.id);
  hooks.filelabel = [&form, table](int lv) {
    const size_t l = static_cast<size_t>(lv);
    return form.filelabels[l] ? std::string(form.filelabels[l]) : templatefileword(templatekey(table, TplKey::begin, lv));
  };
  hooks.formatmax = form.formatmax;
  hooks.filenamemax = kFileNameMax;
  readtemplatelines(tf, table, hooks, fileseen);
  // The input must be closed before the repeat template is written, as that may replace this very
  // file.
  tf.close();
  if (cs.rawkind == kRawAscii) refuseunnamedfiles(form, fileseen);
  if (cs.rawkind == kRawAscii)
    for (int l = 0; l < form.nfiles; ++l) {
      if (cs.raw[l].format.empty()) continue;
      const std::string label = form.formatcountbyword ? form.filewords[l] : "level-" + std::to_string(l + 1);
      checkformatcount(cs.raw[l].format, label, templatekey(table, TplKey::count, l).word, cs.raw[l].nvars);
    }
  if (form.idwidths) checkidwidths(form.nfiles);
  // The form's last adjustments come before the template is written, so that whatever they change
  // in the settings is written too.
  if (form.settled) form.settled();
  // 4. The template that repeats this build.
  writecrosstemplate(cs.stkeyword, cs.onemisscode, form);
}

// Writes the keyword lines in the order of the form's table, then one variable block for each file
// in the order readvarblock expects: begin, IDs, names, end. The callback supplies each keyword's
// value, and keywords it does not know go to form.ownvalue.
void writecrosstemplate(const std::string& stkeyword, int samecode, const CrossBuildForm& form) {
  const MdmCreateSettings& cs = createsettings;
  // Every name of the build is known now: nothing is written before they are checked.
  refusebuildfiles(form.stsname);
  FILE* fp = openoutput(kTemplateOut, "w");
  const bool ascii = cs.rawkind == kRawAscii;
  const std::span<const TemplateKeyword> table = templatekeys(form.id);
  std::fprintf(fp, "%s\n", form.header);
  writetemplatekeys(fp, table, ascii, [&](const TemplateKeyword& e) -> std::optional<std::string> {
    // Keywords tied to no file have a negative file number and get a null rf. The file name, count
    // and format cases use rf unchecked, so their table entries must carry a file number.
    const RawFileState* rf = e.file >= 0 ? &cs.raw[e.file] : nullptr;
    switch (e.key) {
      case TplKey::mdmtype: return std::to_string(cs.mdmtype);
      case TplKey::rawdattype: return rawkindword(cs.rawkind);
      case TplKey::fname: {
        if (cs.rawkind != kRawOther) return rf->fname;
        // A file's own keyword wins over the common one: file "school.dat" with its own keyword
        // "XY" gives "school.dat /XY", and with an empty one the stkeyword passed in follows the
        // slash.
        const bool own = form.stkeywords && !form.stkeywords[e.file].empty();
        return rf->fname + " /" + (own ? form.stkeywords[e.file] : stkeyword);
      }
      case TplKey::count: return std::to_string(static_cast<long>(rf->nvars));
      case TplKey::format: return rf->format;
      case TplKey::l1missing: return l1missingvalue(cs, samecode, cs.raw[0].nvars);
      case TplKey::timeofdeletion: return std::string(cs.deletenow ? "now" : "analysis");
      case TplKey::mdmname: return cs.mdmname;
      default: return form.ownvalue ? form.ownvalue(e) : std::nullopt;
    }
  });
  for (int l = 0; l < form.nfiles; ++l) {
    const RawFileState& rf = cs.raw[l];
    writetemplateline(fp, templatekey(table, TplKey::begin, l), "");
    // ASCII blocks carry no ID lines, because the IDs are fields of the format.
    if (!ascii)
      for (size_t f = 0; f < form.idkeys[l].size(); ++f)
        writetemplateid(fp, templatekey(table, form.idkeys[l][f]), rf, idindexof(rf, f));
    writeblocknames(fp, cs, rf, form.names[l], 1, cs.rawkind == kRawSystat);
    writetemplateline(fp, templatekey(table, TplKey::end, l), "");
  }
  closeoutput(fp);
}

// An earlier name is cleared first. Empty names and names longer than namemax lead to the question
// again without a message: with a limit of 259, a name of 260 characters is not taken.
void askmdmfilename(int noresponse, std::string (*answer)(), size_t namemax) {
  MdmCreateSettings& cs = createsettings;
  cs.mdmname.clear();
  for (int tries = 0;; ++tries) {
    if (tries >= kMaxAnswers) fatalexit(noresponse);
    say("\nEnter name of MDM file: ");
    const std::string a = answer();
    if (!a.empty() && a.size() <= namemax) {
      cs.mdmname = a;
      return;
    }
  }
}

// Asks for everything a template would give, in an order where later questions need earlier
// answers: the files are opened only after all are named, and variables are picked only from
// opened files.
void crossrawdialog(const CrossBuildForm& form) {
  registerrawreaders();
  resetrawreaders();
  resetcreatesettings();
  form.resetstate();
  MdmCreateSettings& cs = createsettings;
  const int nf = form.nfiles;
  // 1. The kind.
  cs.rawkind = askrawkind(form.askwhole);
  const bool ascii = cs.rawkind == kRawAscii;
  // 2. The files.
  for (int level = 0; level < nf; ++level) {
    if (ascii) askascii(form, level);
    if (cs.rawkind == kRawOther) {
      if (form.stlabelled)
        askstattransferfile(level, form.filewords[level], form.answer, form.noresponse, kFileNameMax);
      else
        askstattransferfile(level, form.answer, form.noresponse, kFileNameMax);
      if (form.stkeywords) form.stkeywords[level] = cs.stkeyword;
    } else {
      askrawfilename(level, form.filewords[level], form.answer, form.noresponse, kFileNameMax);
    }
  }
  // 3.-4. Open the files and read their headers; the name lists.
  opendialoguefiles(nf);
  // ASCII lists get all their slots now, to be filled by number in asciinames; the others start
  // empty and grow as variables are picked.
  for (int level = 0; level < nf; ++level) form.allocnames(level, ascii ? cs.raw[level].nvars : 0);
  // 5. The IDs and variables.
  if (ascii) {
    cs.numericids = 0;
    say(form.beforeallnames);
    for (int level = 0; level < nf; ++level) asciinames(form, level);
  } else {
    // The level-1 file's first ID decides whether IDs are numeric; every other ID must agree.
    const bool systat = cs.rawkind == kRawSystat;
    for (int level = 0; level < nf; ++level) {
      const std::vector<IdFieldSpec> ids = form.idquestions(level, systat);
      const std::vector<int> order =
          form.picklabels[level]
              ? pickvariables(level, form.picklabels[level], ids, level == 0, form.noresponse, form.refuseempty)
              : pickvariables(level, ids, level == 0, form.noresponse);
      auto& list = form.names[level];
      // Keeps the intercept in slot 0 and drops the rest, then adds the names in the order picked:
      // an order of 4, 2 puts dictionary entry 4 in slot 1 and entry 2 in slot 2.
      list.resize(1);
      for (int k : order) list.push_back(makename(cs.raw[level].vars[static_cast<size_t>(k)].name, 8));
    }
    if (form.idwidths) checkidwidths(nf);
  }
  // 6. Missing data, and when they are deleted.
  askl1missing(form.names[0], MissingQuestions{form.missingbound, form.deletion == DialogueDeletion::kAsked,
                                               form.noresponse, form.askyn, form.askvalue});
  // This has to follow askl1missing, which sets deletenow to 1 at its start.
  if (form.deletion == DialogueDeletion::kAnalysis) cs.deletenow = 0;
  // 7. The MDM file.
  askmdmfilename(form.noresponse, form.answer, kFileNameMax);
  if (form.settled) form.settled();
  // 8. The template that repeats this build.
  writecrosstemplate(cs.stkeyword, cs.onemisscode, form);
}

// Fills n with the number of chosen variables of each file and stops the run when the settings
// cannot make a build. The level-1 file may have no variables, so the check starts at file 1 and
// none[0] is not used.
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

// Fits each list to the counts from crossbuildcounts, plus the intercept: 3 variables give 4
// slots. Surplus names are cut off and missing ones become blank, so indexing up to n[l] stays
// within the list.
void sizecrossnames(const CrossBuildForm& form, const int* n) {
  for (int l = 0; l < form.nfiles; ++l) {
    if (form.names[l].empty()) form.allocnames(l, n[l]);
    form.names[l].resize(static_cast<size_t>(n[l]) + 1, blankname);
  }
}

}  // namespace veq
