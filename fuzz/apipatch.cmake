# Import-name patch tool: the search and replacement over any bytes of a file.
lm_add_fuzz_target(apipatch SOURCES ${CMAKE_CURRENT_LIST_DIR}/apipatch_fuzz.cpp LIBS apipatch_core)
