#include "common/cmdfile/keys/keytables.h"

namespace veq {

namespace {

// VEQ2's keywords in the order they are tried.
constexpr CmdKeyword kKeys[] = {
    {"ACCEL:", 6, 6, CmdKey::accel},
    {"SPATCORRTYPE:", 13, 13, CmdKey::spatcorrtype},
    {"TAYLOR:", 7, 7, CmdKey::taylor},
    {"NUMIT:", 6, 6, CmdKey::numit},
    {"FULLOUTPUT:", 11, 11, CmdKey::fulloutput},
    {"DIAGONALIZETAU:", 15, 15, CmdKey::diagonalizetau},
    {"DOSPATIALCORRELATION:", 21, 21, CmdKey::dospatial},
    {"PRINTVARIANCE-COVARIANCE:", 25, 25, CmdKey::printvarcov},
    {"GRAPHGAMMAS:", 12, 12, CmdKey::graphgammas},
    {"MACROIT:", 8, 8, CmdKey::macroit},
    {"MICROIT:", 8, 8, CmdKey::microit},
    {"NONLIN:", 7, 7, CmdKey::nonlin},
    {"LEVEL1DELETION:", 15, 15, CmdKey::level1deletion},
    {"POPAVIT:", 8, 8, CmdKey::popavit},
    {"HETEROL1VAR:", 12, 12, CmdKey::heterol1var},
    {"PLAUSVALS:", 10, 10, CmdKey::plausvals},
    {"LVR:", 4, 4, CmdKey::lvr},
    {"LEV1OLS:", 8, 8, CmdKey::lev1ols},
    {"NOBASE:", 7, 7, CmdKey::nobase},
    {"LAPLACE6:", 9, 9, CmdKey::laplace6},
    {"LAPLACE8:", 9, 9, CmdKey::laplace8},
    {"LAPLACE:", 8, 8, CmdKey::laplace},
    {"EMLAPLACE", 9, 9, CmdKey::emlaplace},
    {"FORCEUVLAPLACE:", 15, 15, CmdKey::forceuvlaplace},
    {"AGQDERIVLEVEL:", 14, 14, CmdKey::agqderivlevel},
    {"AGQ:", 4, 4, CmdKey::agq},
    {"MLF:", 4, 4, CmdKey::mlf},
    {"HOMVAR:", 7, 7, CmdKey::homvar},
    {"FIXSIGMA2:", 10, 10, CmdKey::fixsigma2},
    {"STOPVAL:", 8, 8, CmdKey::stopval},
    {"STOPMICRO:", 8, 10, CmdKey::stopmicro},
    {"STOPMACRO:", 8, 10, CmdKey::stopmacro},
    {"STARTVALS:", 10, 10, CmdKey::startvals},
    {"GAMMA", 5, 5, CmdKey::gamma},
    {"CONSTRAIN:", 9, 9, CmdKey::constrain},
    {"DEVIANCE:", 9, 9, CmdKey::deviance},
    {"DF:", 3, 3, CmdKey::df},
    {"HYPOTH:", 7, 7, CmdKey::hypoth},
    {"TITLE:", 6, 6, CmdKey::title},
    {"OUTPUT:", 7, 7, CmdKey::output},
    {"LEVEL1WEIGHT:", 13, 13, CmdKey::level1weight},
    {"LEVEL2WEIGHT:", 13, 13, CmdKey::level2weight},
    {"VARIANCEKNOWN:", 14, 14, CmdKey::varianceknown},
    {"FIXTAU:", 7, 7, CmdKey::fixtau},
    {"LEVEL1:", 7, 7, CmdKey::level1},
    {"RESFIL1NAME:", 12, 12, CmdKey::resfil1name},
    {"RESFIL2NAME:", 12, 12, CmdKey::resfil2name},
    {"RESFILNAME:", 11, 11, CmdKey::resfilname},
    {"RESFILTYPE:", 11, 11, CmdKey::resfiltype},
    {"RESFIL1:", 8, 8, CmdKey::resfil1},
    {"RESFIL2:", 8, 8, CmdKey::resfil2},
    {"RESFIL:", 7, 7, CmdKey::resfil},
    {"DEBUG:", 6, 6, CmdKey::debug},
};

}  // namespace

std::span<const CmdKeyword> veq2cmdkeys() { return kKeys; }

}  // namespace veq
