#include "nokt/model/mdmheader.h"

#include <strings.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "common/io/binio.h"
#include "common/mdm/headerlayout.h"
#include "common/mdm/mdmfile.h"
#include "common/multivariate/mdmhead.h"
#include "common/report/strfmt.h"
#include "common/run/fatal.h"
#include "common/run/interrupt.h"
#include "nokt/model/runstate.h"

namespace nokt {

namespace {

// Values that are not numbers mark a damaged file; the estimation would carry them into every
// result.
void checkfinite(const std::vector<double>& v, size_t perrow, const std::string& name, const char* what) {
  for (size_t i = 0; i < v.size(); ++i)
    if (!std::isfinite(v[i]))
      veq::fatalexit(veq::kExitMessage, veq::strfmt("%s: %s of person %zu, value %zu, is not a number.\n"
                                                    "Please remake this mdm file\n",
                                                    name.c_str(), what, i / perrow + 1, i % perrow + 1));
}

// The persons' IDs must ascend: the unit blocks are paired with them by position, in the order
// the build found them.
void checkidorder(const std::string& name) {
  for (long j = 1; j < mdm.N2; ++j) {
    const size_t a = static_cast<size_t>(j - 1), b = static_cast<size_t>(j);
    const bool ascending = mdm.numericids ? mdm.numids[b] > mdm.numids[a]
                                          : strncasecmp(mdm.charids[b].c, mdm.charids[a].c, 12) > 0;
    if (!ascending)
      veq::fatalexit(veq::kExitMessage,
                     veq::strfmt("The level-2 IDs of %s are not in ascending order (person %ld).\n"
                                 "Please sort the raw files by ID and remake this mdm file\n",
                                 name.c_str(), j + 1));
  }
}

// One pass over the unit blocks: each must hold 1 to T records and end within the file, and
// together they must hold the N1 records of the header and end the file. A person whose records
// came in two groups gives blocks that do not add up.
void checkunitblocks(veq::MdmReader& rd, const std::string& name) {
  const uint64_t n1 = static_cast<uint64_t>(mdm.n1), T = static_cast<uint64_t>(mdm.ntime);
  std::vector<unsigned char> buf;
  long records = 0;
  for (long j = 0; j < mdm.N2; ++j) {
    if ((j & 1023) == 0) veq::checkinterrupt();
    const int32_t nj = rd.i32();
    if (nj < 1 || static_cast<uint64_t>(nj) > T) veq::fatalexit(veq::kExitEof, name);
    const uint64_t doubles = n1 + static_cast<uint64_t>(nj) * (T + n1);
    rd.need(doubles, 8);
    buf.resize(doubles * 8);
    rd.bytes(buf.data(), buf.size());
    records += nj;
  }
  if (records != mdm.N1 || rd.left() != 0)
    veq::fatalexit(veq::kExitMessage,
                   veq::strfmt("The unit blocks of %s do not match its %ld persons and %ld records.\n"
                               "A person's records may be split into two groups: please sort the level-1 file\n"
                               "by ID and remake this mdm file\n",
                               name.c_str(), mdm.N2, mdm.N1));
}

}  // namespace

void readmdmheader(FILE* fp, const std::string& name) {
  using F = veq::MdmField;
  veq::MdmReader rd = veq::MdmReader::whole(fp, name);
  veq::MdmHeaderReader h(rd, veq::ProgramId::nokt, true);
  mdm.version = veq::multivar::readmagicversion(h, name);
  h.readthrough(F::ntime);
  const veq::MdmHeaderValues& v = h.values();
  mdm.n1 = v.nvar(0);
  mdm.n2 = v.nvar(1);
  mdm.N1 = v.nrec(0);
  mdm.N2 = v.nrec(1);
  if (!veq::splitrawkind(v.get(F::rawdatatype), mdm.rawdatatype, mdm.numericids)) rd.damaged();
  mdm.ntime = v.get(F::ntime);
  if (mdm.ntime < 1) rd.damaged();
  const uint64_t w1 = static_cast<uint64_t>(mdm.n1) + 1, w2 = static_cast<uint64_t>(mdm.n2) + 1;
  const uint64_t T = static_cast<uint64_t>(mdm.ntime);
  h.readall();
  mdm.occflags = v.occflags;
  mdm.occmeans = v.occmeans;
  mdm.l1names = v.names[0];
  mdm.l2names = v.names[1];
  mdm.occasionnames = v.occnames;
  for (int l = 0; l < 2; ++l) mdm.rawfilenames[l] = v.paths[l];

  rd.need(w1 - 1 + w2 - 1, 8);
  mdm.grandmeans1.assign(w1 - 1, 0.0);
  mdm.grandmeans2.assign(w2 - 1, 0.0);
  rd.finitef64s(mdm.grandmeans1.data(), mdm.grandmeans1.size());
  rd.finitef64s(mdm.grandmeans2.data(), mdm.grandmeans2.size());

  const uint64_t N2 = static_cast<uint64_t>(mdm.N2);
  // Every person has an ID, a row of level-2 data and a unit block of at least one record.
  rd.need(N2, (mdm.numericids ? 8 : 13) + 8 * (w2 - 1) + 4 + 8 * (2 * (w1 - 1) + T));
  mdm.numids.clear();
  mdm.charids.clear();
  if (mdm.numericids) {
    mdm.numids.assign(N2, 0.0);
    rd.f64s(mdm.numids.data(), N2);
  } else {
    veq::readmdmnames(rd, mdm.charids, mdm.N2 > 0 ? static_cast<int>(mdm.N2) : 0);
  }
  mdm.level2data.assign(N2 * (w2 - 1), 0.0);
  rd.f64s(mdm.level2data.data(), mdm.level2data.size());
  checkfinite(mdm.numids, 1, name, "the ID");
  if (mdm.n2 > 0) checkfinite(mdm.level2data, w2 - 1, name, "a level-2 value");
  checkidorder(name);
  mdm.datastart = std::ftell(fp);
  checkunitblocks(rd, name);
  if (std::fseek(fp, mdm.datastart, SEEK_SET) != 0) veq::fatalexit(veq::kExitEof, name);
}

}  // namespace nokt
