/*
 * Runs the shared occasion dialogue on this program's form and the global buildstate.
 */
#include "nokt2/mdm/rawdialog.h"

#include "common/mdm/occasionbuild.h"
#include "nokt2/mdm/build.h"

namespace nokt2 {

void rawdatadialog() { veq::occasionrawdialog(buildform(), buildstate); }

}  // namespace nokt2
