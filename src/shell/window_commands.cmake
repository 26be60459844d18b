# Window commands of the page: parser, number reader and placement (no GTK) ...
add_library(lm_window_commands STATIC ${CMAKE_CURRENT_LIST_DIR}/window_commands.cpp)
set_target_properties(lm_window_commands PROPERTIES POSITION_INDEPENDENT_CODE ON)
target_include_directories(lm_window_commands PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(lm_window_commands PUBLIC lm_common)

# ... and the GTK glue that carries them out on a GtkWindow.
pkg_check_modules(LM_WINCMD_GTK REQUIRED IMPORTED_TARGET gtk+-3.0)
add_library(lm_window_commands_gtk STATIC ${CMAKE_CURRENT_LIST_DIR}/gtk_window_target.cpp)
set_target_properties(lm_window_commands_gtk PROPERTIES POSITION_INDEPENDENT_CODE ON)
target_link_libraries(lm_window_commands_gtk PUBLIC lm_window_commands PkgConfig::LM_WINCMD_GTK)
