# Copy-data channel, receiver side for GTK programs.
pkg_check_modules(LM_PLATFORM_GTK3 REQUIRED IMPORTED_TARGET GLOBAL gtk+-3.0)
pkg_check_modules(LM_PLATFORM_X11 REQUIRED IMPORTED_TARGET GLOBAL x11)
add_library(lm_copy_data_receiver STATIC ${CMAKE_CURRENT_LIST_DIR}/copy_data_receiver.cpp)
set_target_properties(lm_copy_data_receiver PROPERTIES POSITION_INDEPENDENT_CODE ON)
target_link_libraries(lm_copy_data_receiver PUBLIC lm_copy_data PkgConfig::LM_PLATFORM_GTK3 PkgConfig::LM_PLATFORM_X11)
