# Browser shell: plain core (argument parsing, script object), the GTK/WebKit browser
# process side, and the web process extension's objects.
add_library(lm_shell_core STATIC
  ${CMAKE_CURRENT_LIST_DIR}/command_line.cpp
  ${CMAKE_CURRENT_LIST_DIR}/script_value.cpp
  ${CMAKE_CURRENT_LIST_DIR}/script_object.cpp
  ${CMAKE_CURRENT_LIST_DIR}/shared_script_functions.cpp
  ${CMAKE_CURRENT_LIST_DIR}/native_binding.cpp
  ${CMAKE_CURRENT_LIST_DIR}/machine_handlers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/load_error_page.cpp
)
target_link_libraries(lm_shell_core PUBLIC lm_common lm_machine_functions ${CMAKE_DL_LIBS})

if(NOT LM_UNIT_ONLY)
  pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
  pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
  pkg_check_modules(WEBKIT_EXT REQUIRED IMPORTED_TARGET webkit2gtk-web-extension-4.1)

  add_library(lm_shell STATIC
    ${CMAKE_CURRENT_LIST_DIR}/browser_shell.cpp
    ${CMAKE_CURRENT_LIST_DIR}/client_handler.cpp
    ${CMAKE_CURRENT_LIST_DIR}/downloads.cpp
    ${CMAKE_CURRENT_LIST_DIR}/frame_window.cpp
    ${CMAKE_CURRENT_LIST_DIR}/message_router.cpp
    ${CMAKE_CURRENT_LIST_DIR}/second_start.cpp
    ${CMAKE_CURRENT_LIST_DIR}/native_api_handler.cpp
  )
  target_link_libraries(lm_shell PUBLIC lm_shell_core lm_window_commands_gtk lm_resource_archive lm_platform PkgConfig::GTK3 PkgConfig::WEBKIT)

  # The web process side: the script object, the page side of the window-command
  # queries, focus tracking and local addresses. The module WebKit loads is built above
  # the programs (src/extension) from these objects and the programs' tables.
  add_library(lm_shell_extension OBJECT
    ${CMAKE_CURRENT_LIST_DIR}/webext/shell_extension.cpp
    ${CMAKE_CURRENT_LIST_DIR}/webext/script_object_glue.cpp
  )
  target_link_libraries(lm_shell_extension PUBLIC lm_shell_core PkgConfig::WEBKIT_EXT)
  set_target_properties(lm_shell_extension PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
endif()
