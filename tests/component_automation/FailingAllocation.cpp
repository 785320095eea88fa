#include "tests/component_automation/FailingAllocation.h"

#include <cstdint>
#include <cstdlib>
#include <new>

namespace tarnwick::test {
namespace {

// The smallest size refused on this thread; SIZE_MAX refuses nothing.
thread_local std::size_t refuseFrom = SIZE_MAX;
thread_local std::size_t refused = 0;

void* Allocate(std::size_t size) noexcept {
  if (size >= refuseFrom) {
    ++refused;
    return nullptr;
  }
  return std::malloc(size == 0 ? 1 : size);
}

}  // namespace

FailingLargeAllocations::FailingLargeAllocations(std::size_t minSize) {
  refused = 0;
  refuseFrom = minSize;
}

FailingLargeAllocations::~FailingLargeAllocations() { refuseFrom = SIZE_MAX; }

std::size_t FailingLargeAllocations::Refused() const { return refused; }

}  // namespace tarnwick::test

// The replacements. Allocation and release both go through malloc and free, so the
// sanitizer's bookkeeping of every block stays consistent; the aligned forms keep the
// library's (and sanitizer's) own pair.
void* operator new(std::size_t size) {
  if (void* p = tarnwick::test::Allocate(size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
  if (void* p = tarnwick::test::Allocate(size)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return tarnwick::test::Allocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return tarnwick::test::Allocate(size);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
