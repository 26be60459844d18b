# Cashier start-up and script-object call cost, measured on the installed program.
if(NOT LM_UNIT_ONLY AND TARGET lm_test_support)
  add_executable(till_bench ${CMAKE_CURRENT_LIST_DIR}/till_bench.cpp)
  target_link_libraries(till_bench PRIVATE lm_test_support)
endif()
