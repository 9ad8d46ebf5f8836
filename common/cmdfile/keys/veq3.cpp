#include "common/cmdfile/keys/keytables.h"

namespace veq {

namespace {

using K = CmdKey;
using V = CmdValue;
using W = CmdWhen;

// VEQ3's keywords in the order they are tried. The write order is the order of the lines in the
// file a run writes (newcmd.veq, the plausible-value pass): the iterations (STOPMICRO: to
// MICROIT: in a non-linear run, NUMIT: and STOPVAL: in a linear one), the model, the weights,
// the residual files, the hypotheses and the remaining settings; the last three only when they
// differ from a fresh run's. AGQ: is written in lower case.
constexpr CmdKeyword kKeys[] = {
    {"ACCEL:", 6, 6, K::accel, V::whole, W::always, 48},
    {"TAYLOR:", 7, 7, K::taylor, V::whole, W::isset, 10},
    {"PRINTVARIANCE-COVARIANCE:", 25, 25, K::printvarcov, V::special, W::isset, 33},
    {"GRAPHGAMMAS:", 12, 12, K::graphgammas, V::text, W::isset, 44},
    {"NUMIT:", 6, 6, K::numit, V::iterations, W::isset, 5},
    {"MACROIT:", 8, 8, K::macroit, V::iterations, W::isset, 3},
    {"MICROIT:", 8, 8, K::microit, V::whole, W::isset, 4},
    {"NONLIN:", 7, 7, K::nonlin, V::special, W::always, 7},
    {"LEVEL1DELETION:", 15, 15, K::level1deletion, V::names, W::isset, 18},
    {"POPAVIT:", 8, 8, K::popavit, V::special, W::isset, 52},
    {"LAPLACE:", 8, 8, K::laplace, V::special, W::isset, 8},
    {"AGQ:", 4, 4, K::agq, V::special, W::isset, 9},
    {"AGQDERIVLEVEL:", 14, 14, K::agqderivlevel, V::whole, W::isset, 53},
    {"PLAUSVALS:", 10, 10, K::plausvals, V::names, W::isset, 27},
    {"LVR-BETA:", 9, 9, K::lvrbeta, V::special, W::always, 49},
    {"HETIT:", 6, 6, K::hetit, V::whole, W::isset, 51},
    {"NOBASE:", 7, 7, K::nobase, V::special},
    {"FIXSIGMA2:", 10, 10, K::fixsigma2, V::real, W::isset, 35},
    {"STOPVAL:", 8, 8, K::stopval, V::criterion, W::isset, 6},
    {"STOPMICRO:", 8, 10, K::stopmicro, V::criterion, W::isset, 1},
    {"STOPMACRO:", 8, 10, K::stopmacro, V::criterion, W::isset, 2},
    {"STARTVALS:", 10, 10, K::startvals, V::text, W::isset, 50},
    {"ESTTAU2:", 8, 8, K::esttau2, V::special, W::isset, 30},
    {"ESTTAU3:", 8, 8, K::esttau3, V::special, W::isset, 31},
    {"CONTAU2:", 8, 8, K::contau2, V::special, W::isset, 28},
    {"CONTAU3:", 8, 8, K::contau3, V::special, W::isset, 29},
    {"GAMMA", 5, 5, K::gamma, V::special, W::isset, 26},
    {"CONSTRAIN:", 9, 10, K::constrain, V::special, W::always, 43},
    {"DEVIANCE:", 9, 9, K::deviance, V::real, W::isset, 36},
    {"DF:", 3, 3, K::df, V::whole, W::isset, 37},
    {"HYPOTH:", 7, 7, K::hypoth, V::yesno, W::always, 34},
    {"DOFISHER:", 9, 9, K::dofisher, V::yesno},
    {"FISHERTYPE:", 11, 11, K::fishertype, V::special, W::always, 32},
    {"TITLE:", 6, 6, K::title, V::text, W::always, 47},
    {"OUTPUT:", 7, 7, K::output, V::text, W::always, 45},
    {"FULLOUTPUT:", 11, 11, K::fulloutput, V::yesno, W::always, 46},
    {"DIAGONALIZETAUPI:", 17, 17, K::diagonalizetaupi, V::yesno, W::isset, 40},
    {"DIAGONALIZETAUBETA:", 19, 19, K::diagonalizetaubeta, V::yesno, W::isset, 41},
    {"LEVEL1WEIGHT:", 13, 13, K::level1weight, V::names, W::always, 14},
    {"LEVEL2WEIGHT:", 13, 13, K::level2weight, V::names, W::always, 15},
    {"LEVEL3WEIGHT:", 13, 13, K::level3weight, V::names, W::always, 16},
    {"VARIANCEKNOWN:", 14, 14, K::varianceknown, V::names, W::always, 17},
    {"FIXTAU2:", 8, 8, K::fixtau2, V::whole, W::always, 38},
    {"FIXTAU3:", 8, 8, K::fixtau3, V::whole, W::always, 39},
    {"LEVEL1:", 7, 7, K::level1, V::model, W::always, 11},
    {"RESFIL1:", 8, 8, K::resfil1, V::resfil, W::always, 20},
    {"RESFIL2:", 8, 8, K::resfil2, V::resfil, W::always, 22},
    {"RESFIL3:", 8, 8, K::resfil3, V::resfil, W::always, 24},
    {"RESFIL1NAME:", 12, 12, K::resfil1name, V::text, W::isset, 21},
    {"RESFIL2NAME:", 12, 12, K::resfil2name, V::text, W::isset, 23},
    {"RESFIL3NAME:", 12, 12, K::resfil3name, V::text, W::isset, 25},
    {"RESFILTYPE:", 11, 11, K::resfiltype, V::special, W::isset, 19},
    {"DEBUG:", 6, 6, K::debug, V::whole, W::isset, 42},
    // Read by the model line before them only: a line of the file is never matched against what
    // follows here.
    {"LEVEL2:", 7, 7, K::level2, V::model, W::always, 12},
    {"LEVEL3:", 7, 7, K::level3, V::model, W::always, 13},
};

}  // namespace

std::span<const CmdKeyword> veq3cmdkeys() { return kKeys; }

}  // namespace veq
