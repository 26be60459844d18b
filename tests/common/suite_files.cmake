lm_add_unit_test(suite_files_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/suite_files_test.cpp LIBS lm_common lm_test_support)
