# Installation layout and the Debian package.
#
#   cmake --install <build> [--prefix /usr]      programs and manual pages
#   DESTDIR=/tmp/stage cmake --install <build>   the same under a staging root
#   cd <build> && cpack -G DEB                   introducer-kit_<version>_<arch>.deb
#
# Every way installs the programs stripped; the build's own copies keep
# their debugging information. -DKIT_PACKAGE_MAINTAINER names the package's
# maintainer. Included from the top-level CMakeLists.txt once the programs
# are defined.

include(GNUInstallDirs)

set(KIT_PROGRAMS creditme intronotice)
set(KIT_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/introducer-kit)
set(KIT_INSTALL_DIRS ${CMAKE_INSTALL_BINDIR} ${CMAKE_INSTALL_MANDIR}/man1 ${KIT_DOC_DIR}
                     ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides)

# The directories an install makes are 0755 whatever the umask of whoever
# installs or packages: CMake makes them with mkdir's mode, which the umask
# narrows, and CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS is no more than
# that mode. So the first rule of each component notes which of the
# directories it installs into are missing, up to the first that exists,
# and the last gives those it made mode 0755; directories that were there
# already keep theirs.
install(CODE "include(\"${PROJECT_SOURCE_DIR}/cmake/InstallDirectories.cmake\")
kit_note_missing_directories(\"${KIT_INSTALL_DIRS}\")" ALL_COMPONENTS)

set(kit_stripped_programs)
foreach(program IN LISTS KIT_PROGRAMS)
  set(stripped ${CMAKE_BINARY_DIR}/stripped/${program})
  add_custom_command(
    OUTPUT ${stripped}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/stripped
    COMMAND ${CMAKE_STRIP} --strip-all --remove-section=.comment --remove-section=.note -o ${stripped} $<TARGET_FILE:${program}>
    DEPENDS ${program}
    COMMENT "Stripping ${program} for installing"
    VERBATIM)
  list(APPEND kit_stripped_programs ${stripped})
endforeach()
add_custom_target(stripped_programs ALL DEPENDS ${kit_stripped_programs})
install(PROGRAMS ${kit_stripped_programs} DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT programs)

# Manual pages go in compressed, as Debian installs them, when gzip is there.
find_program(KIT_GZIP gzip)
set(kit_manual_pages)
foreach(program IN LISTS KIT_PROGRAMS)
  set(page ${PROJECT_SOURCE_DIR}/man/${program}.1)
  if(KIT_GZIP)
    set(copy ${CMAKE_BINARY_DIR}/man/${program}.1)
    set(compressed ${copy}.gz)
    # -n leaves out the name and time, so that the package is reproducible.
    add_custom_command(
      OUTPUT ${compressed}
      COMMAND ${CMAKE_COMMAND} -E copy ${page} ${copy}
      COMMAND ${KIT_GZIP} -9 -n -f ${copy}
      DEPENDS ${page}
      COMMENT "Compressing the manual page ${program}.1"
      VERBATIM)
    list(APPEND kit_manual_pages ${compressed})
  else()
    list(APPEND kit_manual_pages ${page})
  endif()
endforeach()
add_custom_target(manual_pages ALL DEPENDS ${kit_manual_pages})
install(FILES ${kit_manual_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT programs)

set(KIT_PACKAGE_MAINTAINER "Introducer kit maintainers <maintainers@users.noreply.c-seed-9037cdf1.example>"
    CACHE STRING "Name and mail address of the Debian package's maintainer")

# The package's copyright and changelog, as Debian requires of every package.
set(kit_changelog ${CMAKE_BINARY_DIR}/debian/changelog)
if(KIT_GZIP)
  set(kit_changelog_file ${kit_changelog}.gz)
else()
  set(kit_changelog_file ${kit_changelog})
endif()
add_custom_command(
  OUTPUT ${kit_changelog_file}
  COMMAND ${CMAKE_COMMAND} -DTEMPLATE=${PROJECT_SOURCE_DIR}/cmake/debian/changelog.in -DVERSION=${PROJECT_VERSION}
          -DMAINTAINER=${KIT_PACKAGE_MAINTAINER} -DDATE_FILE=${KIT_SOURCE_DATE_FILE} -DOUTPUT=${kit_changelog}
          -DGZIP=${KIT_GZIP} -P ${PROJECT_SOURCE_DIR}/cmake/DebianChangelog.cmake
  DEPENDS ${PROJECT_SOURCE_DIR}/cmake/debian/changelog.in ${PROJECT_SOURCE_DIR}/cmake/DebianChangelog.cmake
          ${KIT_SOURCE_DATE_FILE}
  COMMENT "The package's changelog"
  VERBATIM)
add_custom_target(changelog ALL DEPENDS ${kit_changelog_file})
install(FILES ${PROJECT_SOURCE_DIR}/cmake/debian/copyright ${kit_changelog_file} DESTINATION ${KIT_DOC_DIR}
        COMPONENT programs)
# Lintian's note on the static programs, in the Debian package alone.
if(KIT_STATIC_LINK)
  install(FILES ${PROJECT_SOURCE_DIR}/cmake/debian/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides
          RENAME introducer-kit COMPONENT debian EXCLUDE_FROM_ALL)
endif()

# The last rule, after every file of the component is in place.
install(CODE "kit_set_made_directories_mode()" ALL_COMPONENTS)

set(CPACK_PACKAGE_NAME introducer-kit)
set(CPACK_PACKAGE_VENDOR "Introducer kit developers")
set(CPACK_PACKAGE_CONTACT "${KIT_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "credit the user who passed a shareware copy on")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "creditme records the name and address of a user who passes a shareware\n"
  "copy on, in the file SPONSOR, and intronotice shows the next user who\n"
  "introduced the copy and asks them to send that person $15. Both draw an\n"
  "80x25 DOS-style text screen on the terminal.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_GENERATOR DEB)
set(CPACK_COMPONENTS_ALL programs debian)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
# cpack dates the package's files by $SOURCE_DATE_EPOCH, which this sets
# from the build's source date when the caller has not.
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_BINARY_DIR}/CPackProjectConfig.cmake)
file(CONFIGURE OUTPUT ${CPACK_PROJECT_CONFIG_FILE} CONTENT [[
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  file(STRINGS "@KIT_SOURCE_DATE_FILE@" epoch LIMIT_COUNT 1)
  set(ENV{SOURCE_DATE_EPOCH} "${epoch}")
endif()
]] @ONLY)

# The modes cpack takes from the umask, set.
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/DebianPackageModes.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/DebianPackageModes.cmake)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries the programs link against, found by dpkg-shlibdeps when it
# is installed (dpkg-dev); otherwise the C and C++ run-time libraries of
# Debian 12 and later. Statically linked programs need none.
find_program(KIT_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(KIT_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
elseif(NOT KIT_STATIC_LINK)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= 2.34), libstdc++6 (>= 12)")
endif()

include(CPack)
