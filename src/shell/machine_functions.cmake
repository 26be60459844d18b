# Machine functions of the cashier's script object (plain C++, no GTK).
add_library(lm_machine_functions STATIC ${CMAKE_CURRENT_LIST_DIR}/machine_functions.cpp)
set_target_properties(lm_machine_functions PROPERTIES POSITION_INDEPENDENT_CODE ON)
target_include_directories(lm_machine_functions PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(lm_machine_functions PUBLIC lm_platform lm_common)
