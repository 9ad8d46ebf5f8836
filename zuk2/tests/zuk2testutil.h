// Helpers of ZUK2's unit tests: console input from a text, the fixture folder, reading files.
#pragma once
#include <string>

#include "tests/support/consoleinput.h"

namespace zuk2test {

inline const std::string kData = std::string(VEQ_TEST_DATA) + "/zuk2/";

using veqtest::ConsoleInput;
using veqtest::readall;
using veqtest::writeall;

}  // namespace zuk2test
