# Customer display: start to first paint against the bare engine (bare_view, built by the
# engine benchmark's file) on the same page.
if(NOT LM_UNIT_ONLY AND TARGET lm_test_support)
  add_executable(display_paint_bench ${CMAKE_CURRENT_LIST_DIR}/display_paint_bench.cpp)
  target_link_libraries(display_paint_bench PRIVATE lm_test_support)
endif()
