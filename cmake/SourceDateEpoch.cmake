# cmake -DSOURCE_DIR=... -DOUTPUT=... -P SourceDateEpoch.cmake
#
# Writes the time that the archives give their files, in seconds since
# 1970, to OUTPUT, leaving the file untouched when it holds that already:
# $SOURCE_DATE_EPOCH when set, else the last commit's time, else the time
# of the top CMakeLists.txt (an unpacked source archive keeps it).
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(epoch $ENV{SOURCE_DATE_EPOCH})
else()
  find_program(git git)
  if(git)
    execute_process(COMMAND ${git} -C ${SOURCE_DIR} log -1 --format=%ct OUTPUT_VARIABLE epoch
                    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  endif()
  if(NOT epoch MATCHES "^[0-9]+$")
    file(TIMESTAMP ${SOURCE_DIR}/CMakeLists.txt epoch "%s" UTC)
  endif()
endif()
if(NOT epoch MATCHES "^[0-9]+$")
  message(FATAL_ERROR "No source date: SOURCE_DATE_EPOCH is '${epoch}'")
endif()
file(CONFIGURE OUTPUT ${OUTPUT} CONTENT "${epoch}\n")
