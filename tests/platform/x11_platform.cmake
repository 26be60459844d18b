# Tests against the X display in $DISPLAY: windows by title, Caps Lock and the copy-data
# channel between processes (the receiver probe is a GTK program on the module).
if(NOT LM_UNIT_ONLY)
  add_executable(copy_data_receiver_probe ${CMAKE_CURRENT_LIST_DIR}/copy_data_receiver_probe.cpp)
  target_link_libraries(copy_data_receiver_probe PRIVATE lm_copy_data_receiver)
endif()
lm_add_integration_test(platform_x11_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/x11_windows_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/keyboard_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/copy_data_x11_test.cpp
  LIBS lm_platform Threads::Threads)
if(TARGET platform_x11_test)
  find_package(Threads REQUIRED)
  target_include_directories(platform_x11_test PRIVATE ${CMAKE_CURRENT_LIST_DIR})
  target_compile_definitions(platform_x11_test PRIVATE LM_RECEIVER_PROBE="$<TARGET_FILE:copy_data_receiver_probe>")
  add_dependencies(platform_x11_test copy_data_receiver_probe)
endif()
