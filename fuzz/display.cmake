# Customer display: its command-line numbers, the message-entry script literal, and the
# download result message with its percent-encoding.
lm_add_fuzz_target(display_arguments SOURCES ${CMAKE_CURRENT_LIST_DIR}/display_arguments_fuzz.cpp LIBS lm_display_core)
lm_add_fuzz_target(display_message_script SOURCES ${CMAKE_CURRENT_LIST_DIR}/display_message_script_fuzz.cpp LIBS lm_display_core)
lm_add_fuzz_target(display_download_message SOURCES ${CMAKE_CURRENT_LIST_DIR}/display_download_message_fuzz.cpp LIBS lm_display_core)
# The head of a media server's answer (ranges, length, validators).
lm_add_fuzz_target(display_download_response SOURCES ${CMAKE_CURRENT_LIST_DIR}/display_download_response_fuzz.cpp LIBS lm_display_core)
