# Copy-data channel, sender side and message rules (X11 only, no GTK).
add_library(lm_copy_data STATIC ${CMAKE_CURRENT_LIST_DIR}/copy_data.cpp)
set_target_properties(lm_copy_data PROPERTIES POSITION_INDEPENDENT_CODE ON)
target_link_libraries(lm_copy_data PUBLIC lm_x11_windows lm_common)
