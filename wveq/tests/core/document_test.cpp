// The resets of the document reach the state that the layers above the model keep: a new model
// clears the graph, a fresh start the Make-MDM description and dialogue as well.
#include <gtest/gtest.h>

#include "wveq/graphs/graphspec.h"
#include "wveq/mdmbuild/buildspec.h"
#include "wveq/mdmbuild/mdmforms.h"
#include "wveq/model/document.h"

using namespace wveq;

namespace {

void dirty() {
  graphspec.graphkind = kGraphModel;
  buildspec.mdmtype = 2;
  mdmdialog.mdmchanged = 1;
}

TEST(Document, ANewModelClearsTheGraphAndKeepsTheMakeMdmState) {
  resetall();
  dirty();
  resetmodel();
  EXPECT_EQ(graphspec.graphkind, kGraphNone);
  EXPECT_EQ(buildspec.mdmtype, 2);
  EXPECT_EQ(mdmdialog.mdmchanged, 1);
  resetall();
}

TEST(Document, AFreshStartClearsTheStateOfEveryLayer) {
  resetall();
  dirty();
  resetall();
  EXPECT_EQ(graphspec.graphkind, kGraphNone);
  EXPECT_EQ(buildspec.mdmtype, 0);
  EXPECT_EQ(mdmdialog.mdmchanged, 0);
}

}  // namespace
