/*
 * Zero-filled allocation through calloc, where failure leaves by fatalexit instead of a null
 * return.
 */
#include "common/base/alloc.h"

#include <cstdint>
#include <cstdlib>

#include "common/base/fatal.h"

namespace veq {

void* xmalloc(size_t size) {
  if (size == 0) return nullptr;
  void* p = std::calloc(1, size);
  if (!p) fatalexit(kExitNoMemory);
  return p;
}

void* xcalloc(size_t count, size_t size) {
  // Dividing keeps the test itself from wrapping; a zero count skips it.
  if (count != 0 && size > SIZE_MAX / count) fatalexit(kExitNoMemory);
  return xmalloc(count * size);
}

}  // namespace veq
