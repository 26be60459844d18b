lm_add_unit_test(file_replace_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/file_replace_test.cpp LIBS lm_common lm_test_support)
