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

}  // namespace

veq::ProgramId cmdprogram() { return programof(mtype.modeltype); }

const CmdKeyword* cmdentry(CmdKey key) {
  const ProgramId p = cmdprogram();
  if (const CmdKeyword* e = veq::findcmdkey(p, key)) return e;
  return offered(p, key);
}

const CmdKeyword* cmdmatch(const std::string& line) {
  const ProgramId p = cmdprogram();
  if (const CmdKeyword* e = veq::matchcmdkey(line, veq::cmdlinekeys(p))) return e;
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
