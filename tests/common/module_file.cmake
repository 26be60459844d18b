add_library(module_file_probe MODULE ${CMAKE_CURRENT_LIST_DIR}/module_file_probe.cpp)
lm_add_unit_test(module_file_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/module_file_test.cpp LIBS lm_common lm_test_support)
add_dependencies(module_file_test module_file_probe)
target_compile_definitions(module_file_test PRIVATE LM_MODULE_PROBE="$<TARGET_FILE:module_file_probe>")
