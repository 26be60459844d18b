# The customer display program Vitrine.
set(LM_DISPLAY_ARCHIVE_PASSWORD "lm-demo-adskin16" CACHE STRING "Password of the customer display's local resource archive \"adskin\" (bytes as GBK)")

# The demo promotion page, packed into "adskin".
lm_pack_archive(TARGET display_skin
                INPUT_DIR ${CMAKE_CURRENT_LIST_DIR}/demo
                OUTPUT ${CMAKE_BINARY_DIR}/adskin
                PASSWORD "${LM_DISPLAY_ARCHIVE_PASSWORD}")
install(FILES ${CMAKE_BINARY_DIR}/adskin DESTINATION .)

if(NOT LM_UNIT_ONLY)
  lm_settings_header(${CMAKE_CURRENT_LIST_DIR}/vitrine_build_settings.h.in
                     ${CMAKE_CURRENT_BINARY_DIR}/gen/display/vitrine_build_settings.h LM_DISPLAY_ARCHIVE_PASSWORD)
  lm_add_browser_program(Vitrine
    GRESOURCE ${CMAKE_CURRENT_LIST_DIR}/vitrine.gresource.xml
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/vitrine_main.cpp ${CMAKE_CURRENT_LIST_DIR}/vitrine_profile.cpp
            ${CMAKE_CURRENT_LIST_DIR}/video_helper_host.cpp
    LIBS lm_display_core lm_display_player lm_copy_data_receiver lm_reception)
endif()
