# Browser shell: local addresses and the resource archive, window commands.
lm_add_fuzz_target(local_url SOURCES ${CMAKE_CURRENT_LIST_DIR}/local_url_fuzz.cpp LIBS lm_resource_archive)
lm_add_fuzz_target(archive SOURCES ${CMAKE_CURRENT_LIST_DIR}/archive_fuzz.cpp
                   LIBS lm_resource_archive PkgConfig::LM_ARCHIVE_ZIP)
lm_add_fuzz_target(window_commands SOURCES ${CMAKE_CURRENT_LIST_DIR}/window_commands_fuzz.cpp LIBS lm_window_commands)
