// Shared set-up of the logic tests: a fresh document, messages recorded instead of shown.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "wveq/model/document.h"
#include "wveq/model/showmsg.h"

namespace wveqtest {

class Doc : public testing::Test {
 protected:
  void SetUp() override {
    wveq::resetall();
    wveq::setmsgsink([this](const std::string& m) { msgs.push_back(m); });
  }
  void TearDown() override {
    wveq::setmsgsink(nullptr);
    wveq::resetall();
  }
  std::vector<std::string> msgs;
};

}  // namespace wveqtest
