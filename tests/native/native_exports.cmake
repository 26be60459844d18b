# The dlopen harness: loads a copy of the installed libnative.so laid into a temporary
# program folder and calls its exports by name, as the browser programs do.
if(NOT LM_UNIT_ONLY)
  add_executable(native_host_helper ${CMAKE_CURRENT_LIST_DIR}/native_host_helper.cpp)
  target_link_libraries(native_host_helper PRIVATE ${CMAKE_DL_LIBS})
  lm_add_integration_test(native_exports_test
    SOURCES
      ${CMAKE_CURRENT_LIST_DIR}/native_harness.cpp
      ${CMAKE_CURRENT_LIST_DIR}/native_frame_test.cpp
      ${CMAKE_CURRENT_LIST_DIR}/native_codec_test.cpp
      ${CMAKE_CURRENT_LIST_DIR}/native_usb_test.cpp
      ${CMAKE_CURRENT_LIST_DIR}/native_log_process_test.cpp
      ${CMAKE_CURRENT_LIST_DIR}/native_monitors_test.cpp
    LIBS ${CMAKE_DL_LIBS} lm_common lm_test_support)
  target_compile_definitions(native_exports_test PRIVATE
    NATIVE_HOST_HELPER="$<TARGET_FILE:native_host_helper>")
  add_dependencies(native_exports_test native_host_helper native)
endif()
