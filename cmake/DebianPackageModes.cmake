# Run by cpack before and after it makes the Debian package, so that the
# package holds the same bytes whatever the umask of whoever makes it.
# cpack makes the staging folder of the install prefix, and the three
# members of the .deb's ar archive, with modes the umask narrows; the
# install rules set the modes of what they make (cmake/InstallDirectories.cmake).

if(NOT CPACK_PACKAGE_FILES)
  # Before: every directory staged is one the package installs, 0755.
  file(GLOB_RECURSE staged LIST_DIRECTORIES true "${CPACK_TEMPORARY_DIRECTORY}/*")
  foreach(path IN LISTS staged)
    if(IS_DIRECTORY "${path}" AND NOT IS_SYMLINK "${path}")
      file(CHMOD "${path}" DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
           WORLD_READ WORLD_EXECUTE)
    endif()
  endforeach()
  return()
endif()

# After: each member of the ar archive gets mode 100644 in its header, as
# dpkg-deb writes it. A header is 60 bytes: name (16), date (12), owner (6),
# group (6), mode (8), size (10) and a 2-byte end; data is padded to an even
# length. The mode is written over in place, the rest is kept.
set(mode_file "${CPACK_TOPLEVEL_DIRECTORY}/ar-member-mode")
file(WRITE "${mode_file}" "100644  ")
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  if(NOT deb MATCHES "\\.deb$")
    continue()
  endif()
  file(READ "${deb}" magic LIMIT 8)
  if(NOT magic STREQUAL "!<arch>\n")
    message(FATAL_ERROR "${deb} is no ar archive")
  endif()
  file(SIZE "${deb}" deb_size)
  set(offset 8)
  while(offset LESS deb_size)
    file(READ "${deb}" size_field OFFSET ${offset} LIMIT 58)
    string(SUBSTRING "${size_field}" 48 10 size)
    string(STRIP "${size}" size)
    if(NOT size MATCHES "^[0-9]+$")
      message(FATAL_ERROR "${deb}: no ar member header at byte ${offset}")
    endif()
    math(EXPR mode_offset "${offset} + 40")
    execute_process(COMMAND dd "of=${deb}" bs=1 seek=${mode_offset} count=8 conv=notrunc status=none
                    INPUT_FILE "${mode_file}" RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "could not set the mode of a member of ${deb}")
    endif()
    math(EXPR offset "${offset} + 60 + ${size} + (${size} % 2)")
  endwhile()
endforeach()
file(REMOVE "${mode_file}")
