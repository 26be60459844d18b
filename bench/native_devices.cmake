# Label image preparation (decode, stretch onto the page, PNG) and the scale-side helpers.
add_executable(bench_native_devices ${CMAKE_CURRENT_LIST_DIR}/bench_native_devices.cpp)
target_link_libraries(bench_native_devices PRIVATE lm_native_devices benchmark::benchmark)
