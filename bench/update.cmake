# Updater: download throughput against curl, MD5 verification against md5sum.
add_executable(update_bench ${CMAKE_CURRENT_LIST_DIR}/update_bench.cpp)
target_link_libraries(update_bench PRIVATE update_core benchmark::benchmark)
target_compile_definitions(update_bench PRIVATE LM_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
