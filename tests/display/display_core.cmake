# The customer display's plain parts: command line, message script, download result
# message and the media downloader against a test server on 127.0.0.1.
add_library(display_test_support STATIC ${CMAKE_CURRENT_LIST_DIR}/media_server.cpp ${CMAKE_CURRENT_LIST_DIR}/process_tree.cpp)
target_include_directories(display_test_support PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_compile_definitions(display_test_support PRIVATE LM_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
target_link_libraries(display_test_support PUBLIC lm_test_support)

lm_add_unit_test(display_core_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/display_arguments_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/download_message_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/download_manager_test.cpp
  LIBS lm_display_core display_test_support update_test_support)
