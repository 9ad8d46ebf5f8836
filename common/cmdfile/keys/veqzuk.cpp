#include "common/cmdfile/keys/keytables.h"

namespace veq {

namespace {

using K = CmdKey;
using V = CmdValue;
constexpr CmdWhen kNever = CmdWhen::never;
constexpr CmdWhen kAlways = CmdWhen::always;
constexpr CmdWhen kIsSet = CmdWhen::isset;

// VEQZUK's keywords in the order they are tried, then LEVEL2: and ROWCOL:, which only the LEVEL1:
// line reads after itself (a LEVEL2: line a coefficient, a ROWCOL: line a level-2 term of it);
// the rerun file spells these two in lower case. The write order is that of the rerun file: the
// iteration lines (MACROIT: and MICROIT: of a non-linear run, NUMIT: and STOPVAL: of a linear
// one), the model, the options, the listing, the residual files.
constexpr CmdKeyword kKeys[] = {
    {"ACCEL:", 6, 6, K::accel, V::whole, kAlways, 27},
    {"NUMIT:", 6, 6, K::numit, V::iterations, kIsSet, 5},
    {"MACROIT:", 8, 8, K::macroit, V::iterations, kIsSet, 3},
    {"MICROIT:", 8, 8, K::microit, V::whole, kIsSet, 4},
    {"NONLIN:", 7, 7, K::nonlin, V::special, kAlways, 7},
    {"LEVEL1DELETION:", 15, 15, K::level1deletion, V::names, kIsSet, 22},
    {"FIXSIGMA2:", 10, 10, K::fixsigma2, V::real, kIsSet, 12},
    {"STOPVAL:", 8, 8, K::stopval, V::criterion, kIsSet, 6},
    {"STOPMICRO:", 10, 10, K::stopmicro, V::criterion, kIsSet, 1},
    {"STOPMACRO:", 10, 10, K::stopmacro, V::criterion, kIsSet, 2},
    {"STARTVALS:", 10, 10, K::startvals, V::text, kIsSet, 11},
    // Taken and ignored.
    {"DOFISHER:", 9, 9, K::dofisher, V::special, kNever, 0},
    {"DEVIANCE:", 9, 9, K::deviance, V::real, kIsSet, 13},
    {"DF:", 3, 3, K::df, V::whole, kIsSet, 14},
    {"TITLE:", 6, 6, K::title, V::text, kAlways, 26},
    {"FULLOUTPUT:", 11, 11, K::fulloutput, V::yesno, kAlways, 25},
    {"OUTPUT:", 7, 7, K::output, V::text, kAlways, 24},
    {"DIAGONALIZETAU:", 15, 15, K::diagonalizetau, V::yesno, kIsSet, 18},
    {"DIAGONALIZEOMEGA:", 17, 17, K::diagonalizeomega, V::yesno, kIsSet, 19},
    {"DIAGONALIZEDELTA:", 17, 17, K::diagonalizedelta, V::yesno, kIsSet, 20},
    // Refused: VEQZUK writes no graph-equation file.
    {"GRAPHGAMMAS:", 12, 12, K::graphgammas, V::text, kNever, 0},
    {"FIXTAU:", 7, 7, K::fixtau, V::whole, kAlways, 15},
    {"FIXDELTA:", 9, 9, K::fixdelta, V::whole, kAlways, 16},
    {"FIXOMEGA:", 9, 9, K::fixomega, V::whole, kAlways, 17},
    {"HYPOTH:", 7, 7, K::hypoth, V::yesno, kNever, 0},
    // The hypothesis rows are written as MGLHTEST<k>: rows, MGLHTEST:n when there are none;
    // GAMMA<k>: rows are read alike.
    {"MGLHTEST", 8, 8, K::mglhtest, V::special, kAlways, 21},
    {"GAMMA", 5, 5, K::gamma, V::special, kNever, 0},
    {"LEVEL1:", 7, 7, K::level1, V::model, kAlways, 8},
    {"RESFIL1:", 8, 8, K::resfil1, V::resfil, kAlways, 29},
    {"RESFIL2:", 8, 8, K::resfil2, V::resfil, kAlways, 31},
    {"RESROW:", 7, 7, K::resrow, V::resfil, kAlways, 33},
    {"RESCOL:", 7, 7, K::rescol, V::resfil, kAlways, 35},
    {"RESFIL1NAME:", 12, 12, K::resfil1name, V::text, kIsSet, 30},
    {"RESFIL2NAME:", 12, 12, K::resfil2name, V::text, kIsSet, 32},
    {"RESROWNAME:", 11, 11, K::resrowname, V::text, kIsSet, 34},
    {"RESCOLNAME:", 11, 11, K::rescolname, V::text, kIsSet, 36},
    {"RESFILTYPE:", 11, 11, K::resfiltype, V::special, kIsSet, 28},
    {"DEBUG:", 6, 6, K::debug, V::whole, kIsSet, 23},
    {"LEVEL2:", 7, 7, K::level2, V::model, kIsSet, 9},
    {"ROWCOL:", 7, 7, K::rowcol, V::model, kIsSet, 10},
};

}  // namespace

std::span<const CmdKeyword> veqzukcmdkeys() { return kKeys; }

}  // namespace veq
