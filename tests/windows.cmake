# What the Windows suite runs on, under Wine: the tests that name `windows`
# among their platforms (kit_test.cmake), in every folder. GoogleTest is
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
# Every test here is in the Windows suite.
set_property(DIRECTORY PROPERTY LABELS windows)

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
