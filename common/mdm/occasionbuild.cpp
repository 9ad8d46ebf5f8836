/*
 * Gathers what a repeated-measures build needs, either from a creation template or from a console
 * dialogue, and carries out the steps around the occasions. Both roads start by resetting the
 * global createsettings and the OccasionBuildState, then fill the two together. Later steps lean
 * on earlier ones: settleoccasions needs maxnj and the level-1 names, and writeoccasionblocks
 * needs the settled occasions, N2 and a started table. While the blocks are copied from scratch to
 * output, the complete persons are summed into the table, which placeoccasiontable then finishes
 * and writes into its place near the front.
 */
#include "common/mdm/occasionbuild.h"

#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/io/binio.h"
#include "common/io/names.h"
#include "common/io/outfiles.h"
#include "common/mdm/buildrecipe.h"
#include "common/mdm/mdmtemplate.h"
#include "common/mdm/templatekeys.h"
#include "common/rawdata/asciiformat.h"
#include "common/rawdata/pickers.h"
#include "common/rawdata/rawfile.h"
#include "common/rawdata/rawkinds.h"
#include "common/rawdata/rawreaders.h"
#include "common/rawdata/templatelines.h"
#include "common/base/strfmt.h"
#include "common/run/fatal.h"
#include "common/run/interrupt.h"
#include "common/run/prompt.h"

