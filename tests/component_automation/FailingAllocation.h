// Running out of memory on purpose: this test program replaces the global operator new and
// operator delete (on malloc and free) so that a test can make large allocations of its own
// thread fail with std::bad_alloc while an operation runs, wherever the operation makes them.
// Other threads (the scripted servers) allocate as usual.
#pragma once

#include <cstddef>

namespace tarnwick::test {

// While it lives, every operator new of at least minSize bytes on the constructing thread
// throws std::bad_alloc (the nothrow forms return null). Not nested; one thread.
class FailingLargeAllocations {
 public:
  explicit FailingLargeAllocations(std::size_t minSize);
  ~FailingLargeAllocations();
  FailingLargeAllocations(const FailingLargeAllocations&) = delete;
  FailingLargeAllocations& operator=(const FailingLargeAllocations&) = delete;

  // How many allocations were refused so far.
  std::size_t Refused() const;
};

}  // namespace tarnwick::test
