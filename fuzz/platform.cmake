# Platform layer: the copy-data channel's buffer rules.
lm_add_fuzz_target(copy_data SOURCES ${CMAKE_CURRENT_LIST_DIR}/copy_data_fuzz.cpp LIBS lm_copy_data)
