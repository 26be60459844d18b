target_sources(lm_common PRIVATE ${CMAKE_CURRENT_LIST_DIR}/module_file.cpp)
