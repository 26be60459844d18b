# The installed customer display on the test display (one monitor), on the two-monitor
# X server, with the installed cashier sending it texts and a media server on 127.0.0.1.
lm_add_integration_test(vitrine_integration_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/vitrine_test.cpp ${CMAKE_CURRENT_LIST_DIR}/vitrine_fixture.cpp
          ${CMAKE_CURRENT_LIST_DIR}/video/test_videos.cpp ${CMAKE_CURRENT_LIST_DIR}/video/screen_colours.cpp
  LIBS display_test_support lm_test_browser lm_resource_archive)
if(TARGET vitrine_integration_test)
  target_include_directories(vitrine_integration_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/till
                             ${CMAKE_CURRENT_LIST_DIR}/video)
  target_compile_definitions(vitrine_integration_test PRIVATE
    LM_SKINPACK_EXE="$<TARGET_FILE:skinpack>"
    LM_DISPLAY_ARCHIVE_PASSWORD="${LM_DISPLAY_ARCHIVE_PASSWORD}")
  add_dependencies(vitrine_integration_test Vitrine lmtill lmshellext native display_skin skinpack)
endif()
