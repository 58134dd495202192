# Libraries that only some runs use are opened when first needed (core/include/quorvex/late_library.hpp), by
# the file name the dynamic loader knows them by: the SONAME of the library this build found.

# quorvex_soname(out library): the SONAME of `library`, a shared library or a linker script that
# names one (Debian's libncursesw.so is "INPUT(libncursesw.so.6 -ltinfo)").
function(quorvex_soname out library)
  execute_process(COMMAND ${CMAKE_OBJDUMP} -p "${library}"
    OUTPUT_VARIABLE dump ERROR_QUIET RESULT_VARIABLE failed)
  if(NOT failed AND dump MATCHES "SONAME[ \t]+([^ \t\r\n]+)")
    set(${out} "${CMAKE_MATCH_1}" PARENT_SCOPE)
    return()
  endif()
  file(READ "${library}" script LIMIT 4096)
  if(script MATCHES "INPUT[ \t]*\\([ \t]*([^ \t)]+)")
    get_filename_component(named "${CMAKE_MATCH_1}" NAME)
    set(${out} "${named}" PARENT_SCOPE)
    return()
  endif()
  message(FATAL_ERROR "cannot tell the SONAME of ${library}")
endfunction()

# quorvex_late_library(target DEFINITION library): compiles `target` with DEFINITION="soname" of
# `library`, and records the soname in the global property QUORVEX_LATE_SONAMES, for the
# package's dependencies (packaging/) and for the tests that stand in for these libraries.
function(quorvex_late_library target definition library)
  quorvex_soname(soname "${library}")
  target_compile_definitions(${target} PRIVATE ${definition}="${soname}")
  set_property(GLOBAL APPEND PROPERTY QUORVEX_LATE_SONAMES ${soname})
endfunction()
