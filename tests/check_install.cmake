# Installs the build into a scratch prefix and checks the tree.
#   cmake -DBUILD_DIR=... -DPREFIX=... -DVERSION=... -P check_install.cmake
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND ${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed")
endif()
set(doc share/doc/dsl2lexaloom)
foreach(f bin/dsl2lexaloom bin/lexaloom-dump bin/lexaloom bin/lexaloom-serve share/man/man1/dsl2lexaloom.1.gz
          share/man/man1/lexaloom-dump.1.gz share/man/man1/lexaloom.1.gz share/man/man1/lexaloom-serve.1.gz
          share/bash-completion/completions/lexaloom lib/systemd/user/lexaloom-serve.service
          ${doc}/README.md ${doc}/copyright ${doc}/changelog.gz)
  if(NOT EXISTS "${PREFIX}/${f}")
    message(FATAL_ERROR "missing from the install tree: ${f}")
  endif()
endforeach()
execute_process(COMMAND "${PREFIX}/bin/dsl2lexaloom" RESULT_VARIABLE status ERROR_VARIABLE err)
if(NOT err MATCHES "^Usage: .*dsl2lexaloom dictionary.dsl\n$")
  message(FATAL_ERROR "installed dsl2lexaloom does not run: ${err}")
endif()

# The one version everywhere it is shown.
execute_process(COMMAND "${PREFIX}/bin/lexaloom-dump" --version OUTPUT_VARIABLE out)
if(NOT out STREQUAL "lexaloom-dump ${VERSION}\n")
  message(FATAL_ERROR "lexaloom-dump --version prints \"${out}\", not version ${VERSION}")
endif()
execute_process(COMMAND "${PREFIX}/bin/lexaloom" --version OUTPUT_VARIABLE out)
if(NOT out STREQUAL "lexaloom ${VERSION}\n")
  message(FATAL_ERROR "lexaloom --version prints \"${out}\", not version ${VERSION}")
endif()
find_program(GZIP_PROGRAM gzip REQUIRED)
execute_process(COMMAND "${PREFIX}/bin/lexaloom-serve" --version OUTPUT_VARIABLE out)
if(NOT out STREQUAL "lexaloom-serve ${VERSION}\n")
  message(FATAL_ERROR "lexaloom-serve --version prints \"${out}\", not version ${VERSION}")
endif()
foreach(page dsl2lexaloom lexaloom-dump lexaloom lexaloom-serve)
  execute_process(COMMAND ${GZIP_PROGRAM} -dc "${PREFIX}/share/man/man1/${page}.1.gz"
                  OUTPUT_VARIABLE text RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR NOT text MATCHES "(^|\n)\\.TH [^\n]* \"dsl2lexaloom ${VERSION}\" ")
    message(FATAL_ERROR "manual page ${page}.1.gz does not carry version ${VERSION} on its .TH line")
  endif()
endforeach()
execute_process(COMMAND ${GZIP_PROGRAM} -dc "${PREFIX}/${doc}/changelog.gz"
                OUTPUT_VARIABLE text RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT text MATCHES "^dsl2lexaloom \\(${VERSION}\\) ")
  message(FATAL_ERROR "changelog.gz does not start with the entry of version ${VERSION}")
endif()
message(STATUS "install tree complete")
