lm_add_unit_test(native_core_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/machine_facts_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pos_log_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/usb_ports_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/processes_test.cpp
  LIBS native_core lm_test_support)
