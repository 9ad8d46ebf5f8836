#include "veq4/model/mdmheader.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "common/mdm/headerlayout.h"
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

void readmdmheader() {
  using F = veq::MdmField;
  FILE* fp = runfiles.mdmfile;
  veq::MdmReader rd = veq::MdmReader::whole(fp, runfiles.mdmname);
  veq::MdmHeaderReader h(rd, veq::ProgramId::veq4, true);
  h.readthrough(F::magic);
  if (!h.magicok()) {
    std::printf("Not a valid mdm file: %s\n", runfiles.mdmname.c_str());
    veq::fatalexit(veq::kExitMessage);
  }
  // Any version is read (one that is no number marks a damaged file); newer files carry the
  // MDM type.
  h.readthrough(F::maxunitsize);
  const veq::MdmHeaderValues& v = h.values();
  mdm.version = v.version;
  mdm.fversion = static_cast<float>(mdm.version);
  for (int l = 0; l < kLevels; ++l) counts.n[l] = v.nvar(l);
  for (int l = 0; l < kLevels; ++l) counts.N[l] = v.nrec(l);
  mdm.missingflag = v.get(F::missingflag);
  mdm.deletenow = v.get(F::deletenow);
  if (h.has(F::mdmtype)) mdm.mdmtype = v.get(F::mdmtype);
  if (!veq::splitrawkind(v.get(F::rawdatatype), mdm.rawdatatype, mdm.numericids)) damaged();
  // The largest unit sizes every record buffer of a pass: it cannot hold more records than the file.
  mdm.maxunitsize = v.get(F::maxunitsize);
  if (mdm.maxunitsize > counts.N[0]) damaged();
  // The name lists (slot 0 the intercept as the file names it), each count checked against what
  // the file still holds before a list is made, and the raw-file names.
  h.readall();
  for (int l = 0; l < kLevels; ++l) mdm.names[l] = v.names[l];
  for (int l = 0; l < kLevels; ++l) mdm.rawfilenames[l] = v.paths[l];
  // The data that follow must be there for the counts the header gives.
  // Per level-3 unit two IDs and its values, per level-4 unit its ID and values, the count
  // table, per level-2 unit a block of at least one record (count, means, record, two IDs,
  // level-2 values), and every level-1 record beyond the first of its unit.
  const uint64_t n1 = static_cast<uint64_t>(counts.n[0]), n2 = static_cast<uint64_t>(counts.n[1]);
  const uint64_t n3 = static_cast<uint64_t>(counts.n[2]), n4 = static_cast<uint64_t>(counts.n[3]);
  const uint64_t N1 = static_cast<uint64_t>(counts.N[0]), N2 = static_cast<uint64_t>(counts.N[1]);
  const uint64_t N3 = static_cast<uint64_t>(counts.N[2]), N4 = static_cast<uint64_t>(counts.N[3]);
  const uint64_t id = mdm.numericids ? 8 : 13;
  rd.needall({{n1 + n2 + n3 + n4, 8},
              {N3, 2 * id + n3 * 8},
              {N4, id + n4 * 8},
              {N4 + N3, 4},
              {N2, 4 + 2 * n1 * 8 + 2 * id + n2 * 8},
              {N1 > N2 ? N1 - N2 : 0, n1 * 8}});
  // The level-2 blocks must hold the level-1 records the header counts: the likelihood is taken
  // over that number.
  const uint64_t tables = (n1 + n2 + n3 + n4) * 8 + N3 * (2 * id + n3 * 8) + N4 * (id + n4 * 8) + (N4 + N3) * 4;
  if (!veq::unitblocksmatch(fp, tables, N2, {n1 * 8 + 2 * id + n2 * 8, n1 * 8}, N1)) damaged();
  setsymbols();
}

}  // namespace veq4
