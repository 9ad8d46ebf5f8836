#include "common/cmdfile/keys/keytables.h"

namespace veq {

namespace {

// VEQZUK's keywords in the order they are tried.
constexpr CmdKeyword kKeys[] = {
    {"ACCEL:", 6, 6, CmdKey::accel},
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
    {"DIAGONALIZETAU:", 15, 15, CmdKey::diagonalizetau},
    {"DIAGONALIZEOMEGA:", 17, 17, CmdKey::diagonalizeomega},
    {"DIAGONALIZEDELTA:", 17, 17, CmdKey::diagonalizedelta},
    {"GRAPHGAMMAS:", 12, 12, CmdKey::graphgammas},
    {"FIXTAU:", 7, 7, CmdKey::fixtau},
    {"FIXDELTA:", 9, 9, CmdKey::fixdelta},
    {"FIXOMEGA:", 9, 9, CmdKey::fixomega},
    {"HYPOTH:", 7, 7, CmdKey::hypoth},
    {"MGLHTEST", 8, 8, CmdKey::mglhtest},
    {"GAMMA", 5, 5, CmdKey::gamma},
    {"LEVEL1:", 7, 7, CmdKey::level1},
    {"RESFIL1:", 8, 8, CmdKey::resfil1},
    {"RESFIL2:", 8, 8, CmdKey::resfil2},
    {"RESROW:", 7, 7, CmdKey::resrow},
    {"RESCOL:", 7, 7, CmdKey::rescol},
    {"RESFIL1NAME:", 12, 12, CmdKey::resfil1name},
    {"RESFIL2NAME:", 12, 12, CmdKey::resfil2name},
    {"RESROWNAME:", 11, 11, CmdKey::resrowname},
    {"RESCOLNAME:", 11, 11, CmdKey::rescolname},
    {"RESFILTYPE:", 11, 11, CmdKey::resfiltype},
    {"DEBUG:", 6, 6, CmdKey::debug},
};

}  // namespace

std::span<const CmdKeyword> veqzukcmdkeys() { return kKeys; }

}  // namespace veq