namespace veq {

namespace {

constexpr size_t kTemplateLineMax = 2047;
constexpr size_t kFormatMax = 1023;
constexpr size_t kFileNameMax = 259;
// The selection code of a file's person ID when groups stand above the persons (the group ID
// has kSelId).
constexpr int kSelPersonId = -2;
const char* const kIntercepts[kOccasionFilesMax] = {"INTRCPT1", "INTRCPT2", "INTRCPT3"};

// The top level's ID line: level 2 or level 3.
TplKey topidkey(int nfiles) { return nfiles == 3 ? TplKey::level3id : TplKey::level2id; }

// Reads one level's block: the ID lines first, unless the files are ASCII, then the variable names
// up to the level's end keyword. The caller owns iddecided and shares it between the blocks, so
// the block that stands first in the template settles the kind of ID, whichever level it belongs
// to.
void readvarblock(TemplateFile& tf, std::span<const TemplateKeyword> table, int nfiles, int level,
                  const bool* fileseen, bool& iddecided, OccasionBuildState& bs) {
  MdmCreateSettings& cs = createsettings;
  RawFileState& rf = cs.raw[level];
  const std::string endline = templatekey(table, TplKey::end, level).word;
  // rawkind starts at -1 and fileseen at false, so a block placed before the lines that set them
  // is refused here; the ID and variable lines can only be matched against a file already known.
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
    rf.idindex = readtemplateid(line, templatekey(table, topidkey(nfiles)), rf, kSelId, !iddecided, true);
    iddecided = true;
    // With three files, levels 0 and 1 carry a second ID line for the person, while level 2, the
    // groups' file, has just the group ID. With two files the person ID is itself the top ID, so
    // one line is enough.
    if (nfiles == 3 && level != nfiles - 1) {
      next(line);
      rf.id2index = readtemplateid(line, templatekey(table, TplKey::level2id), rf, kSelPersonId, false, true);
    }
  }
  auto& list = bs.names[level];
  // Slot 0 has to hold the intercept before names are read into the list.
  if (list.empty()) allococcasionnames(bs, level, 0);
  readtemplatevars(next, table, level, rf, list);
}

void say(const std::string& s) {
  std::fputs(s.c_str(), stdout);
  // Prompts end without a newline, so a buffered stdout could hold them back while the program
  // already waits for the answer.
  std::fflush(stdout);
}

// ASCII: the number of variables and the format statement of a file.
void askascii(const OccasionBuildForm& form, int level) {
  RawFileState& rf = createsettings.raw[level];
  rf.nvars = static_cast<int>(
      asklong(strfmt("\nInput number of level-%1d variables (not including the character ID): ", level + 1).c_str(), 1, 1000));
  // Each unusable answer, whether too long, empty or refused by checkformat, uses up one try; when
  // kMaxAnswers are gone the run ends with the form's own code and text.
  for (int tries = 0; tries < kMaxAnswers; ++tries) {
    say(form.formatprompt(level));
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
  fatalexit(form.formatfailcode, form.formatfailtext);
}

// Fills the list by index, so it must already have nvars + 1 slots; occasionrawdialog allocates
// them once the count is known.
void asciinames(const OccasionBuildForm& form, int level, OccasionBuildState& bs) {
  const RawFileState& rf = createsettings.raw[level];
  auto& list = bs.names[level];
  for (int v = 1; v <= rf.nvars; ++v) {
    // Refused names count here as well as empty answers, and the count starts again for each
    // variable. The test is "greater than", so kMaxEmptyNames + 1 questions are put before the run
    // ends.
    for (int empty = 0;; ++empty) {
      if (empty > kMaxEmptyNames) fatalexit(form.noresponse);
      say(strfmt(form.nameprompt, level + 1, v));
      const std::string a = consoleanswer();
      if (a.empty()) {
        say(" Invalid response. Try again.\n");
        continue;
      }
      // An empty text means that the name is accepted; otherwise the text is the message to show.
      // It is given the list and the position v, where the names of earlier variables already
      // stand.
      if (const std::string refused = refusednameline(list, v, a); !refused.empty()) {
        say(refused);
        continue;
      }
      list[static_cast<size_t>(v)] = makename(a.substr(0, 8), 8);
      break;
    }
  }
}

}  // namespace

// Replaces the whole list, so names already stored are lost. With n = 3 the list has 4 slots: the
// intercept in slot 0 and blanks in 1 to 3. The level indexes kIntercepts and must be 0, 1 or 2.
void allococcasionnames(OccasionBuildState& bs, int level, int n) {
  bs.names[level].assign(static_cast<size_t>(n) + 1, blankname);
  bs.names[level][0] = makename(kIntercepts[level], 8);
}

// The common line reader drives the work through hooks that fill bs and createsettings. Checks
// that depend on several lines wait until the whole template has been read, because keyword lines
// and blocks need not come in one fixed order.
void readoccasiontemplate(const std::string& name, const OccasionBuildForm& form, OccasionBuildState& bs) {
  const int nfiles = form.nfiles;
  const std::span<const TemplateKeyword> table = templatekeys(form.id);
  registerrawreaders();
  // 1. Start.
  resetrawreaders();
  resetcreatesettings();
  bs = OccasionBuildState{};
  MdmCreateSettings& cs = createsettings;
  // Stands for "not given yet": the blocks test for rawkind <= 0 to refuse names that come before
  // the data type.
  cs.rawkind = -1;
  cs.missingflag = 0;
  cs.deletenow = 1;
  cs.templatename = name;
  bool fileseen[kOccasionFilesMax] = {false, false, false};
  bool iddecided = false;
  bool indicseen = false;
  // Kept aside as plain names because the indicator block may be read before the level-1 names it
  // refers to.
  std::vector<VarName13> indicnames;

  // 2. The header; the template is closed however the reading ends. Lines one longer than the
  // limit are read so that an over-long line shows.
  TemplateFile tf(name, kTemplateLineMax + 1);
  tf.expectheader(form.header, form.program);

  // 3.-8. Keyword lines.
  const std::string indicend = templatekey(table, TplKey::endindic).word;
  auto nextline = [&](std::string& l) {
    if (!nextwholeline(tf, l, kTemplateLineMax)) templaterefuse("Did not find " + indicend + "!\n");
  };
  TemplateReadHooks hooks;
  hooks.next = [&](std::string& l) { return nextwholeline(tf, l, kTemplateLineMax); };
  // These files hold no missing level-1 values and keep no deletion time: their tables have no
  // such keywords, so the lines of other programs' keywords are named and passed over.
  hooks.ownkeyword = [&](const TemplateKeyword& e, const std::string&) {
    // False hands the keyword back to the common reader; true says that the block has been
    // consumed here.
    if (e.key != TplKey::beginindic) return false;
    if (cs.rawkind <= 0 || !fileseen[0])
      templaterefuse("Must specify raw data type and input file name before variable names!\n");
    // The level-1 variable count caps the block, so a forgotten end keyword is noticed instead of
    // the following lines being taken as names without limit.
    indicnames = readindicblock(nextline, table, cs.raw[0].nvars);
    indicseen = true;
    return true;
  };
  hooks.allocnames = [&bs](int lv, int n) { allococcasionnames(bs, lv, n); };
  hooks.namesempty = [&bs](int lv) { return bs.names[lv].empty(); };
  hooks.openrawlevel = [&bs](int lv) {
    // A negative result leaves the name list as it is; otherwise the list is made anew with n
    // blank names behind the intercept.
    const int n = opentemplaterawlevel(lv);
    if (n >= 0) allococcasionnames(bs, lv, n);
  };
  hooks.readvarblock = [&](int lv) { readvarblock(tf, table, nfiles, lv, fileseen, iddecided, bs); };
  hooks.filelabel = [table](int lv) { return templatefileword(templatekey(table, TplKey::begin, lv)); };
  hooks.formatmax = kFormatMax;
  hooks.filenamemax = kFileNameMax;
  readtemplatelines(tf, table, hooks, fileseen);
  tf.close();
  // The variable count and the format are separate lines, so they can be compared only after both
  // have been read.
  if (cs.rawkind == kRawAscii)
    for (int l = 0; l < nfiles; ++l)
      if (!cs.raw[l].format.empty())
        checkformatcount(cs.raw[l].format, "level-" + std::to_string(l + 1), templatekey(table, TplKey::count, l).word,
                         cs.raw[l].nvars);
  checkidwidths(nfiles);
  // The indicator variables are found among the level-1 names once all blocks are read.
  if (bs.names[0].empty()) allococcasionnames(bs, 0, 0);
  bs.occasions = occasionsbyname(bs.names[0], indicnames);
  // Tells a template without an indicator block from one with an empty block; ntime is 0 in both
  // cases.
  bs.occasionsgiven = indicseen;
  // 9. The template that repeats this build.
  writeoccasiontemplate(cs.stkeyword, form, bs);
}

// Writes the blocks in the order readvarblock expects them. The occasion names come from
// bs.occasions, so a call before the occasions are settled would write an empty indicator block.
void writeoccasiontemplate(const std::string& stkeyword, const OccasionBuildForm& form, const OccasionBuildState& bs) {
  const MdmCreateSettings& cs = createsettings;
  const int nfiles = form.nfiles;
  // The raw files and the template read are inputs of the build: never written over.
  for (int l = 0; l < nfiles; ++l) refusesamefile(kTemplateOut, cs.raw[l].fname);
  // Mode "w" empties an existing file at once, which is why the comparison with the input names
  // has to come first.
  FILE* fp = openoutput(kTemplateOut, "w");
  const bool ascii = cs.rawkind == kRawAscii;
  const std::span<const TemplateKeyword> table = templatekeys(form.id);
  std::fprintf(fp, "%s\n", form.header);
  writetemplatekeys(fp, table, ascii, [&](const TemplateKeyword& e) -> std::optional<std::string> {
    // Null for a keyword that belongs to no file. The file name, count and format cases
    // dereference it, so their table entries must carry a file index.
    const RawFileState* rf = e.file >= 0 ? &cs.raw[e.file] : nullptr;
    switch (e.key) {
      case TplKey::rawdattype: return rawkindword(cs.rawkind);
      case TplKey::fname: return cs.rawkind == kRawOther ? rf->fname + " /" + stkeyword : rf->fname;
      case TplKey::count: return std::to_string(static_cast<long>(rf->nvars));
      case TplKey::format: return rf->format;
      case TplKey::mdmname: return cs.mdmname;
      default: return std::nullopt;
    }
  });
  const TemplateKeyword& topkey = templatekey(table, topidkey(nfiles));
  for (int l = 0; l < nfiles; ++l) {
    const RawFileState& rf = cs.raw[l];
    writetemplateline(fp, templatekey(table, TplKey::begin, l), "");
    if (!ascii) {
      writetemplateid(fp, topkey, rf, rf.idindex);
      // The same condition as in readvarblock: a person ID line written for the top file would be
      // read back as a variable name.
      if (nfiles == 3 && l != nfiles - 1) writetemplateid(fp, templatekey(table, TplKey::level2id), rf, rf.id2index);
    }
    writeblocknames(fp, cs, rf, bs.names[l], 1, cs.rawkind == kRawSystat);
    writetemplateline(fp, templatekey(table, TplKey::end, l), "");
  }
  writeindicblock(fp, table, bs.occasions.names);
  closeoutput(fp);
}

// Asks in the order the later steps need: the kind decides which questions follow, the files must
// be open before their variables can be offered, and the MDM name comes last. The occasions stay
// unset, because their question needs the size of the largest person.
void occasionrawdialog(const OccasionBuildForm& form, OccasionBuildState& bs) {
  const int nfiles = form.nfiles;
  registerrawreaders();
  resetrawreaders();
  resetcreatesettings();
  bs = OccasionBuildState{};
  MdmCreateSettings& cs = createsettings;
  cs.missingflag = 0;
  cs.deletenow = 1;
  // 1. The kind.
  cs.rawkind = form.askkind();
  const bool ascii = cs.rawkind == kRawAscii;
  // 2. The files.
  for (int level = 0; level < nfiles; ++level) {
    if (ascii) askascii(form, level);
    if (cs.rawkind == kRawOther)
      askstattransferfile(level, consoleanswer, form.noresponse, kFileNameMax);
    else
      askrawfilename(level, strfmt("level-%1d", level + 1), consoleanswer, form.noresponse, kFileNameMax);
  }
  // 3.-5. Open the files and read their headers; the name lists.
  opendialoguefiles(nfiles);
  // ASCII names are later stored by index and need all their slots now; for the other kinds the
  // picked names are appended, so the intercept alone is enough.
  for (int level = 0; level < nfiles; ++level) allococcasionnames(bs, level, ascii ? cs.raw[level].nvars : 0);
  // 6. The IDs and variables.
  if (ascii) {
    cs.numericids = 0;
    for (int level = 0; level < nfiles; ++level) asciinames(form, level, bs);
  } else {
    // The level-1 file's IDs decide whether IDs are numeric; the other files' must agree.
    for (int level = 0; level < nfiles; ++level) {
      const std::vector<int> order = pickvariables(level, form.idfields(level), level == 0, form.noresponse);
      auto& list = bs.names[level];
      // Cuts the list back to its intercept so that the picked names start in slot 1, in the order
      // pickvariables returned them.
      list.resize(1);
      for (int k : order) list.push_back(makename(cs.raw[level].vars[static_cast<size_t>(k)].name, 8));
    }
    checkidwidths(nfiles);
  }
  // 7. The MDM file.
  cs.mdmname.clear();
  for (int tries = 0;; ++tries) {
    if (tries >= kMaxAnswers) fatalexit(form.noresponse);
    say("\nEnter name of MDM file: ");
    const std::string a = consoleanswer();
    // Empty and over-long answers are asked again without a message, and both count towards
    // kMaxAnswers.
    if (!a.empty() && a.size() <= kFileNameMax) {
      cs.mdmname = a;
      break;
    }
  }
}

// The counts in nv leave out the intercept, so nv[l] = 4 gives 5 slots. A longer list loses its
// tail and a shorter one is filled up with blanks; names within the new size are kept.
void sizeoccasionnames(OccasionBuildState& bs, const int* nv, int nfiles) {
  for (int l = 0; l < nfiles; ++l) {
    if (bs.names[l].empty()) allococcasionnames(bs, l, nv[l]);
    bs.names[l].resize(static_cast<size_t>(nv[l]) + 1, blankname);
  }
}

// Call it once maxnj is final, since both roads compare it with the number of occasions. Persons
// with fewer records than occasions are accepted.
std::vector<int> settleoccasions(OccasionBuildState& bs, bool fromtemplate, FILE* sts, int noresponse) {
  if (fromtemplate) {
    if (bs.maxnj > bs.occasions.ntime) toomanyoccasions(sts);
  } else {
    bs.occasions = askoccasions(bs.names[0], bs.maxnj, sts, noresponse);
  }
  // The flags leave out the intercept, so a column number is also the variable's 0-based place
  // within a data record.
  std::vector<int> cols = indicatorcolumns(bs.occasions.flags);
  // The indicator matrix gets its row width from cols, while checkindicators and the table step
  // through it by ntime; if the two differed, they would read the wrong cells.
  if (static_cast<int>(cols.size()) != bs.occasions.ntime)
    fatalexit(kExitMessage, "The indicator variables do not match the occasions.");
  return cols;
}

namespace {

// An indicator matrix marks each record for exactly one occasion, with the value 1, and each
// occasion of a person at most once: a 2, a -1, a second occasion, a record at no occasion or two
// records at one would scale, mix or drop the occasions' covariances without a word.
void checkindicators(const std::vector<double>& ind, int nj, int T, const OccasionBuildState& bs, long block) {
  // A first record of 0 means unknown, since record numbers start at 1. With first = 41, row r = 2
  // is reported as record 43; without it, block 4 and row 0 become "person 5, record 1".
  const long first = block < static_cast<long>(bs.firstrecord.size()) ? bs.firstrecord[static_cast<size_t>(block)] : 0;
  const auto record = [&](int r) {
    return first > 0 ? strfmt("record %ld", first + r) : strfmt("person %ld, record %d", block + 1, r + 1);
  };
  const auto where = [&](int r) { return bs.l1file + ", " + record(r); };
  const auto field = [&](int t) {
    // names[t] fits column t because both ways of choosing occasions collect the names in the
    // order of the level-1 list, the order the columns have too.
    std::string name = leftnamestr(bs.occasions.names[static_cast<size_t>(t)]);
    while (!name.empty() && name.back() == ' ') name.pop_back();
    return name;
  };
  // The record of the person at each occasion so far (-1: none).
  std::vector<int> at(static_cast<size_t>(T), -1);
  for (int r = 0; r < nj; ++r) {
    int marked = 0, occasion = -1;
    for (int t = 0; t < T; ++t) {
      const double v = ind[static_cast<size_t>(r) * static_cast<size_t>(T) + static_cast<size_t>(t)];
      // Written as a negation so that a NaN, which equals neither number, is refused as well.
      const bool bad = !(v == 0.0 || v == 1.0);
      if (v == 1.0) {
        ++marked;
        occasion = t;
      }
      // A row 0 1 1 passes at its first two fields and stops at the third, where marked reaches 2;
      // the message therefore names the second marked field, not the first.
      if (!bad && marked < 2) continue;
      fatalexit(kExitFormat,
                bad ? strfmt("%s, field %s: the indicator value %g is neither 0 nor 1", where(r).c_str(), field(t).c_str(), v)
                    : strfmt("%s, field %s: the record is marked for a second occasion", where(r).c_str(), field(t).c_str()));
    }
    if (occasion < 0) fatalexit(kExitFormat, strfmt("%s: the record is marked for no occasion", where(r).c_str()));
    // A reference, so that the assignment at the end of the loop records this row as the holder of
    // the occasion.
    int& held = at[static_cast<size_t>(occasion)];
    if (held >= 0)
      fatalexit(kExitFormat, strfmt("%s, field %s: the person has a record at this occasion already (%s)", where(r).c_str(),
                                    field(occasion).c_str(), record(held).c_str()));
    held = r;
  }
}

}  // namespace

// Copies person by person, so memory is bounded by the largest person. Before the call, bs.N2 must
// be set and bs.table started with the same ntime and n1, because addperson computes its offsets
// from them.
void writeoccasionblocks(FILE* scratch, FILE* out, int n1, const std::vector<int>& cols, OccasionBuildState& bs,
                         const OccasionBlockTail& tail) {
  // C requires a flush or a seek between writing a stream and reading it; this also brings
  // buffered blocks to the file before the first read.
  if (std::fflush(scratch) != 0 || std::fseek(scratch, 0, SEEK_SET) != 0) fatalexit(kExitTempFile);
  const size_t w1 = static_cast<size_t>(n1);
  const int T = bs.occasions.ntime;
  MdmReader rd(scratch, "");
  std::vector<double> means(w1), recs, ind;
  UnitBlock block;
  int32_t nj = 0;
  long blocks = 0;
  while (readunitcount(scratch, nj)) {
    checkinterrupt();
    ++blocks;
    recs.resize(static_cast<size_t>(nj) * w1);
    rd.f64s(means.data(), w1);
    rd.f64s(recs.data(), recs.size());
    // The tail lies between this person's records and the next count, so the callback has to
    // consume exactly its bytes or the next count is read from the wrong place.
    if (tail.read) tail.read(rd);
    indicatormatrix(recs.data(), nj, n1, cols, ind);
    // Must precede addperson, which trusts that each row marks one occasion, and precedes the
    // writing so that a refused person's block does not reach the output.
    checkindicators(ind, nj, T, bs, blocks - 1);
    // After the check no two rows share an occasion, so nj == T means that each occasion has
    // exactly one record. A person with 3 records out of 4 occasions is still written but does not
    // enter the table.
    if (nj == T) bs.table.addperson(recs.data(), ind.data());
    block.begin(nj);
    // The indicators go between the means and the records, although the scratch file has none;
    // readers of the output depend on this order.
    block.f64s(means.data(), w1);
    block.f64s(ind.data(), ind.size());
    block.f64s(recs.data(), recs.size());
    block.writeto(out);
    if (tail.write) tail.write(out);
  }
  // A scratch file that ends early would otherwise pass as a smaller but complete set of persons.
  if (blocks != bs.N2) fatalexit(kExitTempFile);
}

// Call it once: finish turns sums into means in place, and a second call would divide them again.
// The table's size depends only on ntime and n1, so it fits over a provisional one started with
// the same numbers.
void placeoccasiontable(FILE* out, OccasionTable& table, long at) {
  table.finish();
  if (std::fseek(out, at, SEEK_SET) != 0) fatalexit(kExitDiskFull);
  table.write(out);
  // Returns to the end so that later writes do not run over the blocks behind the table.
  if (std::fseek(out, 0, SEEK_END) != 0) fatalexit(kExitDiskFull);
}

void printstatsboth(FILE* sts, int level, const VarStats& s, const std::vector<VarName13>& names) {
  s.print(stdout, level, names);
  std::fflush(stdout);
  s.print(sts, level, names);
}

void printbuildcounts(const OccasionBuildState& bs, int nlevels) {
  const long counts[kOccasionFilesMax] = {bs.N1, bs.N2, bs.N3};
  const char* const words[kOccasionFilesMax] = {"level-1", "level-2", "level-3"};
  // The cases dropped for missing data are those of the highest level.
  BuildTally tally[kOccasionFilesMax];
  // With nlevels = 2 the persons are the top level: they receive the deleted count, and N3 is not
  // shown.
  for (int l = 0; l < nlevels; ++l) tally[l] = BuildTally{words[l], counts[l], l == nlevels - 1 ? bs.deleted : 0};
  printbuildtally(std::span<const BuildTally>(tally, static_cast<size_t>(nlevels)), 6);
}

}  // namespace veq
