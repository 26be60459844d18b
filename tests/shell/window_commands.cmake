lm_add_unit_test(window_commands_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/window_commands_test.cpp
  LIBS lm_window_commands)

# A real GtkWindow under the display's window manager.
pkg_check_modules(LM_WINCMD_X11 REQUIRED IMPORTED_TARGET x11)
lm_add_integration_test(gtk_window_target_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/gtk_window_target_test.cpp
  LIBS lm_window_commands_gtk PkgConfig::LM_WINCMD_X11)
