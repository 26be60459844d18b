pkg_check_modules(LM_LIBCRYPTO REQUIRED IMPORTED_TARGET libcrypto)
target_sources(lm_common PRIVATE ${CMAKE_CURRENT_LIST_DIR}/codec.cpp)
target_link_libraries(lm_common PUBLIC PkgConfig::LM_LIBCRYPTO)
