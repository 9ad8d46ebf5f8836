#include "common/cmdfile/keys/keytables.h"

namespace veq {

namespace {

// VEQ4's keywords in the order they are tried.
constexpr CmdKeyword kKeys[] = {
    {"ACCEL:", 6, 6, CmdKey::accel},
    {"HYPOTH:", 7, 7, CmdKey::hypoth},
    {"GRAPHGAMMAS:", 12, 12, CmdKey::graphgammas},
    {"NUMIT:", 6, 6, CmdKey::numit},
    {"MACROIT:", 8, 8, CmdKey::macroit},
    {"MICROIT:", 8, 8, CmdKey::microit},
    {"NONLIN:", 7, 7, CmdKey::nonlin},
    {"LEVEL1DELETION:", 15, 15, CmdKey::level1deletion},
    {"FIXSIGMA2:", 10, 10, CmdKey::fixsigma2},
    {"STOPVAL:", 8, 8, CmdKey::stopval},
    {"STOPMICRO:", 10, 10, CmdKey::stopmicro},
    {"STOPMACRO:", 10, 10, CmdKey::stopmacro},
    {"STARTVALS:", 10, 10, CmdKey::startvals},
    {"DOFISHER:", 9, 9, CmdKey::dofisher},
    {"DEVIANCE:", 9, 9, CmdKey::deviance},
    {"DF:", 3, 3, CmdKey::df},
    {"TITLE:", 6, 6, CmdKey::title},
    {"FULLOUTPUT:", 11, 11, CmdKey::fulloutput},
    {"OUTPUT:", 7, 7, CmdKey::output},
    {"DIAGONALIZETAUPI:", 17, 17, CmdKey::diagonalizetaupi},
    {"DIAGONALIZETAUBETA:", 19, 19, CmdKey::diagonalizetaubeta},
    {"DIAGONALIZETAUGAMMA:", 20, 20, CmdKey::diagonalizetaugamma},
    {"LEVEL1WEIGHT:", 13, 13, CmdKey::level1weight},
    {"LEVEL2WEIGHT:", 13, 13, CmdKey::level2weight},
    {"LEVEL3WEIGHT:", 13, 13, CmdKey::level3weight},
    {"LEVEL4WEIGHT:", 13, 13, CmdKey::level4weight},
    {"FIXTAUPI:", 9, 9, CmdKey::fixtaupi},
    {"FIXTAUBETA:", 11, 11, CmdKey::fixtaubeta},
    {"FIXTAUGAMMA:", 12, 12, CmdKey::fixtaugamma},
    {"GAMMA", 5, 5, CmdKey::gamma},
    {"LEVEL1:", 7, 7, CmdKey::level1},
    {"RESFIL1:", 8, 8, CmdKey::resfil1},
    {"RESFIL2:", 8, 8, CmdKey::resfil2},
    {"RESFIL3:", 8, 8, CmdKey::resfil3},
    {"RESFIL4:", 8, 8, CmdKey::resfil4},
    {"RESFIL1NAME:", 12, 12, CmdKey::resfil1name},
    {"RESFIL2NAME:", 12, 12, CmdKey::resfil2name},
    {"RESFIL3NAME:", 12, 12, CmdKey::resfil3name},
    {"RESFIL4NAME:", 12, 12, CmdKey::resfil4name},
    {"RESFILTYPE:", 11, 11, CmdKey::resfiltype},
    {"DEBUG:", 6, 6, CmdKey::debug},
};

}  // namespace

std::span<const CmdKeyword> veq4cmdkeys() { return kKeys; }

}  // namespace veq
