#include "common/cmdfile/keys/keytables.h"

namespace veq {

namespace {

// VEQ4's keywords in the order they are tried.
constexpr CmdKeyword kKeys[] = {
    {"", 0, 0},
};

}  // namespace

std::span<const CmdKeyword> veq4cmdkeys() { return std::span<const CmdKeyword>(kKeys).first(0); }

}  // namespace veq
