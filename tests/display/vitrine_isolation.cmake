# The installed customer display against videos that would take its memory, its threads or
# its main loop: the memory of its whole process tree, its answers and its quit are measured.
lm_add_integration_test(vitrine_isolation_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/vitrine_isolation_test.cpp ${CMAKE_CURRENT_LIST_DIR}/vitrine_fixture.cpp
          ${CMAKE_CURRENT_LIST_DIR}/video/test_videos.cpp ${CMAKE_CURRENT_LIST_DIR}/video/screen_colours.cpp
  LIBS display_test_support lm_test_browser lm_resource_archive)
if(TARGET vitrine_isolation_test)
  target_include_directories(vitrine_isolation_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/till
                             ${CMAKE_CURRENT_LIST_DIR}/video)
  target_compile_definitions(vitrine_isolation_test PRIVATE
    LM_SKINPACK_EXE="$<TARGET_FILE:skinpack>"
    LM_DISPLAY_ARCHIVE_PASSWORD="${LM_DISPLAY_ARCHIVE_PASSWORD}")
  add_dependencies(vitrine_isolation_test Vitrine lmtill lmshellext native display_skin skinpack)
endif()
