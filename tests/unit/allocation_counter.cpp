/*
 * Replaces the global operator new with one that adds to an atomic count while a flag shared by
 * all threads is set.
 */
#include "tests/unit/allocation_counter.h"

#include <atomic>
#include <cstdlib>
#include <new>

// The replacement pair is malloc and free underneath, which the compiler cannot see.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {
std::atomic<bool> counting{false};
std::atomic<long> allocations{0};
}  // namespace

void* operator new(std::size_t size) {
  if (counting.load()) ++allocations;
  // malloc(0) may return null, which would end in bad_alloc, so size 0 asks for one byte.
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace keyclack::testing {

long startCountingAllocations() {
  allocations = 0;
  counting = true;
  ::operator delete(::operator new(1));
  // Reads and clears in one step, so another thread's allocation cannot fall between the two and
  // be lost.
  return allocations.exchange(0);
}

long stopCountingAllocations() {
  counting = false;
  return allocations.load();
}

}  // namespace keyclack::testing
