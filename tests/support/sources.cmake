# The sources of what the tests share, the platform's own parts picked from
# unix/ or win/. Included by this folder's CMakeLists.txt and by the
# benchmark (bench/), which builds the pseudo-terminal driver on its own.
set(kit_support ${CMAKE_CURRENT_LIST_DIR})

# The scratch directory and the file helpers.
set(KIT_SCRATCH_DIRECTORY_SOURCES ${kit_support}/scratch_directory.cpp)
# Everything else that needs no test framework.
set(KIT_TEST_SUPPORT_SOURCES
  ${kit_support}/expected_screen.cpp
  ${kit_support}/model_terminal.cpp
  ${kit_support}/run_result.cpp
  ${kit_support}/scripted_device.cpp
)
if(WIN32)
  list(APPEND KIT_SCRATCH_DIRECTORY_SOURCES ${kit_support}/win/scratch_directory.cpp)
  list(APPEND KIT_TEST_SUPPORT_SOURCES
    ${kit_support}/win/program_run.cpp
    ${kit_support}/win/special_files.cpp
  )
else()
  # Handing a directory to the unprivileged user needs that user.
  list(APPEND KIT_SCRATCH_DIRECTORY_SOURCES
    ${kit_support}/unix/scratch_directory.cpp
    ${kit_support}/unix/unprivileged.cpp
  )
  list(APPEND KIT_TEST_SUPPORT_SOURCES
    ${kit_support}/unix/program_run.cpp
    ${kit_support}/unix/special_files.cpp
    ${kit_support}/unix/terminfo_keys.cpp
  )
  # The pseudo-terminal driver, watched through libvterm; it stands on the
  # scratch directory's file helpers and the programs' UTF-8 encoder
  # (runtime/cp437.cpp).
  set(KIT_PTY_SESSION_SOURCES ${kit_support}/pty_session.cpp)
endif()
list(APPEND KIT_TEST_SUPPORT_SOURCES ${KIT_SCRATCH_DIRECTORY_SOURCES})
