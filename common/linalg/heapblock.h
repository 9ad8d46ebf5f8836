// Zero-filled work storage of the kit's routines: count elements from the heap, freed when the
// block goes out of scope; when the heap is exhausted the run ends with code 3 (xcalloc).
#pragma once
#include <cstddef>
#include <cstdlib>

#include "common/base/alloc.h"

namespace veq {

template <class T>
struct HeapBlock {
  T* p;
  explicit HeapBlock(std::size_t count) : p(static_cast<T*>(xcalloc(count, sizeof(T)))) {}
  ~HeapBlock() { std::free(p); }
  HeapBlock(const HeapBlock&) = delete;
  HeapBlock& operator=(const HeapBlock&) = delete;
};

}  // namespace veq
