# The Windows suite, run under Wine: the shared tests of the pure parts as
# they are, and the tests of the Windows platform files. GoogleTest is
# built from the source Debian's googletest package ships.
set(KIT_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest source tree")
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
include(GoogleTest)
add_subdirectory(${KIT_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
# Its code is not held to the project's warnings.
foreach(target gtest gtest_main)
  set_target_properties(${target} PROPERTIES COMPILE_OPTIONS "-w")
endforeach()

# Every test runs in one Wine prefix, made afresh before the first and its
# Wine server stopped after the last. Each test of a program is a test of
# its own, listed when ctest starts (so the build needs no Wine), and a
# skipped one is reported as skipped, with its reason in the output.
set(KIT_WINE_PREFIX ${CMAKE_BINARY_DIR}/wine-prefix)
set(wine_script ${CMAKE_CURRENT_SOURCE_DIR}/wine-prefix.sh)
set(wine_run ${CMAKE_BINARY_DIR}/wine-run)
file(WRITE ${wine_run} "#!/bin/sh\nexec bash '${wine_script}' run '${KIT_WINE_PREFIX}' \"$@\"\n")
file(CHMOD ${wine_run} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ
     WORLD_EXECUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR ${wine_run})
add_test(NAME wine.prefix COMMAND bash ${wine_script} start ${KIT_WINE_PREFIX})
add_test(NAME wine.stop COMMAND bash ${wine_script} stop ${KIT_WINE_PREFIX})
set_tests_properties(wine.prefix PROPERTIES FIXTURES_SETUP wine)
set_tests_properties(wine.stop PROPERTIES FIXTURES_CLEANUP wine)

# kit_windows_test(NAME SOURCE LIBRARIES...): one test binary, each of its
# tests a ctest test.
function(kit_windows_test name source)
  add_executable(${name} ${source})
  target_link_libraries(${name} PRIVATE ${ARGN} gtest_main)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 300
                       PROPERTIES FIXTURES_REQUIRED wine LABELS windows SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
endfunction()

add_subdirectory(support)

foreach(name screen key_decoder renderer)
  kit_windows_test(${name}_test runtime/${name}_test.cpp runtime test_support)
endforeach()
foreach(name error_table console_keys console_device atomic_replace regular_file textfile)
  kit_windows_test(win_${name}_test runtime/win/${name}_test.cpp runtime test_support)
endforeach()
kit_windows_test(win_file_exists_test notice/win/file_exists_test.cpp notice test_support)
kit_windows_test(creditme_flow_test entry/creditme_flow_test.cpp entry test_support)
kit_windows_test(win_intronotice_flow_test notice/win/intronotice_flow_test.cpp notice test_support)

# The Wine road test's helpers: one sends a Ctrl-Break or a resize to a
# program's console, one runs a program in its console and reports what the
# program left there, one crashes with the console taken; and the console
# the cells test runs the programs in.
foreach(helper console_event console_probe console_host)
  add_executable(${helper} e2e/win/${helper}.cpp)
  target_link_options(${helper} PRIVATE -municode -static)
endforeach()
add_executable(crash_in_console e2e/win/crash_in_console.cpp)
target_link_libraries(crash_in_console PRIVATE runtime)
set_target_properties(console_event console_probe console_host crash_in_console PROPERTIES RUNTIME_OUTPUT_DIRECTORY
                                                                                          ${CMAKE_BINARY_DIR})

# The programs in a console of their own, read back cell by cell.
kit_windows_test(win_console_cells_test e2e/win/console_cells_test.cpp runtime test_support)
target_compile_definitions(win_console_cells_test PRIVATE CREDITME_EXE="$<TARGET_FILE:creditme>"
                           INTRONOTICE_EXE="$<TARGET_FILE:intronotice>" CONSOLE_HOST_EXE="$<TARGET_FILE:console_host>"
                           CRASH_IN_CONSOLE_EXE="$<TARGET_FILE:crash_in_console>")
add_dependencies(win_console_cells_test creditme intronotice console_host crash_in_console)
