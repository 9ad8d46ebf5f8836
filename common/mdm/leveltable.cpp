/*
 * Holds upper-level units in parallel arrays, where place k means the same unit in ids, vals and
 * used, and finds them by hashed key or by binary search. keepif() closes the gaps in those arrays
 * but leaves the index as it was, so reindex() has to run before find() is used again, also after
 * dropmissing().
 */
#include "common/mdm/leveltable.h"

#include <cstring>

namespace veq {

std::string LevelTable::slotkey(bool numeric, const char* slot) const {
  return bytext && !numeric ? idmatchkey(slot) : idkey(numeric, slot);
}

std::string LevelTable::key(bool numeric, const RecordIds& id) const {
  return nids == 2 ? slotkey(numeric, id.s[1]) + slotkey(numeric, id.s[0]) : slotkey(numeric, id.s[0]);
}

void LevelTable::reindex(bool numeric) {
  index.clear();
  index.reserve(ids.size());
  // Going from last to first lets the earliest unit overwrite later duplicates: a key at places 2
  // and 5 ends up as 2.
  for (size_t k = ids.size(); k-- > 0;) index[key(numeric, ids[k])] = k;
}

long LevelTable::find(const std::string& k) const {
  auto it = index.find(k);
  return it == index.end() ? -1 : static_cast<long>(it->second);
}

long LevelTable::findsorted(bool numeric, const RecordIds& key) const {
  size_t lo = 0, hi = ids.size();
  while (lo < hi) {
    const size_t mid = lo + (hi - lo) / 2;
    const int c = cmpids(numeric, ids[mid], key, nids);
    if (c == 0) return static_cast<long>(mid);
    if (c < 0) lo = mid + 1;
    else hi = mid;
  }
  return -1;
}

void LevelTable::keepif(const std::vector<char>& keep, std::vector<int32_t>* newat) {
  size_t w = 0;
  const size_t n = static_cast<size_t>(nv);
  if (newat) newat->assign(ids.size(), -1);
  for (size_t k = 0; k < ids.size(); ++k) {
    if (!keep[k]) continue;
    if (newat) (*newat)[k] = static_cast<int32_t>(w);
    if (w != k) {
      ids[w] = ids[k];
      if (k < used.size()) used[w] = used[k];
      // w never passes k, so packing in place overwrites only units already handled.
      if (n > 0) std::memmove(vals.data() + w * n, vals.data() + k * n, n * sizeof(double));
    }
    ++w;
  }
  ids.resize(w);
  vals.resize(w * n);
  if (used.size() > w) used.resize(w);
}

long LevelTable::dropmissing(bool (*missing)(double)) {
  std::vector<char> keep(size(), 1);
  long dropped = 0;
  for (size_t k = 0; k < size(); ++k) {
    for (int v = 0; v < nv; ++v)
      if (missing(values(k)[v])) keep[k] = 0;
    dropped += keep[k] ? 0 : 1;
  }
  keepif(keep);
  return dropped;
}

}  // namespace veq
