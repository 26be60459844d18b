# Local files and the pages of the installed cashier and back office.
if(TARGET lm_test_browser)
  lm_add_integration_test(file_access_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/file_access_test.cpp LIBS lm_test_browser)
  if(TARGET file_access_test)
    add_dependencies(file_access_test lmtill lmdesk lmshellext)
  endif()
endif()
