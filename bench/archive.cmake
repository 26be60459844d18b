# Local resource archive: cached entry, first read with and without the index.
add_executable(bench_archive ${CMAKE_CURRENT_LIST_DIR}/bench_archive.cpp)
target_link_libraries(bench_archive PRIVATE lm_resource_archive lm_zip_writer benchmark::benchmark)
