#include "common/cmdfile/keys/keytables.h"

namespace veq {

namespace {

// ZUK2's keywords in the order they are tried.
constexpr CmdKeyword kKeys[] = {
    {"", 0, 0},
};

}  // namespace

std::span<const CmdKeyword> zuk2cmdkeys() { return std::span<const CmdKeyword>(kKeys).first(0); }

}  // namespace veq
