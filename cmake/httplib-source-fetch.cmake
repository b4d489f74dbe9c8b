# cmake -DDESTINATION=<dir> -DWORK=<dir> -P httplib-source-fetch.cmake
# Unpacks Debian's cpp-httplib source package (with Debian's patches) and
# copies its single header, which is header-only, to DESTINATION/httplib.h;
# downloads the package into WORK unless it is already there.
file(MAKE_DIRECTORY ${WORK})
file(GLOB _dsc ${WORK}/cpp-httplib_*.dsc)
if(NOT _dsc)
  execute_process(COMMAND apt-get source --download-only -qq cpp-httplib
    WORKING_DIRECTORY ${WORK} RESULT_VARIABLE _result)
  file(GLOB _dsc ${WORK}/cpp-httplib_*.dsc)
  if(NOT _result EQUAL 0 OR NOT _dsc)
    message(FATAL_ERROR "apt-get source cpp-httplib failed: deb-src entries are needed "
      "(run tools/install-sdl-source.sh as root), or set KELVIX_HTTPLIB_SOURCE_DIR.")
  endif()
endif()
list(GET _dsc 0 _dsc)
file(REMOVE_RECURSE ${WORK}/unpacked)
execute_process(COMMAND dpkg-source --no-check -x ${_dsc} ${WORK}/unpacked
  WORKING_DIRECTORY ${WORK} RESULT_VARIABLE _result OUTPUT_QUIET)
if(NOT _result EQUAL 0 OR NOT EXISTS ${WORK}/unpacked/httplib.h)
  message(FATAL_ERROR "dpkg-source -x ${_dsc} failed or gave no httplib.h")
endif()
file(MAKE_DIRECTORY ${DESTINATION})
file(COPY_FILE ${WORK}/unpacked/httplib.h ${DESTINATION}/httplib.h)
file(REMOVE_RECURSE ${WORK}/unpacked)
