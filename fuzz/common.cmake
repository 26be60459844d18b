# Shared layer: request-data codec, Base64 and MD5, code pages, ini profile.
lm_add_fuzz_target(codec SOURCES ${CMAKE_CURRENT_LIST_DIR}/codec_fuzz.cpp LIBS lm_common)
lm_add_fuzz_target(base64 SOURCES ${CMAKE_CURRENT_LIST_DIR}/base64_fuzz.cpp LIBS lm_common)
lm_add_fuzz_target(code_page SOURCES ${CMAKE_CURRENT_LIST_DIR}/code_page_fuzz.cpp LIBS lm_common)
lm_add_fuzz_target(ini_profile SOURCES ${CMAKE_CURRENT_LIST_DIR}/ini_profile_fuzz.cpp LIBS lm_common)
# Module files: the ELF header check before a module of ours is loaded.
lm_add_fuzz_target(module_file SOURCES ${CMAKE_CURRENT_LIST_DIR}/module_file_fuzz.cpp LIBS lm_common)
