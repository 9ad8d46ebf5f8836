/*
 * Finds the keywords of a program: cmdkeys picks the table, and the other functions search it by
 * key or by line, cut off its trailing model lines or turn an entry into text. Spans and entry
 * pointers refer to the tables themselves; only the strings built for messages and written lines
 * are new.
 */
#include "common/cmdfile/cmdkeys.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "common/cmdfile/keys/keytables.h"

namespace veq {

std::span<const CmdKeyword> cmdkeys(ProgramId p) {
  switch (p) {
    case ProgramId::veq2: return veq2cmdkeys();
    case ProgramId::veq3: return veq3cmdkeys();
    case ProgramId::veq4: return veq4cmdkeys();
    case ProgramId::zuk2: return zuk2cmdkeys();
    case ProgramId::zuk3: return zuk3cmdkeys();
    case ProgramId::veqzuk: return veqzukcmdkeys();
    case ProgramId::nokt: return noktcmdkeys();
    case ProgramId::nokt2: return nokt2cmdkeys();
    case ProgramId::none: break;
  }
  // The empty table makes findcmdkey return null and cmdentry abort for ProgramId::none.
  return {};
}

std::span<const CmdKeyword> cmdkeysbefore(std::span<const CmdKeyword> table, CmdKey key) {
  size_t n = 0;
  while (n < table.size() && table[n].key != key) ++n;
  return table.first(n);
}

std::span<const CmdKeyword> cmdlinekeys(ProgramId p) {
  const std::span<const CmdKeyword> table = cmdkeys(p);
  // Counts back from the end over model entries and stops at level1, which is kept: a table ending
  // in LEVEL1, LEVEL2, LEVEL3 loses the last two.
  size_t n = table.size();
  while (n > 0 && table[n - 1].value == CmdValue::model && table[n - 1].key != CmdKey::level1) --n;
  return table.first(n);
}

const CmdKeyword* findcmdkey(ProgramId p, CmdKey key) {
  // k is a reference, so the address returned points into the table and outlives the loop.
  for (const CmdKeyword& k : cmdkeys(p))
    if (k.key == key) return &k;
  return nullptr;
}

const CmdKeyword& cmdentry(ProgramId p, CmdKey key) {
  if (const CmdKeyword* k = findcmdkey(p, key)) return *k;
  // A writer or reader asking for a keyword its program's table lacks is a fault of the build.
  std::fprintf(stderr, "internal error: keyword %d missing from the table of program %d\n", static_cast<int>(key),
               static_cast<int>(p));
  std::abort();
}

const char* cmdword(ProgramId p, CmdKey key) { return cmdentry(p, key).word; }

std::string keywordname(const CmdKeyword& entry) {
  std::string s = entry.word;
  if (!s.empty() && s.back() == ':') s.pop_back();
  for (char& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return s;
}

std::string cmdname(ProgramId p, CmdKey key) { return keywordname(cmdentry(p, key)); }

const CmdKeyword* matchcmdkey(const std::string& line, std::span<const CmdKeyword> table) {
  // The first match wins, so an earlier entry with a short prefix hides a later, longer one.
  const int k = matchkeyword(line, table);
  return k < 0 ? nullptr : &table[static_cast<size_t>(k)];
}

std::string cmdkeyline(const CmdKeyword& entry, const std::string& value, CmdCase c) {
  std::string s = entry.word;
  // Only the word is lowered; the value keeps its case, which matters for file names.
  if (c == CmdCase::lower)
    for (char& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return s + value;
}

}  // namespace veq
