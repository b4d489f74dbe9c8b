# Installs the build into a scratch prefix and runs the installed kelvix-host
# without --plugin: it must find the module installed beside it, and --serve
# its HTTP server there.
# -DBUILD_DIR=<build tree> -DPREFIX=<scratch prefix>
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
  RESULT_VARIABLE installed OUTPUT_QUIET)
if(NOT installed EQUAL 0)
  message(FATAL_ERROR "installing into ${PREFIX} failed")
endif()
execute_process(COMMAND "${PREFIX}/bin/kelvix-host" --version
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 30)
if(NOT status EQUAL 0 OR NOT out MATCHES "plugin ${PREFIX}/lib/kelvix/kelvix.so: version_a")
  file(REMOVE_RECURSE "${PREFIX}")
  message(FATAL_ERROR "installed kelvix-host --version: status ${status}\n${out}${err}")
endif()

# --serve loads its HTTP server from the module's folder. An address that is
# no address of this machine (TEST-NET-1) makes the loaded server refuse to
# bind, so the run ends at once having shown that it was found; without the
# library, --serve says so.
set(server "${PREFIX}/lib/kelvix/kelvix-host-http.so")
execute_process(COMMAND "${PREFIX}/bin/kelvix-host" --serve 192.0.2.1:9 --interface coretemp
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 30)
if(NOT status EQUAL 2 OR NOT err MATCHES "cannot listen on 192.0.2.1 port 9: the port is taken")
  file(REMOVE_RECURSE "${PREFIX}")
  message(FATAL_ERROR "installed kelvix-host --serve found no server: status ${status}\n${out}${err}")
endif()
file(REMOVE "${server}")
execute_process(COMMAND "${PREFIX}/bin/kelvix-host" --serve 192.0.2.1:9 --interface coretemp
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 30)
file(REMOVE_RECURSE "${PREFIX}")
if(NOT status EQUAL 3 OR NOT err MATCHES "cannot serve: the HTTP server ${server} cannot be loaded")
  message(FATAL_ERROR "kelvix-host --serve without its server: status ${status}\n${out}${err}")
endif()
