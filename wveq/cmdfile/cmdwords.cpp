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

// The entries of p's table a line of the file is matched against: all but the section lines
// (LEVEL2:, ROWCOL:, ...) that the table lists last, which only the model line above them reads.
// NOKT's LEVEL2: lines stand among its other keywords: its table is tried whole.
std::span<const CmdKeyword> linekeys(ProgramId p) {
  const std::span<const CmdKeyword> table = veq::cmdkeys(p);
  size_t n = table.size();
  while (n > 0 && table[n - 1].value == veq::CmdValue::model && table[n - 1].key != CmdKey::level1) --n;
  return table.first(n);
}

}  // namespace

veq::ProgramId cmdprogram() { return programof(mtype.modeltype); }

const CmdKeyword* cmdentry(CmdKey key) {
  const ProgramId p = cmdprogram();
  if (const CmdKeyword* e = veq::findcmdkey(p, key)) return e;
  return offered(p, key);
}

const CmdKeyword* cmdmatch(const std::string& line) {
  const ProgramId p = cmdprogram();
  if (const CmdKeyword* e = veq::matchcmdkey(line, linekeys(p))) return e;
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
