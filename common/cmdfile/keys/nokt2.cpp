#include "common/cmdfile/keys/keytables.h"

namespace veq {

namespace {

using K = CmdKey;
using V = CmdValue;
constexpr CmdWhen never = CmdWhen::never;
constexpr CmdWhen always = CmdWhen::always;
constexpr CmdWhen isset = CmdWhen::isset;

// NOKT2's keywords in the order they are tried. The level-2 and level-3 equations (LEVEL2:,
// LEVEL3:) come last: only the model line before them reads them, and no line is tried against
// them. A run's command file has a LEVEL2: line for every coefficient, each followed by the LEVEL3:
// lines of its terms.
constexpr CmdKeyword kKeys[] = {
    {"ACCEL:", 6, 6, K::accel, V::whole, always, 20},
    {"NUMIT:", 6, 6, K::numit, V::iterations, always, 4},
    {"FIXSIGMA2:", 10, 10, K::fixsigma2, V::real, isset, 7},
    {"STOPVAL:", 8, 8, K::stopval, V::criterion, always, 5},
    {"STARTVALS:", 10, 10, K::startvals, V::text, isset, 6},
    {"DOFISHER:", 9, 9, K::dofisher, V::yesno, never, 0},
    {"FISHERTYPE:", 11, 11, K::fishertype, V::special, always, 14},
    {"DEVIANCE:", 9, 9, K::deviance, V::real, isset, 10},
    {"DF:", 3, 3, K::df, V::whole, isset, 11},
    {"HYPOTH:", 7, 7, K::hypoth, V::yesno, isset, 13},
    {"TITLE:", 6, 6, K::title, V::text, always, 19},
    {"FULLOUTPUT:", 11, 11, K::fulloutput, V::yesno, always, 18},
    {"OUTPUT:", 7, 7, K::output, V::text, always, 17},
    {"FIXTAU2:", 8, 8, K::fixtau2, V::whole, always, 8},
    {"FIXTAU3:", 8, 8, K::fixtau3, V::whole, always, 9},
    {"PRINTVARIANCE-COVARIANCE:", 25, 25, K::printvarcov, V::special, isset, 15},
    {"GRAPHGAMMAS:", 12, 12, K::graphgammas, V::text, isset, 23},
    {"UNRESTRICTED:", 13, 13, K::unrestricted, V::yesno, isset, 22},
    {"R_E_MODEL:", 10, 10, K::remodel, V::special, always, 21},
    {"GAMMA", 5, 5, K::gamma, V::special, isset, 12},
    {"LEVEL1:", 7, 7, K::level1, V::model, always, 1},
    {"DEBUG:", 6, 6, K::debug, V::whole, isset, 16},
    {"LEVEL2:", 7, 7, K::level2, V::model, isset, 2},
    {"LEVEL3:", 7, 7, K::level3, V::model, isset, 3},
};

}  // namespace

std::span<const CmdKeyword> nokt2cmdkeys() { return kKeys; }

}  // namespace veq
