# Profile core (plain, unit-tested) and the program.
add_library(lm_desk_profile STATIC ${CMAKE_CURRENT_LIST_DIR}/desk_profile.cpp)
lm_settings_header(${CMAKE_CURRENT_LIST_DIR}/desk_build_settings.h.in
                   ${CMAKE_CURRENT_BINARY_DIR}/gen/backoffice/desk_build_settings.h LM_DESK_HOST)
target_include_directories(lm_desk_profile PUBLIC ${CMAKE_SOURCE_DIR}/src PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/gen)
target_link_libraries(lm_desk_profile PUBLIC lm_common)

# The back office's script object: its table and its own handlers.
add_library(lm_desk_script STATIC ${CMAKE_CURRENT_LIST_DIR}/desk_script_functions.cpp)
target_include_directories(lm_desk_script PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(lm_desk_script PUBLIC lm_shell_core)

if(NOT LM_UNIT_ONLY)
  lm_add_browser_program(lmdesk
    GRESOURCE ${CMAKE_CURRENT_LIST_DIR}/desk.gresource.xml
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/desk_main.cpp
    LIBS lm_desk_profile lm_reception)
endif()
