# The cashier's script object: its table and its own handlers.
add_library(lm_till_script STATIC ${CMAKE_CURRENT_LIST_DIR}/till_script_functions.cpp)
target_include_directories(lm_till_script PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(lm_till_script PUBLIC lm_shell_core)

if(NOT LM_UNIT_ONLY)
  lm_settings_header(${CMAKE_CURRENT_LIST_DIR}/till_build_settings.h.in ${CMAKE_CURRENT_BINARY_DIR}/gen/till/till_build_settings.h
                     LM_TILL_ARCHIVE_PASSWORD)
  lm_add_browser_program(lmtill
    GRESOURCE ${CMAKE_CURRENT_LIST_DIR}/till.gresource.xml
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/till_main.cpp ${CMAKE_CURRENT_LIST_DIR}/till_profile.cpp)
endif()
