# The Windows kit as one zip: the two programs and their manual pages as
# plain text with CR LF line ends, for Notepad. Built by the target
# windows_zip (make windows).
set(KIT_ZIP ${CMAKE_BINARY_DIR}/introducer-kit-${PROJECT_VERSION}-windows.zip)
set(kit_zip_dir ${CMAKE_BINARY_DIR}/zip)
find_program(KIT_ZIP_PROGRAM zip)
find_program(KIT_GROFF groff)
set(kit_zip_files)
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
  COMMAND ${CMAKE_COMMAND} -E rm -f ${KIT_ZIP}
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:creditme> $<TARGET_FILE:intronotice> ${kit_zip_dir}
  # The debugging information stays in the build's own copies.
  COMMAND ${CMAKE_STRIP} ${kit_zip_dir}/creditme.exe ${kit_zip_dir}/intronotice.exe
  # -X leaves out the Unix owners and times beyond the DOS ones.
  COMMAND ${KIT_ZIP_PROGRAM} -q -X -j ${KIT_ZIP} ${kit_zip_dir}/creditme.exe ${kit_zip_dir}/intronotice.exe
          ${kit_zip_files}
  DEPENDS creditme intronotice ${kit_zip_files}
  COMMENT "Zipping the Windows kit"
  VERBATIM)
add_custom_target(windows_zip DEPENDS ${KIT_ZIP})
