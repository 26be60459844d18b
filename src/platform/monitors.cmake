# Monitors of the X display and the customer-monitor rule (Xlib + RandR, no GTK).
pkg_check_modules(LM_PLATFORM_XRANDR REQUIRED IMPORTED_TARGET GLOBAL x11 xrandr)
add_library(lm_monitors STATIC ${CMAKE_CURRENT_LIST_DIR}/monitors.cpp)
set_target_properties(lm_monitors PROPERTIES POSITION_INDEPENDENT_CODE ON)
target_include_directories(lm_monitors PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(lm_monitors PUBLIC PkgConfig::LM_PLATFORM_XRANDR)
