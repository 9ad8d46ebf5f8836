#include "common/cmdfile/keys/keytables.h"

namespace veq {

namespace {

// NOKT2's keywords in the order they are tried.
constexpr CmdKeyword kKeys[] = {
    {"ACCEL:", 6, 6, CmdKey::accel},
    {"NUMIT:", 6, 6, CmdKey::numit},
    {"FIXSIGMA2:", 10, 10, CmdKey::fixsigma2},
    {"STOPVAL:", 8, 8, CmdKey::stopval},
    {"STARTVALS:", 10, 10, CmdKey::startvals},
    {"DOFISHER:", 9, 9, CmdKey::dofisher},
    {"FISHERTYPE:", 11, 11, CmdKey::fishertype},
    {"DEVIANCE:", 9, 9, CmdKey::deviance},
    {"DF:", 3, 3, CmdKey::df},
    {"HYPOTH:", 7, 7, CmdKey::hypoth},
    {"TITLE:", 6, 6, CmdKey::title},
    {"FULLOUTPUT:", 11, 11, CmdKey::fulloutput},
    {"OUTPUT:", 7, 7, CmdKey::output},
    {"FIXTAU2:", 8, 8, CmdKey::fixtau2},
    {"FIXTAU3:", 8, 8, CmdKey::fixtau3},
    {"PRINTVARIANCE-COVARIANCE:", 25, 25, CmdKey::printvarcov},
    {"GRAPHGAMMAS:", 12, 12, CmdKey::graphgammas},
    {"UNRESTRICTED:", 13, 13, CmdKey::unrestricted},
    {"R_E_MODEL:", 10, 10, CmdKey::remodel},
    {"GAMMA", 5, 5, CmdKey::gamma},
    {"LEVEL1:", 7, 7, CmdKey::level1},
    {"DEBUG:", 6, 6, CmdKey::debug},
};

}  // namespace

std::span<const CmdKeyword> nokt2cmdkeys() { return kKeys; }

}  // namespace veq
