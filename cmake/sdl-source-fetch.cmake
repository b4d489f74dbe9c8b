# cmake -DDESTINATION=<dir> -DWORK=<dir> -P sdl-source-fetch.cmake
# Unpacks Debian's libsdl1.2 source package (with Debian's patches) into
# DESTINATION, downloading it into WORK unless it is already there. The tree
# is unpacked beside and renamed into place, so a reader never finds half
# of one; an existing DESTINATION is left as it is.
if(EXISTS ${DESTINATION}/configure)
  return()
endif()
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
file(REMOVE_RECURSE ${WORK}/unpacked)
execute_process(COMMAND dpkg-source --no-check -x ${_dsc} ${WORK}/unpacked
  WORKING_DIRECTORY ${WORK} RESULT_VARIABLE _result OUTPUT_QUIET)
if(NOT _result EQUAL 0)
  message(FATAL_ERROR "dpkg-source -x ${_dsc} failed")
endif()
# SDL's configure deletes this copy of the default configuration from a
# source tree it builds outside of; deleted here, no build writes the tree.
file(REMOVE ${WORK}/unpacked/include/SDL_config.h)
file(RENAME ${WORK}/unpacked ${DESTINATION})
