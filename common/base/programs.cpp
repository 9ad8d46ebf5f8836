/*
 * Finds a program's row in a constant table, by id or by the magic that opens an MDM file.
 */
#include "common/base/programs.h"

#include <cstring>

namespace veq {

namespace {

// Rows stay in id order without gaps, because programspec indexes with the id less one: veq3 is 2
// and reads row 1.
constexpr ProgramSpec kSpecs[kPrograms] = {
    {ProgramId::veq2, "VEQ2", "veq2", "SSVEQ2", nullptr, 5.3295, 2},
    {ProgramId::veq3, "VEQ3", "veq3", "SSVEQ3", nullptr, 5.309, 3},
    {ProgramId::nokt, "NOKT", "nokt", "SSNOKT", "SSPOW2", 1.398, 2},
    {ProgramId::nokt2, "NOKT2", "nokt2", "SSNOK2", "SSPOW3", 1.319, 3},
    {ProgramId::zuk2, "ZUK2", "zuk2", "SSZUK2", nullptr, 0.139, 3},
    {ProgramId::zuk3, "ZUK3", "zuk3", "SSZUK3", nullptr, 0.248, 4},
    {ProgramId::veq4, "VEQ4", "veq4", "SSVEQ4", nullptr, 0.0, 4},
    {ProgramId::veqzuk, "VEQZUK", "veqzuk", "SSZU3Y", nullptr, 0.0, 4},
};

}  // namespace

const ProgramSpec& programspec(ProgramId p) { return kSpecs[static_cast<int>(p) - 1]; }

std::span<const ProgramSpec> programspecs() { return kSpecs; }

// Compares exactly six bytes, so magic needs no terminator; SSPOW2 finds NOKT through its older
// magic.
const ProgramSpec* programbymagic(const char* magic) {
  for (const ProgramSpec& s : kSpecs)
    if (std::memcmp(magic, s.magic, 6) == 0 || (s.oldmagic && std::memcmp(magic, s.oldmagic, 6) == 0)) return &s;
  return nullptr;
}

}  // namespace veq
