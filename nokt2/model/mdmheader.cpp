/*
 * Reads the front of an MDM file into the global mdm, then walks the person blocks once without
 * keeping them. Each part sizes the next: the counts fix the grand means and group data, and ntime
 * bounds the records of a person. Room is asked for with rd.need before the buffers here are
 * sized, so a wrong count ends the run instead of claiming memory. At the end the file stands at
 * mdm.datastart again.
 */
#include "nokt2/model/mdmheader.h"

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
  using F = veq::MdmField;
  veq::MdmReader rd = veq::MdmReader::whole(fp, name);
  veq::MdmHeaderReader h(rd, veq::ProgramId::nokt2, true);
  mdm.version = veq::multivar::readmagicversion(h, name);
  // Stops at the occasion count, so that ntime and the raw-data kind are checked before readall
  // takes the rest.
  h.readthrough(F::ntime);
  const veq::MdmHeaderValues& v = h.values();
  mdm.n1 = v.nvar(0);
  mdm.n2 = v.nvar(1);
  mdm.n3 = v.nvar(2);
  mdm.N1 = v.nrec(0);
  mdm.N2 = v.nrec(1);
  mdm.N3 = v.nrec(2);
  mdm.missingflag = v.get(F::missingflag);
  mdm.deletenow = v.get(F::deletenow);
  if (!veq::splitrawkind(v.get(F::rawdatatype), mdm.rawdatatype, mdm.numericids)) rd.damaged();
  mdm.ntime = v.get(F::ntime);
  if (mdm.ntime < 1) rd.damaged();
  // Widened before the 1 is added, so that the sum cannot overflow an int.
  const uint64_t w1 = static_cast<uint64_t>(mdm.n1) + 1, w2 = static_cast<uint64_t>(mdm.n2) + 1,
                 w3 = static_cast<uint64_t>(mdm.n3) + 1;
  h.readall();
  mdm.occflags = v.occflags;
  mdm.occmeans = v.occmeans;
  mdm.l1names = v.names[0];
  mdm.l2names = v.names[1];
  mdm.l3names = v.names[2];
  mdm.occasionnames = v.occnames;
  for (int l = 0; l < 3; ++l) mdm.rawfilenames[l] = v.paths[l];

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
  // The stored width of one ID: 8 bytes for a number, 13 for a character ID.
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
  // With character IDs this vector is empty and the check passes at once.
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
    // With n1 = 2, n2 = 1, T = 4, nj = 3 and numeric IDs this is 8 * (2 + 3 * 6 + 1) + 16 = 184
    // bytes. The count itself has been read already.
    const uint64_t bytes = 8 * (n1 + static_cast<uint64_t>(nj) * (T + n1) + n2) + 2 * idw;
    rd.need(1, bytes);
    buf.resize(bytes);
    rd.bytes(buf.data(), buf.size());
    records += nj;
  }
  // Leftover bytes are as wrong as a missing record, so both the record total and the end of the
  // file must fit.
  if (records != mdm.N1 || rd.left() != 0) veq::fatalexit(veq::kExitEof, name);
  if (std::fseek(fp, mdm.datastart, SEEK_SET) != 0) veq::fatalexit(veq::kExitEof, name);
}

}  // namespace

}  // namespace nokt2
