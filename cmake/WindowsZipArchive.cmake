# cmake -DZIP=kit.zip -DDIR=staging -DPROGRAMS=a.exe;b.exe -DTEXTS=a.txt;b.txt -DSTRIP=strip
#   -DZIP_PROGRAM=zip -DDATE_FILE=source-date-epoch -P WindowsZipArchive.cmake
#
# The zip of the Windows kit, the same bytes from any build of one commit:
# the programs stripped (the debugging information stays in the build's own
# copies; strip dates the header by $SOURCE_DATE_EPOCH), every member with
# the same mode and the source date as its time, in UTC, in the order
# given, and -X to leave out the Unix owners and times beyond the DOS ones.
file(STRINGS ${DATE_FILE} epoch LIMIT_COUNT 1)
set(ENV{SOURCE_DATE_EPOCH} ${epoch})
file(REMOVE ${ZIP})
file(MAKE_DIRECTORY ${DIR})
set(members)
foreach(program IN LISTS PROGRAMS)
  get_filename_component(name ${program} NAME)
  execute_process(COMMAND ${STRIP} --strip-all -o ${DIR}/${name} ${program} COMMAND_ERROR_IS_FATAL ANY)
  list(APPEND members ${DIR}/${name})
endforeach()
list(APPEND members ${TEXTS})
foreach(member IN LISTS members)
  file(CHMOD ${member} PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  execute_process(COMMAND touch -d @${epoch} ${member} COMMAND_ERROR_IS_FATAL ANY)
endforeach()
set(ENV{TZ} UTC)
execute_process(COMMAND ${ZIP_PROGRAM} -q -X -j ${ZIP} ${members} COMMAND_ERROR_IS_FATAL ANY)
