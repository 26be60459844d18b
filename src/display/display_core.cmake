# Plain C++ of the customer display (no toolkit): its command line, the message-entry
# script, the download result message, the media downloader and its script object
# (table and handlers, served in the web process).
find_package(Threads REQUIRED)
pkg_check_modules(LM_DISPLAY_CURL REQUIRED IMPORTED_TARGET libcurl)
set(LM_DISPLAY_CA_FILE "" CACHE STRING "Default CA file of the customer display's media downloads (empty: the system's store)")

add_library(lm_display_core STATIC
  ${CMAKE_CURRENT_LIST_DIR}/display_arguments.cpp
  ${CMAKE_CURRENT_LIST_DIR}/display_layout.cpp
  ${CMAKE_CURRENT_LIST_DIR}/message_script.cpp
  ${CMAKE_CURRENT_LIST_DIR}/download_message.cpp
  ${CMAKE_CURRENT_LIST_DIR}/download_response.cpp
  ${CMAKE_CURRENT_LIST_DIR}/download_manager.cpp
  ${CMAKE_CURRENT_LIST_DIR}/display_script_functions.cpp
)
target_include_directories(lm_display_core PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(lm_display_core PUBLIC lm_shell_core lm_copy_data lm_monitors lm_window_commands lm_common PkgConfig::LM_DISPLAY_CURL Threads::Threads)
target_compile_definitions(lm_display_core PRIVATE LM_DISPLAY_CA_FILE="${LM_DISPLAY_CA_FILE}")
