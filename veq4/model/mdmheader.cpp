#include "veq4/model/mdmheader.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "common/mdm/mdmfile.h"
#include "common/run/fatal.h"
#include "veq4/model/notation.h"
#include "veq4/model/runstate.h"

namespace veq4 {

namespace {

constexpr const char* kIntercepts[kLevels] = {"INTRCPT1", "INTRCPT2", "INTRCPT3", "INTRCPT4"};

veq::VarName13 interceptslot(int level) {
  veq::VarName13 s = veq::blankname;
  std::memcpy(s.c, kIntercepts[level], 8);
  return s;
}

[[noreturn]] void damaged() { veq::fatalexit(veq::kExitEof, runfiles.mdmname); }

}  // namespace

void initintercepts(int level) {
  for (int l = 0; l < kLevels; ++l) {
    if (level >= 0 && l != level) continue;
    mdm.names[l].assign(static_cast<size_t>(counts.n[l]) + 1, veq::VarName13{});
    mdm.names[l][0] = interceptslot(l);
  }
}

uint64_t bytesafterheader() {
  // The counts are checked not to be negative and to stay in the int32 range, so these products
  // of at most 2^31 by small factors cannot overflow 64 bits.
  const uint64_t n1 = static_cast<uint64_t>(counts.n[0]), n2 = static_cast<uint64_t>(counts.n[1]);
  const uint64_t n3 = static_cast<uint64_t>(counts.n[2]), n4 = static_cast<uint64_t>(counts.n[3]);
  const uint64_t N2 = static_cast<uint64_t>(counts.N[1]);
  const uint64_t N3 = static_cast<uint64_t>(counts.N[2]), N4 = static_cast<uint64_t>(counts.N[3]);
  const uint64_t id = mdm.numericids ? 8 : 13;
  uint64_t b = (n1 + n2 + n3 + n4) * 8;
  b += N3 * (2 * id + n3 * 8);
  b += N4 * (id + n4 * 8);
  b += (N4 + N3) * 4;
  b += N2 * (4 + 2 * n1 * 8 + 2 * id + n2 * 8);
  return b;
}

void readmdmheader() {
  FILE* fp = runfiles.mdmfile;
  veq::MdmReader rd = veq::MdmReader::whole(fp, runfiles.mdmname);
  if (!rd.magic(kMdmMagic)) {
    std::printf("Not a valid mdm file.\n");
    veq::fatalexit(veq::kExitMessage);
  }
  rd.f64s(&mdm.version, 1);
  if (!std::isfinite(mdm.version)) damaged();
  mdm.fversion = static_cast<float>(mdm.version);
  for (int l = 0; l < kLevels; ++l) counts.n[l] = rd.i32();
  for (int l = 0; l < kLevels; ++l) counts.N[l] = rd.i32();
  for (int l = 0; l < kLevels; ++l)
    if (counts.n[l] < 0 || counts.N[l] < 0) damaged();
  mdm.missingflag = rd.i32();
  mdm.deletenow = rd.i32();
  if (mdm.version > kMdmTypeVersion) mdm.mdmtype = rd.i32();
  const int raw = rd.i32();
  mdm.numericids = raw < 0 ? 1 : 0;
  mdm.rawdatatype = raw < 0 ? -raw : raw;
  mdm.maxunitsize = rd.i32();
  // The name lists (slot 0 the intercept as the file names it): each count is checked against
  // what the file still holds before a list is made.
  for (int l = 0; l < kLevels; ++l) {
    const uint64_t slots = static_cast<uint64_t>(counts.n[l]) + 1;
    rd.need(slots, 13);
    veq::readmdmnames(rd, mdm.names[l], static_cast<int>(slots));
  }
  const int32_t len = rd.i32();
  if (len < 0) damaged();
  rd.need(static_cast<uint64_t>(len), kLevels);
  for (int l = 0; l < kLevels; ++l)
    mdm.rawfilenames[l] = len ? veq::readmdmpath(rd, static_cast<size_t>(len), static_cast<size_t>(len)) : "";
  // The data that follow must be there for the counts the header gives.
  if (bytesafterheader() > rd.left()) damaged();
  setsymbols();
}

}  // namespace veq4
