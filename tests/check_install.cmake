# Installs the build into a scratch prefix and checks the tree.
#   cmake -DBUILD_DIR=... -DPREFIX=... -P check_install.cmake
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND ${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed")
endif()
foreach(f bin/dsl2lexaloom bin/lexaloom-dump share/man/man1/dsl2lexaloom.1
          share/man/man1/lexaloom-dump.1 share/doc/dsl2lexaloom/README.md)
  if(NOT EXISTS "${PREFIX}/${f}")
    message(FATAL_ERROR "missing from the install tree: ${f}")
  endif()
endforeach()
execute_process(COMMAND "${PREFIX}/bin/dsl2lexaloom" RESULT_VARIABLE status ERROR_VARIABLE err)
if(NOT err MATCHES "^Usage: .*dsl2lexaloom dictionary.dsl\n$")
  message(FATAL_ERROR "installed dsl2lexaloom does not run: ${err}")
endif()
message(STATUS "install tree complete")
