lm_add_unit_test(shell_core_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/command_line_test.cpp ${CMAKE_CURRENT_LIST_DIR}/script_object_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/load_error_page_test.cpp
  LIBS lm_shell_core)
if(NOT LM_UNIT_ONLY)
  lm_add_unit_test(shell_placement_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/shell_placement_test.cpp LIBS lm_shell)
endif()
