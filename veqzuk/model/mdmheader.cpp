#include "veqzuk/model/mdmheader.h"

#include <cstdint>
#include <cstdio>

#include "common/cmdfile/modelread.h"
#include "common/mdm/crossheader.h"
#include "common/mdm/headerlayout.h"
#include "common/mdm/mdmfile.h"
#include "common/report/strfmt.h"
#include "common/resid/residfile.h"
#include "common/run/fatal.h"
#include "veqzuk/model/runstate.h"

namespace veqzuk {

namespace {

// Refuses (code 4) a file too short for what the header promises after it: the grand means, the
// row and column tables and, per level-2 unit, a block of at least one record. The estimation
// sizes its buffers by these counts, so a damaged count is caught here before any of them is made.
// Blocks that hold another number of level-1 records than the header gives are damage too.
void needdata(veq::MdmReader& rd) {
  const uint64_t id = mdm.numericids ? 8 : 13;
  auto nv = [](int l) { return static_cast<uint64_t>(counts.nvar[l]); };
  auto nr = [](int l) { return static_cast<uint64_t>(counts.nrec[l]); };
  rd.needall({{nv(kL1) + nv(kL2) + nv(kRow) + nv(kCol), 8},
              {nr(kRow), id + 8 * nv(kRow)},
              {nr(kCol), id + 8 * nv(kCol)},
              {nr(kL2), 12 + 16 * nv(kL1) + id + 8 * nv(kL2)},
              // Every level-1 record beyond the first of its unit.
              {nr(kL1) > nr(kL2) ? nr(kL1) - nr(kL2) : 0, 8 * nv(kL1)}});
  // The level-2 blocks must hold the level-1 records the header counts.
  const uint64_t tables =
      (nv(kL1) + nv(kL2) + nv(kRow) + nv(kCol)) * 8 + nr(kRow) * (id + 8 * nv(kRow)) + nr(kCol) * (id + 8 * nv(kCol));
  if (!veq::unitblocksmatch(rd.file(), tables, nr(kL2), {8 + 8 * nv(kL1) + id + 8 * nv(kL2), 8 * nv(kL1)}, nr(kL1)))
    rd.damaged();
}

}  // namespace

void readmdmheader(FILE* fp, const std::string& name) {
  using F = veq::MdmField;
  veq::MdmReader rd = veq::MdmReader::whole(fp, name);
  veq::MdmHeaderReader h(rd, veq::ProgramId::veqzuk, true);
  h.readthrough(F::magic);
  if (!h.magicok()) veq::fatalexit(veq::kExitMessage, veq::strfmt("Not a valid mdm file: %s\n", name.c_str()));
  // Any version is read (one that is no number marks a damaged file).
  h.readthrough(F::maxunitsize);
  mdm.version = h.values().version;
  mdm.fversion = static_cast<float>(mdm.version);
  veq::takecrossheader(rd, h, mdm, counts, kLevels);
  mdm.dataoffset = std::ftell(fp);
  needdata(rd);
}

void setresfilnames() {
  static const char* const kBase[4] = {"resfil1", "resfil2", "resrow", "rescol"};
  std::string* const names[4] = {&options.resfil1name, &options.resfil2name, &options.resrowname,
                                 &options.rescolname};
  if (options.resfiltype != veq::kResidSpss) {
    veq::defaultresnames(options.resfiltype, names, kBase);
    return;
  }
  // SPSS files of this program are named .sps.
  for (int i = 0; i < 4; ++i)
    if (names[i]->empty()) *names[i] = std::string(kBase[i]) + ".sps";
}

}  // namespace veqzuk
