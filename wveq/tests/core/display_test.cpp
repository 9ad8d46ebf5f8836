// The equations laid out with a fixed-width measurer: each family's model against its golden
// dump, the wrap rules, switched-off effects in the window and in a metafile, the highlight band,
// the counts a drawing leaves behind.
#include "editing.h"

using namespace wveq;
using namespace wveqtest;

namespace {

using Display = wveqtest::Doc;

TEST_F(Display, Probe) {
  header(kVeq2);
  command(1, 1, cmdoutcome);
  command(1, 2, cmdaddl1grand);
  command(1, 3, cmdaddl1group);
  command(2, 1, cmdaddl2);
  std::cout << drawdump();
}

}  // namespace
