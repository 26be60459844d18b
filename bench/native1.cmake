add_executable(bench_native1 ${CMAKE_CURRENT_LIST_DIR}/bench_native1.cpp)
target_link_libraries(bench_native1 PRIVATE native_core benchmark::benchmark)
