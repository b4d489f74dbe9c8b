# Installs the build into a scratch prefix and runs the installed kelvix-host
# without --plugin: it must find the module installed beside it.
# -DBUILD_DIR=<build tree> -DPREFIX=<scratch prefix>
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
  RESULT_VARIABLE installed OUTPUT_QUIET)
if(NOT installed EQUAL 0)
  message(FATAL_ERROR "installing into ${PREFIX} failed")
endif()
# Runs the installed kelvix-host with the given arguments; it must exit with
# `status` and print text matching `pattern` on `stream` (out or err).
function(expect_installed_host what status stream pattern)
  execute_process(COMMAND "${PREFIX}/bin/kelvix-host" ${ARGN}
    RESULT_VARIABLE got OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 30)
  if(NOT got EQUAL status OR NOT "${${stream}}" MATCHES "${pattern}")
    file(REMOVE_RECURSE "${PREFIX}")
    message(FATAL_ERROR "${what}: status ${got}\n${out}${err}")
  endif()
endfunction()

expect_installed_host("installed kelvix-host --version" 0 out "plugin ${PREFIX}/lib/kelvix/kelvix.so: version_a" --version)

# --serve's server is in kelvix-host. An address that is no address of this
# machine (TEST-NET-1) makes it refuse to bind, so the run ends at once.
expect_installed_host("installed kelvix-host --serve" 2 err
  "cannot listen on 192.0.2.1 port 9: the address is not one of this machine" --serve 192.0.2.1:9 --interface coretemp)
file(REMOVE_RECURSE "${PREFIX}")
