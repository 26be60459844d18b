# Platform and machine-function costs (need an X display in $DISPLAY; the copy-data
# round trip also needs a receiver window titled "ad", e.g. copy_data_receiver_probe).
add_executable(platform_bench ${CMAKE_CURRENT_LIST_DIR}/bench_platform.cpp)
target_link_libraries(platform_bench PRIVATE lm_machine_functions benchmark::benchmark benchmark::benchmark_main)
