lm_add_unit_test(spawn_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/spawn_test.cpp LIBS lm_common lm_test_support)
