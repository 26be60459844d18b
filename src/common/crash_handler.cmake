# Crash handler and the minidump writer it uses (shared by every program and the web
# process extension).
target_sources(lm_common PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/crash_handler.cpp
  ${CMAKE_CURRENT_LIST_DIR}/minidump_writer.cpp
)
