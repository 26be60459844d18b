# The skin archive: "ui.xml" and its images zipped (deflate) at build time and linked
# into the program as a byte array.
set(LM_SKIN_DIR ${CMAKE_CURRENT_LIST_DIR}/skin)
set(LM_SKIN_FILES ui.xml BtnStyle/BDKV/update.png BtnStyle/BDKV/button_close.png BtnStyle/BDKV/button_ok.png
    Progress/progress_fore.png ScrollBar/scroll.png)
list(TRANSFORM LM_SKIN_FILES PREPEND ${LM_SKIN_DIR}/ OUTPUT_VARIABLE LM_SKIN_PATHS)
set(LM_SKIN_ZIP ${CMAKE_CURRENT_BINARY_DIR}/update_skin.zip)
set(LM_SKIN_CPP ${CMAKE_CURRENT_BINARY_DIR}/update_skin_data.cpp)
add_custom_command(OUTPUT ${LM_SKIN_ZIP}
  COMMAND ${CMAKE_COMMAND} -E tar cf ${LM_SKIN_ZIP} --format=zip ${LM_SKIN_FILES}
  WORKING_DIRECTORY ${LM_SKIN_DIR}
  DEPENDS ${LM_SKIN_PATHS}
  COMMENT "Packing the update window's skin")
add_custom_command(OUTPUT ${LM_SKIN_CPP}
  COMMAND ${CMAKE_COMMAND} -DIN=${LM_SKIN_ZIP} -DOUT=${LM_SKIN_CPP} -P ${CMAKE_CURRENT_LIST_DIR}/embed_skin.cmake
  DEPENDS ${LM_SKIN_ZIP} ${CMAKE_CURRENT_LIST_DIR}/embed_skin.cmake)

add_library(update_skin STATIC skin.cpp ${LM_SKIN_CPP})
target_include_directories(update_skin PUBLIC ${CMAKE_SOURCE_DIR}/src)
pkg_check_modules(LM_UPD_ZIP REQUIRED IMPORTED_TARGET minizip pugixml)
target_link_libraries(update_skin PUBLIC PkgConfig::LM_UPD_ZIP)

add_library(update_window_model STATIC update_window_model.cpp)
target_link_libraries(update_window_model PUBLIC update_core)

if(NOT LM_UNIT_ONLY)
  pkg_check_modules(LM_UPD_GTK REQUIRED IMPORTED_TARGET gtk+-3.0)
  add_library(update_ui STATIC update_window.cpp)
  target_link_libraries(update_ui PUBLIC update_window_model update_skin PkgConfig::LM_UPD_GTK)
  add_executable(update main.cpp)
  target_link_libraries(update PRIVATE update_ui)
  install(TARGETS update DESTINATION ${LM_INSTALL_DIR})
endif()
