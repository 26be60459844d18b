# The customer display program Vitrine.
set(LM_DISPLAY_ARCHIVE_PASSWORD "lm-demo-adskin16" CACHE STRING "Password of the customer display's local resource archive \"adskin\" (bytes as GBK)")

# The demo promotion page, packed into "adskin".
lm_pack_archive(TARGET display_skin
                INPUT_DIR ${CMAKE_CURRENT_LIST_DIR}/demo
                OUTPUT ${CMAKE_BINARY_DIR}/adskin
                PASSWORD "${LM_DISPLAY_ARCHIVE_PASSWORD}")
install(FILES ${CMAKE_BINARY_DIR}/adskin DESTINATION .)

if(NOT LM_UNIT_ONLY)
  # The password reaches the program through a generated header, never a literal in the sources.
  string(REPLACE "\\" "\\\\" LM_DISPLAY_ARCHIVE_PASSWORD_ESCAPED "${LM_DISPLAY_ARCHIVE_PASSWORD}")
  string(REPLACE "\"" "\\\"" LM_DISPLAY_ARCHIVE_PASSWORD_ESCAPED "${LM_DISPLAY_ARCHIVE_PASSWORD_ESCAPED}")
  configure_file(${CMAKE_CURRENT_LIST_DIR}/vitrine_build_settings.h.in ${CMAKE_CURRENT_BINARY_DIR}/gen/display/vitrine_build_settings.h)

  find_program(GLIB_COMPILE_RESOURCES glib-compile-resources REQUIRED)
  set(VITRINE_GRESOURCE_C ${CMAKE_CURRENT_BINARY_DIR}/vitrine_resources.c)
  add_custom_command(
    OUTPUT ${VITRINE_GRESOURCE_C}
    COMMAND ${GLIB_COMPILE_RESOURCES} --target=${VITRINE_GRESOURCE_C} --sourcedir=${CMAKE_CURRENT_LIST_DIR}
            --generate-source ${CMAKE_CURRENT_LIST_DIR}/vitrine.gresource.xml
    DEPENDS ${CMAKE_CURRENT_LIST_DIR}/vitrine.gresource.xml ${CMAKE_CURRENT_LIST_DIR}/icons/icon-64.png)

  add_executable(Vitrine
    ${CMAKE_CURRENT_LIST_DIR}/vitrine_main.cpp
    ${CMAKE_CURRENT_LIST_DIR}/vitrine_profile.cpp
    ${VITRINE_GRESOURCE_C})
  target_include_directories(Vitrine PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/gen)
  target_link_libraries(Vitrine PRIVATE lm_shell lm_display_core lm_display_player lm_copy_data_receiver lm_reception)
  set_target_properties(Vitrine PROPERTIES ENABLE_EXPORTS ON)
  install(TARGETS Vitrine RUNTIME DESTINATION .)
endif()
