# Warnings for our own targets only; third-party headers come in as SYSTEM.
add_library(quorvex_warnings INTERFACE)
target_compile_options(quorvex_warnings INTERFACE -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor)
if(QUORVEX_WERROR)
  target_compile_options(quorvex_warnings INTERFACE -Werror)
endif()
