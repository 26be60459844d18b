# Video: decoding to the frame ring against the ffmpeg program; CPU time and memory of a
# player playing a 1080p file in real time.
if(NOT LM_UNIT_ONLY AND TARGET lm_test_support AND TARGET video_player_host)
  add_executable(video_bench ${CMAKE_CURRENT_LIST_DIR}/video_bench.cpp)
  target_link_libraries(video_bench PRIVATE lm_video_decoder lm_test_support)
  target_compile_definitions(video_bench PRIVATE LM_PLAYER_HOST="$<TARGET_FILE:video_player_host>")
endif()
