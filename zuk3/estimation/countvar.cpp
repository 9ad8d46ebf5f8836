/*
 * Reads the level-1 records before the fit and ends the run at the first value the model cannot
 * take. Both checks hand a test to eachkeptrecord, which walks the MDM file block by block, leaves
 * out records with a missing deletion variable and then restores the file position.
 */
#include "zuk3/estimation/countvar.h"

#include <cstdio>
#include <string>
#include <vector>

#include "common/io/names.h"
#include "common/nonlinear/pqlwork.h"
#include "common/report/strfmt.h"
#include "common/run/fatal.h"
#include "common/run/interrupt.h"
#include "common/run/runinit.h"
#include "zuk3/estimation/design.h"
#include "zuk3/model/runstate.h"
#include "zuk3/model/family.h"

namespace zuk3 {

namespace {

// Calls each(record, row) for every level-1 record the run keeps (row counted from 1); the MDM
// file is left where it stood.
template <class Each>
void eachkeptrecord(Each each) {
  FILE* fp = runfiles.mdmfile;
  const long at = std::ftell(fp);
  // The unit tables are read first because the unit blocks are then read on from where they end.
  if (std::fseek(fp, mdm.meansoffset, SEEK_SET) != 0) veq::fatalexit(veq::kExitEof, runfiles.mdmname);
  readunittables(fp);
  const int n1 = counts.nvar[kL1];
  const std::vector<int> delvars = l1deletionvars();
  std::vector<double> means, records, rowvalues;
  RowId id;
  int nr = 0;
  long rows = 0;
  while (readunitblock(fp, true, n1, nr, means, records, rowvalues, id)) {
    // rows is raised before the records are visited, so the first block reports as row 1.
    // Interrupts are looked for once in 256 blocks.
    if ((rows++ & 255) == 0) veq::checkinterrupt();
    for (int i = 0; i < nr; ++i) {
      const double* rec = records.data() + static_cast<size_t>(i) * static_cast<size_t>(n1);
      bool deleted = false;
      // Records start with variable 1 at index 0, hence v - 1. One missing deletion variable is
      // enough to drop the record.
      for (int v : delvars) deleted = deleted || rec[v - 1] == veq::missingval;
      if (!deleted) each(rec, rows);
    }
  }
  if (std::fseek(fp, at, SEEK_SET) != 0) veq::fatalexit(veq::kExitEof, runfiles.mdmname);
}

}  // namespace

void checkcountvar() {
  if (options.countvar <= 0) return;
  const size_t col = static_cast<size_t>(options.countvar - 1);
  eachkeptrecord([col](const double* rec, long rows) {
    if (rec[col] == 1.0) return;
    const char* what = outcomefamily().logit() ? "number of trials" : "exposure";
    // Values below -1e34 are shown as missing, not as a huge number.
    const std::string value = rec[col] < -1e34 ? std::string("missing") : veq::strfmt("%g", rec[col]);
    std::printf("%s", veq::strfmt("The %s variable %s is %s in a level-1 record of row %ld.\n"
                               "ZUK3 fits a %s of 1 for every record only: choose a variable that is 1 throughout,\n"
                               "or the %s model.\n",
                               what, listname(kL1, options.countvar).c_str(), value.c_str(), rows, what,
                               outcomefamily().logit() ? "Bernoulli" : "constant-exposure Poisson")
                          .c_str());
    veq::fatalexit(veq::kExitMessage);
  });
}

void checkoutcomes() {
  const veq::OutcomeFamily fam = outcomefamily();
  if (!fam.pql() || flags.pqlflag == 0 || options.outcomevar < 1) return;
  const size_t col = static_cast<size_t>(options.outcomevar - 1);
  eachkeptrecord([&fam, col](const double* rec, long) {
    // The name table has the intercept at index 0, so the name lies one place beyond the record
    // column.
    if (!veq::pqloutcomeok(fam, rec[col])) veq::pqloutcomefault(fam, veq::leftnamestr(mdm.names[kL1][col + 1]));
  });
}

}  // namespace zuk3
