#pragma once

// How far the memory a call allocates rises, counted through the sanitizer allocator's hooks: the
// fuzz targets check that reading an input never costs more than a small multiple of its size.
// One thread only, as libFuzzer runs the targets.

#include <sanitizer/allocator_interface.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace quorvex::fuzz {

namespace detail {
// Signed: memory allocated before the hooks were installed may be freed after.
inline std::int64_t g_live = 0;
inline std::int64_t g_peak = 0;

inline void on_malloc(const volatile void*, std::size_t size) {
  g_live += static_cast<std::int64_t>(size);
  g_peak = std::max(g_peak, g_live);
}

inline void on_free(const volatile void* p) {
  if (p != nullptr) {
    g_live -= static_cast<std::int64_t>(__sanitizer_get_allocated_size(const_cast<const void*>(p)));
  }
}
// Once per process: every installation would count each allocation once more.
inline void install_hooks() {
  static const bool installed = __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free) != 0;
  (void)installed;
}
}  // namespace detail

// The highest the allocated bytes rose above where they stood when `call` began.
template <typename Call>
std::size_t allocation_rise(Call call) {
  detail::install_hooks();
  const std::int64_t before = detail::g_live;
  detail::g_peak = before;
  call();
  return static_cast<std::size_t>(std::max<std::int64_t>(0, detail::g_peak - before));
}

}  // namespace quorvex::fuzz
