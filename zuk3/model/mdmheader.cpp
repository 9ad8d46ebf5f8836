#include "zuk3/model/mdmheader.h"

#include <cmath>
#include <cstdint>
#include <cstdio>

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
}

}  // namespace

void readmdmheader(FILE* fp, const std::string& name) {
  veq::MdmReader rd = veq::MdmReader::whole(fp, name);
  if (!rd.magic(kMdmMagic)) veq::fatalexit(veq::kExitMessage, veq::strfmt("Not a valid mdm file: %s\n", name.c_str()));
  rd.need(1, 8);
  rd.f64s(&mdm.version, 1);
  // A version that is not a number counts as too old as well.
  if (!(mdm.version >= kMdmOldestVersion))
    veq::fatalexit(veq::kExitMessage, "You will have to remake this mdm file.  Sorry!\n");
  for (int l = 0; l < kLevels; ++l) counts.nvar[l] = rd.count();
  for (int l = 0; l < kLevels; ++l) counts.nrec[l] = rd.count();
  mdm.missingflag = rd.i32();
  mdm.deletenow = mdm.version > 0.299 ? rd.i32() : 0;
  mdm.rawtype = rd.rawkind(mdm.numericids);
  mdm.maxunitsize = rd.count();
  if (mdm.maxunitsize > counts.nrec[kL1]) veq::fatalexit(veq::kExitEof, name);
  mdm.designflag = mdm.version > 0.399 ? rd.i32() : 0;
  // Counts larger than the rest of the file can hold are refused before any list is sized.
  uint64_t slots = 0;
  for (int l = 0; l < kLevels; ++l) slots += static_cast<uint64_t>(counts.nvar[l]) + 1;
  rd.need(slots, 13);
  initintercepts(-1);
  for (int l = 0; l < kLevels; ++l) veq::readmdmnames(rd, mdm.names[l], counts.nvar[l] + 1);
  mdm.pathlen = rd.count();
  rd.need(kLevels, static_cast<uint64_t>(mdm.pathlen));
  for (auto& raw : mdm.rawfilenames)
    raw = mdm.pathlen ? veq::readmdmpath(rd, static_cast<size_t>(mdm.pathlen), static_cast<size_t>(mdm.pathlen))
                      : std::string();
  mdm.meansoffset = std::ftell(fp);
  needdata(rd);
  setsymbols();
}

}  // namespace zuk3
