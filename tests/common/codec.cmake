lm_add_unit_test(codec_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/codec_test.cpp LIBS lm_common)
