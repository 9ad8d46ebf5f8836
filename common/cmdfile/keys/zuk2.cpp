#include "common/cmdfile/keys/keytables.h"

namespace veq {

namespace {

using K = CmdKey;
using V = CmdValue;
constexpr CmdWhen kNever = CmdWhen::never;
constexpr CmdWhen kAlways = CmdWhen::always;
constexpr CmdWhen kIsSet = CmdWhen::isset;

// ZUK2's keywords in the order they are tried, then ROWCOL:, which only the LEVEL1: line reads
// after itself (one line a coefficient). The write order is that of the rerun file: the
// iteration lines (MACROIT: and MICROIT: of a non-linear run, NUMIT: and STOPVAL: of a linear
// one), the model, the options, the listing, the residual files.
constexpr CmdKeyword kKeys[] = {
    {"ACCEL:", 6, 6, K::accel, V::whole, kAlways, 29},
    {"MAXPROCESSORS:", 14, 14, K::maxprocessors, V::special, kNever, 0},  // taken and ignored
    {"NUMIT:", 6, 6, K::numit, V::iterations, kIsSet, 5},
    {"MACROIT:", 8, 8, K::macroit, V::iterations, kIsSet, 3},
    {"MICROIT:", 8, 8, K::microit, V::whole, kIsSet, 4},
    {"NONLIN:", 7, 7, K::nonlin, V::special, kAlways, 7},
    {"LEVEL1DELETION:", 15, 15, K::level1deletion, V::names, kIsSet, 23},
    {"FIXSIGMA2:", 10, 10, K::fixsigma2, V::real, kIsSet, 12},
    {"DEFLECTION:", 11, 11, K::deflection, V::special, kAlways, 20},
    {"GRAPHGAMMAS:", 12, 12, K::graphgammas, V::text, kIsSet, 36},
    {"STOPVAL:", 8, 8, K::stopval, V::criterion, kIsSet, 6},
    {"STOPMICRO:", 10, 10, K::stopmicro, V::criterion, kIsSet, 1},
    {"STOPMACRO:", 10, 10, K::stopmacro, V::criterion, kIsSet, 2},
    {"STARTVALS:", 10, 10, K::startvals, V::text, kIsSet, 35},
    {"DOFISHER:", 9, 9, K::dofisher, V::yesno, kAlways, 10},
    {"FIRSTCOLEFF:", 12, 12, K::firstcoleff, V::names, kIsSet, 24},
    {"TITLE:", 6, 6, K::title, V::text, kAlways, 28},
    {"DEVIANCE:", 9, 9, K::deviance, V::real, kIsSet, 13},
    {"DF:", 3, 3, K::df, V::whole, kIsSet, 14},
    {"HYPOTH:", 7, 7, K::hypoth, V::yesno, kAlways, 11},
    {"FULLOUTPUT:", 11, 11, K::fulloutput, V::yesno, kAlways, 27},
    {"OUTPUT:", 7, 7, K::output, V::text, kAlways, 26},
    {"DIAGONALIZETAUROWS:", 19, 19, K::diagonalizetaurows, V::yesno, kIsSet, 17},
    {"DIAGONALIZETAUCOLS:", 19, 19, K::diagonalizetaucols, V::yesno, kIsSet, 18},
    {"LEVEL1WEIGHT:", 13, 13, K::level1weight, V::names, kAlways, 21},
    {"ROWWEIGHT:", 10, 10, K::rowweight, V::names, kAlways, 22},
    {"FIXTAU:", 7, 7, K::fixtau, V::whole, kAlways, 15},
    {"FIXDELTA:", 9, 9, K::fixdelta, V::whole, kAlways, 16},
    // The older words of FIXTAU: and FIXDELTA:.
    {"FIXTAUROWS:", 11, 11, K::fixtaurows, V::whole, kNever, 0},
    {"FIXTAUCOLS:", 11, 11, K::fixtaucols, V::whole, kNever, 0},
    {"GAMMA", 5, 5, K::gamma, V::special, kIsSet, 19},
    {"LEVEL1:", 7, 7, K::level1, V::model, kAlways, 8},
    // Read only: the rerun file asks for no level-1 residual file.
    {"RESFIL1:", 8, 8, K::resfil1, V::resfil, kNever, 0},
    {"RESROW:", 7, 7, K::resrow, V::resfil, kAlways, 31},
    {"RESCOL:", 7, 7, K::rescol, V::resfil, kAlways, 33},
    {"RESFIL1NAME:", 12, 12, K::resfil1name, V::text, kNever, 0},
    {"RESROWNAME:", 11, 11, K::resrowname, V::text, kIsSet, 32},
    {"RESCOLNAME:", 11, 11, K::rescolname, V::text, kIsSet, 34},
    {"RESFILTYPE:", 11, 11, K::resfiltype, V::special, kIsSet, 30},
    {"DEBUG:", 6, 6, K::debug, V::whole, kIsSet, 25},
    {"ROWCOL:", 7, 7, K::rowcol, V::model, kIsSet, 9},
};

}  // namespace

std::span<const CmdKeyword> zuk2cmdkeys() { return kKeys; }

}  // namespace veq
