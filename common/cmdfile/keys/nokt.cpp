#include "common/cmdfile/keys/keytables.h"

namespace veq {

namespace {

using K = CmdKey;
using V = CmdValue;
constexpr CmdWhen never = CmdWhen::never;
constexpr CmdWhen always = CmdWhen::always;
constexpr CmdWhen isset = CmdWhen::isset;

// NOKT's keywords in the order they are tried. LEVEL2: is read both right after the model line
// (the equation of a coefficient) and on its own (level-2 variables and their centring); a run's
// command file has it as the equations only. UNRESTRICTED:N holds its only value.
constexpr CmdKeyword kKeys[] = {
    {"ACCEL:", 6, 6, K::accel, V::whole, always, 15},
    {"NUMIT:", 6, 6, K::numit, V::iterations, always, 4},
    {"NOBASE:", 7, 7, K::nobase, V::special, never, 0},
    {"STOPVAL:", 8, 8, K::stopval, V::criterion, always, 5},
    {"DEVIANCE:", 9, 9, K::deviance, V::real, isset, 6},
    {"DF:", 3, 3, K::df, V::whole, isset, 7},
    {"HYPOTH:", 7, 7, K::hypoth, V::yesno, never, 0},
    {"TITLE:", 6, 6, K::title, V::text, always, 14},
    {"FULLOUTPUT:", 11, 11, K::fulloutput, V::yesno, always, 13},
    {"OUTPUT:", 7, 7, K::output, V::text, always, 12},
    {"FIXTAU:", 7, 7, K::fixtau, V::whole, always, 8},
    {"PRINTVARIANCE-COVARIANCE:", 25, 25, K::printvarcov, V::special, isset, 9},
    {"GRAPHGAMMAS:", 12, 12, K::graphgammas, V::text, isset, 19},
    {"UNRESTRICTED:N", 14, 14, K::unrestricted, V::special, isset, 17},
    {"R_E_MODEL:", 10, 10, K::remodel, V::special, always, 16},
    {"ZFILE:", 6, 6, K::zfile, V::text, isset, 1},
    {"LVR:", 4, 4, K::lvr, V::special, always, 18},
    {"LEVEL1:", 7, 7, K::level1, V::model, always, 2},
    {"LEVEL2:", 7, 7, K::level2, V::model, isset, 3},
    {"GAMMA", 5, 5, K::gamma, V::special, isset, 11},
    {"DEBUG:", 6, 6, K::debug, V::whole, isset, 10},
};

}  // namespace

std::span<const CmdKeyword> noktcmdkeys() { return kKeys; }

}  // namespace veq
