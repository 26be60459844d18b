# The player window on the display's window manager.
if(NOT LM_UNIT_ONLY)
  find_package(JPEG REQUIRED)
  lm_add_integration_test(player_window_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/player_window_test.cpp ${CMAKE_CURRENT_LIST_DIR}/video/test_videos.cpp
    LIBS lm_display_player lm_video_player_gtk lm_test_support lm_test_x11 JPEG::JPEG)
  if(TARGET player_window_test)
    target_include_directories(player_window_test PRIVATE ${CMAKE_CURRENT_LIST_DIR}/video)
  endif()
endif()
