# cmake -DTEMPLATE=... -DVERSION=... -DMAINTAINER=... -DDATE_FILE=... -DOUTPUT=... [-DGZIP=...]
#   -P DebianChangelog.cmake
#
# The package's changelog in OUTPUT, dated by the source date in DATE_FILE,
# and with GZIP compressed to OUTPUT.gz without a name or time (-n), so
# that it is reproducible.
file(STRINGS ${DATE_FILE} epoch LIMIT_COUNT 1)
set(ENV{SOURCE_DATE_EPOCH} ${epoch})
string(TIMESTAMP DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(${TEMPLATE} ${OUTPUT} @ONLY)
if(GZIP)
  execute_process(COMMAND ${GZIP} -9 -n -f ${OUTPUT} COMMAND_ERROR_IS_FATAL ANY)
endif()
