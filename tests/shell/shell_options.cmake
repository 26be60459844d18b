if(NOT LM_UNIT_ONLY)
  lm_add_unit_test(shell_options_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/shell_options_test.cpp LIBS lm_shell lm_test_support)
endif()
