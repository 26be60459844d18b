# Cashier: byte lists that pages hand to the device functions.
lm_add_fuzz_target(till_byte_list SOURCES ${CMAKE_CURRENT_LIST_DIR}/till_byte_list_fuzz.cpp LIBS lm_shell_core)
