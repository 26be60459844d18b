# Serial scales and pole display, printers, PLU downloads.
pkg_check_modules(LM_TEST_ZLIB REQUIRED IMPORTED_TARGET zlib)
lm_add_unit_test(native_devices_unit_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/device_modules_test.cpp
  LIBS lm_native_devices PkgConfig::LM_TEST_ZLIB)

if(NOT LM_UNIT_ONLY)
  find_package(Cups REQUIRED)
  pkg_check_modules(LM_TEST_GDK_PIXBUF REQUIRED IMPORTED_TARGET gdk-pixbuf-2.0)
  # Each binary calls the exports of the installed libnative.so through the dlopen harness.
  foreach(group serial printers plu)
    lm_add_integration_test(native_${group}_test
      SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/device_test_support.cpp
        ${CMAKE_CURRENT_LIST_DIR}/native_harness.cpp
        ${CMAKE_CURRENT_LIST_DIR}/native_${group}_test.cpp
      LIBS ${CMAKE_DL_LIBS} Cups::Cups PkgConfig::LM_TEST_GDK_PIXBUF)
    add_dependencies(native_${group}_test native DhScalePluNet AclasSDK MTScaleAPI)
  endforeach()
endif()
