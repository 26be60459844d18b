# Keyboard state (Caps Lock) through XKB.
pkg_check_modules(LM_PLATFORM_XCB_XKB REQUIRED IMPORTED_TARGET GLOBAL xcb-xkb)
add_library(lm_keyboard STATIC ${CMAKE_CURRENT_LIST_DIR}/keyboard.cpp)
set_target_properties(lm_keyboard PROPERTIES POSITION_INDEPENDENT_CODE ON)
target_include_directories(lm_keyboard PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(lm_keyboard PUBLIC PkgConfig::LM_PLATFORM_XCB_XKB)
