# Import-name patch tool against grep -c -F with the nine names, on 1, 2 and all processors.
if(TARGET apipatch AND TARGET lm_test_support)
  add_executable(bench_apipatch ${CMAKE_CURRENT_LIST_DIR}/bench_apipatch.cpp)
  target_link_libraries(bench_apipatch PRIVATE apipatch_core lm_test_support)
  target_compile_definitions(bench_apipatch PRIVATE LM_APIPATCH="$<TARGET_FILE:apipatch>")
  add_dependencies(bench_apipatch apipatch)
endif()
