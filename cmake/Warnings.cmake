# Warnings for our own targets only; third-party headers come in as SYSTEM.
add_library(quorvex_warnings INTERFACE)
target_compile_options(quorvex_warnings INTERFACE -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor)
if(QUORVEX_WERROR)
  target_compile_options(quorvex_warnings INTERFACE -Werror)
endif()
# Sanitizer instrumentation makes GCC 12's flow analysis report uninitialized reads inside
# libstdc++ (std::regex, std::function) that cannot happen; the sanitizers check the real thing.
if(QUORVEX_SANITIZE OR QUORVEX_TSAN)
  target_compile_options(quorvex_warnings INTERFACE -Wno-maybe-uninitialized)
endif()
