lm_add_unit_test(copy_data_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/copy_data_test.cpp LIBS lm_copy_data)
