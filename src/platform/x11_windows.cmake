# Top-level X11 windows by title; shared xcb helpers of the platform folder.
pkg_check_modules(LM_PLATFORM_XCB REQUIRED IMPORTED_TARGET GLOBAL xcb)
add_library(lm_x11_windows STATIC ${CMAKE_CURRENT_LIST_DIR}/x11_windows.cpp)
set_target_properties(lm_x11_windows PROPERTIES POSITION_INDEPENDENT_CODE ON)
target_include_directories(lm_x11_windows PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(lm_x11_windows PUBLIC PkgConfig::LM_PLATFORM_XCB)
