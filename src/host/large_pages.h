// An allocator for the engine's big arrays (the fusion loop's, the pair
// records of the general path), and a prefetch hint for reading them ahead.
//
// Both read their arrays at random places, so with ordinary 4 KiB pages
// most reads also miss the address cache. Blocks of 2 MiB and more are
// therefore aligned to 2 MiB and offered to the kernel for large pages
// (Linux honours the request when transparent huge pages are set to
// "madvise"; elsewhere it is an ordinary allocation).
#pragma once

#include <cstddef>
#include <cstdlib>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace kelto {

void* allocateLarge(std::size_t bytes);

template <class T>
struct LargePageAllocator {
  using value_type = T;
  LargePageAllocator() = default;
  template <class U>
  LargePageAllocator(const LargePageAllocator<U>&) {}
  T* allocate(std::size_t n) {
    return static_cast<T*>(allocateLarge(n * sizeof(T)));
  }
  void deallocate(T* p, std::size_t) { std::free(p); }
  template <class U>
  bool operator==(const LargePageAllocator<U>&) const { return true; }
  template <class U>
  bool operator!=(const LargePageAllocator<U>&) const { return false; }
};

// Asks for the cache line at `address` ahead of its use; a hint only.
inline void prefetch(const void* address) {
#if defined(__GNUC__)
  __builtin_prefetch(address);
#else
  (void)address;
#endif
}

// Only Linux gets the aligned block: the alignment serves the large-page
// request alone, and std::aligned_alloc is missing from the C libraries of
// Windows and of older macOS targets.
inline void* allocateLarge(std::size_t bytes) {
  void* p = nullptr;
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  constexpr std::size_t kLargePage = std::size_t(1) << 21;
  if (bytes >= kLargePage) {
    std::size_t rounded = (bytes + kLargePage - 1) & ~(kLargePage - 1);
    p = std::aligned_alloc(kLargePage, rounded);
    if (p != nullptr) madvise(p, rounded, MADV_HUGEPAGE);
  }
#endif
  if (p == nullptr) p = std::malloc(bytes > 0 ? bytes : 1);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

}  // namespace kelto
