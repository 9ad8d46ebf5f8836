// Zero-filled allocation that ends the run with kExitNoMemory when the heap is exhausted.
#pragma once
#include <cstddef>

namespace veq {

// Zero-filled block of size bytes; 0 gives a null pointer; no memory ends the run (code 3).
void* xmalloc(size_t size);
// count*size bytes, zero-filled; an overflowing product counts as out of memory.
void* xcalloc(size_t count, size_t size);

}  // namespace veq
