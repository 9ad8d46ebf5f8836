#include "zuk3/model/mdmheader.h"

#include <cmath>
#include <cstdint>
#include <cstdio>

#include "common/mdm/mdmfile.h"
#include "common/run/fatal.h"
#include "zuk3/model/notation.h"
#include "zuk3/model/runstate.h"

namespace zuk3 {

namespace {

// A count of the header: 0 or more, else the file is damaged (code 4).
int headercount(veq::MdmReader& rd, const std::string& name) {
  const int32_t v = rd.i32();
  if (v < 0) veq::fatalexit(veq::kExitEof, name);
  return v;
}

// Refuses (code 4) a file too short for what the header promises after it: the grand means, the
// column and cluster tables and, per row unit, a block of at least one record. The engines size
// their buffers by these counts, so a damaged count is caught here before any of them is made.
void needdata(const veq::MdmReader& rd, const std::string& name) {
  uint64_t left = rd.left();
  auto take = [&](uint64_t count, uint64_t size) {
    if (size != 0 && count > left / size) veq::fatalexit(veq::kExitEof, name);
    left -= count * size;
  };
  const uint64_t id = mdm.numericids ? 8 : 13;
  const uint64_t n1 = static_cast<uint64_t>(counts.nvar[kL1]);
  uint64_t nmeans = 0;
  for (int l = 0; l < kLevels; ++l) nmeans += static_cast<uint64_t>(counts.nvar[l]);
  take(nmeans, 8);
  take(static_cast<uint64_t>(counts.nrec[kCol]), 2 * id + 8 * static_cast<uint64_t>(counts.nvar[kCol]));
  take(static_cast<uint64_t>(counts.nrec[kClus]), id + 8 * static_cast<uint64_t>(counts.nvar[kClus]));
  take(static_cast<uint64_t>(counts.nrec[kRow]), 4 + 4 + 4 + 16 * n1 + id + 8 * static_cast<uint64_t>(counts.nvar[kRow]));
}

}  // namespace

void readmdmheader(FILE* fp, const std::string& name) {
  veq::MdmReader rd = veq::MdmReader::whole(fp, name);
  if (!rd.magic(kMdmMagic)) veq::fatalexit(veq::kExitMessage, "Not a valid mdm file.\n");
  rd.need(1, 8);
  rd.f64s(&mdm.version, 1);
  // A version that is not a number counts as too old as well.
  if (!(mdm.version >= kMdmOldestVersion))
    veq::fatalexit(veq::kExitMessage, "You will have to remake this mdm file.  Sorry!\n");
  for (int l = 0; l < kLevels; ++l) counts.nvar[l] = headercount(rd, name);
  for (int l = 0; l < kLevels; ++l) counts.nrec[l] = headercount(rd, name);
  mdm.missingflag = rd.i32();
  mdm.deletenow = mdm.version > 0.299 ? rd.i32() : 0;
  const int32_t rawtype = rd.i32();
  if (rawtype == INT32_MIN) veq::fatalexit(veq::kExitEof, name);
  mdm.numericids = rawtype < 0 ? 1 : 0;
  mdm.rawtype = rawtype < 0 ? -rawtype : rawtype;
  mdm.maxunitsize = rd.i32();
  mdm.designflag = mdm.version > 0.399 ? rd.i32() : 0;
  // Counts larger than the rest of the file can hold are refused before any list is sized.
  uint64_t slots = 0;
  for (int l = 0; l < kLevels; ++l) slots += static_cast<uint64_t>(counts.nvar[l]) + 1;
  rd.need(slots, 13);
  initintercepts(-1);
  for (int l = 0; l < kLevels; ++l) veq::readmdmnames(rd, mdm.names[l], counts.nvar[l] + 1);
  mdm.pathlen = headercount(rd, name);
  rd.need(kLevels, static_cast<uint64_t>(mdm.pathlen));
  for (auto& raw : mdm.rawfilenames)
    raw = mdm.pathlen ? veq::readmdmpath(rd, static_cast<size_t>(mdm.pathlen), static_cast<size_t>(mdm.pathlen))
                      : std::string();
  mdm.meansoffset = std::ftell(fp);
  needdata(rd, name);
  setsymbols();
}

}  // namespace zuk3
