#include "common/cmdfile/keys/keytables.h"

namespace veq {

namespace {

using K = CmdKey;
using V = CmdValue;
constexpr CmdWhen never = CmdWhen::never;
constexpr CmdWhen always = CmdWhen::always;
constexpr CmdWhen isset = CmdWhen::isset;

// VEQ4's keywords in the order they are tried. The lines of the level-2, -3 and -4 equations
// (LEVEL2: to LEVEL4:) come last: only the model line before them reads them, and no line is tried
// against them. A run's command file has the micro/macro lines (1-4) in a penalized
// quasi-likelihood run and NUMIT:/STOPVAL: (5-6) otherwise; the equations nest (8-11), each level-2
// line followed by its level-3 lines, each of those by its level-4 lines, written in lower case.
constexpr CmdKeyword kKeys[] = {
    {"ACCEL:", 6, 6, K::accel, V::whole, always, 29},
    {"HYPOTH:", 7, 7, K::hypoth, V::yesno, never, 0},
    {"GRAPHGAMMAS:", 12, 12, K::graphgammas, V::text, isset, 25},
    {"NUMIT:", 6, 6, K::numit, V::iterations, isset, 5},
    {"MACROIT:", 8, 8, K::macroit, V::iterations, isset, 3},
    {"MICROIT:", 8, 8, K::microit, V::iterations, isset, 4},
    {"NONLIN:", 7, 7, K::nonlin, V::special, always, 7},
    {"LEVEL1DELETION:", 15, 15, K::level1deletion, V::names, isset, 23},
    {"FIXSIGMA2:", 10, 10, K::fixsigma2, V::real, isset, 13},
    {"STOPVAL:", 8, 8, K::stopval, V::criterion, isset, 6},
    {"STOPMICRO:", 10, 10, K::stopmicro, V::criterion, isset, 1},
    {"STOPMACRO:", 10, 10, K::stopmacro, V::criterion, isset, 2},
    {"STARTVALS:", 10, 10, K::startvals, V::text, isset, 12},
    {"DOFISHER:", 9, 9, K::dofisher, V::yesno, never, 0},
    {"DEVIANCE:", 9, 9, K::deviance, V::real, isset, 14},
    {"DF:", 3, 3, K::df, V::whole, isset, 15},
    {"TITLE:", 6, 6, K::title, V::text, always, 28},
    {"FULLOUTPUT:", 11, 11, K::fulloutput, V::yesno, always, 27},
    {"OUTPUT:", 7, 7, K::output, V::text, isset, 26},
    {"DIAGONALIZETAUPI:", 17, 17, K::diagonalizetaupi, V::yesno, isset, 19},
    {"DIAGONALIZETAUBETA:", 19, 19, K::diagonalizetaubeta, V::yesno, isset, 20},
    {"DIAGONALIZETAUGAMMA:", 20, 20, K::diagonalizetaugamma, V::yesno, isset, 21},
    {"LEVEL1WEIGHT:", 13, 13, K::level1weight, V::names, never, 0},
    {"LEVEL2WEIGHT:", 13, 13, K::level2weight, V::names, never, 0},
    {"LEVEL3WEIGHT:", 13, 13, K::level3weight, V::names, never, 0},
    {"LEVEL4WEIGHT:", 13, 13, K::level4weight, V::names, never, 0},
    {"FIXTAUPI:", 9, 9, K::fixtaupi, V::whole, always, 16},
    {"FIXTAUBETA:", 11, 11, K::fixtaubeta, V::whole, always, 17},
    {"FIXTAUGAMMA:", 12, 12, K::fixtaugamma, V::whole, always, 18},
    {"GAMMA", 5, 5, K::gamma, V::special, isset, 22},
    {"LEVEL1:", 7, 7, K::level1, V::model, always, 8},
    {"RESFIL1:", 8, 8, K::resfil1, V::resfil, always, 31},
    {"RESFIL2:", 8, 8, K::resfil2, V::resfil, always, 33},
    {"RESFIL3:", 8, 8, K::resfil3, V::resfil, always, 35},
    {"RESFIL4:", 8, 8, K::resfil4, V::resfil, always, 37},
    {"RESFIL1NAME:", 12, 12, K::resfil1name, V::text, isset, 32},
    {"RESFIL2NAME:", 12, 12, K::resfil2name, V::text, isset, 34},
    {"RESFIL3NAME:", 12, 12, K::resfil3name, V::text, isset, 36},
    {"RESFIL4NAME:", 12, 12, K::resfil4name, V::text, isset, 38},
    {"RESFILTYPE:", 11, 11, K::resfiltype, V::special, isset, 30},
    {"DEBUG:", 6, 6, K::debug, V::whole, isset, 24},
    {"LEVEL2:", 7, 7, K::level2, V::model, isset, 9},
    {"LEVEL3:", 7, 7, K::level3, V::model, isset, 10},
    {"LEVEL4:", 7, 7, K::level4, V::model, isset, 11},
};

}  // namespace

std::span<const CmdKeyword> veq4cmdkeys() { return kKeys; }

}  // namespace veq
