/*
 * Runs the shared raw-data dialogue with the form built for this program.
 */
#include "veq3/mdm/rawdialog.h"

#include "common/mdm/crossbuild.h"
#include "veq3/mdm/template.h"

namespace veq3 {

void rawdatadialog() { veq::crossrawdialog(buildform()); }

}  // namespace veq3
