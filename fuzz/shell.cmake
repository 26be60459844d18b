# Browser shell: local addresses and the resource archive, window commands.
lm_add_fuzz_target(local_url SOURCES ${CMAKE_CURRENT_LIST_DIR}/local_url_fuzz.cpp LIBS lm_resource_archive)
