#include "wveq/app/subdialogs.h"

namespace wveq {

bool opensubdialog(QWidget* parent, int button) {
  (void)parent;
  (void)button;
  return false;
}

}  // namespace wveq
