#include "wveq/cmdfile/cmdwords.h"

#include <cstdio>
#include <cstdlib>
#include <span>

#include "wveq/model/modeltype.h"

namespace wveq {

namespace {

using veq::CmdKey;
using veq::CmdKeyword;
using veq::ProgramId;

// The section lines under the level-1 line, which each console program reads with its model
// reader. A program's table that holds the word is asked first; these are the words until every
// table holds its own.
constexpr CmdKeyword kModelLineWords[] = {
    {"LEVEL2:", 7, 7, CmdKey::level2}, {"LEVEL3:", 7, 7, CmdKey::level3}, {"LEVEL4:", 7, 7, CmdKey::level4},
    {"ROWCOL:", 7, 7, CmdKey::rowcol}, {"CLUS:", 5, 5, CmdKey::clus},
};

// Keywords the front end reads and writes for a program whose table lacks them, in the spelling
// of a program that has them: VEQ4's plausible values are set in the front end's dialog and kept
// in its command files.
struct Offered {
  ProgramId program;
  CmdKey key;
  ProgramId spelledby;
};
constexpr Offered kOffered[] = {
    {ProgramId::veq4, CmdKey::plausvals, ProgramId::veq2},
};

const CmdKeyword* offered(ProgramId p, CmdKey key) {
  for (const Offered& o : kOffered)
    if (o.program == p && o.key == key) return veq::findcmdkey(o.spelledby, key);
  return nullptr;
}

}  // namespace

veq::ProgramId cmdprogram() {
  const int t = mtype.modeltype;
  return t >= 1 && t <= veq::kPrograms ? static_cast<ProgramId>(t) : ProgramId::none;
}

const CmdKeyword* cmdentry(CmdKey key) {
  const ProgramId p = cmdprogram();
  if (const CmdKeyword* e = veq::findcmdkey(p, key)) return e;
  if (const CmdKeyword* e = offered(p, key)) return e;
  for (const CmdKeyword& e : kModelLineWords)
    if (e.key == key) return &e;
  return nullptr;
}

const CmdKeyword* cmdmatch(const std::string& line) {
  const ProgramId p = cmdprogram();
  if (const CmdKeyword* e = veq::matchcmdkey(line, veq::cmdkeys(p))) return e;
  for (const Offered& o : kOffered)
    if (o.program == p)
      if (const CmdKeyword* e = veq::findcmdkey(o.spelledby, o.key); e && veq::matchcmdkey(line, std::span(e, 1))) return e;
  return nullptr;
}

std::string cmdword(CmdKey key, veq::CmdCase c) {
  const CmdKeyword* e = cmdentry(key);
  for (const veq::ProgramSpec& s : veq::programspecs()) {
    if (e) break;
    e = veq::findcmdkey(s.id, key);
  }
  if (!e) {
    // A keyword no table spells is a fault of the build.
    std::fprintf(stderr, "internal error: keyword %d is in no program's table\n", static_cast<int>(key));
    std::abort();
  }
  return veq::cmdkeyline(*e, "", c);
}

}  // namespace wveq
