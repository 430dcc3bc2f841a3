# Installation layout and the Debian package.
#
#   cmake --install <build> [--prefix /usr]      programs and manual pages
#   DESTDIR=/tmp/stage cmake --install <build>   the same under a staging root
#   cd <build> && cpack -G DEB                   introducer-kit_<version>_<arch>.deb
#
# Included from the top-level CMakeLists.txt once the programs are defined.

include(GNUInstallDirs)

set(KIT_PROGRAMS creditme intronotice)

install(TARGETS ${KIT_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT programs)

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

set(CPACK_PACKAGE_NAME introducer-kit)
set(CPACK_PACKAGE_VENDOR "Introducer kit developers")
set(KIT_MAINTAINER "Introducer kit developers <kit@localhost>" CACHE STRING "Maintainer named in the Debian package")
set(CPACK_PACKAGE_CONTACT "${KIT_MAINTAINER}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "credit the user who passed a shareware copy on")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "creditme records the name and address of a user who passes a shareware\n"
  "copy on, in the file SPONSOR, and intronotice shows the next user who\n"
  "introduced the copy and asks them to send that person $15. Both draw an\n"
  "80x25 DOS-style text screen on the terminal.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)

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
