# The same commit builds to the same bytes in any build folder, as Debian's
# reproducible builds ask.

# The folders' paths would otherwise reach the debug information (and with
# it the programs' build IDs, which stripped programs keep) and __FILE__.
# The build folder's map comes last, so that it wins for a build folder
# inside the source tree.
add_compile_options(-ffile-prefix-map=${PROJECT_SOURCE_DIR}=. -ffile-prefix-map=${PROJECT_BINARY_DIR}=.)

# The time the archives give their files (cmake/SourceDateEpoch.cmake), in
# the file KIT_SOURCE_DATE_FILE. It is looked at on every build, since a
# commit changes it without touching what CMake watches, and rewritten only
# when it changes, so that what depends on it is remade only then.
set(KIT_SOURCE_DATE_FILE ${PROJECT_BINARY_DIR}/source-date-epoch)
add_custom_target(
  source_date ALL
  COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DOUTPUT=${KIT_SOURCE_DATE_FILE} -P
          ${PROJECT_SOURCE_DIR}/cmake/SourceDateEpoch.cmake
  BYPRODUCTS ${KIT_SOURCE_DATE_FILE}
  COMMENT "The source date"
  VERBATIM)

# A Windows program's header holds the time it was linked, unless told not
# to; Windows needs it for nothing the kit does.
if(WIN32 AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  add_link_options(-Wl,--no-insert-timestamp)
endif()
