lm_add_unit_test(window_commands_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/window_commands_test.cpp
  LIBS lm_window_commands)
