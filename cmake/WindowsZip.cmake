# The Windows kit as one zip: the two programs, a short README.txt and
# their manual pages as plain text, all with CR LF line ends, for Notepad.
# Built by the target windows_zip (make windows).
set(KIT_ZIP ${CMAKE_BINARY_DIR}/introducer-kit-${PROJECT_VERSION}-windows.zip)
set(kit_zip_dir ${CMAKE_BINARY_DIR}/zip)
find_program(KIT_ZIP_PROGRAM zip)
find_program(KIT_GROFF groff)
set(kit_zip_files ${kit_zip_dir}/README.txt)
add_custom_command(
  OUTPUT ${kit_zip_dir}/README.txt
  COMMAND ${CMAKE_COMMAND} -DSOURCE=${PROJECT_SOURCE_DIR}/cmake/windows/README.txt -DTEXT=${kit_zip_dir}/README.txt -P
          ${PROJECT_SOURCE_DIR}/cmake/CrLfText.cmake
  DEPENDS ${PROJECT_SOURCE_DIR}/cmake/windows/README.txt ${PROJECT_SOURCE_DIR}/cmake/CrLfText.cmake
  COMMENT "README.txt for Windows"
  VERBATIM)
foreach(program creditme intronotice)
  set(text ${kit_zip_dir}/${program}.txt)
  add_custom_command(
    OUTPUT ${text}
    COMMAND ${CMAKE_COMMAND} -DPAGE=${PROJECT_SOURCE_DIR}/man/${program}.1 -DTEXT=${text} -DGROFF=${KIT_GROFF}
            -P ${PROJECT_SOURCE_DIR}/cmake/ManualText.cmake
    DEPENDS ${PROJECT_SOURCE_DIR}/man/${program}.1 ${PROJECT_SOURCE_DIR}/cmake/ManualText.cmake
    COMMENT "Manual page ${program}.1 as text"
    VERBATIM)
  list(APPEND kit_zip_files ${text})
endforeach()
add_custom_command(
  OUTPUT ${KIT_ZIP}
  COMMAND ${CMAKE_COMMAND} -DZIP=${KIT_ZIP} -DDIR=${kit_zip_dir}
          "-DPROGRAMS=$<TARGET_FILE:creditme>;$<TARGET_FILE:intronotice>" "-DTEXTS=${kit_zip_files}"
          -DSTRIP=${CMAKE_STRIP} -DZIP_PROGRAM=${KIT_ZIP_PROGRAM} -DDATE_FILE=${KIT_SOURCE_DATE_FILE} -P
          ${PROJECT_SOURCE_DIR}/cmake/WindowsZipArchive.cmake
  DEPENDS creditme intronotice ${kit_zip_files} ${KIT_SOURCE_DATE_FILE} ${PROJECT_SOURCE_DIR}/cmake/WindowsZipArchive.cmake
  COMMENT "Zipping the Windows kit"
  VERBATIM)
add_custom_target(windows_zip DEPENDS ${KIT_ZIP})
