# Crash handler and minidump writer tests.

# A stand-in for a third-party library with its own SIGSEGV handler.
add_library(crash_probe_lib SHARED ${CMAKE_CURRENT_LIST_DIR}/crash_probe/probe_lib.cpp)

lm_add_unit_test(minidump_writer_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/minidump_writer_test.cpp ${CMAKE_CURRENT_LIST_DIR}/minidump_reader.cpp
  LIBS lm_common)
target_compile_definitions(minidump_writer_test PRIVATE CRASH_PROBE_LIB="$<TARGET_FILE:crash_probe_lib>")
add_dependencies(minidump_writer_test crash_probe_lib)

if(NOT LM_UNIT_ONLY AND NOT LM_SANITIZE)
  # Installs the handler and fails on request; the tests run a copy in a folder of their own.
  add_executable(crash_probe ${CMAKE_CURRENT_LIST_DIR}/crash_probe/crash_probe.cpp)
  target_link_libraries(crash_probe PRIVATE lm_common crash_probe_lib)
  set_target_properties(crash_probe PROPERTIES BUILD_RPATH "$ORIGIN" INSTALL_RPATH "$ORIGIN")

  lm_add_integration_test(crash_handler_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/crash_handler_test.cpp ${CMAKE_CURRENT_LIST_DIR}/minidump_reader.cpp
    LIBS lm_common)
  target_compile_definitions(crash_handler_test PRIVATE
    CRASH_PROBE="$<TARGET_FILE:crash_probe>" CRASH_PROBE_LIB="$<TARGET_FILE:crash_probe_lib>")
  add_dependencies(crash_handler_test crash_probe crash_probe_lib)
endif()
