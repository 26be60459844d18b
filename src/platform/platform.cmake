# lm_platform: every X11-only platform module (no GTK), for programs, native and the
# web process extension. GTK programs that receive copy-data messages add
# lm_copy_data_receiver.
add_library(lm_platform INTERFACE)
target_link_libraries(lm_platform INTERFACE lm_x11_windows lm_copy_data lm_keyboard lm_monitors)
