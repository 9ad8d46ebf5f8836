#include "common/cmdfile/keys/keytables.h"

namespace veq {

namespace {

using K = CmdKey;
using V = CmdValue;
using W = CmdWhen;

// VEQ2's keywords in the order they are tried. The write order is the order of the lines in the
// file a run writes (newcmd.veq, the plausible-value pass): the iterations (STOPMICRO: to
// MICROIT: in a run with macro iterations, NUMIT: and STOPVAL: in a linear one), the model, the
// weights, the residual files, the hypotheses and the remaining settings. LEVEL1DELETION: is left
// out when the MDM file dropped the cases at its making. A heterogeneous level-1 variance's list
// comes before the hypotheses; the "HETEROL1VAR:n" of every other run after them, where its
// order places it. AGQ: is written in lower case.
constexpr CmdKeyword kKeys[] = {
    {"ACCEL:", 6, 6, K::accel, V::whole, W::always, 28},
    {"SPATCORRTYPE:", 13, 13, K::spatcorrtype, V::whole},
    {"TAYLOR:", 7, 7, K::taylor, V::special, W::isset, 12},
    {"NUMIT:", 6, 6, K::numit, V::iterations, W::isset, 5},
    {"FULLOUTPUT:", 11, 11, K::fulloutput, V::yesno, W::always, 44},
    {"DIAGONALIZETAU:", 15, 15, K::diagonalizetau, V::yesno, W::isset, 40},
    {"DOSPATIALCORRELATION:", 21, 21, K::dospatial, V::yesno, W::isset, 19},
    {"PRINTVARIANCE-COVARIANCE:", 25, 25, K::printvarcov, V::special, W::isset, 27},
    {"GRAPHGAMMAS:", 12, 12, K::graphgammas, V::text, W::isset, 42},
    {"MACROIT:", 8, 8, K::macroit, V::iterations, W::isset, 3},
    {"MICROIT:", 8, 8, K::microit, V::whole, W::isset, 4},
    {"NONLIN:", 7, 7, K::nonlin, V::special, W::always, 7},
    {"LEVEL1DELETION:", 15, 15, K::level1deletion, V::names, W::isset, 18},
    {"POPAVIT:", 8, 8, K::popavit, V::special},
    {"HETEROL1VAR:", 12, 12, K::heterol1var, V::names, W::always, 26},
    {"PLAUSVALS:", 10, 10, K::plausvals, V::names, W::isset, 29},
    {"LVR:", 4, 4, K::lvr, V::special, W::always, 30},
    {"LEV1OLS:", 8, 8, K::lev1ols, V::whole, W::always, 31},
    {"NOBASE:", 7, 7, K::nobase, V::special},
    {"LAPLACE6:", 9, 9, K::laplace6, V::special, W::isset, 8},
    {"LAPLACE8:", 9, 9, K::laplace8, V::special},
    {"LAPLACE:", 8, 8, K::laplace, V::special, W::isset, 10},
    {"EMLAPLACE", 9, 9, K::emlaplace, V::special, W::isset, 11},
    {"FORCEUVLAPLACE:", 15, 15, K::forceuvlaplace, V::yesno},
    {"AGQDERIVLEVEL:", 14, 14, K::agqderivlevel, V::whole},
    {"AGQ:", 4, 4, K::agq, V::special, W::isset, 9},
    {"MLF:", 4, 4, K::mlf, V::yesno, W::always, 32},
    {"HOMVAR:", 7, 7, K::homvar, V::yesno, W::isset, 34},
    {"FIXSIGMA2:", 10, 10, K::fixsigma2, V::real, W::isset, 35},
    {"STOPVAL:", 8, 8, K::stopval, V::criterion, W::isset, 6},
    {"STOPMICRO:", 8, 10, K::stopmicro, V::criterion, W::isset, 1},
    {"STOPMACRO:", 8, 10, K::stopmacro, V::criterion, W::isset, 2},
    {"STARTVALS:", 10, 10, K::startvals, V::text, W::isset, 46},
    {"GAMMA", 5, 5, K::gamma, V::special, W::isset, 25},
    {"CONSTRAIN:", 9, 10, K::constrain, V::special, W::always, 41},
    {"DEVIANCE:", 9, 9, K::deviance, V::real, W::isset, 36},
    {"DF:", 3, 3, K::df, V::whole, W::isset, 37},
    {"HYPOTH:", 7, 7, K::hypoth, V::yesno, W::always, 33},
    {"TITLE:", 6, 6, K::title, V::text, W::always, 45},
    {"OUTPUT:", 7, 7, K::output, V::text, W::always, 43},
    {"LEVEL1WEIGHT:", 13, 13, K::level1weight, V::names, W::always, 15},
    {"LEVEL2WEIGHT:", 13, 13, K::level2weight, V::names, W::always, 16},
    {"VARIANCEKNOWN:", 14, 14, K::varianceknown, V::names, W::always, 17},
    {"FIXTAU:", 7, 7, K::fixtau, V::whole, W::always, 38},
    {"LEVEL1:", 7, 7, K::level1, V::model, W::always, 13},
    {"RESFIL1NAME:", 12, 12, K::resfil1name, V::text, W::isset, 22},
    {"RESFIL2NAME:", 12, 12, K::resfil2name, V::text, W::isset, 24},
    {"RESFILNAME:", 11, 11, K::resfilname, V::text},
    {"RESFILTYPE:", 11, 11, K::resfiltype, V::special, W::isset, 20},
    {"RESFIL1:", 8, 8, K::resfil1, V::resfil, W::always, 21},
    {"RESFIL2:", 8, 8, K::resfil2, V::resfil, W::always, 23},
    {"RESFIL:", 7, 7, K::resfil, V::resfil},
    {"DEBUG:", 6, 6, K::debug, V::whole, W::isset, 39},
    // Read by the LEVEL1: line before them only: a line of the file is never matched against
    // what follows here.
    {"LEVEL2:", 7, 7, K::level2, V::model, W::always, 14},
};

}  // namespace

std::span<const CmdKeyword> veq2cmdkeys() { return kKeys; }

}  // namespace veq
