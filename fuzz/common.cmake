# Shared layer: request-data codec, Base64 and MD5, code pages, ini profile.
lm_add_fuzz_target(codec SOURCES ${CMAKE_CURRENT_LIST_DIR}/codec_fuzz.cpp LIBS lm_common)
lm_add_fuzz_target(base64 SOURCES ${CMAKE_CURRENT_LIST_DIR}/base64_fuzz.cpp LIBS lm_common)
