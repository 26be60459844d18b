# Updater: release manifest, swap journal, update window model, command line and the
# version request text.
lm_add_fuzz_target(update_manifest SOURCES ${CMAKE_CURRENT_LIST_DIR}/update_manifest_fuzz.cpp LIBS update_core)
lm_add_fuzz_target(update_swap_journal SOURCES ${CMAKE_CURRENT_LIST_DIR}/update_swap_journal_fuzz.cpp LIBS update_core)
lm_add_fuzz_target(update_window_model SOURCES ${CMAKE_CURRENT_LIST_DIR}/update_window_model_fuzz.cpp
  LIBS update_window_model)
lm_add_fuzz_target(update_command_line SOURCES ${CMAKE_CURRENT_LIST_DIR}/update_command_line_fuzz.cpp LIBS update_core)
lm_add_fuzz_target(update_request SOURCES ${CMAKE_CURRENT_LIST_DIR}/update_request_fuzz.cpp LIBS update_core)
