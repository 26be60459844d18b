# Local resource archive: the web application's files served from a
# password-protected ZIP archive (minizip on zlib), no toolkit.
pkg_check_modules(LM_ARCHIVE_ZIP REQUIRED IMPORTED_TARGET GLOBAL minizip zlib)
add_library(lm_resource_archive STATIC ${CMAKE_CURRENT_LIST_DIR}/resource_archive.cpp)
set_target_properties(lm_resource_archive PROPERTIES POSITION_INDEPENDENT_CODE ON)
target_include_directories(lm_resource_archive PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(lm_resource_archive PUBLIC lm_common PRIVATE PkgConfig::LM_ARCHIVE_ZIP)
