# cmake -DPAGE=page.1 -DTEXT=page.txt -DGROFF=groff -P ManualText.cmake
# A manual page as plain text: formatted by groff for a plain terminal,
# without bold or underline, lines ending in CR LF.
if(NOT GROFF)
  message(FATAL_ERROR "groff is needed to turn the manual pages into text")
endif()
execute_process(
  COMMAND ${GROFF} -man -Tascii -P-cbou ${PAGE}
  OUTPUT_VARIABLE text
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "groff failed on ${PAGE}")
endif()
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${TEXT} "${text}")
