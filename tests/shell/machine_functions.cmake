lm_add_unit_test(machine_functions_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/machine_functions_test.cpp LIBS lm_machine_functions)
lm_add_integration_test(machine_functions_x11_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/machine_functions_x11_test.cpp LIBS lm_machine_functions)
if(TARGET machine_functions_x11_test)
  target_include_directories(machine_functions_x11_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/platform)
  target_compile_definitions(machine_functions_x11_test PRIVATE LM_RECEIVER_PROBE="$<TARGET_FILE:copy_data_receiver_probe>")
  add_dependencies(machine_functions_x11_test copy_data_receiver_probe)
endif()
