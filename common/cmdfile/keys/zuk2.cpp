#include "common/cmdfile/keys/keytables.h"

namespace veq {

namespace {

// ZUK2's keywords in the order they are tried.
constexpr CmdKeyword kKeys[] = {
    {"ACCEL:", 6, 6, CmdKey::accel},
    {"MAXPROCESSORS:", 14, 14, CmdKey::maxprocessors},
    {"NUMIT:", 6, 6, CmdKey::numit},
    {"MACROIT:", 8, 8, CmdKey::macroit},
    {"MICROIT:", 8, 8, CmdKey::microit},
    {"NONLIN:", 7, 7, CmdKey::nonlin},
    {"LEVEL1DELETION:", 15, 15, CmdKey::level1deletion},
    {"FIXSIGMA2:", 10, 10, CmdKey::fixsigma2},
    {"DEFLECTION:", 11, 11, CmdKey::deflection},
    {"GRAPHGAMMAS:", 12, 12, CmdKey::graphgammas},
    {"STOPVAL:", 8, 8, CmdKey::stopval},
    {"STOPMICRO:", 10, 10, CmdKey::stopmicro},
    {"STOPMACRO:", 10, 10, CmdKey::stopmacro},
    {"STARTVALS:", 10, 10, CmdKey::startvals},
    {"DOFISHER:", 9, 9, CmdKey::dofisher},
    {"FIRSTCOLEFF:", 12, 12, CmdKey::firstcoleff},
    {"TITLE:", 6, 6, CmdKey::title},
    {"DEVIANCE:", 9, 9, CmdKey::deviance},
    {"DF:", 3, 3, CmdKey::df},
    {"HYPOTH:", 7, 7, CmdKey::hypoth},
    {"FULLOUTPUT:", 11, 11, CmdKey::fulloutput},
    {"OUTPUT:", 7, 7, CmdKey::output},
    {"DIAGONALIZETAUROWS:", 19, 19, CmdKey::diagonalizetaurows},
    {"DIAGONALIZETAUCOLS:", 19, 19, CmdKey::diagonalizetaucols},
    {"LEVEL1WEIGHT:", 13, 13, CmdKey::level1weight},
    {"ROWWEIGHT:", 10, 10, CmdKey::rowweight},
    {"FIXTAU:", 7, 7, CmdKey::fixtau},
    {"FIXDELTA:", 9, 9, CmdKey::fixdelta},
    {"FIXTAUROWS:", 11, 11, CmdKey::fixtaurows},
    {"FIXTAUCOLS:", 11, 11, CmdKey::fixtaucols},
    {"GAMMA", 5, 5, CmdKey::gamma},
    {"LEVEL1:", 7, 7, CmdKey::level1},
    {"RESFIL1:", 8, 8, CmdKey::resfil1},
    {"RESROW:", 7, 7, CmdKey::resrow},
    {"RESCOL:", 7, 7, CmdKey::rescol},
    {"RESFIL1NAME:", 12, 12, CmdKey::resfil1name},
    {"RESROWNAME:", 11, 11, CmdKey::resrowname},
    {"RESCOLNAME:", 11, 11, CmdKey::rescolname},
    {"RESFILTYPE:", 11, 11, CmdKey::resfiltype},
    {"DEBUG:", 6, 6, CmdKey::debug},
};

}  // namespace

std::span<const CmdKeyword> zuk2cmdkeys() { return kKeys; }

}  // namespace veq
