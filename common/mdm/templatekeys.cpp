/*
 * Holds the keyword tables of the creation templates as compile-time arrays, one per program, and
 * does the lookups, reading and writing that go through them. A reader matches a line against a
 * table, ignoring case, and takes what follows the keyword as its value; a writer walks the same
 * table in order and puts each word out in lower case, so written lines match again when read. The
 * order of a table's entries is therefore the layout of the written template, and the settings
 * must stand before the first variable block. The searches return pointers into the static tables,
 * which the caller neither frees nor outlives. Nothing here changes after compilation, so calls
 * may come in any order.
 */
#include "common/mdm/templatekeys.h"

#include <strings.h>

#include <cctype>
#include <cstdlib>
#include <string>

#include "common/rawdata/rawfile.h"

namespace veq {

namespace {

// Usable in a constant expression, so that each entry's n is worked out at compile time and cannot
// drift from its word. Blanks inside a word count: "*BEGIN L1VARS" gives 13.
constexpr int len(const char* s) { return static_cast<int>(std::char_traits<char>::length(s)); }

// A keyword of the build as a whole.
constexpr TemplateKeyword key(const char* w, TplKey k, TplValue v, TplWhen when) {
  // File -1 and role none mark a setting of the build. They equal the default arguments of
  // findtemplatekey, templatekey and findanytemplatekey, so a setting is found by its key alone.
  // The indicator block lines are built this way too, as they belong to no raw file of their own.
  return {w, len(w), k, -1, TplFile::none, v, when};
}
// A keyword of raw file `file`.
constexpr TemplateKeyword filekey(const char* w, TplKey k, int file, TplFile role, TplValue v, TplWhen when) {
  // The number counts the files of one program, while the role says which file the word names; the
  // two do not run in step across programs. File 2 is the spatial file in kVeq2, the level-3 file
  // in kVeq3, the columns' file in kZuk2 and the rows' file in kVeqzuk.
  return {w, len(w), k, file, role, v, when};
}

using K = TplKey;
using F = TplFile;
using V = TplValue;
using W = TplWhen;

// VEQ2: the level-1 and level-2 files and the spatial neighbours. A known-variance ASCII build
// has one file that holds the level-2 values too: no L2FNAME: and no L2FORMAT: then.
constexpr TemplateKeyword kVeq2[] = {
    key("VKNOWN:", K::vknown, V::yesno, W::always),
    key("GROWTHMODEL:", K::growthmodel, V::yesno, W::never),
    key("MDMTYPE:", K::mdmtype, V::whole, W::always),
    key("RAWDATTYPE:", K::rawdattype, V::kind, W::always),
    filekey("L1FNAME:", K::fname, 0, F::l1, V::text, W::always),
    filekey("L2FNAME:", K::fname, 1, F::l2, V::text, W::isset),
    filekey("NUML1VAR:", K::count, 0, F::l1, V::whole, W::ascii),
    filekey("NUML2VAR:", K::count, 1, F::l2, V::whole, W::ascii),
    filekey("L1FORMAT:", K::format, 0, F::l1, V::text, W::ascii),
    filekey("L2FORMAT:", K::format, 1, F::l2, V::text, W::ascii),
    filekey("SPATCORRFNAME:", K::fname, 2, F::spatcorr, V::text, W::isset),
    filekey("NUMSPATCORRVAR:", K::count, 2, F::spatcorr, V::whole, W::ascii),
    filekey("SPATCORRFORMAT:", K::format, 2, F::spatcorr, V::text, W::ascii),
    key("L1MISSING:", K::l1missing, V::missing, W::always),
    key("TIMEOFDELETION:", K::timeofdeletion, V::text, W::always),
    key("MDMNAME:", K::mdmname, V::text, W::always),
    filekey("*BEGIN L1VARS", K::begin, 0, F::l1, V::block, W::always),
    filekey("*END L1VARS", K::end, 0, F::l1, V::none, W::always),
    filekey("*BEGIN L2VARS", K::begin, 1, F::l2, V::block, W::always),
    filekey("*END L2VARS", K::end, 1, F::l2, V::none, W::always),
    filekey("*BEGIN SPATCORRVARS", K::begin, 2, F::spatcorr, V::block, W::isset),
    filekey("*END SPATCORRVARS", K::end, 2, F::spatcorr, V::none, W::isset),
    key("LEVEL2ID:", K::level2id, V::name, W::package),
};

// VEQ3: one file a level.
constexpr TemplateKeyword kVeq3[] = {
    key("GROWTHMODEL:", K::growthmodel, V::yesno, W::never),
    key("MDMTYPE:", K::mdmtype, V::whole, W::always),
    key("RAWDATTYPE:", K::rawdattype, V::kind, W::always),
    filekey("L1FNAME:", K::fname, 0, F::l1, V::text, W::always),
    filekey("L2FNAME:", K::fname, 1, F::l2, V::text, W::always),
    filekey("L3FNAME:", K::fname, 2, F::l3, V::text, W::always),
    filekey("NUML1VAR:", K::count, 0, F::l1, V::whole, W::ascii),
    filekey("NUML2VAR:", K::count, 1, F::l2, V::whole, W::ascii),
    filekey("NUML3VAR:", K::count, 2, F::l3, V::whole, W::ascii),
    filekey("L1FORMAT:", K::format, 0, F::l1, V::text, W::ascii),
    filekey("L2FORMAT:", K::format, 1, F::l2, V::text, W::ascii),
    filekey("L3FORMAT:", K::format, 2, F::l3, V::text, W::ascii),
    key("L1MISSING:", K::l1missing, V::missing, W::always),
    key("TIMEOFDELETION:", K::timeofdeletion, V::text, W::always),
    key("MDMNAME:", K::mdmname, V::text, W::always),
    filekey("*BEGIN L1VARS", K::begin, 0, F::l1, V::block, W::always),
    filekey("*END L1VARS", K::end, 0, F::l1, V::none, W::always),
    filekey("*BEGIN L2VARS", K::begin, 1, F::l2, V::block, W::always),
    filekey("*END L2VARS", K::end, 1, F::l2, V::none, W::always),
    filekey("*BEGIN L3VARS", K::begin, 2, F::l3, V::block, W::always),
    filekey("*END L3VARS", K::end, 2, F::l3, V::none, W::always),
    key("LEVEL3ID:", K::level3id, V::name, W::package),
    key("LEVEL2ID:", K::level2id, V::name, W::package),
};

// VEQ4: one file a level.
constexpr TemplateKeyword kVeq4[] = {
    key("GROWTHMODEL:", K::growthmodel, V::yesno, W::never),
    key("MDMTYPE:", K::mdmtype, V::whole, W::always),
    key("RAWDATTYPE:", K::rawdattype, V::kind, W::always),
    filekey("L1FNAME:", K::fname, 0, F::l1, V::text, W::always),
    filekey("L2FNAME:", K::fname, 1, F::l2, V::text, W::always),
    filekey("L3FNAME:", K::fname, 2, F::l3, V::text, W::always),
    filekey("L4FNAME:", K::fname, 3, F::l4, V::text, W::always),
    filekey("NUML1VAR:", K::count, 0, F::l1, V::whole, W::ascii),
    filekey("NUML2VAR:", K::count, 1, F::l2, V::whole, W::ascii),
    filekey("NUML3VAR:", K::count, 2, F::l3, V::whole, W::ascii),
    filekey("NUML4VAR:", K::count, 3, F::l4, V::whole, W::ascii),
    filekey("L1FORMAT:", K::format, 0, F::l1, V::text, W::ascii),
    filekey("L2FORMAT:", K::format, 1, F::l2, V::text, W::ascii),
    filekey("L3FORMAT:", K::format, 2, F::l3, V::text, W::ascii),
    filekey("L4FORMAT:", K::format, 3, F::l4, V::text, W::ascii),
    key("L1MISSING:", K::l1missing, V::missing, W::always),
    key("TIMEOFDELETION:", K::timeofdeletion, V::text, W::always),
    key("MDMNAME:", K::mdmname, V::text, W::always),
    filekey("*BEGIN L1VARS", K::begin, 0, F::l1, V::block, W::always),
    filekey("*END L1VARS", K::end, 0, F::l1, V::none, W::always),
    filekey("*BEGIN L2VARS", K::begin, 1, F::l2, V::block, W::always),
    filekey("*END L2VARS", K::end, 1, F::l2, V::none, W::always),
    filekey("*BEGIN L3VARS", K::begin, 2, F::l3, V::block, W::always),
    filekey("*END L3VARS", K::end, 2, F::l3, V::none, W::always),
    filekey("*BEGIN L4VARS", K::begin, 3, F::l4, V::block, W::always),
    filekey("*END L4VARS", K::end, 3, F::l4, V::none, W::always),
    key("LEVEL4ID:", K::level4id, V::name, W::package),
    key("LEVEL3ID:", K::level3id, V::name, W::package),
    key("LEVEL2ID:", K::level2id, V::name, W::package),
};

// ZUK2: the level-1 file, the rows' and the columns' files.
constexpr TemplateKeyword kZuk2[] = {
    key("RAWDATTYPE:", K::rawdattype, V::kind, W::always),
    filekey("L1FNAME:", K::fname, 0, F::l1, V::text, W::always),
    filekey("ROWFNAME:", K::fname, 1, F::row, V::text, W::always),
    filekey("COLFNAME:", K::fname, 2, F::col, V::text, W::always),
    filekey("NUML1VAR:", K::count, 0, F::l1, V::whole, W::ascii),
    filekey("NUMROWVAR:", K::count, 1, F::row, V::whole, W::ascii),
    filekey("NUMCOLVAR:", K::count, 2, F::col, V::whole, W::ascii),
    filekey("L1FORMAT:", K::format, 0, F::l1, V::text, W::ascii),
    filekey("ROWFORMAT:", K::format, 1, F::row, V::text, W::ascii),
    filekey("COLFORMAT:", K::format, 2, F::col, V::text, W::ascii),
    key("L1MISSING:", K::l1missing, V::missing, W::always),
    key("TIMEOFDELETION:", K::timeofdeletion, V::text, W::always),
    key("MDMNAME:", K::mdmname, V::text, W::always),
    filekey("*BEGIN L1VARS", K::begin, 0, F::l1, V::block, W::always),
    filekey("*END L1VARS", K::end, 0, F::l1, V::none, W::always),
    filekey("*BEGIN ROWVARS", K::begin, 1, F::row, V::block, W::always),
    filekey("*END ROWVARS", K::end, 1, F::row, V::none, W::always),
    filekey("*BEGIN COLVARS", K::begin, 2, F::col, V::block, W::always),
    filekey("*END COLVARS", K::end, 2, F::col, V::none, W::always),
    key("ROWID:", K::rowid, V::name, W::package),
    key("COLID:", K::colid, V::name, W::package),
};

// ZUK3: the level-1 file, the rows', the columns' and the clusters' files.
constexpr TemplateKeyword kZuk3[] = {
    key("RAWDATTYPE:", K::rawdattype, V::kind, W::always),
    filekey("L1FNAME:", K::fname, 0, F::l1, V::text, W::always),
    filekey("ROWFNAME:", K::fname, 1, F::row, V::text, W::always),
    filekey("COLFNAME:", K::fname, 2, F::col, V::text, W::always),
    filekey("CLUSFNAME:", K::fname, 3, F::clus, V::text, W::always),
    filekey("NUML1VAR:", K::count, 0, F::l1, V::whole, W::ascii),
    filekey("NUMROWVAR:", K::count, 1, F::row, V::whole, W::ascii),
    filekey("NUMCOLVAR:", K::count, 2, F::col, V::whole, W::ascii),
    filekey("NUMCLUSVAR:", K::count, 3, F::clus, V::whole, W::ascii),
    filekey("L1FORMAT:", K::format, 0, F::l1, V::text, W::ascii),
    filekey("ROWFORMAT:", K::format, 1, F::row, V::text, W::ascii),
    filekey("COLFORMAT:", K::format, 2, F::col, V::text, W::ascii),
    filekey("CLUSFORMAT:", K::format, 3, F::clus, V::text, W::ascii),
    key("L1MISSING:", K::l1missing, V::missing, W::always),
    key("TIMEOFDELETION:", K::timeofdeletion, V::text, W::always),
    key("FORCEFULL:", K::forcefull, V::yesno, W::isset),
    key("MDMNAME:", K::mdmname, V::text, W::always),
    filekey("*BEGIN L1VARS", K::begin, 0, F::l1, V::block, W::always),
    filekey("*END L1VARS", K::end, 0, F::l1, V::none, W::always),
    filekey("*BEGIN ROWVARS", K::begin, 1, F::row, V::block, W::always),
    filekey("*END ROWVARS", K::end, 1, F::row, V::none, W::always),
    filekey("*BEGIN COLVARS", K::begin, 2, F::col, V::block, W::always),
    filekey("*END COLVARS", K::end, 2, F::col, V::none, W::always),
    filekey("*BEGIN CLUSVARS", K::begin, 3, F::clus, V::block, W::always),
    filekey("*END CLUSVARS", K::end, 3, F::clus, V::none, W::always),
    key("ROWID:", K::rowid, V::name, W::package),
    key("COLID:", K::colid, V::name, W::package),
    key("CLUSID:", K::clusid, V::name, W::package),
};

// VEQZUK: the level-1 file, the level-2 units' file and the rows' and columns' files.
constexpr TemplateKeyword kVeqzuk[] = {
    key("RAWDATTYPE:", K::rawdattype, V::kind, W::always),
    filekey("L1FNAME:", K::fname, 0, F::l1, V::text, W::always),
    filekey("L2FNAME:", K::fname, 1, F::l2, V::text, W::always),
    filekey("ROWFNAME:", K::fname, 2, F::row, V::text, W::always),
    filekey("COLFNAME:", K::fname, 3, F::col, V::text, W::always),
    filekey("NUML1VAR:", K::count, 0, F::l1, V::whole, W::ascii),
    filekey("NUML2VAR:", K::count, 1, F::l2, V::whole, W::ascii),
    filekey("NUMROWVAR:", K::count, 2, F::row, V::whole, W::ascii),
    filekey("NUMCOLVAR:", K::count, 3, F::col, V::whole, W::ascii),
    filekey("L1FORMAT:", K::format, 0, F::l1, V::text, W::ascii),
    filekey("L2FORMAT:", K::format, 1, F::l2, V::text, W::ascii),
    filekey("ROWFORMAT:", K::format, 2, F::row, V::text, W::ascii),
    filekey("COLFORMAT:", K::format, 3, F::col, V::text, W::ascii),
    key("L1MISSING:", K::l1missing, V::missing, W::always),
    key("TIMEOFDELETION:", K::timeofdeletion, V::text, W::always),
    key("MDMNAME:", K::mdmname, V::text, W::always),
    filekey("*BEGIN L1VARS", K::begin, 0, F::l1, V::block, W::always),
    filekey("*END L1VARS", K::end, 0, F::l1, V::none, W::always),
    filekey("*BEGIN L2VARS", K::begin, 1, F::l2, V::block, W::always),
    filekey("*END L2VARS", K::end, 1, F::l2, V::none, W::always),
    filekey("*BEGIN ROWVARS", K::begin, 2, F::row, V::block, W::always),
    filekey("*END ROWVARS", K::end, 2, F::row, V::none, W::always),
    filekey("*BEGIN COLVARS", K::begin, 3, F::col, V::block, W::always),
    filekey("*END COLVARS", K::end, 3, F::col, V::none, W::always),
    key("LEVEL2ID:", K::level2id, V::name, W::package),
    key("ROWID:", K::rowid, V::name, W::package),
    key("COLID:", K::colid, V::name, W::package),
};

// NOKT: the occasions' file and the persons' file. These builds keep no missing level-1 values
// and no time of deletion.
constexpr TemplateKeyword kNokt[] = {
    key("RAWDATTYPE:", K::rawdattype, V::kind, W::always),
    filekey("L1FNAME:", K::fname, 0, F::l1, V::text, W::always),
    filekey("L2FNAME:", K::fname, 1, F::l2, V::text, W::always),
    filekey("NUML1VAR:", K::count, 0, F::l1, V::whole, W::ascii),
    filekey("NUML2VAR:", K::count, 1, F::l2, V::whole, W::ascii),
    filekey("L1FORMAT:", K::format, 0, F::l1, V::text, W::ascii),
    filekey("L2FORMAT:", K::format, 1, F::l2, V::text, W::ascii),
    key("MDMNAME:", K::mdmname, V::text, W::always),
    filekey("*BEGIN L1VARS", K::begin, 0, F::l1, V::block, W::always),
    filekey("*END L1VARS", K::end, 0, F::l1, V::none, W::always),
    filekey("*BEGIN L2VARS", K::begin, 1, F::l2, V::block, W::always),
    filekey("*END L2VARS", K::end, 1, F::l2, V::none, W::always),
    key("*BEGIN INDICVARS", K::beginindic, V::block, W::always),
    key("*END INDICVARS", K::endindic, V::none, W::always),
    key("LEVEL2ID:", K::level2id, V::name, W::package),
};

// NOKT2: the occasions', the persons' and the groups' files.
constexpr TemplateKeyword kNokt2[] = {
    key("RAWDATTYPE:", K::rawdattype, V::kind, W::always),
    filekey("L1FNAME:", K::fname, 0, F::l1, V::text, W::always),
    filekey("L2FNAME:", K::fname, 1, F::l2, V::text, W::always),
    filekey("L3FNAME:", K::fname, 2, F::l3, V::text, W::always),
    filekey("NUML1VAR:", K::count, 0, F::l1, V::whole, W::ascii),
    filekey("NUML2VAR:", K::count, 1, F::l2, V::whole, W::ascii),
    filekey("NUML3VAR:", K::count, 2, F::l3, V::whole, W::ascii),
    filekey("L1FORMAT:", K::format, 0, F::l1, V::text, W::ascii),
    filekey("L2FORMAT:", K::format, 1, F::l2, V::text, W::ascii),
    filekey("L3FORMAT:", K::format, 2, F::l3, V::text, W::ascii),
    key("MDMNAME:", K::mdmname, V::text, W::always),
    filekey("*BEGIN L1VARS", K::begin, 0, F::l1, V::block, W::always),
    filekey("*END L1VARS", K::end, 0, F::l1, V::none, W::always),
    filekey("*BEGIN L2VARS", K::begin, 1, F::l2, V::block, W::always),
    filekey("*END L2VARS", K::end, 1, F::l2, V::none, W::always),
    filekey("*BEGIN L3VARS", K::begin, 2, F::l3, V::block, W::always),
    filekey("*END L3VARS", K::end, 2, F::l3, V::none, W::always),
    key("*BEGIN INDICVARS", K::beginindic, V::block, W::always),
    key("*END INDICVARS", K::endindic, V::none, W::always),
    key("LEVEL3ID:", K::level3id, V::name, W::package),
    key("LEVEL2ID:", K::level2id, V::name, W::package),
};

// The order in which the searches over all programs go through the tables; the first table holding
// a word supplies the entry. A program given a table in templatekeys must be listed here as well,
// or its own keywords stay unknown to those searches.
constexpr ProgramId kAll[] = {ProgramId::veq2, ProgramId::veq3, ProgramId::nokt,  ProgramId::nokt2,
                              ProgramId::zuk2, ProgramId::zuk3, ProgramId::veq4, ProgramId::veqzuk};

// The number is how many letters are compared when reading, not always the word's length: STATA
// has 4, so "stat" is enough. A shortened number must still keep the words apart; SYSTAT, SAS,
// SPSS and STAT already differ by their second or third letter.
constexpr RawKindWord kKinds[] = {
    {kRawAscii, "ASCII", 5}, {kRawSystat, "SYSTAT", 6}, {kRawSas, "SAS", 3},
    {kRawSpss, "SPSS", 4},   {kRawStata, "STATA", 4},   {kRawOther, "OTHER", 5},
};

// The test behind both keyword and raw kind matching. The word must start at the line's first
// character, so a leading blank makes it fail; what comes after the n characters is not looked at.
bool begins(const std::string& line, const char* word, int n) {
  // A line shorter than n can hold no full match and is turned away before the comparison.
  return line.size() >= static_cast<size_t>(n) && strncasecmp(line.c_str(), word, static_cast<size_t>(n)) == 0;
}

// Returns a lower-case copy; the table words themselves stay in capitals, as messages show them.
std::string lower(const char* s) {
  std::string t = s;
  // The cast to unsigned char is needed because tolower is undefined for negative values other
  // than EOF, which a plain char may hold.
  for (char& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return t;
}

}  // namespace

// The span looks onto a static array and stays valid for the whole run.
std::span<const TemplateKeyword> templatekeys(ProgramId p) {
  switch (p) {
    case ProgramId::veq2: return kVeq2;
    case ProgramId::veq3: return kVeq3;
    case ProgramId::veq4: return kVeq4;
    case ProgramId::zuk2: return kZuk2;
    case ProgramId::zuk3: return kZuk3;
    case ProgramId::veqzuk: return kVeqzuk;
    case ProgramId::nokt: return kNokt;
    case ProgramId::nokt2: return kNokt2;
    // ProgramId::none falls through to the empty span below; searching that finds nothing, and
    // templatekey aborts on it.
    case ProgramId::none: break;
  }
  return {};
}

// Key and file must both agree. In kZuk2, fname with file 1 gives "ROWFNAME:", while fname with
// the default file -1 gives nullptr, since raw file entries are numbered from 0.
const TemplateKeyword* findtemplatekey(std::span<const TemplateKeyword> table, TplKey key, int file) {
  for (const TemplateKeyword& e : table)
    if (e.key == key && e.file == file) return &e;
  return nullptr;
}

// For keywords the program is bound to have, so the caller needs no null check. For one that only
// some programs have, such as FORCEFULL:, use findtemplatekey.
const TemplateKeyword& templatekey(std::span<const TemplateKeyword> table, TplKey key, int file) {
  if (const TemplateKeyword* e = findtemplatekey(table, key, file)) return *e;
  // A reader or writer asking for a keyword its program's table lacks is a fault of the build.
  std::fprintf(stderr, "internal error: template keyword %d of file %d missing from its table\n",
               static_cast<int>(key), file);
  // abort() does not return, so no reference has to be made up for the missing entry.
  std::abort();
}

// Returns the first entry whose word begins the line: "l2fname:b.dat" against kVeq2 gives the
// L2FNAME: entry. Only the keyword is tested; the value is left to templatekeyvalue and the
// caller. A new word must not begin with another word of its table, or the earlier entry would
// take its lines.
const TemplateKeyword* matchtemplatekey(const std::string& line, std::span<const TemplateKeyword> table) {
  for (const TemplateKeyword& e : table)
    if (begins(line, e.word, e.n)) return &e;
  return nullptr;
}

// Many words stand in several tables, and the entry comes from the first one in the order of kAll.
// Its key and role hold for every program, but its file and write need not: "rowfname:" gives file
// 1 from kZuk2, though kVeqzuk numbers that file 2.
const TemplateKeyword* matchanytemplatekey(const std::string& line) {
  for (ProgramId p : kAll)
    if (const TemplateKeyword* e = matchtemplatekey(line, templatekeys(p))) return e;
  return nullptr;
}

// Searches by role because file numbers differ between programs. Format with role clus gives
// kZuk3's "CLUSFORMAT:"; a raw file's key with the default role none finds nothing. As in
// matchanytemplatekey, the file number returned is that of the first table with a match.
const TemplateKeyword* findanytemplatekey(TplKey key, TplFile role) {
  for (ProgramId p : kAll)
    for (const TemplateKeyword& e : templatekeys(p))
      if (e.key == key && e.role == role) return &e;
  return nullptr;
}

// The line must already have matched e, as the word is cut off by length without being compared
// again. Nothing is trimmed: "MDMNAME: a.mdm" gives " a.mdm", with its blank.
std::string templatekeyvalue(const std::string& line, const TemplateKeyword& e) {
  // The size test also keeps substr from throwing on a line shorter than the word; a bare keyword
  // gives an empty value.
  return line.size() > static_cast<size_t>(e.n) ? line.substr(static_cast<size_t>(e.n)) : std::string();
}

std::string templatekeyword(const TemplateKeyword& e) { return lower(e.word); }

// Only the word is lowered. The value keeps its case, which matters for file names on systems that
// tell case apart, and no blank is put between the two.
std::string templatekeyline(const TemplateKeyword& e, const std::string& value) { return lower(e.word) + value; }

// Lines inside value are parted by a bare '\n', and the last one carries none, because eol is
// added at the end; a closing '\n' would give an extra empty line. With eol "\r\n", the value
// "Y/SAME\n-9" for L1MISSING: is written as "l1missing:Y/SAME\r\n-9\r\n".
void writetemplateline(FILE* fp, const TemplateKeyword& e, const std::string& value, const char* eol) {
  std::string s = templatekeyline(e, value);
  for (size_t at = 0; (at = s.find('\n', at)) != std::string::npos;) {
    s.replace(at, 1, eol);
    // Steps over the inserted eol. Without this the search would find the '\n' within it again and
    // never end.
    at += std::char_traits<char>::length(eol);
  }
  // The text goes through "%s", so a percent sign in a file name or format is written as it
  // stands.
  std::fprintf(fp, "%s%s", s.c_str(), eol);
}

// Takes what follows the first blank, so the block's last line gives the same name as its first:
// "*BEGIN L1VARS" and "*END L1VARS" both give "L1VARS". A word without a blank comes back whole.
std::string templateblockname(const TemplateKeyword& begin) {
  const std::string w = begin.word;
  const size_t blank = w.find(' ');
  return blank == std::string::npos ? w : w.substr(blank + 1);
}

// Cuts the last four letters without checking that they are VARS: "SPATCORRVARS" gives "SPATCORR".
// The front of a block word must therefore match the word used in its file's other keywords, as in
// "SPATCORRFNAME:".
std::string templatefileword(const TemplateKeyword& begin) {
  std::string b = templateblockname(begin);
  // The block of a file is named by the file's word and VARS.
  if (b.size() > 4) b.resize(b.size() - 4);
  return b;
}

// Asks value only for the keywords that pass the write rule, in table order, so the callback may
// count on that order. The variable blocks and ID lines are left to the caller.
void writetemplatekeys(FILE* fp, std::span<const TemplateKeyword> table, bool ascii, const TemplateValueOf& value,
                       const char* eol) {
  for (const TemplateKeyword& e : table) {
    // Ends at the first block instead of skipping it. A setting placed after a block in a table
    // would never be written here; in the present tables only blocks and ID lines stand there.
    if (e.value == TplValue::block) break;
    // Settles the cases that the entry and the ascii flag decide alone. For a package build of
    // kNokt it drops the NUML1VAR: and L1FORMAT: kind of line and keeps the file names. The isset
    // entries pass, since only the callback knows whether the build has them.
    if (e.write == TplWhen::never || (e.write == TplWhen::ascii && !ascii) || (e.write == TplWhen::package && ascii))
      continue;
    // No value and an empty value differ: nullopt leaves the line out, even for an entry marked
    // always, while an empty string writes the keyword alone.
    if (const std::optional<std::string> v = value(e)) writetemplateline(fp, e, *v, eol);
  }
}

std::span<const RawKindWord> rawkindwords() { return kKinds; }

// Compares only the beginning, so text after the word does no harm: "stata" and "STAT" both give
// kRawStata. A leading blank is not skipped and leads to -1.
int rawkindofword(const std::string& value) {
  for (const RawKindWord& k : kKinds)
    if (begins(value, k.word, k.n)) return k.kind;
  return -1;
}

// Writes the full word, not just the letters that reading needs: kRawStata gives "stata", which
// rawkindofword turns back into the same kind.
std::string rawkindword(int kind) {
  for (const RawKindWord& k : kKinds)
    if (k.kind == kind) return lower(k.word);
  return "";
}

}  // namespace veq
