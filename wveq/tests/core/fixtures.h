// Shared set-up of the logic tests: a fresh document, messages recorded instead of shown.
#pragma once
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "wveq/model/document.h"
#include "wveq/model/showmsg.h"

namespace wveqtest {

// The whole content of a file ("" when it cannot be read).
inline std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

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
