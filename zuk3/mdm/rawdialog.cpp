/*
 * Runs the shared raw-data dialogue with the form that buildform supplies.
 */
#include "zuk3/mdm/rawdialog.h"

#include "common/mdm/crossbuild.h"
#include "zuk3/mdm/build.h"

namespace zuk3 {

void rawdatadialog() { veq::crossrawdialog(buildform()); }

}  // namespace zuk3
