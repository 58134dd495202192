# Run by cpack before it installs the project into its staging folder: builds the targets the
# package holds (and the probe that names its late-opened libraries), and only those (not the
# tests, benchmarks or simulators).
execute_process(
  COMMAND ${CMAKE_COMMAND} --build ${CPACK_QUORVEX_BUILD_DIR} --target quorvex-cli quorvex_cli_docs
          quorvex_late_libraries
  COMMAND_ERROR_IS_FATAL ANY)
