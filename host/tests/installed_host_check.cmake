# Installs the build into a scratch prefix and runs the installed kelvix-host
# without --plugin: it must find the module installed beside it.
# -DBUILD_DIR=<build tree> -DPREFIX=<scratch prefix>
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
  RESULT_VARIABLE installed OUTPUT_QUIET)
if(NOT installed EQUAL 0)
  message(FATAL_ERROR "installing into ${PREFIX} failed")
endif()
execute_process(COMMAND "${PREFIX}/bin/kelvix-host" --version
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 30)
file(REMOVE_RECURSE "${PREFIX}")
if(NOT status EQUAL 0 OR NOT out MATCHES "plugin ${PREFIX}/lib/kelvix/kelvix.so: version_a")
  message(FATAL_ERROR "installed kelvix-host --version: status ${status}\n${out}${err}")
endif()
