# The demo till page, packed into the cashier's local resource archive "skin".
lm_pack_archive(TARGET till_skin
                INPUT_DIR ${CMAKE_CURRENT_SOURCE_DIR}/demo
                OUTPUT ${CMAKE_BINARY_DIR}/skin
                PASSWORD "${LM_TILL_ARCHIVE_PASSWORD}")
install(FILES ${CMAKE_BINARY_DIR}/skin DESTINATION .)
