# Back office: the script object's page arguments.
lm_add_fuzz_target(desk_script SOURCES ${CMAKE_CURRENT_LIST_DIR}/desk_script_fuzz.cpp LIBS lm_desk_script)
