# Customer display: media download throughput against curl, and the time from the page's
# downloadResource to its result message on the installed program.
if(NOT LM_UNIT_ONLY AND TARGET lm_test_support)
  add_executable(display_bench ${CMAKE_CURRENT_LIST_DIR}/display_bench.cpp)
  target_link_libraries(display_bench PRIVATE lm_display_core display_test_support lm_test_support)
endif()
