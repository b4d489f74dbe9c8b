# cpp-httplib for the Windows build as the target kelvix::httplib: the
# header-only httplib.h from the source package of Debian's cpp-httplib
# (apt-get source; needs deb-src entries, see tools/install-sdl-source.sh),
# fetched once inside the build tree. Debian builds its library for the
# native architecture only; the header needs no library of its own, and none
# of OpenSSL, zlib or brotli is enabled, so Winsock is all it links.
# Set KELVIX_HTTPLIB_SOURCE_DIR to an unpacked source tree to build offline.
include(ExternalProject)

set(KELVIX_HTTPLIB_SOURCE_DIR "" CACHE PATH "Unpacked cpp-httplib sources (empty: apt-get source cpp-httplib)")

set(_httplib_root ${CMAKE_BINARY_DIR}/_deps/httplib)
set(_httplib_include ${_httplib_root}/include)

if(KELVIX_HTTPLIB_SOURCE_DIR)
  set(_httplib_download DOWNLOAD_COMMAND
    ${CMAKE_COMMAND} -E copy ${KELVIX_HTTPLIB_SOURCE_DIR}/httplib.h ${_httplib_include}/httplib.h)
else()
  set(_httplib_download DOWNLOAD_COMMAND
    ${CMAKE_COMMAND} -DDESTINATION=${_httplib_include} -DWORK=${_httplib_root}/download
    -P ${CMAKE_CURRENT_LIST_DIR}/httplib-source-fetch.cmake)
endif()
ExternalProject_Add(kelvix_httplib_fetch
  PREFIX ${_httplib_root}
  ${_httplib_download}
  UPDATE_COMMAND ""
  PATCH_COMMAND ""
  CONFIGURE_COMMAND ""
  BUILD_COMMAND ""
  INSTALL_COMMAND ""
  BUILD_BYPRODUCTS ${_httplib_include}/httplib.h
  LOG_DOWNLOAD ON LOG_OUTPUT_ON_FAILURE ON)

# The include folder must exist before the first build fills it.
file(MAKE_DIRECTORY ${_httplib_include})

add_library(kelvix_httplib INTERFACE IMPORTED GLOBAL)
set_target_properties(kelvix_httplib PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES ${_httplib_include}
  INTERFACE_LINK_LIBRARIES ws2_32)
add_dependencies(kelvix_httplib kelvix_httplib_fetch)
add_library(kelvix::httplib ALIAS kelvix_httplib)
