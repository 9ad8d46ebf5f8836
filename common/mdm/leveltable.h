// The units of a raw file above level 1, read whole before the pass over the level-1 file: per
// unit its IDs, its values and the count of what the pass finds under it, with an index from a
// unit's key to the first unit that carries it.
#pragma once
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/mdm/idrecords.h"

namespace veq {

struct LevelTable {
  int nids = 1;  // ID slots that name a unit (two: a unit within a unit of the level above)
  int nv = 0;    // values per unit
  bool bytext = false;  // character IDs meet by their text in any case (idmatchkey), not their 12 places
  std::vector<RecordIds> ids;
  std::vector<double> vals;
  std::vector<long> used;  // level-1 records (or units below) the pass found under each unit
  std::unordered_map<std::string, size_t> index;

  size_t size() const { return ids.size(); }
  const double* values(size_t k) const { return vals.data() + k * static_cast<size_t>(nv); }
  // The key of one ID slot: idkey, or the ID's text upper-cased when the table meets by text.
  std::string slotkey(bool numeric, const char* slot) const;
  // The key of IDs id: with two ID slots slot 1 then slot 0, else slot 0.
  std::string key(bool numeric, const RecordIds& id) const;
  // The index anew: each key to the first unit that carries it.
  void reindex(bool numeric);
  // The unit of key k, or -1.
  long find(const std::string& k) const;
  long find(bool numeric, const char* slot) const { return find(slotkey(numeric, slot)); }
  // The unit whose first nids IDs equal those of key in a table in ID order (cmpids), or -1.
  long findsorted(bool numeric, const RecordIds& key) const;
  // Keeps the units whose flag is set, in their order; newat[k] the new place of unit k (-1 gone).
  void keepif(const std::vector<char>& keep, std::vector<int32_t>* newat = nullptr);
  // Drops the units with a value that counts as missing; returns how many went.
  long dropmissing(bool (*missing)(double));
};

}  // namespace veq
