/*
 * Checks what was entered in the Make-MDM dialog before a build. checklevelformat copies the form
 * into paths and buildspec, then tests for empty fields, format statements and variable names in
 * that order, stopping at the first failure with a message. For ASCII data scanlevelformat
 * compares each statement with the ID count from expectedids and the number of variables entered.
 */
#include "wveq/mdmbuild/formatcheck.h"

#include <cstdio>
#include <vector>

#include "common/rawdata/asciiformat.h"
#include "wveq/model/modeltype.h"
#include "wveq/model/paths.h"
#include "wveq/model/showmsg.h"

namespace wveq {

// Slots count from 0 and row 0 of the table is a filler: type 4, slot 2 gives 1. Types or slots
// out of range give 0.
int expectedids(int type, int slot) {
  // Per type the A fields of the files of slots 1-4: each file carries the IDs of the units it
  // belongs to (VEQZUK: the level-1 file the level-2 ID, the level-2 file its own, the row and
  // the column ID).
  static constexpr int kIds[9][kMaxLevels] = {
      {0, 0, 0, 0}, {1, 1, 0, 0}, {2, 2, 1, 0}, {1, 1, 0, 0}, {2, 2, 1, 0},
      {2, 1, 1, 0}, {3, 1, 2, 1}, {3, 3, 2, 1}, {1, 3, 1, 1},
  };
  if (type < 1 || type > 8 || slot < 0 || slot >= kMaxLevels) return 0;
  return kIds[type][slot];
}

// Returns 0 or the code that formatmessage turns into text. The statement is rewritten only once
// every item has parsed, so codes 1 to 5 leave it as it was.
int scanlevelformat(std::string& statement, int nids, int nvars) {
  const size_t n = statement.size();
  if (n == 0 || statement[0] != '(') return 1;
  if (n < 2 || statement[n - 1] != ')') return 2;
  // Runs over the inner characters only, so both neighbors of a slash exist. "(A4,/,F2.0)" passes,
  // "(A4/F2.0)" gives 4.
  for (size_t i = 1; i + 1 < n; ++i) {
    if (statement[i] == '(' || statement[i] == ')') return 3;
    if (statement[i] == '/' && (statement[i - 1] != ',' || statement[i + 1] != ',')) return 4;
  }
  std::vector<char> work(statement.begin(), statement.end());
  work.push_back('\0');
  int ids = 0;
  int data = 0;
  char* pos = work.data();
  // Nested parentheses were refused above, so the first closing one is the end of the statement.
  while (*pos && *pos != ')') {
    std::string said;
    const veq::FormatItem it = *veq::formatitem(pos, &said);
    // The parser reports a letter it cannot use or a second letter in one item; an item without
    // a letter (two commas in a row) has no type.
    if (!said.empty() || it.type < 1 || it.type > 6) return 5;
    // An item counts as often as it repeats: a data item with repeat 5 adds 5. Types 5 and 6 are
    // accepted but count as neither IDs nor data.
    if (it.type == 1) ids += it.repeat;
    if (it.type >= 2 && it.type <= 4) data += it.repeat;
    // An item that consumed nothing would keep the loop on the same spot forever.
    if (it.consumed <= 0) return 5;
    pos += it.consumed;
  }
  statement.assign(work.data(), n);
  if (ids != nids) return 6;
  if (data != nvars) return 7;
  return 0;
}

std::string formatmessage(int code, int slot) {
  static const char* const kMsgs[8] = {
      "",
      "First character of level-%d format must be (",
      "Last character of level-%d format must be )",
      "No nesting of parentheses allowed in level-%d format",
      "Slashes must be surrounded by , in level-%d format",
      "Invalid character in level-%d format",
      "Wrong number of ids in level-%d format",
      "Wrong number of data items in level-%d format",
  };
  if (code < 1 || code > 7) return "";
  char buf[128];
  // Slots count from 0 but levels from 1: code 6 for slot 1 reads "Wrong number of ids in level-2
  // format".
  std::snprintf(buf, sizeof buf, kMsgs[code], slot + 1);
  return buf;
}

// Returns 1 when the build may go on, 0 after a message. The form's values are stored before any
// test, so they stay in paths and buildspec after a failure too.
int checklevelformat(MdmForm& form) {
  const int nl = mtype.nlevels;
  const bool ascii = buildspec.rawtype == kKindAscii;
  paths.mdmpath = form.mdmname;
  for (int s = 0; s < nl && s < kMaxLevels; ++s) paths.rawpaths[static_cast<size_t>(s)] = form.files[static_cast<size_t>(s)];
  if (mtype.ishier) buildspec.mdmtype = form.structure >= 1 && form.structure <= 3 ? form.structure : 0;
  if (ascii) {
    for (int s = 0; s < nl && s < kMaxLevels; ++s) {
      std::string f = form.formats[static_cast<size_t>(s)];
      if (f.size() > 511) f.resize(511);
      buildspec.levelformats[static_cast<size_t>(s)] = f;
      buildspec.dict[static_cast<size_t>(s)].rawnvars = form.nvars[static_cast<size_t>(s)];
    }
  }
  // The first two slots are required for every type, the later ones only up to the type's number
  // of levels.
  int empty = 0;
  if (paths.rawpaths[0].empty() || paths.rawpaths[1].empty() || paths.mdmpath.empty()) ++empty;
  for (int s = 2; s < nl; ++s)
    if (paths.rawpaths[static_cast<size_t>(s)].empty()) ++empty;
  if (ascii) {
    if (buildspec.levelformats[0].empty() || buildspec.levelformats[1].empty()) ++empty;
    for (int s = 2; s < nl; ++s)
      if (buildspec.levelformats[static_cast<size_t>(s)].empty()) ++empty;
  }
  if (empty) {
    showmsg(kMsgRequiredEmpty);
    return 0;
  }
  if (ascii) {
    for (int s = 0; s < nl; ++s) {
      std::string& f = buildspec.levelformats[static_cast<size_t>(s)];
      const int code = scanlevelformat(f, expectedids(mtype.modeltype, s), buildspec.dict[static_cast<size_t>(s)].rawnvars);
      // The statement is kept with its letters upper-cased, as the template carries it.
      form.formats[static_cast<size_t>(s)] = f;
      if (code != 0) {
        showmsg(formatmessage(code, s));
        return 0;
      }
    }
  }
  for (int s = 0; s < nl; ++s) {
    // allocrawvars leaves at least one spare entry even for 0 variables, so an empty table was
    // never allocated.
    if (buildspec.dict[static_cast<size_t>(s)].varnames.empty()) {
      showmsg(kMsgNoNames);
      return 0;
    }
  }
  for (int s = 0; s < nl; ++s) {
    const RawFileDict& d = buildspec.dict[static_cast<size_t>(s)];
    for (int i = 0; i < d.rawnvars; ++i) {
      // For ASCII data rawnvars was just taken from the form and may exceed the table. With names
      // for 5 variables and 8 entered, the blank spare entry at index 5 already fails.
      if (static_cast<size_t>(i) >= d.varnames.size() || d.varnames[static_cast<size_t>(i)].c[0] == '\0') {
        showmsg(s == 0 ? kMsgL1LabelEmpty : kMsgL2LabelEmpty);
        return 0;
      }
    }
  }
  return 1;
}

}  // namespace wveq
