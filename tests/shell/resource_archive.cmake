# Local resource archive: names, MIME types, cache and index against archives
# built at test time; the archive packer and the demo archive it packs.
lm_add_unit_test(resource_archive_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/resource_archive_test.cpp
  LIBS lm_resource_archive lm_zip_writer)

lm_add_unit_test(skinpack_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/skinpack_test.cpp
  LIBS lm_resource_archive)
target_compile_definitions(skinpack_test PRIVATE
  LM_SKINPACK_EXE="$<TARGET_FILE:skinpack>"
  LM_DEMO_SKIN="$<TARGET_PROPERTY:till_skin,LM_ARCHIVE_FILE>"
  LM_DEMO_SKIN_PASSWORD_FILE="$<TARGET_PROPERTY:till_skin,LM_PASSWORD_FILE>")
add_dependencies(skinpack_test skinpack till_skin)
