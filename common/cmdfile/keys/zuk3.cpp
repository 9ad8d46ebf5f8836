#include "common/cmdfile/keys/keytables.h"

namespace veq {

namespace {

// ZUK3's keywords in the order they are tried.
constexpr CmdKeyword kKeys[] = {
    {"ACCEL:", 6, 6, CmdKey::accel},
    {"NUMIT:", 6, 6, CmdKey::numit},
    {"MACROIT:", 8, 8, CmdKey::macroit},
    {"MICROIT:", 8, 8, CmdKey::microit},
    {"NONLIN:", 7, 7, CmdKey::nonlin},
    {"LEVEL1DELETION:", 15, 15, CmdKey::level1deletion},
    {"FIXSIGMA2:", 10, 10, CmdKey::fixsigma2},
    {"FORCEFULL:", 10, 10, CmdKey::forcefull},
    {"DEFLECTION:", 11, 11, CmdKey::deflection},
    {"STOPVAL:", 8, 8, CmdKey::stopval},
    {"STOPMICRO:", 10, 10, CmdKey::stopmicro},
    {"STOPMACRO:", 10, 10, CmdKey::stopmacro},
    {"STARTVALS:", 10, 10, CmdKey::startvals},
    {"DOFISHER:", 9, 9, CmdKey::dofisher},
    {"COMPUTECHISQUARES:", 18, 18, CmdKey::computechisquares},
    {"FIRSTCLUSEFF:", 13, 13, CmdKey::firstcluseff},
    {"DEVIANCE:", 9, 9, CmdKey::deviance},
    {"DF:", 3, 3, CmdKey::df},
    {"TITLE:", 6, 6, CmdKey::title},
    {"FULLOUTPUT:", 11, 11, CmdKey::fulloutput},
    {"OUTPUT:", 7, 7, CmdKey::output},
    {"DIAGONALIZETAU:", 15, 15, CmdKey::diagonalizetau},
    {"DIAGONALIZEDELTA1:", 18, 18, CmdKey::diagonalizedelta1},
    {"DIAGONALIZEDELTA2:", 18, 18, CmdKey::diagonalizedelta2},
    {"LEVEL1WEIGHT:", 13, 13, CmdKey::level1weight},
    {"ROWWEIGHT:", 10, 10, CmdKey::rowweight},
    {"CLUSTERWEIGHT:", 14, 14, CmdKey::clusterweight},
    {"FIXTAU:", 7, 7, CmdKey::fixtau},
    {"FIXDELTA1:", 10, 10, CmdKey::fixdelta1},
    {"FIXDELTA2:", 10, 10, CmdKey::fixdelta2},
    {"HYPOTH:", 7, 7, CmdKey::hypoth},
    {"GRAPHGAMMAS:", 12, 12, CmdKey::graphgammas},
    {"MGLHTEST", 8, 8, CmdKey::mglhtest},
    {"GAMMA", 5, 5, CmdKey::gamma},
    {"LEVEL1:", 7, 7, CmdKey::level1},
    {"RESFIL1:", 8, 8, CmdKey::resfil1},
    {"RESROW:", 7, 7, CmdKey::resrow},
    {"RESCOL:", 7, 7, CmdKey::rescol},
    {"RESCLUS:", 8, 8, CmdKey::resclus},
    {"RESFIL1NAME:", 12, 12, CmdKey::resfil1name},
    {"RESROWNAME:", 11, 11, CmdKey::resrowname},
    {"RESCOLNAME:", 11, 11, CmdKey::rescolname},
    {"RESCLUSNAME:", 12, 12, CmdKey::resclusname},
    {"RESFILTYPE:", 11, 11, CmdKey::resfiltype},
    {"DEBUG:", 6, 6, CmdKey::debug},
};

}  // namespace

std::span<const CmdKeyword> zuk3cmdkeys() { return kKeys; }

}  // namespace veq
