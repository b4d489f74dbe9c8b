# cmake -DDESTINATION=<dir> -DWORK=<dir> -P sdl-source-fetch.cmake
# Unpacks Debian's libsdl1.2 source package (with Debian's patches) into
# DESTINATION, downloading it into WORK unless it is already there.
file(MAKE_DIRECTORY ${WORK})
file(GLOB _dsc ${WORK}/libsdl1.2_*.dsc)
if(NOT _dsc)
  execute_process(COMMAND apt-get source --download-only -qq libsdl1.2
    WORKING_DIRECTORY ${WORK} RESULT_VARIABLE _result)
  file(GLOB _dsc ${WORK}/libsdl1.2_*.dsc)
  if(NOT _result EQUAL 0 OR NOT _dsc)
    message(FATAL_ERROR "apt-get source libsdl1.2 failed: deb-src entries are needed "
      "(run tools/install-sdl-source.sh as root), or set KELVIX_SDL_SOURCE_DIR.")
  endif()
endif()
list(GET _dsc 0 _dsc)
file(REMOVE_RECURSE ${WORK}/unpacked ${DESTINATION})
execute_process(COMMAND dpkg-source --no-check -x ${_dsc} ${WORK}/unpacked
  WORKING_DIRECTORY ${WORK} RESULT_VARIABLE _result OUTPUT_QUIET)
if(NOT _result EQUAL 0)
  message(FATAL_ERROR "dpkg-source -x ${_dsc} failed")
endif()
file(RENAME ${WORK}/unpacked ${DESTINATION})
