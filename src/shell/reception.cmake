# Starting the cashier from the other browser programs ("Window.Reception").
add_library(lm_reception STATIC ${CMAKE_CURRENT_LIST_DIR}/reception.cpp)
target_include_directories(lm_reception PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(lm_reception PUBLIC lm_common)
