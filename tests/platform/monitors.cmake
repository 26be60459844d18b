# The customer-monitor rule: over lists of monitors, and on an X server with two
# monitors in every order, with and without a primary output.
lm_add_unit_test(monitors_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/monitors_test.cpp
  LIBS lm_monitors lm_test_support)
