# Time to write a minidump of a running process (the work a crash handler does before
# the process ends).
add_executable(bench_crash_dump ${CMAKE_CURRENT_LIST_DIR}/bench_crash_dump.cpp)
target_link_libraries(bench_crash_dump PRIVATE lm_common benchmark::benchmark benchmark::benchmark_main)
