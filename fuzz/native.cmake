# Device library: serial scale frames and the scale address reader.
lm_add_fuzz_target(scale_frames SOURCES ${CMAKE_CURRENT_LIST_DIR}/scale_frames_fuzz.cpp LIBS lm_native_devices)
lm_add_fuzz_target(ipv4 SOURCES ${CMAKE_CURRENT_LIST_DIR}/ipv4_fuzz.cpp LIBS lm_native_devices)
