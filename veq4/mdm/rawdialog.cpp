/*
 * Runs the shared console dialogue on buildform(), the form template reading also uses.
 */
#include "veq4/mdm/rawdialog.h"

#include "common/mdm/crossbuild.h"
#include "veq4/mdm/template.h"

namespace veq4 {

void rawdatadialog() { veq::crossrawdialog(buildform()); }

}  // namespace veq4
