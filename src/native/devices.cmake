# Serial scales and pole display, printers (CUPS), PLU downloads to label scales.
find_package(Cups REQUIRED)
pkg_check_modules(LM_GDK_PIXBUF REQUIRED IMPORTED_TARGET gdk-pixbuf-2.0)

add_subdirectory(${CMAKE_CURRENT_LIST_DIR}/scales ${CMAKE_CURRENT_BINARY_DIR}/scales)

# The modules, compiled once for libnative.so and the unit tests.
add_library(lm_native_devices OBJECT
  ${CMAKE_CURRENT_LIST_DIR}/serial_port.cpp
  ${CMAKE_CURRENT_LIST_DIR}/serial_custom_baud.cpp
  ${CMAKE_CURRENT_LIST_DIR}/serial_scales.cpp
  ${CMAKE_CURRENT_LIST_DIR}/printers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/plu_download.cpp
)
set_target_properties(lm_native_devices PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
target_include_directories(lm_native_devices PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(lm_native_devices PUBLIC lm_common Cups::Cups PkgConfig::LM_GDK_PIXBUF DhScalePluNet ${CMAKE_DL_LIBS})

target_sources(native PRIVATE ${CMAKE_CURRENT_LIST_DIR}/device_exports.cpp)
target_link_libraries(native PRIVATE lm_native_devices)
# libDhScalePluNet.so is found beside libnative.so in the program folder.
set_target_properties(native PROPERTIES INSTALL_RPATH "$ORIGIN")
