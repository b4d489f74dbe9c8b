# `cmake --install` lays out what hosts and host authors need.
#   -DBUILD_DIR=<build tree> -DPREFIX=<scratch prefix> -DMODULE=<module file name>
#   -DMODULE_DIR=<the module's folder, relative to the prefix>
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND ${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "install failed")
endif()
foreach(f "${MODULE_DIR}/${MODULE}" "include/kelvix/kelvix.h")
  if(NOT EXISTS "${PREFIX}/${f}")
    message(FATAL_ERROR "missing after install: ${f}")
  endif()
endforeach()
file(REMOVE_RECURSE "${PREFIX}")
message(STATUS "install layout ok")
