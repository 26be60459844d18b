# Video: decoding to the frame ring against the ffmpeg program (1080p, 4K); pictures the
# installed customer display shows per second (25 and 30 fps, 4K), its CPU time and memory.
if(NOT LM_UNIT_ONLY AND TARGET lm_test_support AND TARGET lm_test_x11)
  add_executable(video_bench ${CMAKE_CURRENT_LIST_DIR}/video_bench.cpp
                 ${CMAKE_SOURCE_DIR}/tests/display/video/screen_colours.cpp)
  target_include_directories(video_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests/display/video)
  target_link_libraries(video_bench PRIVATE lm_video_decoder lm_test_support lm_test_x11)
endif()
