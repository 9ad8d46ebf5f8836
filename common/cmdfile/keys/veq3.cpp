#include "common/cmdfile/keys/keytables.h"

namespace veq {

namespace {

// VEQ3's keywords in the order they are tried.
constexpr CmdKeyword kKeys[] = {
    {"ACCEL:", 6, 6, CmdKey::accel},
    {"TAYLOR:", 7, 7, CmdKey::taylor},
    {"PRINTVARIANCE-COVARIANCE:", 25, 25, CmdKey::printvarcov},
    {"GRAPHGAMMAS:", 12, 12, CmdKey::graphgammas},
    {"NUMIT:", 6, 6, CmdKey::numit},
    {"MACROIT:", 8, 8, CmdKey::macroit},
    {"MICROIT:", 8, 8, CmdKey::microit},
    {"NONLIN:", 7, 7, CmdKey::nonlin},
    {"LEVEL1DELETION:", 15, 15, CmdKey::level1deletion},
    {"POPAVIT:", 8, 8, CmdKey::popavit},
    {"LAPLACE:", 8, 8, CmdKey::laplace},
    {"AGQ:", 4, 4, CmdKey::agq},
    {"AGQDERIVLEVEL:", 14, 14, CmdKey::agqderivlevel},
    {"PLAUSVALS:", 10, 10, CmdKey::plausvals},
    {"LVR-BETA:", 9, 9, CmdKey::lvrbeta},
    {"HETIT:", 6, 6, CmdKey::hetit},
    {"NOBASE:", 7, 7, CmdKey::nobase},
    {"FIXSIGMA2:", 10, 10, CmdKey::fixsigma2},
    {"STOPVAL:", 8, 8, CmdKey::stopval},
    {"STOPMICRO:", 8, 10, CmdKey::stopmicro},
    {"STOPMACRO:", 8, 10, CmdKey::stopmacro},
    {"STARTVALS:", 10, 10, CmdKey::startvals},
    {"ESTTAU2:", 8, 8, CmdKey::esttau2},
    {"ESTTAU3:", 8, 8, CmdKey::esttau3},
    {"CONTAU2:", 8, 8, CmdKey::contau2},
    {"CONTAU3:", 8, 8, CmdKey::contau3},
    {"GAMMA", 5, 5, CmdKey::gamma},
    {"CONSTRAIN:", 9, 10, CmdKey::constrain},
    {"DEVIANCE:", 9, 9, CmdKey::deviance},
    {"DF:", 3, 3, CmdKey::df},
    {"HYPOTH:", 7, 7, CmdKey::hypoth},
    {"DOFISHER:", 9, 9, CmdKey::dofisher},
    {"FISHERTYPE:", 11, 11, CmdKey::fishertype},
    {"TITLE:", 6, 6, CmdKey::title},
    {"OUTPUT:", 7, 7, CmdKey::output},
    {"FULLOUTPUT:", 11, 11, CmdKey::fulloutput},
    {"DIAGONALIZETAUPI:", 17, 17, CmdKey::diagonalizetaupi},
    {"DIAGONALIZETAUBETA:", 19, 19, CmdKey::diagonalizetaubeta},
    {"LEVEL1WEIGHT:", 13, 13, CmdKey::level1weight},
    {"LEVEL2WEIGHT:", 13, 13, CmdKey::level2weight},
    {"LEVEL3WEIGHT:", 13, 13, CmdKey::level3weight},
    {"VARIANCEKNOWN:", 14, 14, CmdKey::varianceknown},
    {"FIXTAU2:", 8, 8, CmdKey::fixtau2},
    {"FIXTAU3:", 8, 8, CmdKey::fixtau3},
    {"LEVEL1:", 7, 7, CmdKey::level1},
    {"RESFIL1:", 8, 8, CmdKey::resfil1},
    {"RESFIL2:", 8, 8, CmdKey::resfil2},
    {"RESFIL3:", 8, 8, CmdKey::resfil3},
    {"RESFIL1NAME:", 12, 12, CmdKey::resfil1name},
    {"RESFIL2NAME:", 12, 12, CmdKey::resfil2name},
    {"RESFIL3NAME:", 12, 12, CmdKey::resfil3name},
    {"RESFILTYPE:", 11, 11, CmdKey::resfiltype},
    {"DEBUG:", 6, 6, CmdKey::debug},
};

}  // namespace

std::span<const CmdKeyword> veq3cmdkeys() { return kKeys; }

}  // namespace veq
