# Browser shell: the text conversions every script argument, answer and window text uses.
lm_add_fuzz_target(shell_text SOURCES ${CMAKE_CURRENT_LIST_DIR}/shell_text_fuzz.cpp LIBS lm_common lm_window_commands)
