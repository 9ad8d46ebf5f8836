#include "nokt2/model/mdmheader.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "common/io/binio.h"
#include "common/mdm/mdmfile.h"
#include "common/multivariate/mdmhead.h"
#include "common/report/strfmt.h"
#include "common/run/fatal.h"
#include "common/run/interrupt.h"
#include "nokt2/model/runstate.h"

namespace nokt2 {

namespace {

// Values that are not numbers mark a damaged file; the estimation would carry them into every
// result.
void checkfinite(const std::vector<double>& v, const std::string& name, const char* what) {
  for (size_t i = 0; i < v.size(); ++i)
    if (!std::isfinite(v[i]))
      veq::fatalexit(veq::kExitMessage,
                     veq::strfmt("%s: %s, value %zu, is not a number.\nPlease remake this mdm file\n", name.c_str(), what, i + 1));
}

void readlevel3data(veq::MdmReader& rd, FILE* fp, const std::string& name);

}  // namespace

void readmdmheader(FILE* fp, const std::string& name) {
  veq::MdmReader rd = veq::MdmReader::whole(fp, name);
  mdm.version = veq::multivar::readmagicversion(rd, name, kMdmMagic, kMdmOldMagic, kMdmLastOldVersion);
  mdm.n1 = rd.count();
  mdm.n2 = rd.count();
  mdm.n3 = rd.count();
  mdm.N1 = rd.count();
  mdm.N2 = rd.count();
  mdm.N3 = rd.count();
  mdm.missingflag = rd.i32();
  mdm.deletenow = rd.i32();
  mdm.rawdatatype = rd.rawkind(mdm.numericids);
  mdm.ntime = rd.count();
  if (mdm.ntime < 1) veq::fatalexit(veq::kExitEof, name);
  const uint64_t w1 = static_cast<uint64_t>(mdm.n1) + 1, w2 = static_cast<uint64_t>(mdm.n2) + 1,
                 w3 = static_cast<uint64_t>(mdm.n3) + 1;
  const uint64_t T = static_cast<uint64_t>(mdm.ntime);

  veq::readmdmflags(rd, mdm.occflags, w1);
  rd.need(T, 8 * w1);
  mdm.occmeans.assign(T * w1, 0.0);
  rd.finitef64s(mdm.occmeans.data(), mdm.occmeans.size());

  rd.need(w1 + w2 + w3 + T, 13);
  veq::readmdmnames(rd, mdm.l1names, static_cast<int>(w1));
  veq::readmdmnames(rd, mdm.l2names, static_cast<int>(w2));
  veq::readmdmnames(rd, mdm.l3names, static_cast<int>(w3));
  veq::readmdmnames(rd, mdm.occasionnames, mdm.ntime);

  const int pathlen = rd.count();
  rd.need(2, static_cast<uint64_t>(pathlen));
  for (int l = 0; l < 2; ++l)
    mdm.rawfilenames[l] =
        pathlen ? veq::readmdmpath(rd, static_cast<size_t>(pathlen), static_cast<size_t>(pathlen)) : std::string();
  rd.need(1, kLevel3PathBytes);
  mdm.rawfilenames[2] = veq::readmdmpath(rd, kLevel3PathBytes, kLevel3PathBytes);

  rd.need(w1 - 1 + w2 - 1 + w3 - 1, 8);
  mdm.grandmeans1.assign(w1 - 1, 0.0);
  mdm.grandmeans2.assign(w2 - 1, 0.0);
  mdm.grandmeans3.assign(w3 - 1, 0.0);
  rd.finitef64s(mdm.grandmeans1.data(), mdm.grandmeans1.size());
  rd.finitef64s(mdm.grandmeans2.data(), mdm.grandmeans2.size());
  rd.finitef64s(mdm.grandmeans3.data(), mdm.grandmeans3.size());
  readlevel3data(rd, fp, name);
}

namespace {

void readlevel3data(veq::MdmReader& rd, FILE* fp, const std::string& name) {
  const uint64_t N3 = static_cast<uint64_t>(mdm.N3), n3 = static_cast<uint64_t>(mdm.n3);
  const uint64_t idw = mdm.numericids ? 8 : 13;
  rd.need(N3, idw + 8 * n3);
  mdm.l3numids.clear();
  mdm.l3charids.clear();
  if (mdm.numericids) {
    mdm.l3numids.assign(N3, 0.0);
    rd.f64s(mdm.l3numids.data(), N3);
  } else {
    veq::readmdmnames(rd, mdm.l3charids, static_cast<int>(N3));
  }
  mdm.level3data.assign(N3 * n3, 0.0);
  rd.f64s(mdm.level3data.data(), mdm.level3data.size());
  checkfinite(mdm.l3numids, name, "a group ID");
  checkfinite(mdm.level3data, name, "a level-3 value");
  mdm.datastart = std::ftell(fp);

  // The person blocks: count, n1 means, nj x T indicators, nj x n1 records, two IDs, n2 values.
  const uint64_t n1 = static_cast<uint64_t>(mdm.n1), n2 = static_cast<uint64_t>(mdm.n2);
  const uint64_t T = static_cast<uint64_t>(mdm.ntime);
  std::vector<unsigned char> buf;
  long records = 0;
  for (long j = 0; j < mdm.N2; ++j) {
    if ((j & 1023) == 0) veq::checkinterrupt();
    rd.need(1, 4);
    const int32_t nj = rd.i32();
    if (nj < 1 || static_cast<uint64_t>(nj) > T) veq::fatalexit(veq::kExitEof, name);
    const uint64_t bytes = 8 * (n1 + static_cast<uint64_t>(nj) * (T + n1) + n2) + 2 * idw;
    rd.need(1, bytes);
    buf.resize(bytes);
    rd.bytes(buf.data(), buf.size());
    records += nj;
  }
  if (records != mdm.N1 || rd.left() != 0) veq::fatalexit(veq::kExitEof, name);
  if (std::fseek(fp, mdm.datastart, SEEK_SET) != 0) veq::fatalexit(veq::kExitEof, name);
}

}  // namespace

}  // namespace nokt2
