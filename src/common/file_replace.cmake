target_sources(lm_common PRIVATE ${CMAKE_CURRENT_LIST_DIR}/file_replace.cpp)
