# The player window (GTK), shown over the frame while a video plays.
if(NOT LM_UNIT_ONLY)
  pkg_check_modules(LM_DISPLAY_GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
  add_library(lm_display_player STATIC ${CMAKE_CURRENT_LIST_DIR}/player_window.cpp)
  target_include_directories(lm_display_player PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(lm_display_player PUBLIC PkgConfig::LM_DISPLAY_GTK3)
endif()
