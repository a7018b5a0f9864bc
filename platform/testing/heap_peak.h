#pragma once
// HeapPeak runs a piece of test code and tells the most heap it held at once
// beyond what was held when it began, as the sanitized test build's
// allocator reports each allocation and release. It is there for bounds on
// what an input may make the program hold ("no more than twice its size"),
// never for figures to tune.
//
//   auto peak = platform::testing::HeapPeak([&] { (void)Parse(upload); });
//   if (!peak) GTEST_SKIP() << "the allocator reports nothing here";
//   EXPECT_LT(*peak, 2 * upload.size());
//
// Other tasks' allocations in the meantime count too, so a bound should
// leave room; releases of what was held before count against the figure.
// Thread-safety: one HeapPeak at a time in a process.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define BRIVANTA_HEAP_HOOKS 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define BRIVANTA_HEAP_HOOKS 1
#endif

#ifdef BRIVANTA_HEAP_HOOKS
#include <sanitizer/allocator_interface.h>
#endif

namespace platform::testing {

namespace heap_detail {

inline std::atomic<bool> counting{false};
inline std::atomic<std::int64_t> held{0};
inline std::atomic<std::int64_t> peak{0};

inline void onAlloc(const volatile void* /*p*/, std::size_t n) {
  if (!counting.load(std::memory_order_relaxed)) return;
  const std::int64_t now = held.fetch_add(static_cast<std::int64_t>(n)) + static_cast<std::int64_t>(n);
  std::int64_t p = peak.load();
  while (now > p && !peak.compare_exchange_weak(p, now)) {
  }
}

#ifdef BRIVANTA_HEAP_HOOKS
inline void onFree(const volatile void* p) {
  if (p == nullptr || !counting.load(std::memory_order_relaxed)) return;
  if (__sanitizer_get_ownership(p) == 0) return;
  held.fetch_sub(static_cast<std::int64_t>(__sanitizer_get_allocated_size(p)));
}

inline bool install() {
  static const bool ok = __sanitizer_install_malloc_and_free_hooks(onAlloc, onFree) != 0;
  return ok;
}
#endif

}  // namespace heap_detail

// The peak in bytes, or none where the allocator reports nothing.
template <typename F>
std::optional<std::size_t> HeapPeak(F&& f) {
#ifdef BRIVANTA_HEAP_HOOKS
  if (!heap_detail::install()) return std::nullopt;
  heap_detail::held = 0;
  heap_detail::peak = 0;
  heap_detail::counting = true;
  f();
  heap_detail::counting = false;
  return static_cast<std::size_t>(heap_detail::peak.load());
#else
  (void)f;
  return std::nullopt;
#endif
}

}  // namespace platform::testing
