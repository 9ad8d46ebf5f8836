#include "zuk3/model/mdmheader.h"

#include <cmath>
#include <cstdint>
#include <cstdio>

#include "common/mdm/crossheader.h"
#include "common/mdm/headerlayout.h"
#include "common/mdm/mdmfile.h"
#include "common/report/strfmt.h"
#include "common/run/fatal.h"
#include "zuk3/model/notation.h"
#include "zuk3/model/runstate.h"

namespace zuk3 {

namespace {

// Refuses (code 4) a file too short for what the header promises after it: the grand means, the
// column and cluster tables and, per row unit, a block of at least one record. The engines size
// their buffers by these counts, so a damaged count is caught here before any of them is made.
// Blocks that hold another number of level-1 records than the header gives are damage too.
void needdata(veq::MdmReader& rd) {
  const uint64_t id = mdm.numericids ? 8 : 13;
  auto nv = [](int l) { return static_cast<uint64_t>(counts.nvar[l]); };
  auto nr = [](int l) { return static_cast<uint64_t>(counts.nrec[l]); };
  rd.needall({{nv(kL1) + nv(kRow) + nv(kCol) + nv(kClus), 8},
              {nr(kCol), 2 * id + 8 * nv(kCol)},
              {nr(kClus), id + 8 * nv(kClus)},
              {nr(kRow), 4 + 4 + 4 + 16 * nv(kL1) + id + 8 * nv(kRow)},
              // Every level-1 record beyond the first of its row unit: two indices and its values.
              {nr(kL1) > nr(kRow) ? nr(kL1) - nr(kRow) : 0, 8 + 8 * nv(kL1)}});
  // The blocks of the row units must hold the level-1 records the header counts.
  const uint64_t tables = (nv(kL1) + nv(kRow) + nv(kCol) + nv(kClus)) * 8 + nr(kCol) * (2 * id + 8 * nv(kCol)) +
                          nr(kClus) * (id + 8 * nv(kClus));
  if (!veq::unitblocksmatch(rd.file(), tables, nr(kRow), {8 * nv(kL1) + id + 8 * nv(kRow), 8 + 8 * nv(kL1)}, nr(kL1)))
    rd.damaged();
}

}  // namespace

void readmdmheader(FILE* fp, const std::string& name) {
  using F = veq::MdmField;
  veq::MdmReader rd = veq::MdmReader::whole(fp, name);
  veq::MdmHeaderReader h(rd, veq::ProgramId::zuk3, true);
  h.readthrough(F::magic);
  if (!h.magicok()) veq::fatalexit(veq::kExitMessage, veq::strfmt("Not a valid mdm file: %s\n", name.c_str()));
  rd.need(1, 8);
  h.readthrough(F::version);
  mdm.version = h.values().version;
  if (h.tooold()) veq::fatalexit(veq::kExitMessage, "You will have to remake this mdm file.  Sorry!\n");
  h.readthrough(F::designflag);
  // Older files lack deletenow and the design flag: both stay 0.
  mdm.designflag = h.values().get(F::designflag);
  veq::takecrossheader(rd, h, mdm, counts, kLevels);
  mdm.meansoffset = std::ftell(fp);
  needdata(rd);
  setsymbols();
}

}  // namespace zuk3
