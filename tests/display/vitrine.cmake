# Test programs of the installed customer display, on the test display (one monitor) and on
# the two-monitor X server, with the installed cashier sending it texts and a media server
# on 127.0.0.1.
find_package(JPEG REQUIRED)
function(lm_add_vitrine_test name source)
  lm_add_integration_test(${name}
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/${source} ${CMAKE_CURRENT_LIST_DIR}/vitrine_fixture.cpp
            ${CMAKE_CURRENT_LIST_DIR}/video/test_videos.cpp ${CMAKE_CURRENT_LIST_DIR}/video/screen_colours.cpp
    LIBS display_test_support lm_test_browser lm_resource_archive JPEG::JPEG)
  if(TARGET ${name})
    target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/till ${CMAKE_CURRENT_LIST_DIR}/video)
    target_compile_definitions(${name} PRIVATE
      LM_SKINPACK_EXE="$<TARGET_FILE:skinpack>"
      LM_DISPLAY_ARCHIVE_PASSWORD="${LM_DISPLAY_ARCHIVE_PASSWORD}")
    add_dependencies(${name} Vitrine lmtill lmshellext native display_skin skinpack)
  endif()
endfunction()

lm_add_vitrine_test(vitrine_integration_test vitrine_test.cpp)
if(TARGET vitrine_integration_test)
  # Preloaded into the display (and so into its video helpers): as many processors as the
  # test says.
  add_library(cpu_count_fake MODULE ${CMAKE_CURRENT_LIST_DIR}/cpu_count_fake.c)
  target_link_libraries(cpu_count_fake PRIVATE ${CMAKE_DL_LIBS})
  add_dependencies(vitrine_integration_test cpu_count_fake)
  target_compile_definitions(vitrine_integration_test PRIVATE LM_CPU_COUNT_FAKE="$<TARGET_FILE:cpu_count_fake>")
endif()
# Videos that would take the display's memory, its threads or its main loop: the memory of
# its whole process tree, its answers and its quit are measured.
lm_add_vitrine_test(vitrine_isolation_test vitrine_isolation_test.cpp)
