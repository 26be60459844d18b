# Profile core (plain, unit-tested) and the program.
add_library(lm_desk_profile STATIC ${CMAKE_CURRENT_LIST_DIR}/desk_profile.cpp)
string(REPLACE "\\" "\\\\" LM_DESK_HOST_ESCAPED "${LM_DESK_HOST}")
string(REPLACE "\"" "\\\"" LM_DESK_HOST_ESCAPED "${LM_DESK_HOST_ESCAPED}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/desk_build_settings.h.in ${CMAKE_CURRENT_BINARY_DIR}/gen/backoffice/desk_build_settings.h)
target_include_directories(lm_desk_profile PUBLIC ${CMAKE_SOURCE_DIR}/src PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/gen)
target_link_libraries(lm_desk_profile PUBLIC lm_common)

if(NOT LM_UNIT_ONLY)
  find_program(GLIB_COMPILE_RESOURCES glib-compile-resources REQUIRED)
  set(DESK_GRESOURCE_C ${CMAKE_CURRENT_BINARY_DIR}/desk_resources.c)
  add_custom_command(
    OUTPUT ${DESK_GRESOURCE_C}
    COMMAND ${GLIB_COMPILE_RESOURCES} --target=${DESK_GRESOURCE_C} --sourcedir=${CMAKE_CURRENT_LIST_DIR}
            --generate-source ${CMAKE_CURRENT_LIST_DIR}/desk.gresource.xml
    DEPENDS ${CMAKE_CURRENT_LIST_DIR}/desk.gresource.xml ${CMAKE_CURRENT_LIST_DIR}/icons/icon-128.png
            ${CMAKE_CURRENT_LIST_DIR}/icons/icon-64.png ${CMAKE_CURRENT_LIST_DIR}/icons/icon-48.png
            ${CMAKE_CURRENT_LIST_DIR}/icons/icon-32.png ${CMAKE_CURRENT_LIST_DIR}/icons/icon-16.png)

  add_executable(lmdesk ${CMAKE_CURRENT_LIST_DIR}/desk_main.cpp ${DESK_GRESOURCE_C})
  target_link_libraries(lmdesk PRIVATE lm_desk_profile lm_shell lm_reception)
  set_target_properties(lmdesk PROPERTIES ENABLE_EXPORTS ON)
  install(TARGETS lmdesk RUNTIME DESTINATION .)
endif()
