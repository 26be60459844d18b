if(NOT LM_UNIT_ONLY)
  # The password reaches the program through a generated header (C string escapes for
  # backslash and quote), never a literal in the sources.
  string(REPLACE "\\" "\\\\" LM_TILL_ARCHIVE_PASSWORD_ESCAPED "${LM_TILL_ARCHIVE_PASSWORD}")
  string(REPLACE "\"" "\\\"" LM_TILL_ARCHIVE_PASSWORD_ESCAPED "${LM_TILL_ARCHIVE_PASSWORD_ESCAPED}")
  configure_file(${CMAKE_CURRENT_LIST_DIR}/till_build_settings.h.in ${CMAKE_CURRENT_BINARY_DIR}/gen/till/till_build_settings.h)

  find_program(GLIB_COMPILE_RESOURCES glib-compile-resources REQUIRED)
  set(TILL_GRESOURCE_C ${CMAKE_CURRENT_BINARY_DIR}/till_resources.c)
  add_custom_command(
    OUTPUT ${TILL_GRESOURCE_C}
    COMMAND ${GLIB_COMPILE_RESOURCES} --target=${TILL_GRESOURCE_C} --sourcedir=${CMAKE_CURRENT_LIST_DIR}
            --generate-source ${CMAKE_CURRENT_LIST_DIR}/till.gresource.xml
    DEPENDS ${CMAKE_CURRENT_LIST_DIR}/till.gresource.xml ${CMAKE_CURRENT_LIST_DIR}/icons/icon-128.png
            ${CMAKE_CURRENT_LIST_DIR}/icons/icon-64.png ${CMAKE_CURRENT_LIST_DIR}/icons/icon-48.png
            ${CMAKE_CURRENT_LIST_DIR}/icons/icon-32.png ${CMAKE_CURRENT_LIST_DIR}/icons/icon-16.png)

  add_executable(lmtill
    ${CMAKE_CURRENT_LIST_DIR}/till_main.cpp
    ${CMAKE_CURRENT_LIST_DIR}/till_profile.cpp
    ${TILL_GRESOURCE_C})
  target_include_directories(lmtill PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/gen)
  target_link_libraries(lmtill PRIVATE lm_shell)
  set_target_properties(lmtill PROPERTIES ENABLE_EXPORTS ON)
  install(TARGETS lmtill RUNTIME DESTINATION .)
endif()
