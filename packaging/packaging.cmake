# What `cmake --install` puts where, and the packages that `cpack` makes of it: a Debian
# package (cpack -G DEB) on Linux, a zip (cpack -G ZIP) of the Windows build and one of the
# DOS build.
include(GNUInstallDirs)

set(HARVEX_PACKAGE_CONTACT "Harvex developers <harvex@example.org>")

# Installs a text file, or the folder examples/, with DOS line ends (dos_text.cmake) at
# DESTINATION, under the name given; the copy is made at install time, in the build folder.
function(harvex_install_dos_text source destination name)
  set(copy "${PROJECT_BINARY_DIR}/dos-text/${name}")
  install(CODE "set(HARVEX_DOS_FROM \"${PROJECT_SOURCE_DIR}/${source}\")
                set(HARVEX_DOS_TO \"${copy}\")
                include(\"${CMAKE_CURRENT_FUNCTION_LIST_DIR}/dos_text.cmake\")")
  if(IS_DIRECTORY "${PROJECT_SOURCE_DIR}/${source}")
    install(DIRECTORY "${copy}/" DESTINATION "${destination}/${name}")
  else()
    install(FILES "${copy}" DESTINATION "${destination}")
  endif()
endfunction()

# Installs the manual as plain text (plain_manual.cmake) at the top, under the name given.
function(harvex_install_plain_manual name)
  find_program(HARVEX_GROFF groff)
  if(NOT HARVEX_GROFF)
    message(WARNING "groff not found: the manual is left out of the install and the zip")
    return()
  endif()
  add_custom_command(
    OUTPUT ${name}
    COMMAND ${CMAKE_COMMAND} -DGROFF=${HARVEX_GROFF} -DINPUT=${PROJECT_SOURCE_DIR}/harvex.1
            -DOUTPUT=${PROJECT_BINARY_DIR}/${name}
            -P ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/plain_manual.cmake
    DEPENDS harvex.1 ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/plain_manual.cmake
    COMMENT "Formatting the manual page as plain text")
  add_custom_target(harvex_manual ALL DEPENDS ${name})
  install(FILES ${PROJECT_BINARY_DIR}/${name} DESTINATION .)
endfunction()

if(HARVEX_HOST STREQUAL "dos")
  # The zip holds the files at its top, as DOS programs' zips do: DOS unpacks it into the
  # folder made for it (C:\HARVEX), and a folder named with the version would not be a DOS
  # name. Every name in it is 8.3, in capitals, and every text file has CR LF line ends and
  # lines of at most 78 columns, as DOS's TYPE shows them: the program, the manual as plain
  # text, README.TXT (the DOS user's own guide, which stands alone: a DOS user has nothing
  # else), the licence and the example DOS tree.
  install(PROGRAMS ${HARVEX_DOS_EXE} DESTINATION .)
  harvex_install_plain_manual(HARVEX.TXT)
  harvex_install_dos_text(packaging/dos_readme.txt . README.TXT)
  # The licence goes with the program here as in the other packages, in the same words.
  harvex_install_dos_text(packaging/copyright . LICENCE.TXT)
  harvex_install_dos_text(examples . EXAMPLES)
  set(CPACK_SYSTEM_NAME dos)
  set(CPACK_PACKAGE_FILE_NAME harvex-${PROJECT_VERSION}-dos)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
elseif(WIN32)
  # The zip holds one folder with the program, the README, the copyright file, the manual
  # as plain text and the example DOS tree; every text file in it has CR LF line ends.
  install(TARGETS harvex RUNTIME DESTINATION .)
  harvex_install_dos_text(README.md . README.md)
  # The licence goes with the program here as in the Debian package, in the same words.
  harvex_install_dos_text(packaging/copyright . copyright.txt)
  harvex_install_dos_text(examples . examples)
  harvex_install_plain_manual(harvex.txt)
  set(CPACK_SYSTEM_NAME win64)
  set(CPACK_PACKAGE_FILE_NAME harvex-${PROJECT_VERSION}-win64)
else()
  install(TARGETS harvex)
  install(FILES README.md packaging/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
  # The example DOS tree, DOS text as Icom reads it, where the README's demo can copy it.
  harvex_install_dos_text(examples ${CMAKE_INSTALL_DOCDIR} examples)
  # The package's history must name the version being built.
  file(STRINGS packaging/changelog HARVEX_CHANGELOG_HEAD LIMIT_COUNT 1)
  if(NOT HARVEX_CHANGELOG_HEAD MATCHES "^harvex \\(${PROJECT_VERSION}\\) ")
    message(WARNING "packaging/changelog has no entry for version ${PROJECT_VERSION} at the top")
  endif()
  # The manual page and the changelog are installed compressed; -n keeps the time stamp
  # out, so that the same text always gives the same bytes.
  find_program(HARVEX_GZIP gzip)
  if(HARVEX_GZIP)
    add_custom_command(
      OUTPUT harvex.1.gz changelog.gz
      COMMAND ${HARVEX_GZIP} -9 -n -c ${PROJECT_SOURCE_DIR}/harvex.1 > harvex.1.gz
      COMMAND ${HARVEX_GZIP} -9 -n -c ${CMAKE_CURRENT_LIST_DIR}/changelog > changelog.gz
      DEPENDS harvex.1 ${CMAKE_CURRENT_LIST_DIR}/changelog
      COMMENT "Compressing the manual page and the changelog")
    add_custom_target(harvex_manual ALL DEPENDS harvex.1.gz changelog.gz)
    install(FILES ${PROJECT_BINARY_DIR}/harvex.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    install(FILES ${PROJECT_BINARY_DIR}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
  else()
    install(FILES harvex.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    install(FILES packaging/changelog DESTINATION ${CMAKE_INSTALL_DOCDIR})
  endif()
endif()

set(CPACK_PACKAGE_NAME harvex)
set(CPACK_PACKAGE_VENDOR Tarnwick)
set(CPACK_PACKAGE_CONTACT ${HARVEX_PACKAGE_CONTACT})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "write an Icom script that captures a board's new bulletins")
set(CPACK_PACKAGE_DESCRIPTION
    "Harvex works beside Icom, a terminal and mail host for bulletin boards.
After a call it reads the capture file of that call, picks the board's new
bulletins and writes an Icom script that on the next call captures each of
them into a file of its own. Its setup mode writes the configuration for one
board from Icom's own files and adds to POSTMAIL.BAT the lines that pack the
captured bulletins into the mail packet.")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${HARVEX_PACKAGE_CONTACT})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# dpkg-shlibdeps works out the libraries the binary needs.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

include(CPack)
