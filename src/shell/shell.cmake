# Browser shell: plain core (argument parsing, script object), the GTK/WebKit browser
# process side, and the web process extension module.
add_library(lm_shell_core STATIC
  ${CMAKE_CURRENT_LIST_DIR}/command_line.cpp
  ${CMAKE_CURRENT_LIST_DIR}/script_value.cpp
  ${CMAKE_CURRENT_LIST_DIR}/script_object.cpp
  ${CMAKE_CURRENT_LIST_DIR}/till_script_functions.cpp
  ${CMAKE_CURRENT_LIST_DIR}/desk_script_functions.cpp
  ${CMAKE_CURRENT_LIST_DIR}/native_binding.cpp
  ${CMAKE_CURRENT_LIST_DIR}/machine_handlers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/load_error_page.cpp
)
target_link_libraries(lm_shell_core PUBLIC lm_common lm_machine_functions ${CMAKE_DL_LIBS})

if(NOT LM_UNIT_ONLY)
  pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
  pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
  pkg_check_modules(WEBKIT_EXT REQUIRED IMPORTED_TARGET webkit2gtk-web-extension-4.1)
  pkg_check_modules(LM_SHELL_CURL REQUIRED IMPORTED_TARGET libcurl)

  add_library(lm_shell STATIC
    ${CMAKE_CURRENT_LIST_DIR}/browser_shell.cpp
    ${CMAKE_CURRENT_LIST_DIR}/client_handler.cpp
    ${CMAKE_CURRENT_LIST_DIR}/downloads.cpp
    ${CMAKE_CURRENT_LIST_DIR}/frame_window.cpp
    ${CMAKE_CURRENT_LIST_DIR}/message_router.cpp
    ${CMAKE_CURRENT_LIST_DIR}/second_start.cpp
    ${CMAKE_CURRENT_LIST_DIR}/native_api_handler.cpp
  )
  target_link_libraries(lm_shell PUBLIC lm_shell_core lm_window_commands_gtk lm_resource_archive lm_platform PkgConfig::GTK3 PkgConfig::WEBKIT
                        PRIVATE PkgConfig::LM_SHELL_CURL)

  # Loaded by WebKit into every web process from <program folder>/webext.
  add_library(lmshellext MODULE
    ${CMAKE_CURRENT_LIST_DIR}/webext/shell_extension.cpp
    ${CMAKE_CURRENT_LIST_DIR}/webext/script_object_glue.cpp
    ${CMAKE_CURRENT_LIST_DIR}/webext/program_tables.cpp
  )
  target_link_libraries(lmshellext PRIVATE lm_shell_core PkgConfig::WEBKIT_EXT)
  set_target_properties(lmshellext PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  install(TARGETS lmshellext LIBRARY DESTINATION ${LM_WEBEXT_DIR})
endif()
