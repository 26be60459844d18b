# The shell names no program: no file under src/shell includes or names the folder of
# the cashier, the back office or the customer display.
add_test(NAME shell.names_no_program_folder
         COMMAND ${CMAKE_COMMAND} -DROOT=${CMAKE_SOURCE_DIR}/src/shell -P ${CMAKE_CURRENT_LIST_DIR}/layout/names_no_program_folder.cmake)
set_tests_properties(shell.names_no_program_folder PROPERTIES LABELS unit)
