# Customer display: the video decoder and its conversion into the frame ring.
lm_add_fuzz_target(video_decoder SOURCES ${CMAKE_CURRENT_LIST_DIR}/video_decoder_fuzz.cpp LIBS lm_video_decoder)
# The video helper's channel: its lines and the "play" request.
lm_add_fuzz_target(video_channel SOURCES ${CMAKE_CURRENT_LIST_DIR}/video_channel_fuzz.cpp LIBS lm_common)
