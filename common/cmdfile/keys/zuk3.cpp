#include "common/cmdfile/keys/keytables.h"

namespace veq {

namespace {

using K = CmdKey;
using V = CmdValue;
constexpr CmdWhen kNever = CmdWhen::never;
constexpr CmdWhen kAlways = CmdWhen::always;
constexpr CmdWhen kIsSet = CmdWhen::isset;

// ZUK3's keywords in the order they are tried, then ROWCOL: and CLUS:, which only the LEVEL1:
// line reads after itself (a ROWCOL: line a coefficient, a CLUS: line a term of it). The write
// order is that of the rerun file: the iteration lines (MACROIT: and MICROIT: of a non-linear
// run, NUMIT: and STOPVAL: of a linear one), the model, the options, the listing, the residual
// files.
constexpr CmdKeyword kKeys[] = {
    {"ACCEL:", 6, 6, K::accel, V::whole, kAlways, 33},
    {"NUMIT:", 6, 6, K::numit, V::iterations, kIsSet, 5},
    {"MACROIT:", 8, 8, K::macroit, V::iterations, kIsSet, 3},
    {"MICROIT:", 8, 8, K::microit, V::whole, kIsSet, 4},
    {"NONLIN:", 7, 7, K::nonlin, V::special, kAlways, 7},
    {"LEVEL1DELETION:", 15, 15, K::level1deletion, V::names, kIsSet, 27},
    {"FIXSIGMA2:", 10, 10, K::fixsigma2, V::real, kIsSet, 12},
    // FORCEFULL:, DOFISHER: and HYPOTH: are read only: the rerun file does not carry them.
    {"FORCEFULL:", 10, 10, K::forcefull, V::yesno, kNever, 0},
    {"DEFLECTION:", 11, 11, K::deflection, V::special, kAlways, 23},
    {"STOPVAL:", 8, 8, K::stopval, V::criterion, kIsSet, 6},
    {"STOPMICRO:", 10, 10, K::stopmicro, V::criterion, kIsSet, 1},
    {"STOPMACRO:", 10, 10, K::stopmacro, V::criterion, kIsSet, 2},
    {"STARTVALS:", 10, 10, K::startvals, V::text, kIsSet, 11},
    {"DOFISHER:", 9, 9, K::dofisher, V::yesno, kNever, 0},
    {"COMPUTECHISQUARES:", 18, 18, K::computechisquares, V::yesno, kAlways, 29},
    {"FIRSTCLUSEFF:", 13, 13, K::firstcluseff, V::names, kIsSet, 43},
    {"DEVIANCE:", 9, 9, K::deviance, V::real, kIsSet, 13},
    {"DF:", 3, 3, K::df, V::whole, kIsSet, 14},
    {"TITLE:", 6, 6, K::title, V::text, kAlways, 32},
    {"FULLOUTPUT:", 11, 11, K::fulloutput, V::yesno, kAlways, 31},
    {"OUTPUT:", 7, 7, K::output, V::text, kAlways, 30},
    {"DIAGONALIZETAU:", 15, 15, K::diagonalizetau, V::yesno, kIsSet, 18},
    {"DIAGONALIZEDELTA1:", 18, 18, K::diagonalizedelta1, V::yesno, kIsSet, 19},
    {"DIAGONALIZEDELTA2:", 18, 18, K::diagonalizedelta2, V::yesno, kIsSet, 20},
    {"LEVEL1WEIGHT:", 13, 13, K::level1weight, V::names, kAlways, 24},
    {"ROWWEIGHT:", 10, 10, K::rowweight, V::names, kAlways, 25},
    {"CLUSTERWEIGHT:", 14, 14, K::clusterweight, V::names, kAlways, 26},
    {"FIXTAU:", 7, 7, K::fixtau, V::whole, kAlways, 15},
    {"FIXDELTA1:", 10, 10, K::fixdelta1, V::whole, kAlways, 16},
    {"FIXDELTA2:", 10, 10, K::fixdelta2, V::whole, kAlways, 17},
    {"HYPOTH:", 7, 7, K::hypoth, V::yesno, kNever, 0},
    // Refused: ZUK3 writes no graph-equation file.
    {"GRAPHGAMMAS:", 12, 12, K::graphgammas, V::text, kNever, 0},
    // MGLHTEST<k>: rows as GAMMA<k>: rows; written as MGLHTEST:n when the run tests no hypothesis.
    {"MGLHTEST", 8, 8, K::mglhtest, V::special, kIsSet, 22},
    {"GAMMA", 5, 5, K::gamma, V::special, kIsSet, 21},
    {"LEVEL1:", 7, 7, K::level1, V::model, kAlways, 8},
    {"RESFIL1:", 8, 8, K::resfil1, V::resfil, kAlways, 35},
    {"RESROW:", 7, 7, K::resrow, V::resfil, kAlways, 37},
    {"RESCOL:", 7, 7, K::rescol, V::resfil, kAlways, 39},
    {"RESCLUS:", 8, 8, K::resclus, V::resfil, kAlways, 41},
    {"RESFIL1NAME:", 12, 12, K::resfil1name, V::text, kIsSet, 36},
    {"RESROWNAME:", 11, 11, K::resrowname, V::text, kIsSet, 38},
    {"RESCOLNAME:", 11, 11, K::rescolname, V::text, kIsSet, 40},
    {"RESCLUSNAME:", 12, 12, K::resclusname, V::text, kIsSet, 42},
    {"RESFILTYPE:", 11, 11, K::resfiltype, V::special, kIsSet, 34},
    {"DEBUG:", 6, 6, K::debug, V::whole, kIsSet, 28},
    {"ROWCOL:", 7, 7, K::rowcol, V::model, kAlways, 9},
    {"CLUS:", 5, 5, K::clus, V::model, kIsSet, 10},
};

}  // namespace

std::span<const CmdKeyword> zuk3cmdkeys() { return kKeys; }

}  // namespace veq
