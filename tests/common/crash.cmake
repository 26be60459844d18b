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

  # The same probe as a program without our code that loads the handler from a module.
  add_library(crash_probe_module MODULE ${CMAKE_CURRENT_LIST_DIR}/crash_probe/probe_module.cpp)
  target_link_libraries(crash_probe_module PRIVATE lm_common)
  add_executable(crash_probe_host ${CMAKE_CURRENT_LIST_DIR}/crash_probe/crash_probe.cpp)
  target_compile_definitions(crash_probe_host PRIVATE PROBE_HOST)
  target_include_directories(crash_probe_host PRIVATE ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(crash_probe_host PRIVATE crash_probe_lib ${CMAKE_DL_LIBS})
  set_target_properties(crash_probe_host PROPERTIES BUILD_RPATH "$ORIGIN" INSTALL_RPATH "$ORIGIN")

  # A web view whose web processes install the handler from our extension folder.
  pkg_check_modules(LM_CRASH_WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1 gtk+-3.0)
  pkg_check_modules(LM_CRASH_WEBEXT REQUIRED IMPORTED_TARGET webkit2gtk-web-extension-4.1)
  add_library(crash_web_extension MODULE ${CMAKE_CURRENT_LIST_DIR}/crash_probe/web_extension.cpp)
  target_link_libraries(crash_web_extension PRIVATE lm_common PkgConfig::LM_CRASH_WEBEXT)
  add_executable(crash_web_host ${CMAKE_CURRENT_LIST_DIR}/crash_probe/web_host.cpp)
  target_link_libraries(crash_web_host PRIVATE PkgConfig::LM_CRASH_WEBKIT)

  lm_add_integration_test(crash_handler_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/crash_handler_test.cpp ${CMAKE_CURRENT_LIST_DIR}/minidump_reader.cpp
    LIBS lm_common)
  target_compile_definitions(crash_handler_test PRIVATE
    CRASH_PROBE="$<TARGET_FILE:crash_probe>" CRASH_PROBE_LIB="$<TARGET_FILE:crash_probe_lib>"
    CRASH_PROBE_HOST="$<TARGET_FILE:crash_probe_host>" CRASH_PROBE_MODULE="$<TARGET_FILE:crash_probe_module>"
    CRASH_WEB_HOST="$<TARGET_FILE:crash_web_host>" CRASH_WEB_EXTENSION="$<TARGET_FILE:crash_web_extension>")
  add_dependencies(crash_handler_test crash_probe crash_probe_lib crash_probe_host crash_probe_module
    crash_web_host crash_web_extension)
endif()
