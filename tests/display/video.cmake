# The video decoder and player tests sit in video/.
add_subdirectory(${CMAKE_CURRENT_LIST_DIR}/video)
