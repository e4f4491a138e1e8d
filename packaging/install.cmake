# SPDX-License-Identifier: MIT
# Install rules and the Debian package (cpack in the build directory).
# Included from the top CMakeLists.txt, after the programs are defined.

set(LEXALOOM_MAINTAINER "dsl2lexaloom authors <dsl2lexaloom@example.org>"
    CACHE STRING "Maintainer field of the Debian package: Name <address>")
option(LEXALOOM_PACKAGE_STRIP "Strip the programs in the Debian package (OFF keeps their symbols)" ON)

if(NOT LEXALOOM_MAINTAINER MATCHES "^[^<>@]*[^<>@ ] <[^<>@ ]+@[^<>@ .]+(\\.[^<>@ .]+)+>$")
  message(FATAL_ERROR "LEXALOOM_MAINTAINER must read \"Name <user@host.domain>\", not \"${LEXALOOM_MAINTAINER}\"")
endif()

# The version lives in project() only; the newest entry of CHANGELOG must be
# that version, and its date is the date of the manual pages.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${PROJECT_SOURCE_DIR}/CHANGELOG ${PROJECT_SOURCE_DIR}/LICENSE)
file(READ ${PROJECT_SOURCE_DIR}/CHANGELOG changelog)
if(NOT changelog MATCHES "^dsl2lexaloom \\(([^)]+)\\)")
  message(FATAL_ERROR "CHANGELOG does not start with an entry \"dsl2lexaloom (VERSION) ...\"")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "CHANGELOG's newest entry is ${CMAKE_MATCH_1}, the project's version (project() in "
                      "CMakeLists.txt) is ${PROJECT_VERSION}: add an entry for ${PROJECT_VERSION}")
endif()
if(NOT changelog MATCHES "\n -- [^\n]+>  [A-Z][a-z][a-z], [0-9]+ ([A-Z][a-z][a-z]) ([0-9][0-9][0-9][0-9]) ")
  message(FATAL_ERROR "CHANGELOG: no date in the newest entry's closing line")
endif()
set(months Jan January Feb February Mar March Apr April May May Jun June Jul July Aug August
           Sep September Oct October Nov November Dec December)
list(FIND months "${CMAKE_MATCH_1}" month_index)
if(month_index LESS 0)
  message(FATAL_ERROR "CHANGELOG: unknown month ${CMAKE_MATCH_1} in the newest entry's date")
endif()
math(EXPR month_index "${month_index} + 1")
list(GET months ${month_index} month)
set(LEXALOOM_RELEASE_MONTH "${month} ${CMAKE_MATCH_2}")

# The copyright file in the format Debian reads, with the text of LICENSE.
file(READ ${PROJECT_SOURCE_DIR}/LICENSE license)
if(NOT license MATCHES "\nCopyright \\(c\\) ([^\n]+)\n\n(Permission .*[^\n])\n*$")
  message(FATAL_ERROR "LICENSE: no copyright line followed by the permission notice")
endif()
set(LEXALOOM_COPYRIGHT "${CMAKE_MATCH_1}")
string(REPLACE "\n\n" "\n.\n" license_text "${CMAKE_MATCH_2}")
string(REPLACE "\n" "\n " license_text "${license_text}")
set(LEXALOOM_LICENSE_TEXT " ${license_text}")

set(doc_dir ${PROJECT_BINARY_DIR}/doc)
configure_file(${PROJECT_SOURCE_DIR}/packaging/copyright.in ${doc_dir}/copyright @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/CHANGELOG ${doc_dir}/changelog COPYONLY)
configure_file(${PROJECT_SOURCE_DIR}/man/dsl2lexaloom.1.in ${doc_dir}/dsl2lexaloom.1 @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/man/lexaloom-dump.1.in ${doc_dir}/lexaloom-dump.1 @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/man/lexaloom-serve.1.in ${doc_dir}/lexaloom-serve.1 @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/man/lexaloom.1.in ${doc_dir}/lexaloom.1 @ONLY)

# Compressed as Debian wants them: the best compression, no name or time
# stored, so the same text always gives the same bytes.
find_program(GZIP_PROGRAM gzip REQUIRED)
set(compressed)
foreach(f changelog dsl2lexaloom.1 lexaloom-dump.1 lexaloom.1 lexaloom-serve.1)
  add_custom_command(OUTPUT ${doc_dir}/${f}.gz
                     COMMAND ${GZIP_PROGRAM} -9nkf ${doc_dir}/${f}
                     DEPENDS ${doc_dir}/${f} VERBATIM)
  list(APPEND compressed ${doc_dir}/${f}.gz)
endforeach()
add_custom_target(lexaloom_docs ALL DEPENDS ${compressed})

include(GNUInstallDirs)
install(TARGETS dsl2lexaloom lexaloom-dump lexaloom lexaloom-serve RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${doc_dir}/dsl2lexaloom.1.gz ${doc_dir}/lexaloom-dump.1.gz ${doc_dir}/lexaloom.1.gz
        ${doc_dir}/lexaloom-serve.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# Where bash-completion looks for a command's completion when it is first
# needed.
install(FILES ${PROJECT_SOURCE_DIR}/packaging/lexaloom.bash-completion
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions RENAME lexaloom)
# The server as a systemd user service, installed but not enabled: the user
# chooses to run it (systemctl --user enable --now lexaloom-serve).
install(FILES ${PROJECT_SOURCE_DIR}/packaging/lexaloom-serve.service
        DESTINATION lib/systemd/user)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${doc_dir}/copyright ${doc_dir}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME dsl2lexaloom)
set(CPACK_PACKAGE_CONTACT "${LEXALOOM_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "converter from DSL dictionary sources to Lexaloom dictionaries")
# One line per line of the control file; a line may not start with a dot.
string(CONCAT CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "dsl2lexaloom converts a DSL dictionary source, UTF-16 or UTF-8, plain or\n"
    "compressed as .dsl.dz, into a Lexaloom dictionary: index, data and\n"
    "information file. lexaloom looks words up in a shelf of converted\n"
    "dictionaries: on the command line, in an interactive session or one word\n"
    "per line from a pipe. lexaloom-dump prints a converted dictionary, looks a\n"
    "headword up in it or checks it. lexaloom-serve serves a folder of them\n"
    "over HTTP (a web page and a JSON API) and the DICT protocol.")
set(CPACK_DEBIAN_PACKAGE_SECTION text)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ${LEXALOOM_PACKAGE_STRIP})
include(CPack)
