lm_add_unit_test(ini_profile_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ini_profile_test.cpp LIBS lm_common lm_test_support)
