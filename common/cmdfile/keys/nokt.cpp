#include "common/cmdfile/keys/keytables.h"

namespace veq {

namespace {

// NOKT's keywords in the order they are tried.
constexpr CmdKeyword kKeys[] = {
    {"ACCEL:", 6, 6, CmdKey::accel},
    {"NUMIT:", 6, 6, CmdKey::numit},
    {"NOBASE:", 7, 7, CmdKey::nobase},
    {"STOPVAL:", 8, 8, CmdKey::stopval},
    {"DEVIANCE:", 9, 9, CmdKey::deviance},
    {"DF:", 3, 3, CmdKey::df},
    {"HYPOTH:", 7, 7, CmdKey::hypoth},
    {"TITLE:", 6, 6, CmdKey::title},
    {"FULLOUTPUT:", 11, 11, CmdKey::fulloutput},
    {"OUTPUT:", 7, 7, CmdKey::output},
    {"FIXTAU:", 7, 7, CmdKey::fixtau},
    {"PRINTVARIANCE-COVARIANCE:", 25, 25, CmdKey::printvarcov},
    {"GRAPHGAMMAS:", 12, 12, CmdKey::graphgammas},
    {"UNRESTRICTED:N", 14, 14, CmdKey::unrestricted},
    {"R_E_MODEL:", 10, 10, CmdKey::remodel},
    {"ZFILE:", 6, 6, CmdKey::zfile},
    {"LVR:", 4, 4, CmdKey::lvr},
    {"LEVEL1:", 7, 7, CmdKey::level1},
    {"LEVEL2:", 7, 7, CmdKey::level2},
    {"GAMMA", 5, 5, CmdKey::gamma},
    {"DEBUG:", 6, 6, CmdKey::debug},
};

}  // namespace

std::span<const CmdKeyword> noktcmdkeys() { return kKeys; }

}  // namespace veq
