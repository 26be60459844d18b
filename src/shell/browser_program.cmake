# Build functions for the browser programs on the shell.

# Generates a header from a template whose @<VAR>_ESCAPED@ placeholders stand inside C
# string literals: each named build setting with backslash and quote escaped. Settings
# reach the programs this way, never as literals in the sources.
function(lm_settings_header template output)
  foreach(var ${ARGN})
    string(REPLACE "\\" "\\\\" escaped "${${var}}")
    string(REPLACE "\"" "\\\"" escaped "${escaped}")
    set(${var}_ESCAPED "${escaped}")
  endforeach()
  configure_file(${template} ${output})
endfunction()

# lm_add_browser_program(<target> GRESOURCE <file.gresource.xml> SOURCES <files>... [LIBS <libs>...])
# The program's icons (icons/*.png beside the GResource file) are linked in; it links the
# shell and the given libraries, sees the generated headers of its folder (gen/), and is
# installed into the program folder.
function(lm_add_browser_program target)
  cmake_parse_arguments(P "" "GRESOURCE" "SOURCES;LIBS" ${ARGN})
  find_program(GLIB_COMPILE_RESOURCES glib-compile-resources REQUIRED)
  get_filename_component(dir ${P_GRESOURCE} DIRECTORY)
  file(GLOB icons ${dir}/icons/*.png)
  set(resources_c ${CMAKE_CURRENT_BINARY_DIR}/${target}_resources.c)
  add_custom_command(
    OUTPUT ${resources_c}
    COMMAND ${GLIB_COMPILE_RESOURCES} --target=${resources_c} --sourcedir=${dir} --generate-source ${P_GRESOURCE}
    DEPENDS ${P_GRESOURCE} ${icons})
  add_executable(${target} ${P_SOURCES} ${resources_c})
  target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/gen)
  target_link_libraries(${target} PRIVATE lm_shell ${P_LIBS})
  set_target_properties(${target} PROPERTIES ENABLE_EXPORTS ON)
  install(TARGETS ${target} RUNTIME DESTINATION .)
endfunction()
