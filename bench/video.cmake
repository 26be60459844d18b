# Video: decoding to the frame ring against the ffmpeg program; CPU time and memory of the
# installed customer display playing a 1080p file in real time.
if(NOT LM_UNIT_ONLY AND TARGET lm_test_support)
  add_executable(video_bench ${CMAKE_CURRENT_LIST_DIR}/video_bench.cpp)
  target_link_libraries(video_bench PRIVATE lm_video_decoder lm_test_support)
endif()
