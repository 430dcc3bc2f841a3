# cmake -DSOURCE=text -DTEXT=out.txt -P CrLfText.cmake
# A text file of the source tree as the Windows zip's plain text, its lines
# ending in CR LF, for Notepad.
file(READ ${SOURCE} text)
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${TEXT} "${text}")
