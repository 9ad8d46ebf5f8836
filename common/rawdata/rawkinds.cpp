/*
 * Ties the build's per-level raw-file state (createsettings.raw) to the package readers' own state
 * (rawreaders.level). A dictionary function comes first: it has the file opened, lets the reader
 * parse the header and names, and refills the build's variable list. For each case a record
 * function then points the reader at the build's stream and settings, passes on the selections now
 * in that list, reads, and returns the reader's result. Where the build's state holds the stream,
 * it also owns it, and the reader level only borrows it. The single-ID record functions also turn
 * the reader's 13-byte ID slot into the build's text and number.
 */
#include "common/rawdata/rawkinds.h"

#include <sys/stat.h>

#include <cstring>
#include <string>

#include "common/run/fatal.h"
#include "common/rawdata/rawreaders.h"
#include "common/rawdata/sasxport.h"
#include "common/rawdata/spss.h"
#include "common/rawdata/stata.h"
#include "common/rawdata/stattransfer.h"
#include "common/rawdata/systat.h"
#include "common/run/runinit.h"

namespace veq {

namespace {

// The reader state of the level pointed at the build's stream and settings, for a case: the
// record readers name no file (the header and dictionary readers do, see readerlevel).
RawReaderLevel& caselevel(int level) {
  // Runs before each case, so a stream or setting the build has changed since the last one reaches
  // the reader here.
  RawReaderLevel& lv = rawreaders.level[level];
  const RawFileState& rf = createsettings.raw[level];
  rawreaders.numericids = createsettings.numericids;
  rawreaders.rawdatatype = createsettings.rawkind;
  // A stream the reader level opened itself is closed before it is replaced. A borrowed one is
  // only dropped, since openbinary closes it through the build's state.
  if (lv.fp != rf.fp) {
    if (lv.fp && lv.ownsfp) std::fclose(lv.fp);
    lv.fp = rf.fp;
  }
  // From here on the stream counts as borrowed, so resetrawreaders leaves it open and it is not
  // closed twice.
  lv.ownsfp = false;
  return lv;
}

// The same with the file's name, for the readers of its header and dictionary.
RawReaderLevel& readerlevel(int level) {
  RawReaderLevel& lv = caselevel(level);
  const RawFileState& rf = createsettings.raw[level];
  // The name is assigned only when it differs, which spares a string copy when the same file is
  // set up again.
  if (lv.filename != rf.fname) lv.filename = rf.fname;
  return lv;
}

// Opens the level's file for binary reading into the build's state; false when it cannot be.
bool openbinary(int level) {
  RawFileState& rf = createsettings.raw[level];
  // The reader level may still hold this stream. Its ownsfp is false once caselevel has run, so
  // readerlevel below swaps the pointer without closing the stream a second time.
  if (rf.fp) std::fclose(rf.fp);
  rf.fp = std::fopen(rf.fname.c_str(), "rb");
  if (!rf.fp) return false;
  // The cases are read a few bytes at a time: the stream takes the file in large pieces. One
  // buffer per level, living as long as the program (a level's stream is closed before the
  // level's next file is opened).
  constexpr size_t kStreamBuffer = size_t{1} << 18;
  // The number of buffers follows the length of the build's raw array, so it grows with that
  // array.
  constexpr int kLevels = static_cast<int>(sizeof(MdmCreateSettings::raw) / sizeof(RawFileState));
  static char buffers[kLevels][kStreamBuffer];
  // setvbuf has to come before the first read of the stream. Each buffer is 2^18 = 262144 bytes,
  // and a level outside the array keeps the library's own buffering.
  if (level >= 0 && level < kLevels) std::setvbuf(rf.fp, buffers[level], _IOFBF, kStreamBuffer);
  readerlevel(level);
  return true;
}

// A name slot as the user sees it: left-justified, without blanks.
std::string shownname(const VarName13& slot) {
  // Blanks inside the name go too, not just those at its end: a slot holding "CID     $" is shown
  // as "CID$". Reading stops at a zero byte or after 12 places.
  std::string s;
  for (int i = 0; i < 12 && slot.c[i]; ++i)
    if (slot.c[i] != ' ') s += slot.c[i];
  return s;
}

// Type is 1 for a number and 2 for a string. A new entry starts with selection code 0, not used,
// until the build marks it as an ID or a kept variable.
void addvar(RawFileState& rf, const std::string& name, int type, int width) {
  RawVar v;
  v.name = name;
  v.type = type;
  v.width = width;
  v.select = 0;
  rf.vars.push_back(v);
}

// The ID a reader left in its 13-byte slot, handed on as the build expects it.
void handid(const char* slot, char* idtext, double* idvalue) {
  // A numeric ID lies as a double in the slot's first 8 bytes, so it must not be passed on as
  // text: idtext gets the blank name instead. A text ID gives the value 0. The caller may pass a
  // null idvalue, but idtext needs room for 13 bytes.
  if (rawreaders.numericids) {
    if (idvalue) *idvalue = loadnumid(slot);
    std::memcpy(idtext, blankname.c, 13);
  } else {
    std::memcpy(idtext, slot, 13);
    idtext[12] = '\0';
    if (idvalue) *idvalue = 0.0;
  }
}

// The setter is a parameter because the readers keep their codes in different places: SAS and
// Stat/Transfer in each variable's record, Stata in a separate list.
template <typename Codes>
void copycodes(const RawFileState& rf, Codes&& setcode, size_t n) {
  // The shorter of the two lists sets the limit, so neither is read or written past its end. With
  // 10 reader slots and 8 build entries, slots 0 to 7 are set and the last two keep their codes.
  const size_t m = n < rf.vars.size() ? n : rf.vars.size();
  const RawVar* v = rf.vars.data();
  for (size_t i = 0; i < m; ++i) setcode(i, v[i].select);
}

// The build's selection codes into the SPSS reader's slots; true when they are those its steps
// were made for.
bool spsscodes(const RawFileState& rf, SpssState& sp) {
  SpssVarRecord* v = sp.vars.data();
  const size_t n = sp.vars.size();
  const size_t m = n < rf.vars.size() ? n : rf.vars.size();
  const RawVar* sel = rf.vars.data();
  // Steps made for another number of slots, or not made yet, cannot match. The codes are still
  // stored before false is returned, since new steps have to be made from them.
  if (sp.stepcodes.size() != n) {
    for (size_t i = 0; i < m; ++i) v[i].code = static_cast<int16_t>(sel[i].select);
    return false;
  }
  const int16_t* made = sp.stepcodes.data();
  // The loop does not stop at the first difference, because every code must reach its slot even
  // when the steps are already known to be out of date.
  bool same = true;
  size_t i = 0;
  for (; i < m; ++i) {
    const int16_t c = static_cast<int16_t>(sel[i].select);
    v[i].code = c;
    same &= c == made[i];
  }
  // Slots beyond the build's list keep the code they had, but they are compared as well, so true
  // covers all n slots.
  for (; i < n; ++i) same &= v[i].code == made[i];
  return same;
}

// The end of the level's data as a reader returned it (r != 0): a file cut short is refused.
int checkedend(int level, int r) {
  // Comes back only if the file is not found cut short; the reader's own code then goes on to the
  // caller unchanged.
  if (r != 0) refusecutshort(level);
  return r;
}

}  // namespace

void refusecutshort(int level) {
  const RawFileState& rf = createsettings.raw[level];
  const RawReaderLevel& lv = rawreaders.level[level];
  bool cut = false;
  // The count of observations read is held against the header's: 99 read of 100 announced means
  // the file was cut.
  if (createsettings.rawkind == kRawStata) cut = lv.stata.nread < lv.stata.nobs;
  // A case count of zero or less gives nothing to compare with, so such a file is not refused.
  if (createsettings.rawkind == kRawSpss) cut = lv.spss.ncases > 0 && lv.spss.nread < lv.spss.ncases;
  // A transport file is made of 80-byte cards.
  if (createsettings.rawkind == kRawSas) {
    // The header holds no count of observations to compare with, so the file's size is tested:
    // 8050 bytes leave 50 over after 100 cards, which marks a cut file. If stat fails, the file is
    // not refused.
    struct stat st;
    cut = ::stat(rf.fname.c_str(), &st) == 0 && st.st_size % 80 != 0;
  }
  if (cut)
    fatalexit(kExitEof, rf.fname + " (the level-" + std::to_string(level + 1) + " file ends before its data do)");
}

bool systatdictionary(int level) {
  RawFileState& rf = createsettings.raw[level];
  if (!openbinary(level)) return false;
  RawReaderLevel& lv = rawreaders.level[level];
  // The header is read before the names, and a failure of either returns before the build's old
  // variable list is cleared.
  if (systathead(level) != 0 || systatnames(lv) != 0) return false;
  rf.vars.clear();
  for (const auto& n : lv.systat.names) {
    // A "$" in the name is what marks a SYSTAT string variable. Strings are listed with width 12,
    // numbers with width 8.
    bool isstring = std::strchr(n.c, '$') != nullptr;
    addvar(rf, shownname(n), isstring ? 2 : 1, isstring ? 12 : 8);
  }
  return true;
}

bool sasdictionary(int level) {
  RawFileState& rf = createsettings.raw[level];
  if (!openbinary(level)) return false;
  RawReaderLevel& lv = rawreaders.level[level];
  // The two calls report success differently: sasxhead with 0, sasxnamestr with 1. The second
  // reads on from where the first left the stream and needs the variable count it stored.
  if (sasxhead(level) != 0 || sasxnamestr(level, lv.fp, lv.sas.nvars, lv.sas.vars) != 1) return false;
  rf.vars.clear();
  for (const auto& v : lv.sas.vars) addvar(rf, shownname(v.name), v.type == 1 ? 1 : 2, v.length);
  return true;
}

bool spssdictionary(int level) {
  RawFileState& rf = createsettings.raw[level];
  if (!openbinary(level)) return false;
  RawReaderLevel& lv = rawreaders.level[level];
  spsshead(level);
  // Here 0 is the failure, unlike the header readers of the other kinds.
  if (spssdict(lv.fp, level, lv.spss.casesize, lv.spss.vars) == 0) return false;
  rf.vars.clear();
  // One entry per value slot: the continuation slots of long strings keep their places
  // (unnamed), so that an index is the slot index.
  for (const auto& v : lv.spss.vars)
    addvar(rf, v.width == -1 ? std::string() : shownname(v.name), v.kind == 1 ? 1 : 2, v.width);
  return true;
}

bool statadictionary(int level) {
  RawFileState& rf = createsettings.raw[level];
  if (!openbinary(level)) return false;
  RawReaderLevel& lv = rawreaders.level[level];
  if (statahead(level) != 0) return false;
  rf.vars.clear();
  const StataState& st = lv.stata;
  for (int i = 0; i < st.nvar; ++i) {
    // Of each 33-byte name slot only the first 13 bytes hold the normalised name; the last of
    // these is set to zero so that the copy ends there.
    VarName13 n{};
    std::memcpy(n.c, st.names[i].data(), 13);
    n.c[12] = '\0';
    // The meaning of a type code depends on the file's version, so the version goes along with it
    // to both lookups.
    bool numeric = statanumeric(st.version, st.types[i]);
    addvar(rf, shownname(n), numeric ? 1 : 2, statawidth(st.version, st.types[i]));
  }
  return true;
}

bool otherdictionary(int level) {
  RawFileState& rf = createsettings.raw[level];
  // No stream is opened for this kind here: stopenfile opens the file by name, and the level is
  // only given its settings and file name.
  readerlevel(level);
  int code = sttypecode(createsettings.stkeyword.c_str());
  if (code < 0) {
    std::printf("\nIncorrect Stat/Transfer file type!\n");
    std::fflush(stdout);
    fatalexit(kExitMessage);
  }
  int r = stopenfile(level, rf.fname.c_str(), code);
  // The chosen text is itself the printf format, so each one must hold exactly one %s for the
  // file's name.
  const char* msg = r == -3 ? "\n%s is already opened~\n"
                    : r == -2 ? "\n%s cannot be opened for reading!\n"
                    : r == -1 ? "\n%s does not exist!\n"
                              : nullptr;
  if (msg) {
    std::printf(msg, rf.fname.c_str());
    std::fflush(stdout);
    fatalexit(kExitMessage);
  }
  streaddict(level);
  rf.vars.clear();
  for (const auto& d : rawreaders.level[level].st.vars) addvar(rf, shownname(d.name), d.type, d.width);
  return true;
}

int systatreadern(double* values, int level, int nids, char (*ids)[13]) {
  RawReaderLevel& lv = caselevel(level);
  const RawFileState& rf = createsettings.raw[level];
  // The SYSTAT reader takes positions instead of selection codes: up to three ID fields and the
  // list of kept variables.
  lv.systat.idindex = rf.idindex;
  lv.systat.id2index = rf.id2index;
  lv.systat.id3index = rf.id3index;
  lv.systat.keep = rf.sellist;
  // The work area is made anew only when the number of variables changes, not for each case. A
  // negative count is taken as zero.
  if (lv.systat.work.size() != static_cast<size_t>(lv.systat.nv > 0 ? lv.systat.nv : 0))
    lv.systat.work.assign(static_cast<size_t>(lv.systat.nv > 0 ? lv.systat.nv : 0), 0.0);
  return checkedend(level, readsystatrecordn(level, lv.systat.work.data(), values, nids, ids));
}

int sasreadern(double* values, int level, int nids, char (*ids)[13]) {
  RawReaderLevel& lv = caselevel(level);
  copycodes(createsettings.raw[level], [&](size_t i, int c) { lv.sas.vars[i].code = static_cast<int16_t>(c); },
            lv.sas.vars.size());
  return checkedend(level, readsasrecordn(level, nids, ids, values));
}

int spssreadern(double* values, int level, int nids, char (*ids)[13]) {
  RawReaderLevel& lv = caselevel(level);
  // The comparison is made for each case, and its result tells the reader whether the steps it
  // holds still fit the selection.
  const bool same = spsscodes(createsettings.raw[level], lv.spss);
  return checkedend(level, readspsscase(nids, ids, values, level, same));
}

int statareadern(double* values, int level, int nids, char (*ids)[13]) {
  RawReaderLevel& lv = caselevel(level);
  copycodes(createsettings.raw[level], [&](size_t i, int c) { lv.stata.codes[i] = c; }, lv.stata.codes.size());
  return checkedend(level, readstatarecordn(values, nids, ids, level));
}

int otherreadern(double* values, int level, int nids, char (*ids)[13]) {
  RawReaderLevel& lv = caselevel(level);
  copycodes(createsettings.raw[level], [&](size_t i, int c) { lv.st.vars[i].code = c; }, lv.st.vars.size());
  // The result goes back without checkedend, whose tests cover only Stata, SPSS and SAS files.
  return readstrecordn(nids, ids, values, level);
}

int systatreader(double* values, int level, char* idtext, double* idvalue) {
  RawReaderLevel& lv = caselevel(level);
  const RawFileState& rf = createsettings.raw[level];
  // Only the first ID position is set here, as this form delivers one ID; systatreadern sets all
  // three.
  lv.systat.idindex = rf.idindex;
  lv.systat.keep = rf.sellist;
  if (lv.systat.work.size() != static_cast<size_t>(lv.systat.nv > 0 ? lv.systat.nv : 0))
    lv.systat.work.assign(static_cast<size_t>(lv.systat.nv > 0 ? lv.systat.nv : 0), 0.0);
  char slot[13];
  std::memcpy(slot, blankname.c, 13);
  int r = checkedend(level, readsystatrecord(level, lv.systat.work.data(), values, slot));
  // On any other result idtext and idvalue keep what the caller had in them.
  if (r == 0) handid(slot, idtext, idvalue);
  return r;
}

int sasreader(double* values, int level, char* idtext, double* idvalue) {
  RawReaderLevel& lv = caselevel(level);
  copycodes(createsettings.raw[level], [&](size_t i, int c) { lv.sas.vars[i].code = static_cast<int16_t>(c); },
            lv.sas.vars.size());
  char slot[13];
  std::memcpy(slot, blankname.c, 13);
  int r = checkedend(level, readsasrecord(level, slot, values));
  if (r == 0) handid(slot, idtext, idvalue);
  return r;
}

int spssreader(double* values, int level, char* idtext, double* idvalue) {
  RawReaderLevel& lv = caselevel(level);
  const bool same = spsscodes(createsettings.raw[level], lv.spss);
  char slot[13];
  std::memcpy(slot, blankname.c, 13);
  // The single slot is passed as a list of one 13-byte slot, so the reader for several IDs serves
  // here too.
  int r = checkedend(level, readspsscase(1, reinterpret_cast<IdSlots>(slot), values, level, same));
  if (r == 0) handid(slot, idtext, idvalue);
  return r;
}

size_t spssrun(double* values, size_t stride, size_t most, int level, const char* uid, double uval, char* idtext,
               double* idvalue, int& after) {
  RawReaderLevel& lv = caselevel(level);
  const bool same = spsscodes(createsettings.raw[level], lv.spss);
  char slot[13];
  const size_t k = readspssrun(values, stride, most, level, same, uid, uval, slot, after);
  // The slot is not filled beforehand, so it is read only when after is 0, that is when a case of
  // another unit has left its ID there. The end of the data is not checked here, because ending
  // the build now would lose the k cases just read.
  if (after == 0) handid(slot, idtext, idvalue);
  return k;
}

int statareader(double* values, int level, char* idtext, double* idvalue) {
  RawReaderLevel& lv = caselevel(level);
  copycodes(createsettings.raw[level], [&](size_t i, int c) { lv.stata.codes[i] = c; }, lv.stata.codes.size());
  char slot[13];
  std::memcpy(slot, blankname.c, 13);
  int r = checkedend(level, readstatarecord(values, slot, level));
  if (r == 0) handid(slot, idtext, idvalue);
  return r;
}

int otherreader(double* values, int level, char* idtext, double* idvalue) {
  RawReaderLevel& lv = caselevel(level);
  copycodes(createsettings.raw[level], [&](size_t i, int c) { lv.st.vars[i].code = c; }, lv.st.vars.size());
  char slot[13];
  std::memcpy(slot, blankname.c, 13);
  int r = readstrecord(slot, values, level);
  if (r == 0) handid(slot, idtext, idvalue);
  return r;
}

// The table functions return references, so each assignment sets one kind's entry. This has to run
// before the build looks up a reader for any of these kinds.
void registerrawreaders() {
  dictionaryreader(kRawSystat) = systatdictionary;
  dictionaryreader(kRawSas) = sasdictionary;
  dictionaryreader(kRawSpss) = spssdictionary;
  dictionaryreader(kRawStata) = statadictionary;
  dictionaryreader(kRawOther) = otherdictionary;
  recordreader(kRawSystat) = systatreader;
  recordreader(kRawSas) = sasreader;
  recordreader(kRawSpss) = spssreader;
  recordreader(kRawStata) = statareader;
  recordreader(kRawOther) = otherreader;
  recordreadern(kRawSystat) = systatreadern;
  recordreadern(kRawSas) = sasreadern;
  recordreadern(kRawSpss) = spssreadern;
  recordreadern(kRawStata) = statareadern;
  recordreadern(kRawOther) = otherreadern;
}

}  // namespace veq
