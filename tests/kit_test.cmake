# The one registration of a test, used in every folder of tests/:
#
#   kit_test(NAME PLATFORMS linux windows...
#            SOURCES file... [LIBRARIES target...] [DEFINITIONS def...]
#                            [PROGRAMS target...]
#          | SCRIPT file [ARGS arg...]
#            [LABEL label] [TIMEOUT seconds] [PROPERTIES property value...])
#
# PLATFORMS names the suites the test is in: `linux` the Linux builds' (ctest
# --preset default, and the sanitize and fuzz builds), `windows` the one run
# under Wine (ctest --preset windows, set up by windows.cmake). A test that
# names neither is an error. A keyword given twice adds to a list and
# replaces a single value.
#
# SOURCES make one GoogleTest binary NAME, linked with LIBRARIES and
# GoogleTest's main; each of its tests is a ctest test. Each of PROGRAMS
# reaches it as <TARGET>_PATH (e.g. CREDITME_PATH), and it is rebuilt
# whenever one is. SCRIPT is a bash script run with ARGS, one ctest test
# NAME. LABEL groups it for ctest -L (the Windows suite's tests are all
# labelled `windows` besides); TIMEOUT and PROPERTIES are set on its ctest
# tests.
function(kit_test name)
  cmake_parse_arguments(PARSE_ARGV 1 KT "" "SCRIPT;LABEL;TIMEOUT" "PLATFORMS;SOURCES;LIBRARIES;DEFINITIONS;PROGRAMS;ARGS;PROPERTIES")
  if(KT_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "kit_test(${name}): unknown arguments ${KT_UNPARSED_ARGUMENTS}")
  endif()
  foreach(platform IN LISTS KT_PLATFORMS)
    if(NOT platform MATCHES "^(linux|windows)$")
      message(FATAL_ERROR "kit_test(${name}): no platform ${platform}")
    endif()
  endforeach()
  if(NOT KT_PLATFORMS)
    message(FATAL_ERROR "kit_test(${name}): PLATFORMS names none")
  endif()
  if(NOT KT_SOURCES AND NOT KT_SCRIPT OR KT_SOURCES AND KT_SCRIPT)
    message(FATAL_ERROR "kit_test(${name}): give SOURCES or a SCRIPT")
  endif()

  if(WIN32)
    set(platform windows)
  else()
    set(platform linux)
  endif()
  if(NOT platform IN_LIST KT_PLATFORMS)
    return()
  endif()

  set(properties ${KT_PROPERTIES})
  if(KT_LABEL)
    list(APPEND properties LABELS ${KT_LABEL})
  endif()
  if(KT_TIMEOUT)
    list(APPEND properties TIMEOUT ${KT_TIMEOUT})
  endif()
  if(WIN32)
    # Every test runs in the Wine prefix the fixture makes; a GTEST_SKIP
    # shows as ctest's "Skipped".
    list(APPEND properties FIXTURES_REQUIRED wine SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
  endif()

  if(KT_SCRIPT)
    add_test(NAME ${name} COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/${KT_SCRIPT} ${KT_ARGS})
    if(properties)
      set_tests_properties(${name} PROPERTIES ${properties})
    endif()
    return()
  endif()

  add_executable(${name} ${KT_SOURCES})
  target_link_libraries(${name} PRIVATE ${KT_LIBRARIES} GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE ${KT_DEFINITIONS})
  foreach(program IN LISTS KT_PROGRAMS)
    string(TOUPPER ${program} upper)
    target_compile_definitions(${name} PRIVATE ${upper}_PATH="$<TARGET_FILE:${program}>")
    add_dependencies(${name} ${program})
  endforeach()
  if(WIN32)
    # Listed when ctest starts, so that the build needs no Wine.
    set(discovery DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 300)
  else()
    set(discovery DISCOVERY_TIMEOUT 30)
  endif()
  gtest_discover_tests(${name} ${discovery} PROPERTIES ${properties})
endfunction()
