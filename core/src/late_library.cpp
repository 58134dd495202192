#include "quorvex/late_library.hpp"

#include <dlfcn.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include <fmt/format.h>

#include "quorvex/debug.hpp"

namespace quorvex {

namespace {

// dlerror() keeps one message per thread until the next call; the lock keeps the message of one
// failed call from being taken by another thread's call.
std::mutex g_loader_mutex;

std::string loader_error(const char* fallback) {
  const char* reason = dlerror();
  return fmt::format("error while loading shared libraries: {}",
                     reason != nullptr ? reason : fallback);
}

}  // namespace

std::expected<LateLibrary, std::string> LateLibrary::open(const char* file) {
  std::scoped_lock lock(g_loader_mutex);
  // RTLD_NOW: a library whose own dependencies cannot be bound fails here, not at some later call.
  void* handle = dlopen(file, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    return std::unexpected(loader_error(file));
  }
  return LateLibrary(handle);
}

std::expected<void*, std::string> LateLibrary::symbol(const char* name) const {
  std::scoped_lock lock(g_loader_mutex);
  (void)dlerror();  // clears an older message
  void* found = dlsym(m_handle, name);
  if (found == nullptr) {
    return std::unexpected(loader_error(name));
  }
  return found;
}

void exit_for_missing_library(std::string_view error) {
  write_stderr_line(fmt::format("{}: {}", program_invocation_name, error));
  std::fflush(stderr);
  std::_Exit(127);
}

}  // namespace quorvex
