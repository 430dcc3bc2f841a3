# cmake -DPAGE=page.1 -DTEXT=page.txt -DGROFF=groff -P ManualText.cmake
# A manual page as the Windows zip's plain text: formatted by groff for a
# plain terminal, without bold or underline, lines ending in CR LF. The
# register W=1 picks the page's Windows text (see the head of man/*.1).
if(NOT GROFF)
  message(FATAL_ERROR "groff is needed to turn the manual pages into text")
endif()
execute_process(
  COMMAND ${GROFF} -man -rW1 -Tascii -P-cbou ${PAGE}
  OUTPUT_VARIABLE text
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "groff failed on ${PAGE}")
endif()
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${TEXT} "${text}")
